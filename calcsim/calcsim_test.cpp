#include "calcsim/calcsim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "link/conversation.h"
#include "link/packet.h"
#include "link/test_support.h"
#include "port/virtual_cable.h"
#include "tests/support/process.h"
#include "varfile/varfile.h"

namespace calcsim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using wire::testing::Ended;

// The program "HI" (type 05) with the four data bytes 02 00 41 42, as the
// computer sends it: the header sums to 9A, the data to 85.
const Bytes kVar = {0x02, 0x06, 0x0B, 0x00, 0x04, 0x00, 0x05, 0x48, 0x49,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A, 0x00};
const Bytes kAckOfCts = {0x02, 0x56, 0x00, 0x00};
const Bytes kData = {0x02, 0x15, 0x04, 0x00, 0x02,
                     0x00, 0x41, 0x42, 0x85, 0x00};
const Bytes kEot = {0x02, 0x92, 0x00, 0x00};
const Bytes kClosing = {0x00};

// What calcsim answers to one ordinary variable and the end of the
// transmission: V2, V3, V6, E2.
const Bytes kAnswers = {0x83, 0x56, 0x00, 0x00, 0x83, 0x09, 0x00, 0x00,
                        0x83, 0x56, 0x00, 0x00, 0x83, 0x56, 0x00, 0x00};

const Bytes kHeader = {0x04, 0x00, 0x05, 0x48, 0x49, 0, 0, 0, 0, 0, 0};
const Bytes kPart = {0x02, 0x00, 0x41, 0x42};

// The one-entry file of "HI": data-area length 19 (15 + 4), the sum of
// offsets 55 to 73 is 0x012E.
Bytes StoredHi() {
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

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path FreshDir(const std::string& what) {
  std::string pattern =
      (fs::temp_directory_path() / ("calcsim-" + what + "-XXXXXX")).string();
  return fs::path(mkdtemp(pattern.data()));
}

// A body packet from the computer, checksum included.
Bytes FromComputer(std::uint8_t command, const Bytes& body) {
  Bytes packet = {wire::kMachineComputer, command, 0, 0};
  wire::WriteLe16(packet.data() + 2, static_cast<std::uint16_t>(body.size()));
  packet.insert(packet.end(), body.begin(), body.end());
  std::uint16_t sum = wire::Sum(body.data(), body.size());
  packet.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  packet.push_back(static_cast<std::uint8_t>(sum >> 8));
  return packet;
}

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
  void Script(const std::vector<Bytes>& p) {
    fake.Send(p[0]).Receive(8).Send(p[1]).Send(p[2]).Receive(4);
    fake.Send(p[3]).Receive(4).Send(p[4]);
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

TEST_F(CalcsimTest, ReceivesOneProgramAndStoresItByteForByte) {
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(fake.received, kAnswers);
  ASSERT_EQ(Names(dir), std::vector<std::string>{"05-4849000000000000.83v"});
  EXPECT_EQ(ReadFile(dir / "05-4849000000000000.83v"), StoredHi());
  EXPECT_EQ(out,
            "calcsim: got  VAR  11 bytes, type 05 program \"HI\", checksum ok\n"
            "calcsim: sent ACK  83 56 00 00\n"
            "calcsim: sent CTS  83 09 00 00\n"
            "calcsim: got  ACK  02 56 00 00\n"
            "calcsim: got  DATA 4 bytes, checksum ok\n"
            "calcsim: sent ACK  83 56 00 00\n"
            "calcsim: stored 05-4849000000000000.83v (type 05 program \"HI\")\n"
            "calcsim: got  EOT  02 92 00 00\n"
            "calcsim: sent ACK  83 56 00 00\n"
            "calcsim: got  00   the closing byte\n"
            "calcsim: done: 1 variable stored in " +
                dir.string() + "\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

TEST_F(CalcsimTest, TurnaroundBeforeEverySendThatFollowsAReceive) {
  options.turnaround_ms = 7;
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  // Before V2 (V3 follows it at once), before V6 and before E2.
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{7, 7, 7}));
}

TEST_F(CalcsimTest, EndOfTransmissionWithNoVariable) {
  fake.Send(kEot).Receive(4).Send(kClosing);
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(fake.received, (Bytes{0x83, 0x56, 0x00, 0x00}));
  EXPECT_TRUE(Names(dir).empty());
}

struct Strictness {
  const char* name;
  std::size_t packet;  // kVar, kAckOfCts, kData, kEot, kClosing
  std::size_t offset;
  std::uint8_t value;
  std::size_t answered;  // bytes calcsim sent before it stopped
  std::string err;
};

class ReceiveStrictness : public CalcsimTest,
                          public ::testing::WithParamInterface<Strictness> {};

TEST_P(ReceiveStrictness, EveryDeviationGivesStatus3) {
  const Strictness& c = GetParam();
  std::vector<Bytes> packets = {kVar, kAckOfCts, kData, kEot, kClosing};
  packets[c.packet][c.offset] = c.value;
  Script(packets);
  EXPECT_EQ(Play(Receive), 3);
  EXPECT_EQ(err, "calcsim: deviation: at " + c.err + "\n");
  EXPECT_EQ(fake.received,
            Bytes(kAnswers.begin(),
                  kAnswers.begin() + static_cast<long>(c.answered)));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

const std::string kStop = "; the conversation is out of step, calcsim stops";
const std::string kFirst = "V1 (the computer's VAR, or its EOT): ";
const std::string kV4 = "V4 (the computer's ACK of the CTS): ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveStrictness,
    ::testing::Values(
        // (A wrong checksum is answered with ERR: see WrongChecksum.)
        // A wrong machine byte or command: calcsim stops at once.
        Strictness{
            "VarMachineByte", 0, 0, 0x83, 0,
            kFirst + "machine byte 83 where the computer's 02 belongs" + kStop},
        Strictness{"VarCommand", 0, 1, 0x15, 0,
                   kFirst +
                       "command 15 (DATA) where 06 (VAR) or 92 (EOT) "
                       "belongs" +
                       kStop},
        Strictness{"AckOfCtsLength", 1, 2, 0x0B, 16,
                   kV4 + "the ACK should be 02 56 00 00, got 02 56 0B 00"},
        Strictness{"AckOfCtsCommand", 1, 1, 0x09, 8,
                   kV4 + "command 09 (CTS) where 56 (ACK) belongs" + kStop},
        Strictness{
            "AckOfCtsMachineByte", 1, 0, 0x82, 8,
            kV4 + "machine byte 82 where the computer's 02 belongs" + kStop},
        Strictness{"DataCommand", 2, 1, 0x06, 8,
                   "V5 (the computer's DATA): command 06 (VAR) where 15 "
                   "(DATA) belongs" +
                       kStop},
        Strictness{"EotLength", 3, 3, 0x01, 16,
                   "E1 (the computer's EOT): the EOT should be 02 92 00 00, "
                   "got 02 92 00 01"},
        Strictness{
            "EotMachineByte", 3, 0, 0x00, 12,
            kFirst + "machine byte 00 where the computer's 02 belongs" + kStop},
        Strictness{"ClosingByte", 4, 0, 0x01, 16,
                   "E3 (the computer's closing 00 byte): the closing byte "
                   "should be 00, got 01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalcsimTest, HeaderThatDoesNotReachItsTypeByteStops) {
  fake.Send(FromComputer(wire::kVAR, {0x04, 0x00}));
  EXPECT_EQ(Play(Receive), 3);
  EXPECT_NE(err.find("the variable header is 2 bytes long and does not reach "
                     "its type byte"),
            std::string::npos)
      << err;
  EXPECT_TRUE(fake.received.empty());
  EXPECT_TRUE(Names(dir).empty());
}

const Bytes kErr = {0x83, 0x5A, 0x00, 0x00};

Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

void Append(Bytes& to, const Bytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

struct WrongCopies {
  const char* name;
  bool data;  // the DATA comes with a wrong checksum, else the VAR
  int bad;    // copies with a wrong checksum before a right one; 4: none
  int status;
  std::string err;
};

class WrongChecksum : public CalcsimTest,
                      public ::testing::WithParamInterface<WrongCopies> {};

// A copy whose checksum is wrong gets ERR in place of its ACK and is read
// again; a computer whose fourth copy is still wrong has its own checksum
// wrong, and then gives up, as it must after the fourth ERR.
TEST_P(WrongChecksum, IsAnsweredWithErrAndReadAgain) {
  const WrongCopies& c = GetParam();
  const Bytes bad_var = With(kVar, 15, 0x9B);
  const Bytes bad_data = With(kData, 9, 0x01);
  const bool taken = c.bad < 4;
  Bytes answers;
  for (int i = 0; !c.data && i < c.bad; ++i) {
    fake.Send(bad_var).Receive(4);
    Append(answers, kErr);
  }
  if (c.data || taken) {
    fake.Send(kVar).Receive(8).Send(kAckOfCts);
    Append(answers, Bytes(kAnswers.begin(), kAnswers.begin() + 8));
    for (int i = 0; c.data && i < c.bad; ++i) {
      fake.Send(bad_data).Receive(4);
      Append(answers, kErr);
    }
    if (taken) {
      fake.Send(kData).Receive(4).Send(kEot).Receive(4).Send(kClosing);
      Append(answers, Bytes(kAnswers.begin() + 8, kAnswers.end()));
    }
  }
  EXPECT_EQ(Play(Receive), c.status) << err;
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(fake.received, answers);
  if (taken) {
    ASSERT_EQ(Names(dir), std::vector<std::string>{"05-4849000000000000.83v"});
    EXPECT_EQ(ReadFile(dir / "05-4849000000000000.83v"), StoredHi());
  } else {
    EXPECT_TRUE(Names(dir).empty());
    EXPECT_NE(out.find("the computer gave up after the fourth ERR"),
              std::string::npos)
        << out;
  }
  EXPECT_NE(out.find("checksum BAD\ncalcsim: sent ERR  83 5A 00 00\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongChecksum,
    ::testing::Values(
        WrongCopies{"VarOnce", false, 1, 0, ""},
        WrongCopies{"VarThrice", false, 3, 0, ""},
        WrongCopies{"VarFourTimes", false, 4, 3,
                    "calcsim: deviation: at V1 (the computer's VAR), the "
                    "fourth copy: the VAR carries the checksum 9B 00 but "
                    "its body sums to 9A 00, in the fourth copy too\n"},
        WrongCopies{"DataOnce", true, 1, 0, ""},
        WrongCopies{"DataFourTimes", true, 4, 3,
                    "calcsim: deviation: at V5 (the computer's DATA), the "
                    "fourth copy: the DATA carries the checksum 85 01 but "
                    "its body sums to 85 00, in the fourth copy too\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalcsimTest, AFifthCopyAfterTheFourthErrIsADeviation) {
  const Bytes bad_var = With(kVar, 15, 0x9B);
  for (int i = 0; i < 4; ++i) fake.Send(bad_var).Receive(4);
  fake.Send(bad_var);
  EXPECT_EQ(Play(Receive), 3);
  EXPECT_NE(err.find("calcsim: deviation: at the watch after the fourth ERR: "
                     "the computer drove a line after the fourth ERR; a "
                     "packet is sent at most four times, then the "
                     "transmission is given up\n"),
            std::string::npos)
      << err;
}

TEST_F(CalcsimTest, BadChecksumOptionDamagesTheComputersPacketAsItArrives) {
  // The DATA (the computer's second body packet) arrives damaged once.
  options.bad_checksums = {{2, 1}};
  fake.Send(kVar).Receive(8).Send(kAckOfCts);
  fake.Send(kData).Receive(4).Send(kData).Receive(4);
  fake.Send(kEot).Receive(4).Send(kClosing);
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(err, "");
  Bytes answers(kAnswers.begin(), kAnswers.begin() + 8);
  Append(answers, kErr);
  Append(answers, Bytes(kAnswers.begin() + 8, kAnswers.end()));
  EXPECT_EQ(fake.received, answers);
  EXPECT_EQ(ReadFile(dir / "05-4849000000000000.83v"), StoredHi());
  EXPECT_NE(out.find("calcsim: got  DATA 4 bytes, checksum BAD\n"
                     "calcsim: sent ERR  83 5A 00 00\n"
                     "calcsim: got  DATA 4 bytes, checksum ok, the second "
                     "copy\n"),
            std::string::npos)
      << out;
}

TEST_F(CalcsimTest, AComputerThatGivesUpAfterFourDamagedCopiesDidRight) {
  options.bad_checksums = {{1, 4}};
  for (int i = 0; i < 4; ++i) fake.Send(kVar).Receive(4);
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(fake.received, Bytes({0x83, 0x5A, 0, 0, 0x83, 0x5A, 0, 0, 0x83,
                                  0x5A, 0, 0, 0x83, 0x5A, 0, 0}));
  EXPECT_TRUE(Names(dir).empty());
  EXPECT_NE(out.find("calcsim: done: 0 variables stored in " + dir.string() +
                     ", the computer gave up after the fourth ERR\n"),
            std::string::npos)
      << out;
}

TEST_F(CalcsimTest, FlipInDamagesAByteAsItArrives) {
  // Byte 8 is the H of the name: 48 arrives as 68, and the VAR's checksum
  // no longer fits. The second copy is bytes 18 to 34 and arrives right.
  options.flips_in = {{8, 0x20}};
  fake.Send(kVar).Receive(4);
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  Bytes answers = kErr;
  Append(answers, kAnswers);
  EXPECT_EQ(fake.received, answers);
  EXPECT_EQ(ReadFile(dir / "05-4849000000000000.83v"), StoredHi());
  EXPECT_NE(out.find("calcsim: noise on byte 8 received: 48 taken as 68 "
                     "(--flip-in)\ncalcsim: got  VAR  11 bytes, type 05 "
                     "program \"hI\", checksum BAD\n"),
            std::string::npos)
      << out;
}

TEST_F(CalcsimTest, StoresEveryVariableUnderItsTypeAndName) {
  // A backup (three parts), "HI" as a program and as a protected program,
  // and "HI" again with other data, which replaces the first file.
  const Bytes backup = {0x01, 0x00, 0x0F, 0x02, 0x00, 0x03, 0x00, 0x00, 0x9D};
  const std::vector<Bytes> parts = {{0xAA}, {0xBB, 0xBB}, {0xCC, 0xCC, 0xCC}};
  Bytes locked = kHeader;
  locked[2] = 0x06;
  const Bytes later = {0x01, 0x00, 0x7F};

  fake.Send(FromComputer(wire::kVAR, backup)).Receive(8).Send(kAckOfCts);
  for (const Bytes& part : parts)
    fake.Send(FromComputer(wire::kDATA, part)).Receive(4);
  for (const Bytes& data : {kPart, later}) {
    fake.Send(kVar).Receive(8).Send(kAckOfCts);
    fake.Send(FromComputer(wire::kDATA, data)).Receive(4);
  }
  fake.Send(FromComputer(wire::kVAR, locked)).Receive(8).Send(kAckOfCts);
  fake.Send(FromComputer(wire::kDATA, kPart)).Receive(4);
  fake.Send(kEot).Receive(4).Send(kClosing);

  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"05-4849000000000000.83v",
                                                  "06-4849000000000000.83v",
                                                  "0F-02000300009D0000.83v"}));
  EXPECT_EQ(ReadFile(dir / "05-4849000000000000.83v"),
            varfile::Build({{kHeader, {later}}}));
  EXPECT_EQ(ReadFile(dir / "06-4849000000000000.83v"),
            varfile::Build({{locked, {kPart}}}));
  Bytes stored = ReadFile(dir / "0F-02000300009D0000.83v");
  EXPECT_EQ(stored, varfile::Build({{backup, parts}}));
  // 65 + H + D1 + D2 + D3 bytes, data-area length 8 + H + D1 + D2 + D3.
  EXPECT_EQ(stored.size(), 65u + 9 + 1 + 2 + 3);
  EXPECT_EQ(stored[53], 8 + 9 + 1 + 2 + 3);
  EXPECT_NE(out.find("calcsim: done: 4 variables stored in "),
            std::string::npos)
      << out;
}

TEST(MemoryFileName, TypeAndEightNameBytesInHex) {
  EXPECT_EQ(MemoryFileName({0x00, 0x00, 0x05, 'P', 'R', 'O', 'G', 0, 0, 0, 0}),
            "05-50524F4700000000.83v");
  // A short header: the name bytes it lacks count as 0.
  EXPECT_EQ(MemoryFileName({0x09, 0x00, 0x01, 0x5D}),
            "01-5D00000000000000.83v");
  // Bytes after the first zero still tell two variables apart.
  EXPECT_EQ(MemoryFileName({0, 0, 0xFF, 'A', 0, 'B', 0, 0, 0, 0, 0xFE}),
            "FF-41004200000000FE.83v");
}

struct Refused {
  const char* name;
  const char* refuse;  // the NAME of --refuse
  std::uint8_t reason;
  std::vector<Bytes> after;  // what the computer sends after the ACK of it
  int status;
};

class ReceiveRefusal : public CalcsimTest,
                       public ::testing::WithParamInterface<Refused> {};

TEST_P(ReceiveRefusal, AnswersSkipExitInsteadOfCts) {
  const Refused& c = GetParam();
  options.refuse = {{"HIX", wire::kSkipExit}, {c.refuse, c.reason}};
  fake.Send(kVar).Receive(4 + 7).Send({0x02, 0x56, 0x00, 0x00});
  for (const Bytes& packet : c.after) {
    fake.Send(packet);
    if (packet == kEot) fake.Receive(4);
  }
  EXPECT_EQ(Play(Receive), c.status) << err;
  Bytes answers = {0x83, 0x56, 0x00,     0x00,     0x83, 0x36,
                   0x01, 0x00, c.reason, c.reason, 0x00};
  if (c.reason != wire::kSkipExit)
    answers.insert(answers.end(), {0x83, 0x56, 0x00, 0x00});
  EXPECT_EQ(fake.received, answers);
  EXPECT_TRUE(Names(dir).empty());
  if (c.status == 3)
    EXPECT_NE(err.find("the computer drove a line after the calculator "
                       "cancelled the transmission with EXIT"),
              std::string::npos)
        << err;
  else
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveRefusal,
    ::testing::Values(
        Refused{"Skip", "HI", wire::kSkipSkip, {kEot, kClosing}, 0},
        Refused{"Memory", "HI", wire::kSkipMemory, {kEot, kClosing}, 0},
        // Exit: the transmission is over; nothing more may come.
        Refused{"Exit", "HI", wire::kSkipExit, {}, 0},
        Refused{"ExitThenEot", "HI", wire::kSkipExit, {kEot}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalcsimTest, RefusalComparesTheWholeName) {
  // "H" and "HIX" are not "HI": it is taken as usual.
  options.refuse = {{"H", wire::kSkipExit}, {"HIX", wire::kSkipSkip}};
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(fake.received, kAnswers);
  EXPECT_EQ(Names(dir).size(), 1u);
}

TEST_F(CalcsimTest, ExitWatchesTheLinesForHalfASecond) {
  options.refuse = {{"HI", wire::kSkipExit}};
  fake.Send(kVar).Receive(11).Send({0x02, 0x56, 0x00, 0x00});
  EXPECT_EQ(Play(Receive), 0) << err;
  // The turnaround before V2, then 500 polls a millisecond apart.
  std::vector<unsigned> delays(1, 3);
  delays.resize(501, 1);
  EXPECT_EQ(fake.delays, delays);
}

struct Silent {
  const char* name;
  bool send;
  void (*script)(port::FakePort& fake);  // before the computer falls silent
  const char* step;
};

class Silence : public CalcsimTest,
                public ::testing::WithParamInterface<Silent> {};

TEST_P(Silence, EndsWithStatus4AndNamesTheStep) {
  const Silent& c = GetParam();
  options.silence_seconds = 1;
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  c.script(fake);
  fake.Silent();
  EXPECT_EQ(Play(c.send ? Send : Receive), 4);
  EXPECT_EQ(err,
            std::string("calcsim: no answer from the computer for 1 s at ") +
                c.step + "\n");
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Silence,
    ::testing::Values(Silent{"ReceiveNothing", false, [](port::FakePort&) {},
                             "V1 (the computer's VAR, or its EOT)"},
                      Silent{"ReceiveHalfAVar", false,
                             [](port::FakePort& f) {
                               f.Send(Bytes(kVar.begin(), kVar.begin() + 6));
                             },
                             "V1 (the computer's VAR)"},
                      Silent{"SendNobodyListens", true, [](port::FakePort&) {},
                             "V1 (the VAR)"},
                      Silent{"SendNoCts", true,
                             [](port::FakePort& f) {
                               f.Receive(17).Send({0x02, 0x56, 0x0B, 0x00});
                             },
                             "V3 (the computer's CTS)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The computer's answers to one ordinary variable and the end of the
// transmission, as kestrum gives them.
void ReceiverScript(port::FakePort& fake, const Bytes& ack_of_var,
                    const Bytes& cts) {
  fake.Receive(17).Send(ack_of_var).Send(cts).Receive(4).Receive(10);
  fake.Send({0x02, 0x56, 0x00, 0x00}).Receive(4).Send({0x02, 0x56, 0x00, 0x00});
}

TEST_F(CalcsimTest, SendsOneProgramWithTheseBytes) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  ReceiverScript(fake, {0x02, 0x56, 0x0B, 0x00}, {0x02, 0x09, 0x00, 0x00});
  EXPECT_EQ(Play(Send), 0) << err;
  EXPECT_EQ(fake.received,
            (Bytes{0x83, 0x06, 0x0B, 0x00, 0x04, 0x00, 0x05, 0x48, 0x49,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A, 0x00,  // VAR
                   0x83, 0x56, 0x00, 0x00,                          // V4
                   0x83, 0x15, 0x04, 0x00, 0x02, 0x00, 0x41, 0x42, 0x85,
                   0x00,                       // DATA
                   0x83, 0x92, 0x00, 0x00}));  // EOT
  // The turnaround before V4 and before the EOT; the DATA follows V4 at
  // once.
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{3, 3}));
  EXPECT_EQ(out,
            "calcsim: sent VAR  11 bytes, type 05 program \"HI\"\n"
            "calcsim: got  ACK  02 56 0B 00\n"
            "calcsim: got  CTS  02 09 00 00\n"
            "calcsim: sent ACK  83 56 00 00\n"
            "calcsim: sent DATA 4 bytes\n"
            "calcsim: got  ACK  02 56 00 00\n"
            "calcsim: sent EOT  83 92 00 00\n"
            "calcsim: got  ACK  02 56 00 00\n"
            "calcsim: done: 1 variable sent\n");
  EXPECT_EQ(err, "");
}

class BackupMark : public CalcsimTest,
                   public ::testing::WithParamInterface<std::uint8_t> {};

// 0x0F as files mark a backup, 0x13 as the TI-83 marks its own.
INSTANTIATE_TEST_SUITE_P(Types, BackupMark, ::testing::Values(0x0F, 0x13));

TEST_P(BackupMark, LastEndsTheTransmissionWithoutEot) {
  const Bytes backup = {0x01, 0x00, GetParam(), 0x02, 0x00,
                        0x03, 0x00, 0x00,       0x9D};
  // Two files, the second of them holding the backup after an ordinary
  // variable.
  options.files = {
      WriteVariableFile("A.83P", {{kHeader, {kPart}}}).string(),
      WriteVariableFile(
          "B.83G", {{kHeader, {{0x07}}}, {backup, {{1}, {2, 2}, {3, 3, 3}}}})
          .string()};
  for (int i = 0; i < 2; ++i)
    fake.Receive(17)
        .Send({0x02, 0x56, 0x0B, 0x00, 0x02, 0x09, 0x00, 0x00})
        .Receive(4)
        .Receive(6 + (i == 0 ? 4 : 1))
        .Send({0x02, 0x56, 0x00, 0x00});
  fake.Receive(15).Send({0x02, 0x56, 0x0B, 0x00, 0x02, 0x09, 0x00, 0x00});
  fake.Receive(4);
  for (std::size_t d = 1; d <= 3; ++d)
    fake.Receive(6 + d).Send({0x02, 0x56, 0x00, 0x00});
  EXPECT_EQ(Play(Send), 0) << err;
  ASSERT_GE(fake.received.size(), 9u);
  // The last packet is the third DATA of the backup: 83 15 03 00 03 03 03
  // 09 00.
  EXPECT_EQ(Bytes(fake.received.end() - 9, fake.received.end()),
            (Bytes{0x83, 0x15, 0x03, 0x00, 0x03, 0x03, 0x03, 0x09, 0x00}));
  EXPECT_NE(out.find("calcsim: done: 3 variables sent, the backup ended the "
                     "transmission\n"),
            std::string::npos)
      << out;
}

struct Unsendable {
  const char* name;
  void (*make)(const fs::path& dir);
  const char* err;  // what the message says
};

class SendRefusesFiles : public CalcsimTest,
                         public ::testing::WithParamInterface<Unsendable> {};

TEST_P(SendRefusesFiles, WithStatus2AndNothingOnTheLines) {
  GetParam().make(dir);
  options.files = {(dir / "A").string(), (dir / "B").string()};
  fake.Receive(1000);
  EXPECT_EQ(Play(Send), 2);
  EXPECT_NE(err.find(GetParam().err), std::string::npos) << err;
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_TRUE(fake.received.empty());
}

const Bytes kBackup = {0x01, 0x00, 0x0F, 0x02, 0x00, 0x03, 0x00, 0x00, 0x9D};

INSTANTIATE_TEST_SUITE_P(
    Cases, SendRefusesFiles,
    ::testing::Values(
        Unsendable{
            "BackupNotLast",
            [](const fs::path& d) {
              WriteFile(d / "A", varfile::Build({{kBackup, {{1}, {2}, {3}}}}));
              WriteFile(d / "B", varfile::Build({{kHeader, {kPart}}}));
            },
            "holds a backup that is not the last variable to send"},
        Unsendable{"BackupFollowedInItsOwnFile",
                   [](const fs::path& d) {
                     WriteFile(d / "A", varfile::Build({{kHeader, {kPart}}}));
                     WriteFile(d / "B",
                               varfile::Build({{kBackup, {{1}, {2}, {3}}},
                                               {kHeader, {kPart}}}));
                   },
                   "B holds a backup that is not the last variable"},
        Unsendable{"Damaged",
                   [](const fs::path& d) {
                     Bytes file = varfile::Build({{kHeader, {kPart}}});
                     file[68] = 0xF0;  // the part now runs past the end
                     WriteFile(d / "A", file);
                     WriteFile(d / "B", varfile::Build({{kHeader, {kPart}}}));
                   },
                   "A is damaged: the data part at offset 68"},
        Unsendable{
            "NotAVariableFile",
            [](const fs::path& d) {
              WriteFile(d / "A", varfile::Build({{kHeader, {kPart}}}));
              WriteFile(d / "B", {'h', 'e', 'l', 'l', 'o', '!', '!', '!'});
            },
            "B is not a TI-83 variable file"},
        Unsendable{"Missing",
                   [](const fs::path& d) {
                     WriteFile(d / "A", varfile::Build({{kHeader, {kPart}}}));
                   },
                   "cannot read"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SendDeviation {
  const char* name;
  Bytes ack_of_var, cts;
  bool goes_on;
  const char* err;
};

class SendStrictness : public CalcsimTest,
                       public ::testing::WithParamInterface<SendDeviation> {};

TEST_P(SendStrictness, AnAnswerThatDeviatesGivesStatus3) {
  const SendDeviation& c = GetParam();
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  ReceiverScript(fake, c.ack_of_var, c.cts);
  EXPECT_EQ(Play(Send), 3);
  EXPECT_EQ(err, std::string("calcsim: deviation: at ") + c.err + "\n");
  // Going on, calcsim ends the transmission with its EOT.
  EXPECT_EQ(fake.received.size(), c.goes_on ? 35u : 17u);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendStrictness,
    ::testing::Values(
        SendDeviation{"AckOfVarLength",
                      {0x02, 0x56, 0x00, 0x00},
                      {0x02, 0x09, 0x00, 0x00},
                      true,
                      "V2 (the computer's ACK of the VAR): the ACK should be "
                      "02 56 0B 00, got 02 56 00 00"},
        SendDeviation{"CtsLength",
                      {0x02, 0x56, 0x0B, 0x00},
                      {0x02, 0x09, 0x0B, 0x00},
                      true,
                      "V3 (the computer's CTS): the CTS should be 02 09 00 00, "
                      "got 02 09 0B 00"},
        SendDeviation{"SkipInPlaceOfCts",
                      {0x02, 0x56, 0x0B, 0x00},
                      {0x02, 0x36, 0x01, 0x00},
                      false,
                      "V3 (the computer's CTS): command 36 (SKIP/EXIT) where "
                      "09 (CTS) belongs; the conversation is out of step, "
                      "calcsim stops"},
        SendDeviation{"MachineByte",
                      {0x83, 0x56, 0x0B, 0x00},
                      {0x02, 0x09, 0x00, 0x00},
                      false,
                      "V2 (the computer's ACK of the VAR): machine byte 83 "
                      "where the computer's 02 belongs; the conversation is "
                      "out of step, calcsim stops"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalcsimTest, GoesSilentAfterTheBytesItWasGiven) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  // 17 bytes of the VAR and 3 of the computer's ACK of it.
  options.go_silent_after = 20;
  ReceiverScript(fake, {0x02, 0x56, 0x0B, 0x00}, {0x02, 0x09, 0x00, 0x00});
  EXPECT_EQ(Play(Send), 0) << err;
  EXPECT_EQ(fake.received.size(), 17u);
  // Sixteen writes to the data register for each byte that crossed, then
  // the release before the silence and the one of the ending.
  EXPECT_EQ(fake.writes.size(), (17u + 3u) * 16u + 2u);
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{kSilentMs}));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  EXPECT_NE(out.find("calcsim: silent after 20 bytes"), std::string::npos)
      << out;
}

// What calcsim sends for "HI" (kHeader, kPart) and the end of the
// transmission, and what the computer answers, as kestrum does.
const Bytes kSentVar = {0x83, 0x06, 0x0B, 0x00, 0x04, 0x00, 0x05, 0x48, 0x49,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A, 0x00};
const Bytes kSentAck = {0x83, 0x56, 0x00, 0x00};
const Bytes kSentData = {0x83, 0x15, 0x04, 0x00, 0x02,
                         0x00, 0x41, 0x42, 0x85, 0x00};
const Bytes kSentEot = {0x83, 0x92, 0x00, 0x00};
const Bytes kAckOfVar = {0x02, 0x56, 0x0B, 0x00};
const Bytes kCts = {0x02, 0x09, 0x00, 0x00};
const Bytes kAck = {0x02, 0x56, 0x00, 0x00};
const Bytes kErrOfComputer = {0x02, 0x5A, 0x00, 0x00};

struct Resent {
  const char* name;
  int var_errs;   // the computer's ERRs to the VAR before its ACK
  int data_errs;  // and to the DATA
  std::vector<BadChecksum> bad;
  std::vector<Flip> flips;
  int status;
  std::string err;
};

class SendResends : public CalcsimTest,
                    public ::testing::WithParamInterface<Resent> {};

// An ERR in place of the ACK makes calcsim send the packet again: each copy
// is the same packet, damaged only where an option asks for it.
TEST_P(SendResends, EachErrGetsTheNextCopy) {
  const Resent& c = GetParam();
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  options.bad_checksums = c.bad;
  options.flips = c.flips;
  const bool gives_up = c.var_errs == wire::kCopies;
  // The copies as they are meant to go out, then the damage asked for.
  auto copy = [&](Bytes packet, std::uint64_t k, int n) {
    for (const BadChecksum& bad : c.bad)
      if (bad.packet == k && n <= static_cast<int>(bad.copies)) {
        packet[packet.size() - 2] ^= 0xFF;
        packet[packet.size() - 1] ^= 0xFF;
      }
    return packet;
  };
  Bytes want;
  for (int i = 0; i < c.var_errs; ++i) {
    fake.Receive(17).Send(kErrOfComputer);
    Append(want, copy(kSentVar, 1, i + 1));
  }
  if (!gives_up) {
    fake.Receive(17).Send(kAckOfVar).Send(kCts).Receive(4);
    Append(want, copy(kSentVar, 1, c.var_errs + 1));
    Append(want, kSentAck);
    for (int i = 0; i < c.data_errs; ++i) {
      fake.Receive(10).Send(kErrOfComputer);
      Append(want, copy(kSentData, 2, i + 1));
    }
    fake.Receive(10).Send(kAck).Receive(4).Send(kAck);
    Append(want, copy(kSentData, 2, c.data_errs + 1));
    Append(want, kSentEot);
  }
  for (const Flip& flip : c.flips) want[flip.byte - 1] ^= flip.mask;
  EXPECT_EQ(Play(Send), c.status) << err;
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(fake.received, want);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendResends,
    ::testing::Values(
        Resent{"BadChecksumThenTheRightCopy", 1, 0, {{1, 1}}, {}, 0, ""},
        Resent{"FourBadCopiesAndTheFourthIsTaken", 0, 3, {{2, 4}}, {}, 0, ""},
        // Byte 9 is the I of the name in the first copy of the VAR.
        Resent{"FlippedBitThenTheRightCopy", 1, 0, {}, {{9, 0x20}}, 0, ""},
        Resent{"ErrToACopyThatWentOutRight",
               1,
               0,
               {},
               {},
               3,
               "calcsim: deviation: at V2 (the computer's ACK of the VAR): "
               "the computer answered ERR to the first copy of the VAR, which "
               "went out right\n"},
        Resent{"AckToADamagedCopy",
               0,
               0,
               {{2, 1}},
               {},
               3,
               "calcsim: deviation: at V6 (the computer's ACK of the DATA): "
               "the computer acknowledged the first copy of the DATA, whose "
               "checksum arrived wrong; it should have answered ERR\n"},
        Resent{"ErrToTheFourthCopy",
               4,
               0,
               {{1, 4}},
               {},
               3,
               "calcsim: deviation: at V2 (the computer's ACK of the VAR), "
               "the fourth copy: the computer answered ERR to the fourth copy "
               "of the VAR; it must take the fourth copy as it is; the "
               "conversation is out of step, calcsim stops\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalcsimTest, SlowBytesSpreadTheirPauseOverTheBits) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  // Bytes 2 and 3 that calcsim sends, 804 ms each: 100 or 101 ms before
  // each of their bits.
  options.slow = {{804, 2, 3}};
  ReceiverScript(fake, kAckOfVar, kCts);
  EXPECT_EQ(Play(Send), 0) << err;
  Bytes want = kSentVar;
  Append(want, kSentAck);
  Append(want, kSentData);
  Append(want, kSentEot);
  EXPECT_EQ(fake.received, want);
  std::vector<unsigned> bits = {100, 101, 100, 101, 100, 101, 100, 101};
  std::vector<unsigned> delays = bits;
  delays.insert(delays.end(), bits.begin(), bits.end());
  delays.insert(delays.end(), {3, 3});  // the turnarounds
  EXPECT_EQ(fake.delays, delays);
}

TEST_F(CalcsimTest, GoesSilentInsideAByteItReceives) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  // The 17 bytes of the VAR, then 3 bits of the computer's ACK of it.
  options.go_silent_after = 17;
  options.go_silent_bits = 3;
  ReceiverScript(fake, kAckOfVar, kCts);
  EXPECT_EQ(Play(Send), 0) << err;
  EXPECT_EQ(fake.received, kSentVar);
  // Sixteen writes to the data register for each byte sent, two for each
  // bit acknowledged, then the release before the silence and the one of
  // the ending: the fourth bit is never acknowledged.
  EXPECT_EQ(fake.writes.size(), 17u * 16u + 3u * 2u + 2u);
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{kSilentMs}));
  EXPECT_NE(out.find("calcsim: silent after 17 bytes and 3 bits, as "
                     "--go-silent-after asks; the lines stay released for 6 "
                     "s\n"),
            std::string::npos)
      << out;
}

TEST_F(CalcsimTest, GoesSilentInsideAByteItSends) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  options.go_silent_after = 2;
  options.go_silent_bits = 5;
  options.silent_ms = 1500;
  fake.Receive(100);
  EXPECT_EQ(Play(Send), 0) << err;
  // Two whole bytes, then five bits of the length byte 0B (1 1 0 1 0).
  EXPECT_EQ(fake.received, (Bytes{0x83, 0x06}));
  EXPECT_EQ(fake.writes.size(), 2u * 16u + 5u * 2u + 2u);
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{1500}));
}

TEST_F(CalcsimTest, GoesSilentInReceiveToo) {
  options.go_silent_after = 17;
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_TRUE(fake.received.empty());
  EXPECT_NE(out.find("calcsim: silent after 17 bytes, as --go-silent-after "
                     "asks"),
            std::string::npos)
      << out;
  EXPECT_TRUE(Names(dir).empty());
}

struct SilentStep {
  const char* name;
  bool send;
  StepAt at;
  std::size_t sent;  // bytes calcsim sent before the silence
  const char* where;
};

class SilentAt : public CalcsimTest,
                 public ::testing::WithParamInterface<SilentStep> {};

TEST_P(SilentAt, ReleasesTheLinesWhenTheStepComes) {
  const SilentStep& c = GetParam();
  options.silent_at = c.at;
  options.silent_ms = 2000;
  if (c.send) {
    fs::path hi = WriteVariableFile("HI.83P", {{kHeader, {kPart}}});
    options.files = {hi.string(), hi.string()};
    for (int i = 0; i < 2; ++i)
      fake.Receive(17).Send(kAckOfVar).Send(kCts).Receive(14).Send(kAck);
    fake.Receive(4).Send(kAck);
  } else {
    for (int i = 0; i < 2; ++i)
      fake.Send(kVar).Receive(8).Send(kAckOfCts).Send(kData).Receive(4);
    fake.Send(kEot).Receive(4).Send(kClosing);
  }
  EXPECT_EQ(Play(c.send ? Send : Receive), 0) << err;
  EXPECT_EQ(fake.received.size(), c.sent);
  EXPECT_EQ(fake.delays.back(), 2000u);
  EXPECT_NE(out.find(std::string("calcsim: silent at ") + c.where +
                     ", as --silent-at asks; the lines stay released for 2 "
                     "s\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentAt,
    ::testing::Values(
        SilentStep{"ReceiveCts", false, {"V3", 1}, 4, "V3 (the CTS)"},
        SilentStep{"ReceiveSecondVar",
                   false,
                   {"V1", 2},
                   12,
                   "V1 (the computer's VAR, or its EOT)"},
        SilentStep{"ReceiveClosingByte",
                   false,
                   {"E3", 1},
                   28,
                   "E3 (the computer's closing 00 byte)"},
        SilentStep{"SendSecondData",
                   true,
                   {"V5", 2},
                   17 + 4 + 10 + 17 + 4,
                   "V5 (the DATA)"},
        SilentStep{"SendAckOfFirstVar",
                   true,
                   {"V2", 1},
                   17,
                   "V2 (the computer's ACK of the VAR)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalcsimTest, WrongPacketReplacesTheCommandByteOnly) {
  options.wrong_packets = {{{"V3", 1}, wire::kACK}};
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(fake.received, With(kAnswers, 5, 0x56));
  EXPECT_NE(out.find("calcsim: sent ACK  83 56 00 00 in place of the CTS "
                     "(--wrong-packet)\n"),
            std::string::npos)
      << out;
}

TEST_F(CalcsimTest, WrongPacketOfABodyPacket) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  options.wrong_packets = {{{"V1", 1}, wire::kDATA}, {{"E1", 1}, 0x3F}};
  ReceiverScript(fake, kAckOfVar, kCts);
  EXPECT_EQ(Play(Send), 0) << err;
  Bytes want = With(kSentVar, 1, 0x15);
  Append(want, kSentAck);
  Append(want, kSentData);
  Append(want, With(kSentEot, 1, 0x3F));
  EXPECT_EQ(fake.received, want);
  EXPECT_NE(out.find("calcsim: sent DATA 11 bytes, type 05 program \"HI\" in "
                     "place of the VAR (--wrong-packet)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("calcsim: sent 3F   83 3F 00 00 in place of the EOT "
                     "(--wrong-packet)\n"),
            std::string::npos)
      << out;
}

TEST_F(CalcsimTest, NameGivesTheVariableOtherNameBytes) {
  fs::path hi = WriteVariableFile("HI.83P", {{kHeader, {kPart}}});
  options.files = {hi.string(), hi.string()};
  options.names = {{0x2F, 0x2E, 0x2E, 0, 0, 0, 0, 0}};
  for (int i = 0; i < 2; ++i)
    fake.Receive(17).Send(kAckOfVar).Send(kCts).Receive(14).Send(kAck);
  fake.Receive(4).Send(kAck);
  EXPECT_EQ(Play(Send), 0) << err;
  // "/.." sums with the rest of the header to 04 + 05 + 2F + 2E + 2E = 94;
  // the second variable keeps its name.
  Bytes want = {0x83, 0x06, 0x0B, 0x00, 0x04, 0x00, 0x05, 0x2F, 0x2E,
                0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x94, 0x00};
  Append(want, kSentAck);
  Append(want, kSentData);
  Append(want, kSentVar);
  EXPECT_EQ(Bytes(fake.received.begin(), fake.received.begin() + 48), want);
  EXPECT_NE(out.find("type 05 program \"/..\""), std::string::npos) << out;
}

TEST_F(CalcsimTest, NameThatCannotBeGiven) {
  fs::path hi = WriteVariableFile("HI.83P", {{kHeader, {kPart}}});
  fs::path short_header =
      WriteVariableFile("S.83P", {{{0x04, 0x00, 0x05, 'A'}, {kPart}}});
  options.files = {hi.string()};
  options.names = {{0x41}, {0x42}};
  EXPECT_EQ(Play(Send), 2);
  EXPECT_NE(err.find("2 names given with --name for 1 variables"),
            std::string::npos)
      << err;
  options.files = {short_header.string()};
  options.names = {{0x41}};
  EXPECT_EQ(Play(Send), 2);
  EXPECT_NE(err.find("its header of 4 bytes holds no name"), std::string::npos)
      << err;
  EXPECT_TRUE(fake.writes.empty());
}

TEST(SilenceTicks, SecondsToTimerTicks) {
  EXPECT_EQ(SilenceTicks(10), 182);
  EXPECT_EQ(SilenceTicks(1), 18);
  EXPECT_EQ(SilenceTicks(0.001), 1);
  EXPECT_EQ(SilenceTicks(4000), 65535);
}

struct Arguments {
  std::vector<std::string> argv;
  const char* error;  // a part of the message, or null when they are good
};

class CommandLine : public ::testing::TestWithParam<Arguments> {};

TEST_P(CommandLine, BadArgumentsAreUsageErrors) {
  std::vector<std::string> args = GetParam().argv;
  args.insert(args.begin(), "calcsim");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  unsetenv("LINK_CABLE");
  Mode mode;
  Options options;
  std::string error;
  bool ok = ParseCommandLine(static_cast<int>(args.size()), argv.data(), mode,
                             options, error);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(ok) << error;
  } else {
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        Arguments{{}, "receive or send"},
        Arguments{{"fly"}, "unknown command fly"},
        Arguments{{"receive"}, "no cable"},
        Arguments{{"receive", "--cable", "c"}, nullptr},
        Arguments{{"receive", "--cable"}, "--cable needs a value"},
        Arguments{{"receive", "--cable", "c", "FILE"}, "takes no file"},
        Arguments{{"receive", "--cable", "c", "--refuse", "A=maybe"},
                  "NAME=skip"},
        Arguments{{"receive", "--cable", "c", "--refuse", "NINELONGX=skip"},
                  "at most 8 bytes"},
        Arguments{{"receive", "--cable", "c", "--silence", "0"}, "above 0"},
        Arguments{{"receive", "--cable", "c", "--silence", "ten"}, "above 0"},
        Arguments{{"receive", "--cable", "c", "--turnaround", "-1"},
                  "milliseconds"},
        Arguments{{"receive", "--cable", "c", "--name", "41"},
                  "unknown option --name"},
        Arguments{{"send", "--cable", "c"}, "at least one FILE"},
        Arguments{{"send", "--cable", "c", "--dir", "d", "F"},
                  "unknown option --dir"},
        Arguments{{"send", "--cable", "c", "--go-silent-after", "x", "F"},
                  "number of bytes"},
        Arguments{{"send", "--cable=c", "--go-silent-after=0", "--", "--F"},
                  nullptr},
        Arguments{{"receive", "--cable", "c", "--go-silent-after", "5.3"},
                  nullptr},
        Arguments{{"receive", "--cable", "c", "--go-silent-after", "5.8"},
                  "B bits (1 to 7)"},
        Arguments{{"receive", "--cable", "c", "--go-silent-after", "5."},
                  "B bits (1 to 7)"},
        Arguments{{"receive", "--cable", "c", "--silent-at", "E3"}, nullptr},
        Arguments{{"send", "--cable", "c", "--silent-at", "E3", "F"},
                  "E1 to E2"},
        Arguments{{"send", "--cable", "c", "--silent-at", "V7", "F"},
                  "give a step"},
        Arguments{{"send", "--cable", "c", "--silent-at", "V2:0", "F"},
                  "give a step"},
        Arguments{{"send", "--cable", "c", "--silent-for", "-1", "F"},
                  "0 to 3600"},
        Arguments{{"send", "--cable", "c", "--flip", "0:0x01", "F"}, "N:MASK"},
        Arguments{{"send", "--cable", "c", "--flip", "3:0x100", "F"}, "N:MASK"},
        Arguments{{"send", "--cable", "c", "--flip-in", "3", "F"}, "N:MASK"},
        Arguments{{"send", "--cable", "c", "--bad-checksum", "2:5", "F"},
                  "1 to 4"},
        Arguments{{"send", "--cable", "c", "--bad-checksum", "0", "F"},
                  "packet K from 1"},
        Arguments{{"send", "--cable", "c", "--slow-bytes", "0", "F"},
                  "1 to 60000"},
        Arguments{{"send", "--cable", "c", "--slow-bytes", "9:5-4", "F"},
                  "1 to 60000"},
        Arguments{{"send", "--cable", "c", "--wrong-packet", "V2=ACK", "F"},
                  "V1, V4, V5, E1"},
        Arguments{{"receive", "--cable", "c", "--wrong-packet", "V1=ACK"},
                  "V2, V3, V6, E2"},
        Arguments{{"receive", "--cable", "c", "--wrong-packet", "V3=NAK"},
                  "0xNN"},
        Arguments{{"send", "--cable", "c", "--name", "2F2", "F"},
                  "two digits each"},
        Arguments{{"send", "--cable", "c", "--name", "414243444546474849", "F"},
                  "up to 8 bytes"},
        Arguments{{"send", "--cable", "c", "--name", "4G", "F"},
                  "two digits each"}));

TEST(CommandLineValues, EveryOptionIsTaken) {
  std::vector<std::string> args = {"calcsim",
                                   "receive",
                                   "--cable",
                                   "/tmp/c",
                                   "--dir",
                                   "m",
                                   "--silence",
                                   "2.5",
                                   "--turnaround",
                                   "0",
                                   "--refuse",
                                   "HI=skip",
                                   "--refuse=A=B=exit",
                                   "--refuse",
                                   "=memory"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Mode mode;
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), mode,
                               options, error))
      << error;
  EXPECT_EQ(mode, Mode::kReceive);
  EXPECT_EQ(options.cable, "/tmp/c");
  EXPECT_EQ(options.dir, "m");
  EXPECT_EQ(options.silence_seconds, 2.5);
  EXPECT_EQ(options.turnaround_ms, 0u);
  ASSERT_EQ(options.refuse.size(), 3u);
  EXPECT_EQ(options.refuse[0].name, "HI");
  EXPECT_EQ(options.refuse[0].reason, wire::kSkipSkip);
  EXPECT_EQ(options.refuse[1].name, "A=B");
  EXPECT_EQ(options.refuse[1].reason, wire::kSkipExit);
  EXPECT_EQ(options.refuse[2].name, "");
  EXPECT_EQ(options.refuse[2].reason, wire::kSkipMemory);
}

TEST(CommandLineValues, EveryFaultIsTaken) {
  std::vector<std::string> args = {"calcsim",
                                   "send",
                                   "--cable=c",
                                   "--go-silent-after",
                                   "85.4",
                                   "--silent-at",
                                   "v3:2",
                                   "--silent-for",
                                   "1.5",
                                   "--flip",
                                   "9:0x20",
                                   "--flip",
                                   "47:1",
                                   "--flip-in",
                                   "3:0200",
                                   "--bad-checksum",
                                   "2",
                                   "--bad-checksum=5:4",
                                   "--slow-bytes",
                                   "2000:26-27",
                                   "--slow-bytes",
                                   "6000",
                                   "--wrong-packet",
                                   "E1=var",
                                   "--wrong-packet",
                                   "V5:3=0x3f",
                                   "--name",
                                   "2F2E2E",
                                   "--name",
                                   "FFFFFFFFFFFFFFFF",
                                   "F.83P"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Mode mode;
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), mode,
                               options, error))
      << error;
  EXPECT_EQ(options.go_silent_after, 85);
  EXPECT_EQ(options.go_silent_bits, 4u);
  EXPECT_EQ(options.silent_at.label, "V3");
  EXPECT_EQ(options.silent_at.occurrence, 2u);
  EXPECT_EQ(options.silent_ms, 1500u);
  ASSERT_EQ(options.flips.size(), 2u);
  EXPECT_EQ(options.flips[0].byte, 9u);
  EXPECT_EQ(options.flips[0].mask, 0x20);
  EXPECT_EQ(options.flips[1].byte, 47u);
  EXPECT_EQ(options.flips[1].mask, 0x01);
  ASSERT_EQ(options.flips_in.size(), 1u);
  EXPECT_EQ(options.flips_in[0].mask, 0x80);  // octal, as %i reads it
  ASSERT_EQ(options.bad_checksums.size(), 2u);
  EXPECT_EQ(options.bad_checksums[0].packet, 2u);
  EXPECT_EQ(options.bad_checksums[0].copies, 1u);
  EXPECT_EQ(options.bad_checksums[1].packet, 5u);
  EXPECT_EQ(options.bad_checksums[1].copies, 4u);
  ASSERT_EQ(options.slow.size(), 2u);
  EXPECT_EQ(options.slow[0].ms, 2000u);
  EXPECT_EQ(options.slow[0].first, 26u);
  EXPECT_EQ(options.slow[0].last, 27u);
  EXPECT_EQ(options.slow[1].first, 1u);
  EXPECT_EQ(options.slow[1].last, UINT64_MAX);
  ASSERT_EQ(options.wrong_packets.size(), 2u);
  EXPECT_EQ(options.wrong_packets[0].at.label, "E1");
  EXPECT_EQ(options.wrong_packets[0].command, wire::kVAR);
  EXPECT_EQ(options.wrong_packets[1].at.occurrence, 3u);
  EXPECT_EQ(options.wrong_packets[1].command, 0x3F);
  ASSERT_EQ(options.names.size(), 2u);
  EXPECT_EQ(options.names[0], (Bytes{0x2F, 0x2E, 0x2E, 0, 0, 0, 0, 0}));
  EXPECT_EQ(options.names[1], Bytes(8, 0xFF));
  EXPECT_EQ(options.files, std::vector<std::string>{"F.83P"});
}

TEST(CommandLineValues, CableFromTheEnvironment) {
  std::vector<std::string> args = {"calcsim", "send", "F.83P"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Mode mode;
  Options options;
  std::string error;
  setenv("LINK_CABLE", "virtual:/tmp/cable", 1);
  EXPECT_TRUE(ParseCommandLine(3, argv.data(), mode, options, error)) << error;
  EXPECT_EQ(options.cable, "/tmp/cable");
  EXPECT_EQ(options.files, std::vector<std::string>{"F.83P"});
  setenv("LINK_CABLE", "serial:/dev/ttyS0", 1);
  EXPECT_FALSE(ParseCommandLine(3, argv.data(), mode, options, error));
  EXPECT_NE(error.find("LINK_CABLE=serial:/dev/ttyS0"), std::string::npos)
      << error;
  unsetenv("LINK_CABLE");
}

// calcsim as a process on a virtual cable file, against a computer's end
// that this test drives with the line driver.
class OverAVirtualCable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshDir("cable");
    cable_path = dir / "cable";
    memory = dir / "memory";
    fs::create_directories(memory);
    std::string error;
    cable = port::VirtualCable::Attach(cable_path.string(),
                                       port::CableEnd::kComputer, error);
    ASSERT_NE(cable, nullptr) << error;
    port::current = cable;
    wire::settings = wire::Settings{};
    // As the computer's programs do: a pause after each byte received
    // leaves calcsim the turnaround it needs before the computer sends.
    wire::settings.receive_pause_ms = 1;
    wire::settings.limit_ticks = SilenceTicks(30);
    wire::settings.first_send_wait_ticks = SilenceTicks(30);
    wire::settings.hint = nullptr;
    wire::terminate = wire::testing::ThrowEnded;
  }
  void TearDown() override {
    calcsim.reset();  // killed if it is still running
    port::current = nullptr;
    delete cable;
    wire::terminate = wire::ExitProcess;
    wire::settings = wire::Settings{};
    if (!HasFailure()) fs::remove_all(dir);
  }

  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), CALCSIM_BIN);
    calcsim.emplace(args, dir, testsupport::Env{}, dir);
  }

  // Waits for calcsim and returns its exit status.
  int Wait() {
    testsupport::Result result = calcsim->Wait();
    calcsim.reset();
    out = result.out;
    err = result.err;
    return result.status;
  }

  Bytes Get(std::size_t n) {
    Bytes bytes(n);
    wire::GetBytes(bytes.data(), static_cast<std::int32_t>(n));
    return bytes;
  }
  void Put(const Bytes& bytes) {
    wire::PutBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }

  fs::path dir, cable_path, memory;
  port::VirtualCable* cable = nullptr;
  std::optional<testsupport::Process> calcsim;
  std::string out, err;
};

TEST_F(OverAVirtualCable, ReceiveStoresWhatTheComputerSends) {
  Start({"receive", "--cable", cable_path.string(), "--dir", memory.string(),
         "--silence", "30"});
  try {
    Put(kVar);
    EXPECT_EQ(Get(8), Bytes(kAnswers.begin(), kAnswers.begin() + 8));
    Put(kAckOfCts);
    Put(kData);
    EXPECT_EQ(Get(4), (Bytes{0x83, 0x56, 0x00, 0x00}));
    Put(kEot);
    EXPECT_EQ(Get(4), (Bytes{0x83, 0x56, 0x00, 0x00}));
    Put(kClosing);
  } catch (const Ended& ended) {
    ADD_FAILURE() << "the computer's end ended with status " << ended.status;
  }
  EXPECT_EQ(Wait(), 0) << out << err;
  EXPECT_EQ(ReadFile(memory / "05-4849000000000000.83v"), StoredHi());
  EXPECT_NE(out.find("calcsim: stored 05-4849000000000000.83v (type 05 "
                     "program \"HI\")\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(err, "");
  // Both ends have released their lines.
  Bytes lines = ReadFile(cable_path);
  EXPECT_EQ(lines[port::kComputerByte], port::kIdle);
  EXPECT_EQ(lines[port::kCalculatorByte], port::kIdle);
}

TEST_F(OverAVirtualCable, SendGivesTheComputerTheseBytes) {
  fs::path file = dir / "HI.83P";
  WriteFile(file, StoredHi());
  Start({"send", "--cable", cable_path.string(), "--silence", "30",
         file.string()});
  try {
    EXPECT_EQ(Get(17),
              (Bytes{0x83, 0x06, 0x0B, 0x00, 0x04, 0x00, 0x05, 0x48, 0x49, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x9A, 0x00}));
    Put({0x02, 0x56, 0x0B, 0x00, 0x02, 0x09, 0x00, 0x00});
    EXPECT_EQ(Get(4), (Bytes{0x83, 0x56, 0x00, 0x00}));
    EXPECT_EQ(Get(10), (Bytes{0x83, 0x15, 0x04, 0x00, 0x02, 0x00, 0x41, 0x42,
                              0x85, 0x00}));
    Put({0x02, 0x56, 0x00, 0x00});
    EXPECT_EQ(Get(4), (Bytes{0x83, 0x92, 0x00, 0x00}));
    Put({0x02, 0x56, 0x00, 0x00});
  } catch (const Ended& ended) {
    ADD_FAILURE() << "the computer's end ended with status " << ended.status;
  }
  EXPECT_EQ(Wait(), 0) << out << err;
  EXPECT_NE(out.find("calcsim: done: 1 variable sent\n"), std::string::npos)
      << out;
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace calcsim
