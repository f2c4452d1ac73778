// Runs the real programs as separate processes over a virtual cable file in
// a fresh temporary directory, and reads back what they printed and wrote.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

class Process {
 public:
  // Starts `argv` in `cwd` with `env` added to the environment; standard
  // output and error go to files beside the cable.
  Process(std::vector<std::string> argv, const fs::path& cwd,
          const std::map<std::string, std::string>& env, const fs::path& logs);
  // Waits for the end; after `seconds` the process is killed and the test
  // fails.
  Result Wait(double seconds = 30);
  void Signal(int signo);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  fs::path out_, err_;
  std::string name_;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The computer's end: varlow or kestrum with LINK_CABLE=virtual:cable.
  Process Computer(const std::string& program, std::vector<std::string> args,
                   const fs::path& cwd);
  // calcsim on the calculator's end of the same cable.
  Process Calculator(std::vector<std::string> args);

  // Runs both and returns their results (computer, calculator).
  std::pair<Result, Result> Run(Process computer, Process calculator);

  fs::path dir;    // the test's own directory
  fs::path cable;  // the virtual cable file
  fs::path memory; // calcsim's memory directory
};

Bytes ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const Bytes& bytes);
// File names in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir);
// The cable file's two line bytes: the computer's end and the calculator's.
std::pair<int, int> Lines(const fs::path& cable);

// Paths of the programs under test.
std::string Program(const std::string& name);
fs::path ExamplesDir();
fs::path RealWorldDir();

}  // namespace e2e
