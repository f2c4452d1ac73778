// What the tests of calcsim's parts share: the packets of the program "HI"
// as each end sends them, the computer's side of a transfer scripted on the
// fake port, and a fixture that plays calcsim against it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "calcsim/calcsim.h"
#include "link/conversation.h"
#include "link/packet.h"
#include "link/test_support.h"
#include "port/fake_port.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire_bytes.h"
#include "varfile/varfile.h"

namespace calcsim {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using wire::testing::Ended;

// The program "HI" (type 05) with the four data bytes 02 00 41 42, as the
// computer sends it: the header sums to 9A, the data to 85.
inline const Bytes kVar = {0x02, 0x06, 0x0B, 0x00, 0x04, 0x00, 0x05, 0x48, 0x49,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A, 0x00};
inline const Bytes kAckOfCts = {0x02, 0x56, 0x00, 0x00};
inline const Bytes kData = {0x02, 0x15, 0x04, 0x00, 0x02,
                            0x00, 0x41, 0x42, 0x85, 0x00};
inline const Bytes kEot = {0x02, 0x92, 0x00, 0x00};
inline const Bytes kClosing = {0x00};

// What calcsim answers to one ordinary variable and the end of the
// transmission: V2, V3, V6, E2.
inline const Bytes kAnswers = {0x83, 0x56, 0x00, 0x00, 0x83, 0x09, 0x00, 0x00,
                               0x83, 0x56, 0x00, 0x00, 0x83, 0x56, 0x00, 0x00};

inline const Bytes kHeader = {0x04, 0x00, 0x05, 0x48, 0x49, 0, 0, 0, 0, 0, 0};
inline const Bytes kPart = {0x02, 0x00, 0x41, 0x42};

// The one-entry file of "HI": data-area length 19 (15 + 4), the sum of
// offsets 55 to 73 is 0x012E.
inline Bytes StoredHi() {
  Bytes file = {'*', '*', 'T', 'I', '8', '3', '*', '*', 0x1A, 0x0A, 0x00};
  file.resize(53, 0);
  Bytes rest = {0x13, 0x00, 0x0B, 0x00, 0x04, 0x00, 0x05, 0x48,
                0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                0x00, 0x02, 0x00, 0x41, 0x42, 0x2E, 0x01};
  file.insert(file.end(), rest.begin(), rest.end());
  return file;
}

using testsupport::ReadFile;
using testsupport::WriteFile;

inline std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline fs::path FreshDir(const std::string& what) {
  return testsupport::FreshTestDirectory("calcsim-" + what);
}

using testsupport::FromComputer;

class CalcsimTest : public wire::testing::FakePortTest {
 protected:
  void SetUp() override {
    FakePortTest::SetUp();
    // A wait that the script never ends runs into the silence instead of
    // spinning for ever.
    fake.ticks_per_read = 1;
    dir = FreshDir("memory");
    options.dir = dir.string();
  }
  void TearDown() override {
    fs::remove_all(dir);
    FakePortTest::TearDown();
  }

  // Runs `play` and returns the status it returned or ended with; its
  // standard output and error go to `out` and `err`.
  int Play(int (*play)(const Options&)) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
      status = play(options);
    } catch (const Ended& ended) {
      status = ended.status;
    }
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    return status;
  }

  // The computer's side of one ordinary variable and the end of the
  // transmission, from the packets it sends.
  // The computer's VAR, ACK of the CTS, DATA and EOT, and, where its
  // transmission has one, the closing byte.
  void Script(const std::vector<Bytes>& p) {
    fake.Send(p[0]).Receive(8).Send(p[1]).Send(p[2]).Receive(4);
    fake.Send(p[3]).Receive(4);
    if (p.size() > 4) fake.Send(p[4]);
  }

  fs::path WriteVariableFile(const std::string& name,
                             const std::vector<varfile::EntryBytes>& entries) {
    fs::path path = dir / name;
    WriteFile(path, varfile::Build(entries));
    return path;
  }

  Options options;
  fs::path dir;
  std::string out, err;
};

inline const Bytes kErr = {0x83, 0x5A, 0x00, 0x00};

inline Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

inline void Append(Bytes& to, const Bytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// The computer's answers to one ordinary variable and the end of the
// transmission, as kestrum gives them.
inline void ReceiverScript(port::FakePort& fake, const Bytes& ack_of_var,
                           const Bytes& cts) {
  fake.Receive(17).Send(ack_of_var).Send(cts).Receive(4).Receive(10);
  fake.Send({0x02, 0x56, 0x00, 0x00}).Receive(4).Send({0x02, 0x56, 0x00, 0x00});
}

// What calcsim sends for "HI" (kHeader, kPart) and the end of the
// transmission, and what the computer answers, as kestrum does.
inline const Bytes kSentVar = {0x83, 0x06, 0x0B, 0x00, 0x04, 0x00,
                               0x05, 0x48, 0x49, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x9A, 0x00};
inline const Bytes kSentAck = {0x83, 0x56, 0x00, 0x00};
inline const Bytes kSentData = {0x83, 0x15, 0x04, 0x00, 0x02,
                                0x00, 0x41, 0x42, 0x85, 0x00};
inline const Bytes kSentEot = {0x83, 0x92, 0x00, 0x00};
inline const Bytes kAckOfVar = {0x02, 0x56, 0x0B, 0x00};
inline const Bytes kCts = {0x02, 0x09, 0x00, 0x00};
inline const Bytes kAck = {0x02, 0x56, 0x00, 0x00};
inline const Bytes kErrOfComputer = {0x02, 0x5A, 0x00, 0x00};

}  // namespace calcsim
