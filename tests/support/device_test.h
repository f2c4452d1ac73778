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

#include "port/virtual_cable.h"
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

using testsupport::Program;

class FakeDeviceTest : public ::testing::Test {
 protected:
  // `prefix` starts the names of the fake's variables (FAKE_PPDEV_);
  // `library` is the fake; `defaults` go into every program's environment.
  FakeDeviceTest(std::string prefix, std::string library, Env defaults = {});
  void SetUp() override;
  void TearDown() override;

  // The fake's environment: preloaded, on `cable`, logging to `log`, with
  // the defaults and then `extra`.
  Env FakeEnv(const Env& extra = {}) const;
  Process Start(const std::string& program, std::vector<std::string> args,
                const Env& extra = {}, const fs::path& cwd = {},
                const testsupport::ChildLimits& limits = {});
  // calcsim on the calculator's end of the cable; `args` begin with its
  // command.
  Process Calculator(std::vector<std::string> args);
  // The fake's log of calls on the devices, one entry per line.
  CallList Calls() const;
  // Creates the cable file with the calculator's end driving `lines`.
  void Plug(std::uint8_t lines);
  // Waits (at most a minute, failing the test after it) for `predicate`.
  bool Eventually(const std::function<bool()>& predicate);

  // Whole transfers, with the fake in front of the computer's end and
  // calcsim on the other: varlow sends the example files `files` (matched
  // by "*.83?") to calcsim receive, or calcsim sends them to kestrum; the
  // program runs with `args`. Each expects both ends to succeed, the
  // program's whole output, and every file across and stored whole.
  void ExpectVarlowSends(const std::vector<std::string>& files,
                         const std::vector<std::string>& args);
  void ExpectKestrumReceives(const std::vector<std::string>& files,
                             const std::vector<std::string>& args);

  // linkprobe refused `device` (EACCES, as `env` sets the fake up) by a
  // node of group `gid`: the advice to join the group, and the one call.
  // Skips when this user is in the group, as the advice then differs.
  void ExpectJoinAdvice(gid_t gid, const Env& env, const std::string& device);

  // A port that linkprobe cannot have, as `refusal` sets the fake up: its
  // message, exit status 2, no line probed, and the calls on the device
  // (the log emptied first).
  struct Refusal {
    const char* what;
    Env env;
    std::string message;  // the line after "linkprobe: "
    CallList calls;
    std::vector<std::string> args = {};
  };
  void ExpectRefused(const Refusal& refusal);

  // linkprobe on a cable with nothing at the other end passes, and the fake
  // logged the calls: it is the fake that the programs reach, and no device
  // of this machine.
  void ExpectTheFakeInUse();

  // kestrum with nothing at the other end of the cable: it waits its own
  // limit for the first byte, times out with status 1, and leaves the
  // computer's end released. The calls it made on the device.
  CallList KestrumTimesOut();

  // A fresh directory to run a program in, holding the sample files
  // `files`.
  fs::path WorkWith(const std::vector<std::string>& files);

  // The lines that `end` drives on the cable (port::kIdle when it released
  // both), from the cable file, which must be whole.
  std::uint8_t LinesOf(port::CableEnd end) const;

  fs::path dir, cable, log, logs;

 private:
  std::string prefix_, library_;
  Env defaults_;
};

// The fake ppdev driver, serving /dev/parportN.
class PpdevTest : public FakeDeviceTest {
 protected:
  PpdevTest();
};

// The fake serial port driver, serving /dev/ttyFAKEn; the programs start
// with LINK_CABLE=serial:/dev/ttyFAKE0.
class SerialTest : public FakeDeviceTest {
 protected:
  SerialTest();
};

// The name of group `gid`, or its number.
std::string GroupOf(gid_t gid);
// Whether this test's user is a member of group `gid` in the group file.
bool UserInGroup(gid_t gid);

// `head` followed by `tail`.
CallList Join(CallList head, const CallList& tail);
bool Contains(const CallList& calls, const std::string& call);

}  // namespace devicetest
