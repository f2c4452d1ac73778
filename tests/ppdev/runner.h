// Runs the real programs as processes with the fake ppdev driver preloaded,
// each test in a fresh temporary directory with its own cable file and call
// log.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ppdev_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Env = std::map<std::string, std::string>;

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

class Process {
 public:
  // Starts `argv` in `cwd` with the environment of the test minus
  // LINK_CABLE, LD_PRELOAD and FAKE_PPDEV_*, plus `env`; standard output
  // and error go to `logs`/NAME.out and NAME.err.
  Process(std::vector<std::string> argv, const fs::path& cwd, const Env& env,
          const fs::path& logs);
  Process(Process&& other) noexcept;
  ~Process();
  // Waits for the end; after `seconds` the process is killed and the test
  // fails.
  Result Wait(double seconds = 60);
  void Signal(int signo);
  // What it has written to standard error so far.
  std::string ErrSoFar() const;

 private:
  pid_t pid_ = -1;
  fs::path out_, err_;
  std::string name_;
};

// LD_PRELOAD for a program under test: the sanitizer's runtime first when
// this test runs under one, then the fake.
std::string Preload();

std::string Program(const std::string& name);
fs::path ExamplesDir();

Bytes ReadFile(const fs::path& path);
std::vector<std::string> Names(const fs::path& dir);

class PpdevTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The fake's environment: preloaded, on `cable`, logging to `log`.
  Env FakeEnv(const Env& extra = {}) const;
  Process Start(const std::string& program, std::vector<std::string> args,
                const Env& extra = {}, const fs::path& cwd = {});
  // The fake's log of calls on the devices, one entry per line.
  std::vector<std::string> Calls() const;
  // Creates the cable file with the calculator's end driving `lines`.
  void Plug(std::uint8_t lines);
  // Waits (at most a minute, failing the test after it) for `predicate`.
  bool Eventually(const std::function<bool()>& predicate);

  fs::path dir, cable, log, logs;
};

}  // namespace ppdev_test
