// What the tests of the command line, the traces and the progress line
// share: the programs' paths, a fresh directory with a cable in it, and a
// way to run a program with its standard error (and output) on a
// pseudo-terminal, as a user at a terminal sees it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace clitest {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::Env;
using testsupport::Process;
using testsupport::Result;

using testsupport::ExamplesDir;
using testsupport::Program;

// A variable file that holds one program, BIG, whose data part has `size`
// bytes.
Bytes BigProgram(std::size_t size);

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `program` with `args` in `cwd`, LINK_CABLE on the test's cable and
  // LINK_TRACE empty unless `env` says otherwise.
  Process Start(const std::string& program, std::vector<std::string> args,
                const fs::path& cwd, Env env = {});
  // calcsim `mode` on the other end of the cable, with `args` after it.
  Process Calculator(const std::string& mode, std::vector<std::string> args,
                     Env env = {});

  fs::path dir;     // the test's own directory
  fs::path logs;    // the programs' standard output and error
  fs::path cable;   // the virtual cable file
  fs::path memory;  // calcsim's memory directory
};

struct TerminalResult {
  int status = -1;
  std::string terminal;  // every byte the program wrote to the terminal
  std::string out;       // its standard output, when that was a file
};

// Runs `argv` in `cwd` with the test's environment plus `env`, standard
// error on a pseudo-terminal in raw mode (so the bytes arrive as written)
// and standard output there too when `both`, otherwise into a file. Fails
// the test and kills the program after `seconds`.
TerminalResult RunOnTerminal(std::vector<std::string> argv, const fs::path& cwd,
                             const Env& env, bool both,
                             double seconds = testsupport::kGuardSeconds);

}  // namespace clitest
