/*
 * Launches child processes with their output captured in files, and waits for them or for a text
 * they write, within a time limit. The constructor completes the arguments and the environment,
 * then uses posix_spawn, or StartLimited when a file-size limit or another user is asked for. From
 * then on `pid_` carries the state: positive while the child has yet to be reaped, and -1 after a
 * failed start, a move or Wait. The output files can be read while the child runs, and Wait reads
 * them once it has ended.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// Starts the child with fork and exec where posix_spawn cannot give it its
// limits: a file-size limit, another user. Only async-signal-safe calls run
// between fork and exec; a failure there is written to the child's
// standard error and ends it with status 127.
pid_t StartLimited(char* const* args, char* const* envp, const fs::path& cwd,
                   const fs::path& out, const fs::path& err,
                   const ChildLimits& limits) {
  // The texts are built before the fork, because allocating memory in the child might block on a
  // lock that another thread held.
  const std::string cwd_text = cwd.string(), out_text = out.string(),
                    err_text = err.string();
  pid_t pid = fork();
  // The parent returns here, also with -1 when the fork failed. Later failures happen in the
  // child, and the parent sees them only as its exit status.
  if (pid != 0) return pid;
  auto fail = [](const char* what) {
    const char* reason = std::strerror(errno);
    (void)!write(2, what, std::strlen(what));
    (void)!write(2, ": ", 2);
    (void)!write(2, reason, std::strlen(reason));
    (void)!write(2, "\n", 1);
    // Unlike exit, _exit neither runs the parent's exit handlers nor flushes its copied stdio
    // buffers a second time.
    _exit(127);
  };
  int in_fd = open("/dev/null", O_RDONLY);
  int out_fd = limits.out_fd >= 0
                   ? limits.out_fd
                   : open(out_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err_fd = open(err_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(127);
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // Closing comes after the dup2 calls, so that `closed` may name 0, 1 or 2 to start the program
  // without that stream.
  for (int fd : limits.closed) close(fd);
  if (chdir(cwd_text.c_str()) != 0) fail("chdir");
  // The limit holds for every regular file the child writes, its captured output included. Hard
  // and soft limit are equal, so an unprivileged child cannot raise it again.
  if (limits.file_size >= 0) {
    rlimit limit{};
    limit.rlim_cur = static_cast<rlim_t>(limits.file_size);
    limit.rlim_max = static_cast<rlim_t>(limits.file_size);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail("setrlimit(RLIMIT_FSIZE)");
  }
  if (limits.user >= 0) {
    const auto id = static_cast<uid_t>(limits.user);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The output files are already open, so the new user needs no right to create them.
    if (setgroups(0, nullptr) != 0) fail("setgroups");
    if (setgid(static_cast<gid_t>(limits.user)) != 0) fail("setgid");
    if (setuid(id) != 0) fail("setuid");
  }
  execve(args[0], args, envp);
  fail("execve");
  return -1;
}

}  // namespace

Process::Process(std::vector<std::string> argv, const fs::path& cwd,
                 const Env& env, const fs::path& logs,
                 const ChildLimits& limits) {
  name_ = fs::path(argv[0]).filename().string();
  // The counter is shared by all processes of the test binary, so two runs of one program get
  // different files, such as varlow-1.out and varlow-2.out.
  static int serial = 0;
  std::string stem = name_ + "-" + std::to_string(++serial);
  out_ = logs / (stem + ".out");
  err_ = logs / (stem + ".err");

  argv = WithTestSilence(std::move(argv));
  std::vector<std::string> envs = ChildEnvironment(env);
  // The pointers refer into `argv` and `envs`, which must stay unchanged until the child is
  // started.
  std::vector<char*> args = CStrings(argv), envp = CStrings(envs);

  if (limits.file_size >= 0 || limits.user >= 0) {
    pid_ = StartLimited(args.data(), envp.data(), cwd, out_, err_, limits);
    if (pid_ < 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": "
                    << std::strerror(errno);
      pid_ = -1;
    }
    return;
  }

  // The actions run in the order they are added. The output files are opened before the change of
  // directory, so relative log paths count from the parent's directory.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (limits.out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, limits.out_fd, 1);
    // The output goes to the caller's descriptor, so the captured output stays empty.
    WriteFile(out_, Bytes{});
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (int fd : limits.closed) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  int rc =
      posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns the error number instead of setting errno.
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    pid_ = -1;
  }
}

// Only calcsim's receive, send and silent are changed, and an explicit --silence is kept. "calcsim
// send f" becomes "calcsim send --silence N f", with N from kTestSilenceSeconds.
std::vector<std::string> WithTestSilence(std::vector<std::string> argv) {
  if (argv.size() < 2 || argv[0] != Program("calcsim")) return argv;
  const std::string& mode = argv[1];
  if (mode != "receive" && mode != "send" && mode != "silent") return argv;
  for (const std::string& arg : argv) {
    // Whatever follows "--" is an operand, so a --silence there does not count as the option.
    if (arg == "--") break;
    if (arg == "--silence" || arg.rfind("--silence=", 0) == 0) return argv;
  }
  argv.insert(argv.begin() + 2, {"--silence", kTestSilenceSeconds});
  return argv;
}

// Inherited settings that would steer the cable, the preloading or the timing are dropped, and so
// is any key that `env` sets, which keeps a key from appearing twice. The test values for the
// limit and the turnaround are added only where `env` has none.
std::vector<std::string> ChildEnvironment(const Env& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (key != "LINK_CABLE" && key != "LD_PRELOAD" &&
        key.rfind("FAKE_PPDEV_", 0) != 0 && key.rfind("FAKE_TTY_", 0) != 0 &&
        key != kOwnLimit.first && key != kTurnaroundVariable && !env.count(key))
      envs.push_back(entry);
  }
  if (!env.count(kOwnLimit.first))
    envs.push_back(kOwnLimit.first + "=" + kLongLimitTicks);
  if (!env.count(kTurnaroundVariable))
    envs.push_back(std::string(kTurnaroundVariable) + "=" + kTestTurnaroundMs);
  for (const auto& [key, value] : env) envs.push_back(key + "=" + value);
  return envs;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  // exec finds the end of the list by this null pointer.
  pointers.push_back(nullptr);
  return pointers;
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      name_(std::move(other.name_)) {
  // Leaves one owner, so that the moved-from object's destructor does not kill the child.
  other.pid_ = -1;
}

Process::~Process() {
  // The check is vital: kill with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

Result Process::Wait(double seconds) {
  Result result;
  if (pid_ < 0) return result;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int wstatus = 0;
  while (true) {
    // WNOHANG returns at once while the child still runs, which lets the loop watch the deadline.
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << name_ << " did not end within " << seconds << " s";
      kill(pid_, SIGKILL);
      waitpid(pid_, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child is reaped and its number may be given to another process, so Signal and the
  // destructor must not use it again.
  pid_ = -1;
  // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  // `signal` tells this apart from a plain exit with 137.
  result.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  Bytes out = ReadFile(out_), err = ReadFile(err_);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

void Process::Signal(int signo) {
  if (pid_ > 0) kill(pid_, signo);
}

std::string Process::OutSoFar() const {
  Bytes out = ReadFile(out_);
  return std::string(out.begin(), out.end());
}

std::string Process::ErrSoFar() const {
  Bytes err = ReadFile(err_);
  return std::string(err.begin(), err.end());
}

bool Process::WaitForOutput(const std::string& text, double seconds) {
  return WaitFor({out_, err_}, text, seconds);
}

bool Process::WaitForFile(const fs::path& file, const std::string& text,
                          double seconds) {
  return WaitFor({file}, text, seconds);
}

// Each round reads the files anew from the start, so a text written in several pieces is still
// found, though not one split between two files.
bool Process::WaitFor(const std::vector<fs::path>& files,
                      const std::string& text, double seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by Wait, which needs its status. waitid also returns 0
    // when nothing has ended, so si_pid decides. The state is taken before the files are read: a
    // text written just before the end is still found in this last round.
    const bool ended =
        pid_ <= 0 || (waitid(P_PID, static_cast<id_t>(pid_), &info,
                             WEXITED | WNOHANG | WNOWAIT) == 0 &&
                      info.si_pid == pid_);
    for (const fs::path& file : files) {
      Bytes bytes = ReadFile(file);
      if (std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) !=
          bytes.end())
        return true;
    }
    if (ended) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// AddressSanitizer's runtime must come before other preloaded libraries. If this test process has
// it loaded, its path is put in front, as in "/lib/libasan.so:fake.so"; otherwise `library` is
// returned alone.
std::string Preload(const std::string& library) {
  std::string runtime;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        std::string base = fs::path(name).filename().string();
        if (base.rfind("libasan.so", 0) == 0 ||
            base.rfind("libclang_rt.asan", 0) == 0) {
          *static_cast<std::string*>(data) = name;
          // A value other than 0 ends the iteration at the first match.
          return 1;
        }
        return 0;
      },
      &runtime);
  return runtime.empty() ? library : runtime + ":" + library;
}

}  // namespace testsupport
