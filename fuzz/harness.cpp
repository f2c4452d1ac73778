#include "fuzz/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/memory_files.h"
#include "link/ending.h"
#include "port/port.h"
#include "port/select.h"
#include "tests/support/scratch.h"

namespace fuzz {
namespace {

struct Ended {
  int status;
};

[[noreturn]] void ThrowEnded(int status) { throw Ended{status}; }

// A program's choice of its back end during a run: the peer, current
// already.
bool SelectPeer(std::uint16_t, std::string&) { return true; }

// The signals whose actions a program takes over while it runs: those that
// ask it to end (link/signals.h), and SIGXFSZ, which it ignores. Among them
// are the fuzzer's own: SIGALRM is its time-out, SIGUSR1 and SIGUSR2 stop
// it, SIGINT and SIGTERM end it, SIGXFSZ is a crash.
constexpr int kTaken[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                          SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};

// The directory the program runs in and the fuzzer's, open, so that
// changing between them walks no path.
std::string work_dir;
int work_fd = -1;
int fuzzer_fd = -1;

void RemoveWorkDir() {
  std::error_code error;
  std::filesystem::remove_all(work_dir, error);
}

}  // namespace

void Require(bool condition) {
  if (!condition) std::abort();
}

void DirectoryWatch::Watch(const std::string& dir) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  Require(fd_ >= 0 &&
          inotify_add_watch(fd_, dir.c_str(),
                            IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF) >= 0);
}

bool DirectoryWatch::Changed() {
  alignas(inotify_event) char events[4096];
  bool changed = false;
  while (read(fd_, events, sizeof events) > 0) changed = true;
  return changed;
}

void Harness::Initialize(
    const char* name, const char* show_variable,
    const std::function<void(const std::string&)>& populate) {
  // A file system in memory where there is one.
  const std::string prefix = std::string(name) + ".";
  try {
    work_dir = testsupport::NewScratchDirectory(prefix, "/dev/shm");
  } catch (const std::filesystem::filesystem_error&) {
    work_dir = testsupport::NewScratchDirectory(prefix);
  }
  std::atexit(RemoveWorkDir);
  if (populate) populate(work_dir);
  work_fd = open(work_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fuzzer_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Require(work_fd >= 0 && fuzzer_fd >= 0);
  watch_.Watch(work_dir);
  show_ = std::getenv(show_variable) != nullptr;
  if (!show_) {
    stdout = DiscardingStream();
    stderr = DiscardingStream();
  }
}

Harness::Outcome Harness::Run(const std::uint8_t* bytes, std::size_t size,
                              const std::function<int()>& program) {
  peer_.Reset(bytes, size);
  port::current = &peer_;
  port::select_computer_end = SelectPeer;
  if (!saved_) {
    for (int taken : kTaken) sigaction(taken, nullptr, &fuzzer_actions_[taken]);
    saved_ = true;
  }
  wire::terminate = ThrowEnded;
  wire::cleanup = nullptr;
  wire::signalled = 0;
  Require(fchdir(work_fd) == 0);
  Outcome outcome{-1, false};
  try {
    outcome.status = program();
  } catch (const Ended& ended) {
    outcome.status = ended.status;
  }
  const int signo = wire::signalled;
  outcome.interrupted = signo != 0;
  Require(fchdir(fuzzer_fd) == 0);
  for (int taken : kTaken) sigaction(taken, &fuzzer_actions_[taken], nullptr);
  // A signal that the program caught was the fuzzer's (its time-out, a
  // request to stop): the fuzzer gets it now, as if it had come after the
  // run.
  if (signo != 0) raise(signo);
  port::current = nullptr;
  port::select_computer_end = port::SelectComputerEnd;
  wire::terminate = wire::ExitProcess;
  wire::cleanup = nullptr;
  if (show_) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "[status %d] the program sent %zu bytes, took %zu of %zu\n",
                 outcome.status, peer_.received().size(), peer_.sent(), size);
  }
  Require(peer_.program_lines() == port::kIdle);
  Require(!watch_.Changed());
  return outcome;
}

}  // namespace fuzz
