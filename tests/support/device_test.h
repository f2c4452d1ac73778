// Runs the real programs as processes with a fake device driver preloaded
// (the tests' stand-ins for ppdev and for a serial port), each test in a
// fresh temporary directory with its own cable file and call log.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace devicetest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using CallList = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

using testsupport::Names;
using testsupport::Process;
using testsupport::ReadFile;
using testsupport::Result;

std::string Program(const std::string& name);
fs::path ExamplesDir();

class FakeDeviceTest : public ::testing::Test {
 protected:
  // `prefix` starts the names of the fake's variables (FAKE_PPDEV_);
  // `library` is the fake.
  FakeDeviceTest(std::string prefix, std::string library);
  void SetUp() override;
  void TearDown() override;

  // The fake's environment: preloaded, on `cable`, logging to `log`.
  Env FakeEnv(const Env& extra = {}) const;
  Process Start(const std::string& program, std::vector<std::string> args,
                const Env& extra = {}, const fs::path& cwd = {});
  // calcsim on the calculator's end of the cable; `args` begin with its
  // command.
  Process Calculator(std::vector<std::string> args);
  // The fake's log of calls on the devices, one entry per line.
  CallList Calls() const;
  // Creates the cable file with the calculator's end driving `lines`.
  void Plug(std::uint8_t lines);
  // Waits (at most a minute, failing the test after it) for `predicate`.
  bool Eventually(const std::function<bool()>& predicate);

  fs::path dir, cable, log, logs;

 private:
  std::string prefix_, library_;
};

// The fake ppdev driver, serving /dev/parportN.
class PpdevTest : public FakeDeviceTest {
 protected:
  PpdevTest();
};

// The fake serial port driver, serving /dev/ttyFAKEn.
class SerialTest : public FakeDeviceTest {
 protected:
  SerialTest();
};

// `head` followed by `tail`.
CallList Join(CallList head, const CallList& tail);
bool Contains(const CallList& calls, const std::string& call);

}  // namespace devicetest
