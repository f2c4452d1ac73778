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

#include "tests/support/process.h"

namespace ppdev_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Env = std::map<std::string, std::string>;

using testsupport::Names;
using testsupport::Process;
using testsupport::ReadFile;
using testsupport::Result;

// LD_PRELOAD for a program under test: the sanitizer's runtime first when
// this test runs under one, then the fake.
std::string Preload();

std::string Program(const std::string& name);
fs::path ExamplesDir();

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
