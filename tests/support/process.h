// Runs a real program of the project as a process for a test, and reads
// back what it printed and wrote.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Env = std::map<std::string, std::string>;

struct Result {
  int status = -1;  // exit status, or 128 + signal
  int signal = 0;   // the signal that killed it; 0 when it exited
  std::string out;
  std::string err;
};

// What a child is started with besides its arguments and environment.
struct ChildLimits {
  // RLIMIT_FSIZE, in bytes, for the child alone; negative: as the test's.
  long long file_size = -1;
  // The user and group the child runs as (a test that runs as root can
  // start a program that file permissions stop); negative: the test's.
  long user = -1;
  // The child's standard output (a pipe, say) in place of its log file;
  // negative: the log file. The log then stays empty.
  int out_fd = -1;
  // Descriptors among 0, 1 and 2 that the child starts without, as after
  // `1>&-` in the shell; the log file of a closed one stays empty.
  std::vector<int> closed;
};

// How long a test waits for a process before it takes it for hung and
// fails. Only a hang comes near it: a loaded machine may make a transfer
// many times slower than on a quiet one, and a passing test must not fail
// because of that. CTest's limits of these tests lie above it.
inline constexpr double kGuardSeconds = 300;

class Process {
 public:
  // Starts `argv` in `cwd` with ChildEnvironment(env); standard
  // input is empty, standard output and error go to `logs`/NAME.out and
  // NAME.err (both created, even for a closed descriptor). The log files are
  // opened before `limits` apply.
  Process(std::vector<std::string> argv, const fs::path& cwd, const Env& env,
          const fs::path& logs, const ChildLimits& limits = {});
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  // A process still running when its test is over is killed.
  ~Process();
  // Waits for the end; after `seconds` the process is killed and the test
  // fails.
  Result Wait(double seconds = kGuardSeconds);
  void Signal(int signo);
  // What it has written to standard output and to standard error so far.
  std::string OutSoFar() const;
  std::string ErrSoFar() const;
  // Waits until its standard output or error holds `text`; false once the
  // process has ended without (it is not reaped) or `seconds` have passed.
  bool WaitForOutput(const std::string& text, double seconds = kGuardSeconds);
  // The same for `file`, which it writes or has written.
  bool WaitForFile(const fs::path& file, const std::string& text,
                   double seconds = kGuardSeconds);
  pid_t pid() const { return pid_; }

 private:
  bool WaitFor(const std::vector<fs::path>& files, const std::string& text,
               double seconds);

  pid_t pid_ = -1;
  fs::path out_, err_;
  std::string name_;
};

// The receive limit that every program under test runs with, in ticks (about
// ten minutes): a program that waits for another one that the loaded machine
// holds back must not time out. Only a test about the limit itself gives the
// program its own, with kOwnLimit in its environment.
inline constexpr const char* kLongLimitTicks = "10923";
// The entry that leaves a program the receive limit it has outside tests.
inline const Env::value_type kOwnLimit{"LINK_TEST_LIMIT_TICKS", ""};

// The pause, in milliseconds, that every program under test makes before
// it answers a packet it received (LINK_TEST_TURNAROUND_MS): the other end
// must see the release of the last acknowledgement before the answer
// asserts a line again, often the same line, and a loaded machine holds a
// process back for several milliseconds at a time, longer than the
// programs' own pause and calcsim's 3 ms. This is many times that.
inline constexpr const char* kTurnaroundVariable = "LINK_TEST_TURNAROUND_MS";
inline constexpr const char* kTestTurnaroundMs = "50";

// The silence after which calcsim gives up on the computer (10 s of its
// own), for every calcsim that a test starts without --silence: a computer
// held back on a loaded machine must not make it give up while the
// computer goes on. Only the tests of that silence give their own.
inline constexpr const char* kTestSilenceSeconds = "600";
// calcsim's `argv` (its path, then its mode) with the tests' silence after
// the mode, unless `argv` gives one; any other program's as it is.
std::vector<std::string> WithTestSilence(std::vector<std::string> argv);

// The environment a program under test starts with: the test's own minus
// LINK_CABLE, LD_PRELOAD, FAKE_PPDEV_* and FAKE_TTY_*, plus the long receive
// limit, the tests' turnaround and `env` (whose entries win).
std::vector<std::string> ChildEnvironment(const Env& env);
// Pointers to `strings`, null-terminated, as exec and posix_spawn take them.
std::vector<char*> CStrings(std::vector<std::string>& strings);

// File names in `dir`, sorted.
inline std::vector<std::string> Names(const fs::path& dir) {
  return FileNamesIn(dir);
}

// The path of the project's program `name` (varlow, kestrum, calcsim,
// linkprobe) as the build made it; any other name as it stands.
std::string Program(const std::string& name);
fs::path SourceDir();
fs::path ExamplesDir();
// The real calculators' files beside the project.
fs::path RealWorldDir();

// LD_PRELOAD for a program under test that preloads `library`: the
// sanitizer's runtime first when this test runs under one, as the
// sanitizer requires.
std::string Preload(const std::string& library);

}  // namespace testsupport
