// The ending signals, in a child process of their own: each signal is
// raised there and handled before raise returns, and the child reports how
// far it came through a pipe. The child drives a virtual cable, so the
// line value it leaves is there to read once it has gone.
#include "link/ending.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/line.h"
#include "port/virtual_cable.h"
#include "tests/support/temp_dir.h"

namespace wire {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
  int status = -1;  // exit status; -1 if a signal killed the child
  int reached = 0;  // signals after which the child went on
  int line = -1;    // the child's line value in the cable file
};

// Raises `signals` one after the other in a child that has asserted line
// A and installed the ending's handlers; after each signal that does not
// end it the child tells the pipe. A child that outlives every signal ends
// with 99.
ChildRun RaiseInChild(const std::vector<int>& signals) {
  const testsupport::TempDir dir("ending_test");
  const std::string path = (dir / "cable").string();
  int report[2];
  EXPECT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    std::string error;
    port::current =
        port::VirtualCable::Attach(path, port::CableEnd::kComputer, error);
    if (port::current == nullptr) _exit(98);
    port::OutPort(lpt_out, port::kAssertA);
    InstallSignalHandlers();
    for (int signo : signals) {
      raise(signo);
      if (write(report[1], "+", 1) != 1) _exit(97);
    }
    _exit(99);
  }
  close(report[1]);
  ChildRun run;
  char mark;
  while (read(report[0], &mark, 1) == 1) ++run.reached;
  close(report[0]);
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() > port::kComputerByte) run.line = bytes[port::kComputerByte];
  return run;
}

struct Case {
  const char* what;
  std::vector<int> signals;
  int status;   // 128 + the first signal
  int reached;  // signals that did not end the child at once
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class EndingSignals : public ::testing::TestWithParam<Case> {};

TEST_P(EndingSignals, OnlyTheThirdEndsAtOnceWithTheFirstsStatusReleased) {
  const Case& c = GetParam();
  ChildRun run = RaiseInChild(c.signals);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.reached, c.reached);
  EXPECT_EQ(run.line, port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, EndingSignals,
    ::testing::Values(Case{"interrupt_then_terminate_then_hangup",
                           {SIGINT, SIGTERM, SIGHUP},
                           128 + SIGINT,
                           2},
                      Case{"the_same_signal_three_times",
                           {SIGTERM, SIGTERM, SIGTERM},
                           128 + SIGTERM,
                           2},
                      // The ending's own writes to a closed pipe do not count.
                      Case{
                          "broken_pipes_after_the_first_do_not_count",
                          {SIGHUP, SIGPIPE, SIGPIPE, SIGPIPE, SIGQUIT, SIGALRM},
                          128 + SIGHUP,
                          5},
                      Case{"a_broken_pipe_first",
                           {SIGPIPE, SIGPIPE, SIGUSR1, SIGUSR2},
                           128 + SIGPIPE,
                           3}),
    [](const auto& info) { return std::string(info.param.what); });

// Every ending signal is taken as the program's request to end, and
// remembered; nothing ends the process at the first.
TEST(EndingSignalsEach, AsksTheProgramToEnd) {
  const pid_t pid = fork();
  if (pid == 0) {
    InstallSignalHandlers();
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1,
                      SIGUSR2, SIGALRM}) {
      signalled = 0;
      raise(signo);
      if (signalled != signo) _exit(signo);
    }
    _exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0)
      << "signal " << WEXITSTATUS(wstatus) << " was not taken";
}

}  // namespace
}  // namespace wire
