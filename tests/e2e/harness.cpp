#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace e2e {

Process::Process(std::vector<std::string> argv, const fs::path& cwd,
                 const std::map<std::string, std::string>& env,
                 const fs::path& logs) {
  name_ = fs::path(argv[0]).filename().string();
  static int serial = 0;
  std::string stem = name_ + "-" + std::to_string(++serial);
  out_ = logs / (stem + ".out");
  err_ = logs / (stem + ".err");

  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (key != "LINK_CABLE" && !env.count(key)) envs.push_back(entry);
  }
  for (const auto& [key, value] : env) envs.push_back(key + "=" + value);

  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(),
                       envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
    pid_ = -1;
  }
}

Result Process::Wait(double seconds) {
  Result result;
  if (pid_ < 0) return result;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration<double>(seconds);
  int wstatus = 0;
  while (true) {
    pid_t done = waitpid(pid_, &wstatus, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << name_ << " did not end within " << seconds << " s";
      kill(pid_, SIGKILL);
      waitpid(pid_, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus)
                                     : 128 + WTERMSIG(wstatus);
  Bytes out = ReadFile(out_), err = ReadFile(err_);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

void Process::Signal(int signo) {
  if (pid_ > 0) kill(pid_, signo);
}

void EndToEnd::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  dir = fs::temp_directory_path() /
        ("e2e-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir / "logs");
  cable = dir / "cable";
  memory = dir / "memory";
  fs::create_directories(memory);
}

void EndToEnd::TearDown() {
  if (!HasFailure()) fs::remove_all(dir);
  else std::fprintf(stderr, "kept %s\n", dir.c_str());
}

Process EndToEnd::Computer(const std::string& program,
                           std::vector<std::string> args, const fs::path& cwd) {
  args.insert(args.begin(), Program(program));
  return Process(args, cwd, {{"LINK_CABLE", "virtual:" + cable.string()}},
                 dir / "logs");
}

Process EndToEnd::Calculator(std::vector<std::string> args) {
  std::vector<std::string> argv = {Program("calcsim")};
  if (!args.empty()) {
    argv.push_back(args[0]);
    args.erase(args.begin());
  }
  argv.insert(argv.end(), {"--cable", cable.string()});
  argv.insert(argv.end(), args.begin(), args.end());
  return Process(argv, dir, {}, dir / "logs");
}

std::pair<Result, Result> EndToEnd::Run(Process computer, Process calculator) {
  Result c = computer.Wait();
  Result s = calculator.Wait();
  return {c, s};
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::pair<int, int> Lines(const fs::path& cable) {
  Bytes bytes = ReadFile(cable);
  if (bytes.size() < 10) return {-1, -1};
  return {bytes[8], bytes[9]};
}

std::string Program(const std::string& name) {
  if (name == "varlow") return VARLOW_BIN;
  if (name == "kestrum") return KESTRUM_BIN;
  if (name == "calcsim") return CALCSIM_BIN;
  return name;
}

fs::path ExamplesDir() { return fs::path(SOURCE_DIR) / "examples"; }

fs::path RealWorldDir() {
  return fs::path(SOURCE_DIR) / ".." / "shared" / "testdata" / "realworld";
}

}  // namespace e2e
