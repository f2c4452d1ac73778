// What varlow's tests share: the packets of the calculator's side, the
// files they send, and the fixture that runs varlow on the fake port in a
// directory of its own. varlow_test.cpp holds the tests that run on DOS too,
// varlow_posix_test.cpp those that need a POSIX system.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/test_support.h"
#include "tests/support/banner.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tests/support/wire_bytes.h"
#include "varfile/varfile.h"
#include "varlow/varlow.h"

namespace varlow {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using testsupport::Bytes;

inline const std::string kBanner = testsupport::Banner("Varlow");

// What the calculator answers: the ACK of a VAR and the CTS, the ACK of a
// DATA or of the EOT.
inline const Bytes kAckCts = {0x83, 0x56, 0x0B, 0x00, 0x83, 0x09, 0x00, 0x00};
inline const Bytes kAck = {0x83, 0x56, 0x00, 0x00};
// What the computer sends: the ACK of a CTS, and the EOT with the final
// 0x00 byte.
inline const Bytes kAckCtsOut = {0x02, 0x56, 0x00, 0x00};
inline const Bytes kEotOut = {0x02, 0x92, 0x00, 0x00, 0x00};

using testsupport::Cat;
using testsupport::FromCalculator;
using testsupport::FromComputer;
using testsupport::Header;

// An ordinary variable with one data part, and the packets it goes out as
// when the calculator takes it.
struct Variable {
  Bytes header;
  Bytes data;
  varfile::EntryBytes entry() const { return {header, {data}}; }
  Bytes sent() const {
    return Cat(
        {FromComputer(0x06, header), kAckCtsOut, FromComputer(0x15, data)});
  }
};

inline Variable Program(const char* name, Bytes data) {
  return {Header(0x05, name, static_cast<std::uint16_t>(data.size())), data};
}

using testsupport::WriteFile;

// A small variable file that is right in every way.
inline Bytes Good() { return varfile::Build({Program("A", {9}).entry()}); }

using wire::testing::fake_selection;

class VarlowTest : public wire::testing::FakePortTest {
 protected:
  void SetUp() override {
    FakePortTest::SetUp();
    Reset();
    dir_ = testsupport::NewScratchDirectory("varlow_test.");
    home_ = fs::current_path();
    fs::current_path(dir_);
    // A transfer that stalls (one end waits for a byte the other never
    // moves) makes the clock jump, so that it ends in a time-out and the
    // test fails instead of hanging.
    person_wait_ticks = 100;
    wire::settings = DriverSettings(0, false);
    fake.on_read = [moved = std::size_t{0},
                    still = 0](port::FakePort& f) mutable {
      std::size_t now = f.received.size() + f.bytes_sent;
      if (now != moved) {
        moved = now;
        still = 0;
      } else if (++still > 1000) {
        f.tick = static_cast<std::uint16_t>(f.tick + 100);
      }
    };
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
    person_wait_ticks = 0;
    FakePortTest::TearDown();
  }

  // Scripts a calculator that takes one variable whose header has `header`
  // bytes, followed by data parts of the given lengths.
  void Takes(std::size_t header, std::vector<std::size_t> parts) {
    fake.Receive(header + 6).Send(kAckCts).Receive(4);
    for (std::size_t n : parts) fake.Receive(n + 6).Send(kAck);
  }
  void Takes(const Variable& v) { Takes(v.header.size(), {v.data.size()}); }
  void TakesEot() { fake.Receive(4).Send(kAck).Receive(1); }

  // True if the calculator's script is through: the peer notices the
  // release of the last acknowledgement only at the next read.
  bool CalculatorDone() {
    fake.on_read = nullptr;
    fake.InPort(0x379);
    return fake.script_done();
  }

  // Sends one file; -1 if SendFile returned, else the status it ended with.
  int SendOne(const char* name) {
    return StatusOf([name] { SendFile(name); });
  }

  // Runs the program with `args` after its name; the status it returned or
  // ended with.
  int RunWith(std::vector<std::string> args) {
    args.insert(args.begin(), "varlow");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int returned = -1;
    int ended = StatusOf([&] {
      returned = varlow::Run(static_cast<int>(args.size()), argv.data());
    });
    return ended == -1 ? returned : ended;
  }

  fs::path dir_;
  fs::path home_;
};

}  // namespace varlow
