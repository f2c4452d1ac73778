/*
 * Sets up the directory, environment and command lines with which the tests run the programs, and
 * can run one on a pseudo-terminal. SetUp fills in the paths that Start and Calculator read, so it
 * has to come first. The two ends meet at one cable file, which Start passes in LINK_CABLE and
 * Calculator as an argument. RunOnTerminal uses none of the fixture's paths: it spawns the child
 * itself, collects its output and returns once it has ended.
 */
#include "tests/e2e/cli_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "varfile/varfile.h"

namespace clitest {

Bytes BigProgram(std::size_t size) {
  varfile::EntryBytes entry;
  // The size goes low byte first: 1000 is 0x03E8, stored as E8 03. It has to fit in these 16 bits.
  // The name is filled up with zeros to 8 bytes.
  entry.header = {static_cast<std::uint8_t>(size & 0xFF),
                  static_cast<std::uint8_t>(size >> 8),
                  0x05,
                  'B',
                  'I',
                  'G',
                  0,
                  0,
                  0,
                  0,
                  0};
  std::vector<std::uint8_t> part(size);
  // Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, the pattern repeats only after 256 bytes,
  // so lost or shifted bytes show.
  for (std::size_t i = 0; i < size; ++i)
    part[i] = static_cast<std::uint8_t>(i * 7 + 3);
  entry.parts.push_back(part);
  return varfile::Build({entry});
}

void ProgramRun::SetUp() {
  dir = testsupport::FreshTestDirectory("cli");
  logs = dir / "logs";
  // Only the path is set; a test can tell from the missing file that nothing attached.
  cable = dir / "cable";
  memory = dir / "memory";
  fs::create_directories(logs);
  fs::create_directories(memory);
}

void ProgramRun::TearDown() { testsupport::RemoveUnlessFailed(dir); }

Process ProgramRun::Start(const std::string& program,
                          std::vector<std::string> args, const fs::path& cwd,
                          Env env) {
  args.insert(args.begin(), Program(program));
  // emplace leaves an existing key alone, so a value from the caller wins over these defaults.
  env.emplace("LINK_CABLE", "virtual:" + cable.string());
  env.emplace("LINK_TRACE", "");
  return Process(args, cwd, env, logs);
}

Process ProgramRun::Calculator(const std::string& mode,
                               std::vector<std::string> args, Env env) {
  std::vector<std::string> argv = {Program("calcsim"), mode, "--cable",
                                   cable.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  env.emplace("LINK_TRACE", "");
  return Process(argv, dir, env, logs);
}

TerminalResult RunOnTerminal(std::vector<std::string> argv, const fs::path& cwd,
                             const Env& env, bool both, double seconds) {
  TerminalResult result;
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  if (openpty(&master, &slave, nullptr, &raw, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return result;
  }
  // The process id keeps test processes that run side by side from sharing the file.
  const fs::path out = fs::temp_directory_path() /
                       ("terminal-" + std::to_string(getpid()) + ".out");

  std::vector<std::string> envs = testsupport::ChildEnvironment(env);
  std::vector<char*> args = testsupport::CStrings(argv),
                     envp = testsupport::CStrings(envs);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (both)
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The copies onto 1 and 2 must come before the slave is closed below.
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  int rc =
      posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this copy stayed open, the master would never report the end.
  close(slave);
  // posix_spawn returns the error number, so rc is used here and not errno.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    close(master);
    return result;
  }

  // Read the terminal until the program has ended and nothing is left;
  // the master reads EIO once no process holds the slave any more.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int wstatus = 0;
  bool ended = false;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    int ready = poll(&fd, 1, 20);
    if (ready > 0) {
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        result.terminal.append(buffer, static_cast<std::size_t>(n));
        // Reads on while bytes come, before looking at the child again.
        continue;
      }
      // The loop ends only on a pass after the child was reaped that brings no bytes, so its last
      // output is still collected.
      if (ended) break;
    } else if (ended) {
      break;
    }
    if (!ended && waitpid(pid, &wstatus, WNOHANG) == pid) ended = true;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << argv[0] << " did not end within " << seconds << " s";
      kill(pid, SIGKILL);
      // Reaps the killed child and fills wstatus, so the status below becomes 128 + 9 = 137.
      waitpid(pid, &wstatus, 0);
      ended = true;
    }
  }
  close(master);
  result.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!both) {
    Bytes bytes = testsupport::ReadFile(out);
    result.out.assign(bytes.begin(), bytes.end());
    fs::remove(out);
  }
  return result;
}

}  // namespace clitest
