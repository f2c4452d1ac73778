// What kestrum's tests share: the calculator's packets, the files kestrum
// writes, and the fixture that runs kestrum on the fake port in a directory
// of its own. kestrum_test.cpp holds the tests that run on DOS too,
// kestrum_posix_test.cpp those that need a POSIX system.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrum/kestrum.h"
#include "link/test_support.h"
#include "tests/support/banner.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tests/support/wire_bytes.h"
#include "varfile/partial.h"

namespace kestrum {

namespace fs = std::filesystem;
using testsupport::Bytes;
using wire::testing::Ended;

inline const std::string kBanner = testsupport::Banner("Kestrum");
inline const std::string kStart = kBanner + "Using Port 0x378.\n";
inline const std::string kDone = "\n Done.\n\n";

// What kestrum sends: V2 ACK, CTS, V6 ACK (and the ACK of an EOT).
inline const Bytes kAckVar = {0x02, 0x56, 0x0B, 0x00};
inline const Bytes kCts = {0x02, 0x09, 0x00, 0x00};
inline const Bytes kAck = {0x02, 0x56, 0x00, 0x00};
// What the calculator sends besides body packets.
inline const Bytes kCalcAck = {0x83, 0x56, 0x00, 0x00};
inline const Bytes kCalcEot = {0x83, 0x92, 0x00, 0x00};

using testsupport::Cat;
using testsupport::FileOf;
using testsupport::FromCalculator;
using testsupport::Header;
using testsupport::Le16;
using testsupport::SumOf;

using testsupport::ReadFile;
using testsupport::WriteFile;

inline Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t k = 0; k < n; ++k)
    bytes[k] = static_cast<std::uint8_t>(seed + k * 7);
  return bytes;
}

using testsupport::FileNames;
inline std::vector<std::string> NamesIn(const fs::path& dir) {
  return testsupport::FileNamesIn(dir);
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

using wire::testing::fake_selection;

// Each test in a fresh directory of its own, kestrum on the fake port.
class KestrumTest : public wire::testing::FakePortTest {
 protected:
  void SetUp() override {
    FakePortTest::SetUp();
    Reset();
    home_ = fs::current_path();
    dir = testsupport::NewScratchDirectory("kestrum_test.");
    fs::current_path(dir);
    // The clock moves on every read: a byte takes a few dozen reads, so a
    // script that has run out, or a conversation out of step, ends in a
    // time-out and never in a hang.
    fake.ticks_per_read = 1;
    person_wait_ticks = 1000;
    wire::settings = DriverSettings(false);
  }
  void TearDown() override {
    Reset();
    person_wait_ticks = 0;
    wire::signalled = 0;
    fs::current_path(home_);
    fs::remove_all(dir);
    FakePortTest::TearDown();
  }

  Outcome Go(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "kestrum");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Outcome outcome;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      outcome.status = kestrum::Run(static_cast<int>(args.size()), argv.data());
    } catch (const Ended& ended) {
      outcome.status = ended.status;
    }
    outcome.out = ::testing::internal::GetCapturedStdout();
    outcome.err = ::testing::internal::GetCapturedStderr();
    return outcome;
  }

  // The calculator's side of one ordinary variable: VAR (with its machine
  // and command byte, the look-ahead), then ACK and DATA; kestrum answers
  // with 8 bytes after the VAR and 4 after the DATA.
  void Variable(const Bytes& var, const Bytes& data) {
    fake.Send(var);
    fake.Receive(8);
    fake.Send(Cat({kCalcAck, data}));
    fake.Receive(4);
  }
  void EndOfTransmission() {
    fake.Send(kCalcEot);
    fake.Receive(4);
  }
  fs::path dir;

 private:
  fs::path home_;
};

inline std::string Line(const std::string& name,
                        const std::string& end = "OK\n") {
  return "Recieving ...\rRecieving " + name + "..." + end;
}

// is wrong.
inline const Bytes kErr = {0x02, 0x5A, 0x00, 0x00};

// The partial file that holds `name` while it arrives, as this system names
// it: HELLO.83P.partial, on DOS HELLO.PAR.
inline std::string PartialOf(const std::string& name) {
  return varfile::PartialName(name, 1);
}

}  // namespace kestrum
