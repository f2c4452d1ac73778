#include "kestrum/kestrum_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "link/silent.h"
#include "picture/picture.h"

namespace kestrum {
namespace {

TEST_F(KestrumTest, StoresAnOrdinaryVariableAndAnswersByteForByte) {
  // Program "AB", 11-byte header, D = 3.
  const Bytes var = {0x83, 0x06, 0x0B, 0x00, 0x03, 0x00, 0x05, 0x41, 0x42,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8B, 0x00};
  const Bytes data = {0x83, 0x15, 0x03, 0x00, 0x01, 0x02, 0x03, 0x06, 0x00};
  Variable(var, data);
  EndOfTransmission();
  // What lies in the directory once the calculator has the first byte of
  // the V6 ACK.
  static std::vector<std::string> at_ack;
  static std::uintmax_t size_at_ack;
  at_ack.clear();
  size_at_ack = 0;
  fake.on_read = [](port::FakePort& f) {
    if (f.received.size() == 9 && at_ack.empty()) {
      at_ack = NamesIn(".");
      std::error_code error;
      size_at_ack = fs::file_size("AB.83P", error);
    }
  };

  Outcome r = Go();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kStart + Line("AB.83P") + kDone);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts, kAck, kAck}));

  Bytes beginning = {'*', '*', 'T', 'I', '8', '3', '*', '*', 0x1A, 0x0A, 0x00};
  beginning.resize(53, 0);
  const Bytes want =
      Cat({beginning, {0x12, 0x00,                          // 15 + D
                       0x0B, 0x00,                          // header length
                       0x03, 0x00, 0x05, 0x41, 0x42, 0x00,  // header
                       0x00, 0x00, 0x00, 0x00, 0x00,        //
                       0x03, 0x00, 0x01, 0x02, 0x03,        // the part
                       0x9F, 0x00}});                       // checksum
  const Bytes file = ReadFile("AB.83P");
  EXPECT_EQ(file, want);
  ASSERT_EQ(file.size(), 72u + 3);
  EXPECT_EQ(file[70 + 3] + 256 * file[71 + 3], SumOf(file, 55, 70 + 3));
  EXPECT_EQ(NamesIn(dir), FileNames({"AB.83P"}));
  // The ACK went out only after the file was whole and in place.
  EXPECT_EQ(at_ack, FileNames({"AB.83P"}));
  EXPECT_EQ(size_at_ack, 75u);

  // A pause of 2 ms after every byte received, the look-ahead included.
  const std::size_t calculator_bytes = var.size() + 4 + data.size() + 4;
  EXPECT_EQ(fake.delays, std::vector<unsigned>(calculator_bytes, 2));
  // The idle value first and last; only the data and status registers.
  ASSERT_FALSE(fake.writes.empty());
  EXPECT_EQ(fake.writes.front(), port::kIdle);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  for (std::uint16_t address : fake.out_addresses) EXPECT_EQ(address, 0x378);
  for (std::uint16_t address : fake.in_addresses) EXPECT_EQ(address, 0x379);
  EXPECT_EQ(Data, nullptr);
  EXPECT_EQ(fake_selection.calls, 1);
}

// 65550 is 15 + 65535: the 2 bytes of header length, 11 of header and 2 of data length, plus the
// largest data a 16-bit length can announce.
const std::string kAreaTooLarge =
    "its data area of 65550 bytes is more than a variable file can hold "
    "(65535), so the file's length field is wrong; stored as it came.\n";

// The parameter is D, the number of data bytes in an ordinary variable.
class PartSize : public KestrumTest,
                 public ::testing::WithParamInterface<std::size_t> {};

// The size check holds for an empty DATA too: 72 + d is 55 bytes up to the data area, 15 of
// lengths and header, d of data and 2 of checksum. An oversized area must not cost any data, so
// the content is compared in full even where status 3 is expected.
TEST_P(PartSize, IsReceivedStoredAndSummedInFull) {
  const std::size_t d = GetParam();
  const Bytes header =
      Header(0x01, {0x5D, 0x04}, static_cast<std::uint16_t>(d));
  const Bytes part = Pattern(d, 0x31);
  Variable(FromCalculator(0x06, header), FromCalculator(0x15, part));
  EndOfTransmission();

  Outcome r = Go();
  // 65535 bytes of data make a data area of 15 + 65535 bytes, more than the
  // file's 16-bit length field holds: stored, but reported.
  const bool too_large = 15 + d > 65535;
  EXPECT_EQ(r.status, too_large ? 3 : 0) << r.out;
  EXPECT_EQ(r.out, kStart + Line("L4.83L", too_large ? kAreaTooLarge : "OK\n") +
                       kDone);
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts, kAck, kAck}));
  const Bytes file = ReadFile("L4.83L");
  ASSERT_EQ(file.size(), 72 + d);
  // The data-area length modulo 65536: 65535 bytes of data give 15 + 65535.
  EXPECT_EQ(file[53] + 256 * file[54], (15 + d) % 65536);
  // For d = 65535 the field at 53 wraps to 65550 - 65536 = 14, while this field counts the data
  // alone and still fits.
  EXPECT_EQ(file[68] + 256 * file[69], d);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), file.begin() + 70));
  EXPECT_EQ(file[70 + d] + 256 * file[71 + d], SumOf(file, 55, 70 + d));
  EXPECT_EQ(file, FileOf(header, {part}));
}

// 0 is a DATA with no body and 65535 the most its length field can say. Of these sizes 65535 alone
// passes the area limit: 40000 + 15 = 40015 is still below it.
INSTANTIATE_TEST_SUITE_P(Bytes, PartSize,
                         ::testing::Values(0, 1, 32765, 32766, 40000, 65535));

// The parameter is the type byte at offset 2 of the VAR's body; both values must be handled as a
// backup.
class BackupType : public KestrumTest,
                   public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(BackupType, GetsAnAckAfterEachPartAndEndsTheRun) {
  // A 9-byte backup header: V2 is still 02 56 0B 00.
  const std::uint8_t type = GetParam();
  const Bytes header = {0x05, 0x00, type, 0x00, 0x00, 0x05, 0x00, 0x00, 0x80};
  const Bytes var = {0x83, 0x06,
                     0x09, 0x00,
                     0x05, 0x00,
                     type, 0x00,
                     0x00, 0x05,
                     0x00, 0x00,
                     0x80, static_cast<std::uint8_t>(0x8A + type),
                     0x00};
  const Bytes part1 = {0x83, 0x15, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x31, 0x02};
  const Bytes part2 = {0x83, 0x15, 0x00, 0x00, 0x00, 0x00};
  const Bytes part3 = {0x83, 0x15, 0x05, 0x00, 0x01, 0x02,
                       0x03, 0x04, 0x05, 0x0F, 0x00};
  fake.Send(var);
  fake.Receive(8);
  fake.Send(Cat({kCalcAck, part1}));
  fake.Receive(4);
  fake.Send(part2);
  fake.Receive(4);
  fake.Send(part3);
  fake.Receive(4);
  // Whatever follows a backup is never read.
  fake.Send(kCalcEot);
  // Each part's ACK goes out at once, long before the file is complete.
  static std::vector<std::string> at_first_ack;
  at_first_ack.clear();
  fake.on_read = [](port::FakePort& f) {
    if (f.received.size() == 9 && at_first_ack.empty())
      at_first_ack = NamesIn(".");
  };

  Outcome r = Go({"632"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            kBanner + "Using Port 0x278.\n" + Line("BACKUP.83B") + kDone);
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts, kAck, kAck, kAck}));
  const std::size_t calculator_bytes =
      var.size() + 4 + part1.size() + part2.size() + part3.size();
  EXPECT_EQ(fake.bytes_sent, calculator_bytes);
  EXPECT_EQ(fake.delays.size(), calculator_bytes);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(at_first_ack, FileNames({PartialOf("BACKUP.83B")}));

  const Bytes file = ReadFile("BACKUP.83B");
  EXPECT_EQ(file, FileOf(header, {{0xAA, 0xBB, 0xCC}, {}, {1, 2, 3, 4, 5}}));
  ASSERT_EQ(file.size(), 65u + 9 + 3 + 0 + 5);
  EXPECT_EQ(file[53], 8 + 9 + 3 + 0 + 5);
  for (std::uint16_t address : fake.out_addresses) EXPECT_EQ(address, 0x278);
  for (std::uint16_t address : fake.in_addresses) EXPECT_EQ(address, 0x279);
}

// 0x0F as variable files mark a backup, 0x13 as the TI-83 marks its own.
INSTANTIATE_TEST_SUITE_P(Marks, BackupType, ::testing::Values(0x0F, 0x13));

// What may come where a DATA belongs, and how kestrum's line ends then.
struct NotDataCase {
  const char* what;
  Bytes packet;  // in place of the (first) DATA of HELLO
  Bytes answer;  // what kestrum sends after its CTS
  std::string end;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name on a
// failure, not a dump of its bytes.
void PrintTo(const NotDataCase& c, std::ostream* os) { *os << c.what; }

class NotData : public KestrumTest,
                public ::testing::WithParamInterface<NotDataCase> {};

// Two variables are scripted so that both outcomes show in one run: the first file is complete and
// must survive, the second stops after its header and must stay under its partial name.
TEST_P(NotData, EndsTheRunWithTheEarlierFileIntactAndThePartialNamed) {
  const NotDataCase& c = GetParam();
  const Bytes l1 = Header(0x01, {0x5D, 0x00}, 1);
  const Bytes hello = Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 2);
  Variable(FromCalculator(0x06, l1), FromCalculator(0x15, {7}));
  fake.Send(FromCalculator(0x06, hello));
  fake.Receive(8);
  fake.Send(Cat({kCalcAck, c.packet}));
  // A count of 0 in the cases where kestrum answers nothing; then the calculator's next packet
  // follows at once in the script.
  fake.Receive(c.answer.size());
  // What a calculator might send next is never read.
  fake.Send(FromCalculator(0x15, {0xAA, 0xBB}));

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kStart + Line("L0.83L") + Line("HELLO.83P", c.end) +
                       "The incomplete variable is kept in " +
                       PartialOf("HELLO.83P") + ".\n");
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts, kAck, kAckVar, kCts, c.answer}));
  EXPECT_EQ(ReadFile("L0.83L"), FileOf(l1, {{7}}));
  // The beginning and the header entry, nothing of the packet.
  const Bytes whole = FileOf(hello, {{0xAA, 0xBB}});
  // 68 bytes: 55 up to the data area, then 2 of header length and 11 of header. The data given to
  // FileOf above does not matter, since it is cut off here.
  Bytes want(whole.begin(), whole.begin() + 55 + 13);
  // The length on disk is provisional and counts just the header entry, 2 + 11 = 13. FileOf wrote
  // 17 for two data bytes, so it has to be overwritten.
  want[53] = 13;
  want[54] = 0;
  EXPECT_EQ(ReadFile(PartialOf("HELLO.83P")), want);
  EXPECT_FALSE(fs::exists("HELLO.83P"));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

// A SKIP/EXIT is read to its end and acknowledged, and its body byte picks the words in brackets.
// For the other commands the four bytes of the packet head decide the outcome, so those packets
// need no body or checksum in the script and get no answer.
INSTANTIATE_TEST_SUITE_P(
    Packets, NotData,
    ::testing::Values(
        NotDataCase{"skip_exit",
                    {0x83, 0x36, 0x01, 0x00, 0x01, 0x01, 0x00},
                    kAck,
                    "cancelled by the calculator: a SKIP/EXIT (transmission "
                    "cancelled) came where the DATA packet belongs.\n"},
        NotDataCase{"skip_exit_out_of_memory",
                    {0x83, 0x36, 0x01, 0x00, 0x03, 0x03, 0x00},
                    kAck,
                    "cancelled by the calculator: a SKIP/EXIT (out of memory) "
                    "came where the DATA packet belongs.\n"},
        NotDataCase{"eot",
                    {0x83, 0x92, 0x00, 0x00},
                    {},
                    "the calculator sent EOT (command 0x92) where the DATA "
                    "packet belongs; nothing more is read.\n"},
        NotDataCase{"a_second_var",
                    {0x83, 0x06, 0x0B, 0x00},
                    {},
                    "the calculator sent VAR (command 0x06) where the DATA "
                    "packet belongs; nothing more is read.\n"},
        NotDataCase{"unknown_command",
                    {0x83, 0x44, 0x00, 0x00},
                    {},
                    "the calculator sent a packet (command 0x44) where the "
                    "DATA packet belongs; nothing more is read.\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// A backup part is acknowledged as it arrives, so a cancellation can come after two parts are
// already on disk. Those parts must stay in the partial file, and the SKIP/EXIT itself gets the
// last ACK.
TEST_F(KestrumTest, BackupWhoseThirdPacketIsNotDataEndsWithWhatArrived) {
  const Bytes header = {0x05, 0x00, 0x13, 0x02, 0x00, 0x01, 0x00, 0x00, 0x80};
  fake.Send(FromCalculator(0x06, header));
  fake.Receive(8);
  fake.Send(Cat({kCalcAck, FromCalculator(0x15, {1, 2, 3, 4, 5})}));
  fake.Receive(4);
  fake.Send(FromCalculator(0x15, {6, 7}));
  fake.Receive(4);
  fake.Send({0x83, 0x36, 0x01, 0x00, 0x01, 0x01, 0x00});
  fake.Receive(4);

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kStart +
                       Line("BACKUP.83B",
                            "cancelled by the calculator: a SKIP/EXIT "
                            "(transmission cancelled) came where the DATA "
                            "packet belongs.\n") +
                       "The incomplete variable is kept in " +
                       PartialOf("BACKUP.83B") + ".\n");
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts, kAck, kAck, kAck}));
  const Bytes whole = FileOf(header, {{1, 2, 3, 4, 5}, {6, 7}, {}});
  // Drops 4 bytes from the end: the 2 of the third part's length, which was never written, and the
  // 2 of the checksum. What remains are the header and the first two parts with their lengths.
  Bytes want(whole.begin(), whole.end() - 4);
  // 2 + 9 = 11, the header entry alone. The provisional length does not grow as parts are added,
  // although 5 and 2 data bytes already follow.
  want[53] = 11;
  want[54] = 0;
  EXPECT_EQ(ReadFile(PartialOf("BACKUP.83B")), want);
}

// A wrong length is reported but does not end the run: the second variable is received normally,
// and status 3 from the first must outlast its success.
TEST_F(KestrumTest, DataLengthThatDisagreesWithTheHeaderIsReported) {
  const Bytes header = Header(0x05, {'A', 'B'}, 5);
  Variable(FromCalculator(0x06, header), FromCalculator(0x15, {1, 2, 3}));
  const Bytes agrees = Header(0x01, {0x5D, 0x01}, 2);
  Variable(FromCalculator(0x06, agrees), FromCalculator(0x15, {4, 5}));
  EndOfTransmission();

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kStart +
                       Line("AB.83P",
                            "the VAR gives 5 data bytes, the DATA packet "
                            "brought 3; stored as it came.\n") +
                       Line("L1.83L") + kDone);
  EXPECT_EQ(ReadFile("AB.83P"), FileOf(header, {{1, 2, 3}}));
  EXPECT_EQ(ReadFile("L1.83L"), FileOf(agrees, {{4, 5}}));
}

// An ordinary variable can pass the 16-bit limit only by a few bytes; three parts can pass it by
// far. The parts are stored in full and only the length field wraps.
TEST_F(KestrumTest, BackupDataAreaOver65535IsWrittenModulo65536AndReported) {
  // The first two bytes are FF00 in little-endian order and the type byte is 0F, so the run goes
  // down the backup path with its three DATA packets.
  const Bytes header = {0x00, 0xFF, 0x0F, 0x00, 0xFF, 0x00, 0x80, 0x00, 0x00};
  const std::vector<Bytes> parts = {Pattern(65535, 1), Pattern(40000, 2),
                                    Pattern(3, 3)};
  fake.Send(FromCalculator(0x06, header));
  fake.Receive(8);
  fake.Send(Cat({kCalcAck, FromCalculator(0x15, parts[0])}));
  fake.Receive(4);
  fake.Send(FromCalculator(0x15, parts[1]));
  fake.Receive(4);
  fake.Send(FromCalculator(0x15, parts[2]));
  fake.Receive(4);

  Outcome r = Go();
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out, kStart +
                       Line("BACKUP.83B",
                            "its data area of 105555 bytes is more than a "
                            "variable file can hold (65535), so the "
                            "file's length field is wrong; stored as it "
                            "came.\n") +
                       kDone);
  const Bytes file = ReadFile("BACKUP.83B");
  const std::size_t area = 8 + 9 + 65535 + 40000 + 3;
  ASSERT_EQ(file.size(), 57 + area);
  // 8 + 9 + 65535 + 40000 + 3 = 105555, and 105555 - 65536 = 40019, so the field holds 53 9C.
  EXPECT_EQ(file[53] + 256 * file[54], area % 65536);
  EXPECT_EQ(file, FileOf(header, parts));
}

// What kestrum sends in place of V2 or V6 for a body packet whose checksum

TEST_F(KestrumTest, BadDataCopyIsAnsweredWithErrAndTheResentOneStored) {
  // Program "AB", D = 3. The first DATA has a bit flipped on the line (02
  // became 06) under the right checksum; the calculator sends it again.
  const Bytes var = {0x83, 0x06, 0x0B, 0x00, 0x03, 0x00, 0x05, 0x41, 0x42,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8B, 0x00};
  // The body now sums to 01 + 06 + 03 = 0A while the checksum still says 06. That difference is
  // what draws the ERR.
  const Bytes noisy = {0x83, 0x15, 0x03, 0x00, 0x01, 0x06, 0x03, 0x06, 0x00};
  const Bytes data = {0x83, 0x15, 0x03, 0x00, 0x01, 0x02, 0x03, 0x06, 0x00};
  fake.Send(var);
  fake.Receive(8);
  // kestrum answers the bad copy with 4 bytes of ERR in place of V6, and the calculator repeats
  // the DATA alone; the VAR handshake is not done again.
  fake.Send(Cat({kCalcAck, noisy}));
  fake.Receive(4);
  fake.Send(data);
  fake.Receive(4);
  EndOfTransmission();

  Outcome r = Go();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kStart + Line("AB.83P") + kDone);
  EXPECT_EQ(fake.received,
            Bytes({0x02, 0x56, 0x0B, 0x00, 0x02, 0x09, 0x00, 0x00,  // V2, V3
                   0x02, 0x5A, 0x00, 0x00,                          // ERR
                   0x02, 0x56, 0x00, 0x00,                          // V6
                   0x02, 0x56, 0x00, 0x00}));                       // E2
  EXPECT_EQ(ReadFile("AB.83P"),
            FileOf(Header(0x05, {'A', 'B'}, 3), {{0x01, 0x02, 0x03}}));
  // A pause after every byte received, the bad copy's included.
  EXPECT_EQ(fake.delays.size(),
            var.size() + 4 + noisy.size() + data.size() + 4);
}

// Says which packet of the dialogue arrives damaged: the VAR, the DATA of an ordinary variable, or
// the second of a backup's three parts.
enum class Damage { kVar, kData, kBackupPart2 };

struct NoiseCase {
  Damage damage;
  int bad_copies;      // before a right one; 4 means no right copy comes
  std::string reason;  // end of the console line
  Bytes answers;       // all that kestrum sends, ERRs included
};

// Prints the packet as its number in Damage, then the count of bad copies: three bad copies of the
// DATA show as 1_3.
void PrintTo(const NoiseCase& c, std::ostream* os) {
  *os << static_cast<int>(c.damage) << "_" << c.bad_copies;
}

class NoisyCopies : public KestrumTest,
                    public ::testing::WithParamInterface<NoiseCase> {};

// Copy `copy` (1 to 4) of a packet as line noise leaves it: one bit of body
// byte `at` flipped, a different bit in each copy, under the checksum of the
// right body.
Bytes Noisy(std::uint8_t command, Bytes body, std::size_t at, int copy) {
  // The sum has to be taken before the flip; taken afterwards it would match the damaged body.
  // Copy 1 of 01 02 03 hit at offset 1 becomes 01 00 03 under checksum 06.
  const std::uint32_t right = SumOf(body);
  // Copies 1 to 4 flip the bits 02, 04, 08 and 10. As no two copies are alike, the stored file
  // shows which of them was taken.
  body[at] ^= static_cast<std::uint8_t>(1u << copy);
  return Cat({{0x83, command}, Le16(body.size()), body, Le16(right)});
}

TEST_P(NoisyCopies, AreResentUpToThreeTimesAndOnlyTheCopyTakenIsStored) {
  const NoiseCase& c = GetParam();
  const bool backup = c.damage == Damage::kBackupPart2;
  const Bytes header =
      backup ? Bytes{0x05, 0x00, 0x0F, 0x00, 0x00, 0x05, 0x00, 0x00, 0x80}
             : Header(0x05, {'A', 'B'}, 3);
  std::vector<Bytes> parts = backup ? std::vector<Bytes>{{1}, {2}, {3}}
                                    : std::vector<Bytes>{{1, 2, 3}};
  const std::size_t noisy_part = backup ? 1 : 0;
  // The damaged packet, the byte that noise hits, and the copy taken.
  const std::uint8_t command = c.damage == Damage::kVar ? 0x06 : 0x15;
  const Bytes& body = c.damage == Damage::kVar ? header : parts[noisy_part];
  const std::size_t at = c.damage == Damage::kVar ? 0 : body.size() / 2;
  Bytes taken = body;
  if (c.bad_copies == 4) taken[at] ^= 1u << 4;

  // The calculator's side: each copy after an ERR, then the right one.
  auto send_copies = [&] {
    for (int copy = 1; copy <= c.bad_copies; ++copy) {
      fake.Send(Noisy(command, body, at, copy));
      if (copy < 4) fake.Receive(4);
    }
    if (c.bad_copies < 4) fake.Send(FromCalculator(command, body));
  };
  if (c.damage == Damage::kVar) {
    send_copies();
  } else {
    fake.Send(FromCalculator(0x06, header));
  }
  fake.Receive(8);
  fake.Send(kCalcAck);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (c.damage != Damage::kVar && k == noisy_part)
      send_copies();
    else
      fake.Send(FromCalculator(0x15, parts[k]));
    fake.Receive(4);
  }
  if (!backup) EndOfTransmission();

  Outcome r = Go();
  const std::string name = backup ? "BACKUP.83B" : "AB.83P";
  EXPECT_EQ(r.status, c.bad_copies == 4 ? 3 : 0) << r.out;
  EXPECT_EQ(r.out,
            kStart + Line(name, c.reason.empty() ? "OK\n" : c.reason) + kDone);
  EXPECT_EQ(fake.received, c.answers);
  if (c.damage == Damage::kVar) {
    EXPECT_EQ(ReadFile(name), FileOf(taken, parts));
  } else {
    parts[noisy_part] = taken;
    EXPECT_EQ(ReadFile(name), FileOf(header, parts));
  }
  EXPECT_EQ(NamesIn(dir), FileNames({name}));
}

// The reasons follow from bit 10 of copy 4. In the VAR, D turns from 03 to 13, which is 19, and
// the sum from 8B to 9B, so two complaints share the line. In the DATA, 02 becomes 12 and the sum
// 06 becomes 16; in the backup part 02 becomes 12 as well.
INSTANTIATE_TEST_SUITE_P(
    Table, NoisyCopies,
    ::testing::Values(
        NoiseCase{Damage::kVar, 1, "", Cat({kErr, kAckVar, kCts, kAck, kAck})},
        NoiseCase{Damage::kVar, 3, "",
                  Cat({kErr, kErr, kErr, kAckVar, kCts, kAck, kAck})},
        NoiseCase{Damage::kVar, 4,
                  "checksum wrong in the VAR packet (it says 0x008B, its bytes "
                  "sum to 0x009B); the VAR gives 19 data bytes, the DATA "
                  "packet brought 3; stored as it came.\n",
                  Cat({kErr, kErr, kErr, kAckVar, kCts, kAck, kAck})},
        NoiseCase{Damage::kData, 1, "", Cat({kAckVar, kCts, kErr, kAck, kAck})},
        NoiseCase{Damage::kData, 2, "",
                  Cat({kAckVar, kCts, kErr, kErr, kAck, kAck})},
        NoiseCase{Damage::kData, 3, "",
                  Cat({kAckVar, kCts, kErr, kErr, kErr, kAck, kAck})},
        NoiseCase{Damage::kData, 4,
                  "checksum wrong in the DATA packet (it says 0x0006, its "
                  "bytes sum to 0x0016); stored as it came.\n",
                  Cat({kAckVar, kCts, kErr, kErr, kErr, kAck, kAck})},
        NoiseCase{Damage::kBackupPart2, 1, "",
                  Cat({kAckVar, kCts, kAck, kErr, kAck, kAck})},
        NoiseCase{Damage::kBackupPart2, 3, "",
                  Cat({kAckVar, kCts, kAck, kErr, kErr, kErr, kAck, kAck})},
        NoiseCase{Damage::kBackupPart2, 4,
                  "checksum wrong in the DATA packet 2 of 3 (it says 0x0002, "
                  "its bytes sum to 0x0012); stored as it came.\n",
                  Cat({kAckVar, kCts, kAck, kErr, kErr, kErr, kAck, kAck})}));

class WrongChecksum : public KestrumTest,
                      public ::testing::WithParamInterface<Damage> {};

// Here the body is right and the checksum wrong in the same way in each copy. Identical copies
// must not be taken any sooner than differing ones: three ERRs still go out before the fourth copy
// is accepted.
TEST_P(WrongChecksum, InFourCopiesIsStoredAsItCameAndReported) {
  const Bytes header = Header(0x05, {'A', 'B'}, 3);
  const Bytes part = {0x01, 0x02, 0x03};
  const bool var_bad = GetParam() == Damage::kVar;
  // The last argument is added to the right checksum: 8B + 1 = 8C for the VAR.
  const Bytes var = FromCalculator(0x06, header, var_bad ? 1 : 0);
  // 06 - 6 = 0, so the packet says 0x0000. A checksum of zero must count as wrong like any other
  // and not as an absent one.
  const Bytes data = FromCalculator(0x15, part, var_bad ? 0 : -6);
  // The same wrong checksum in every copy: three ERRs, then it is taken.
  for (int copy = 1; var_bad && copy < 4; ++copy) {
    fake.Send(var);
    fake.Receive(4);
  }
  // The fourth copy if the VAR is the bad packet, otherwise its first and only one. The DATA after
  // the second loop works in the same way.
  fake.Send(var);
  fake.Receive(8);
  fake.Send(kCalcAck);
  for (int copy = 1; !var_bad && copy < 4; ++copy) {
    fake.Send(data);
    fake.Receive(4);
  }
  fake.Send(data);
  fake.Receive(4);
  EndOfTransmission();

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  const std::string reason =
      var_bad ? "checksum wrong in the VAR packet (it says 0x008C, its bytes "
                "sum to 0x008B); stored as it came.\n"
              : "checksum wrong in the DATA packet (it says 0x0000, its bytes "
                "sum to 0x0006); stored as it came.\n";
  EXPECT_EQ(r.out, kStart + Line("AB.83P", reason) + kDone);
  EXPECT_EQ(fake.received,
            var_bad ? Cat({kErr, kErr, kErr, kAckVar, kCts, kAck, kAck})
                    : Cat({kAckVar, kCts, kErr, kErr, kErr, kAck, kAck}));
  // The file gets a checksum computed over its own data area, so the wrong one from the packet
  // leaves no trace in it.
  EXPECT_EQ(ReadFile("AB.83P"), FileOf(header, {part}));
}

INSTANTIATE_TEST_SUITE_P(Packets, WrongChecksum,
                         ::testing::Values(Damage::kVar, Damage::kData));

// With three DATA packets in a backup the message has to say which one was bad; the parts around
// it are acknowledged normally.
TEST_F(KestrumTest, WrongChecksumInOneBackupPartIsNamed) {
  const Bytes header = {0x05, 0x00, 0x0F, 0x00, 0x00, 0x05, 0x00, 0x00, 0x80};
  fake.Send(FromCalculator(0x06, header));
  fake.Receive(8);
  fake.Send(Cat({kCalcAck, FromCalculator(0x15, {1})}));
  fake.Receive(4);
  for (int copy = 1; copy <= 4; ++copy) {
    // 0x100 is added to the right checksum 0x0002, so the low byte agrees and only the high byte
    // is wrong: both bytes must be compared.
    fake.Send(FromCalculator(0x15, {2}, 0x100));
    // Takes an ERR after copies 1 to 3 and the ACK after copy 4. Both are 4 bytes long, so one
    // loop serves for the four copies.
    fake.Receive(4);
  }
  fake.Send(FromCalculator(0x15, {3}));
  fake.Receive(4);

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kStart +
                       Line("BACKUP.83B",
                            "checksum wrong in the DATA packet 2 of 3 (it says "
                            "0x0102, its bytes sum to 0x0002); stored as it "
                            "came.\n") +
                       kDone);
  EXPECT_EQ(fake.received,
            Cat({kAckVar, kCts, kAck, kErr, kErr, kErr, kAck, kAck}));
  EXPECT_EQ(ReadFile("BACKUP.83B"), FileOf(header, {{1}, {2}, {3}}));
}

// The two bytes that follow a finished variable, and the value that done must have afterwards.
struct Next {
  std::uint8_t machine;
  std::uint8_t command;
  int done;
};

class CommandAfterVariable : public KestrumTest,
                             public ::testing::WithParamInterface<Next> {};

// Calls RecieveFile without the main loop around it, to see what it leaves behind for the next
// round: the first two bytes of the next packet in Buf, and done.
TEST_P(CommandAfterVariable, OnlyEotEndsTheTransmission) {
  // A full run sets up this buffer itself; with Go bypassed the test has to do it before the call.
  Data = static_cast<std::uint8_t*>(std::malloc(kDataSize));
  // The machine and command byte of the VAR are already read.
  Bytes var = FromCalculator(0x06, Header(0x05, {'P'}, 1));
  // RecieveFile begins at the length field, because its caller has already consumed these two
  // bytes.
  var.erase(var.begin(), var.begin() + 2);
  Variable(var, FromCalculator(0x15, {0x42}));
  // The next packet's machine and command byte, then a marker.
  fake.Send({GetParam().machine, GetParam().command, 0xEE}, 0);

  ::testing::internal::CaptureStdout();
  RecieveFile();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), Line("P.83P"));
  EXPECT_EQ(done, GetParam().done);
  EXPECT_EQ(Buf.machine, GetParam().machine);
  EXPECT_EQ(Buf.command, GetParam().command);
  // 12 bytes and no ACK after the next command: RecieveFile does not answer even an EOT. That is
  // left to its caller.
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts, kAck}));
  // The two bytes of the next packet and nothing more were read.
  EXPECT_EQ(wire::Get82(), 0xEE);
}

// The machine byte plays no part: 92 as the command ends the transmission after 02, 83 or 00,
// while 92 in the machine byte's place does not.
INSTANTIATE_TEST_SUITE_P(
    Bytes, CommandAfterVariable,
    ::testing::Values(Next{0x02, 0x92, 1}, Next{0x83, 0x92, 1},
                      Next{0x00, 0x92, 1}, Next{0x02, 0x06, 0},
                      Next{0x83, 0x06, 0}, Next{0x02, 0x15, 0},
                      Next{0x02, 0x56, 0}, Next{0x02, 0x09, 0},
                      Next{0x92, 0x02, 0}, Next{0x02, 0x93, 0}));

// After a variable, a command other than EOT counts as the start of another VAR. A loop that
// insisted on 06 here would fail this test.
TEST_F(KestrumTest, AnotherCommandByteStartsTheNextVariable) {
  // After the first variable, 02 15 (not a VAR) is still read as one.
  Variable(FromCalculator(0x06, Header(0x07, {0x60, 0x01}, 1)),
           FromCalculator(0x15, {1}));
  Bytes second = FromCalculator(0x06, Header(0x08, {0x61, 0x03}, 1));
  // The packet's checksum covers the body only, so changing these two bytes leaves it valid and no
  // ERR is expected.
  second[0] = 0x02;
  second[1] = 0x15;
  Variable(second, FromCalculator(0x15, {2}));
  EndOfTransmission();

  Outcome r = Go();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kStart + Line("PIC1.83I") + Line("GDB3.83G") + kDone);
  EXPECT_EQ(fake.received,
            Cat({kAckVar, kCts, kAck, kAckVar, kCts, kAck, kAck}));
}

// The body of a VAR as it lies in the buffer (two bytes of data length, the type byte, then the
// name) and the file name it must give.
struct NameCase {
  Bytes body;
  std::string name;
};

class Naming : public ::testing::TestWithParam<NameCase> {};

// Calls NameFor without a port or a run. For the empty body data() may be null, so the size has to
// be what stops the reading.
TEST_P(Naming, ByTypeByteAndName) {
  EXPECT_EQ(NameFor(GetParam().body.data(), GetParam().body.size()),
            GetParam().name);
}

// For lists, pictures and databases the name is the second name byte as a number: 5D 05 gives L5,
// and 5D 'C' gives L67, since 'C' is 67. Program names run to the first zero byte or to 8
// characters. Slashes, backslashes and control characters become underscores, so a name cannot
// lead into another directory; a space stays. A name that starts with a zero byte gives just the
// extension, and type bytes without an extension of their own share UNKNOWN.83_.
INSTANTIATE_TEST_SUITE_P(
    Table, Naming,
    ::testing::Values(
        NameCase{{9, 0, 0x01, 0x5D, 0x00, 0, 0, 0, 0, 0, 0}, "L0.83L"},
        NameCase{{9, 0, 0x01, 0x5D, 0xFF, 0, 0, 0, 0, 0, 0}, "L255.83L"},
        NameCase{{9, 0, 0x07, 0x60, 0x09, 0, 0, 0, 0, 0, 0}, "PIC9.83I"},
        NameCase{{9, 0, 0x08, 0x61, 0x02, 0, 0, 0, 0, 0, 0}, "GDB2.83G"},
        NameCase{{9, 0, 0x05, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'},
                 "ABCDEFGH.83P"},
        NameCase{{9, 0, 0x06, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'},
                 "ABCDEFGH.83P"},
        NameCase{{9, 0, 0x05, 'A', 'B', 'C', 0, 'E', 'F', 'G', 'H'}, "ABC.83P"},
        NameCase{{9, 0, 0x06, 0, 'B', 'C', 0, 0, 0, 0, 0}, ".83P"},
        NameCase{{9, 0, 0x05, 'A', '/', 'B', '\\', 'C', 0, 0, 0}, "A_B_C.83P"},
        NameCase{{9, 0, 0x05, 0x01, 'X', 0x1F, 0x7F, 0x0A, 0x20, 0, 0},
                 "_X___ .83P"},
        // Bytes from 0x80 up are the calculator's own characters: kept.
        NameCase{{9, 0, 0x05, 'T', 0xC1, 0, 0, 0, 0, 0, 0}, "T\xC1.83P"},
        NameCase{{9, 0, 0x0F, 0x05, 0x00, 0, 0}, "BACKUP.83B"},
        // The TI-83's own mark of a backup.
        NameCase{{9, 0, 0x13, 0x05, 0x00, 0, 0}, "BACKUP.83B"},
        // With L1 (5D 00) and Pic0 (60 09) above, the calculator's own names
        // as the help and the README list them: L6, the list CHS, Pic1,
        // GDB1, GDB0, Str1.
        NameCase{{9, 0, 0x01, 0x5D, 0x05, 0, 0, 0, 0, 0, 0}, "L5.83L"},
        NameCase{{9, 0, 0x01, 0x5D, 'C', 'H', 'S', 0, 0, 0, 0}, "L67.83L"},
        NameCase{{9, 0, 0x07, 0x60, 0x00, 0, 0, 0, 0, 0, 0}, "PIC0.83I"},
        NameCase{{9, 0, 0x08, 0x61, 0x00, 0, 0, 0, 0, 0, 0}, "GDB0.83G"},
        NameCase{{9, 0, 0x08, 0x61, 0x09, 0, 0, 0, 0, 0, 0}, "GDB9.83G"},
        NameCase{{9, 0, 0x04, 0xAA, 0x00, 0, 0, 0, 0, 0, 0}, "UNKNOWN.83_"},
        NameCase{{9, 0, 0x00, 'A', 0, 0, 0, 0, 0, 0, 0}, "UNKNOWN.83_"},
        NameCase{{9, 0, 0x02, 'A', 0, 0, 0, 0, 0, 0, 0}, "UNKNOWN.83_"},
        NameCase{{9, 0, 0x04, 'A', 0, 0, 0, 0, 0, 0, 0}, "UNKNOWN.83_"},
        NameCase{{9, 0, 0x09, 'A', 0, 0, 0, 0, 0, 0, 0}, "UNKNOWN.83_"},
        NameCase{{9, 0, 0x0E, 'A', 0, 0, 0, 0, 0, 0, 0}, "UNKNOWN.83_"},
        NameCase{{9, 0, 0x10, 'A', 0, 0, 0, 0, 0, 0, 0}, "UNKNOWN.83_"},
        NameCase{{9, 0, 0xFF, 'A', 0, 0, 0, 0, 0, 0, 0}, "UNKNOWN.83_"},
        // Short headers: the bytes they lack count as zero.
        NameCase{{9, 0, 0x05, 'X', 'Y'}, "XY.83P"},
        NameCase{{9, 0, 0x01, 0x5D}, "L0.83L"},
        NameCase{{9, 0, 0x07}, "PIC0.83I"}, NameCase{{9, 0}, "UNKNOWN.83_"},
        NameCase{{}, "UNKNOWN.83_"}));

// The missing bytes must read as zero, not as what the previous VAR left there: stale bytes would
// turn XY into XYCDEFGH or similar. The first two bytes of these headers say 1, matching the
// single data byte, so no length complaint mixes in.
TEST_F(KestrumTest, ShortHeadersNeverNameFromAnEarlierPacket) {
  // Each header is shorter than the one before; what the earlier packets
  // left in the buffer must not show in the names.
  const std::vector<Bytes> headers = {
      Header(0x05, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, 1),
      {0x01, 0x00, 0x05, 'X', 'Y'},
      {0x01, 0x00, 0x01, 0x5D},
      {0x01, 0x00},
  };
  for (std::size_t k = 0; k < headers.size(); ++k)
    Variable(FromCalculator(0x06, headers[k]), FromCalculator(0x15, {0x77}));
  EndOfTransmission();

  Outcome r = Go();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kStart + Line("ABCDEFGH.83P") + Line("XY.83P") +
                       Line("L0.83L") + Line("UNKNOWN.83_") + kDone);
  // The header length is whatever the VAR's length field said.
  const Bytes xy = ReadFile("XY.83P");
  EXPECT_EQ(xy, FileOf(headers[1], {{0x77}}));
  // 10 bytes: 2 of header length, 5 of header, 2 of data length and 1 of data. A fixed header size
  // of 11 would give 16.
  EXPECT_EQ(xy[53], 2 + 5 + 2 + 1);
  EXPECT_EQ(ReadFile("UNKNOWN.83_"), FileOf(headers[3], {{0x77}}));
}

// The two ways in which a run can break off in the middle of a DATA packet.
enum class Interruption { kTimeout, kSignal };

class Interrupted : public KestrumTest,
                    public ::testing::WithParamInterface<Interruption> {};

TEST_P(Interrupted, KeepsTheEarlierFileAndNamesThePartialOne) {
  WriteFile("SECRET.83P", "earlier");
  const Bytes hello = Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 2);
  const Bytes secret = Header(0x05, {'S', 'E', 'C', 'R', 'E', 'T'}, 4);
  Variable(FromCalculator(0x06, hello), FromCalculator(0x15, {0xAA, 0xBB}));
  fake.Send(FromCalculator(0x06, secret));
  fake.Receive(8);
  // The ACK and the start of the DATA, then nothing more.
  fake.Send(Cat({kCalcAck, {0x83, 0x15, 0x04}}));
  if (GetParam() == Interruption::kSignal) {
    fake.on_read = [](port::FakePort& f) {
      if (f.script_done()) wire::signalled = SIGINT;
    };
  }

  Outcome r = Go();
  const bool timeout = GetParam() == Interruption::kTimeout;
  EXPECT_EQ(r.status, timeout ? 1 : 130);
  EXPECT_EQ(r.out, kStart + Line("HELLO.83P") + Line("SECRET.83P", "") +
                       (timeout ? "\nTimeout.\n" : "\nInterrupted.\n") +
                       "The incomplete variable is kept in " +
                       PartialOf("SECRET.83P") + ".\n");
  EXPECT_EQ(ReadFile("HELLO.83P"), FileOf(hello, {{0xAA, 0xBB}}));
  EXPECT_EQ(ReadFile("SECRET.83P"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  // On disk: the beginning with the provisional data-area length 13 and
  // the header entry; no part, no checksum.
  const Bytes whole = FileOf(secret, {{1, 2, 3, 4}});
  Bytes want(whole.begin(), whole.begin() + 55 + 13);
  want[53] = 13;
  want[54] = 0;
  EXPECT_EQ(ReadFile(PartialOf("SECRET.83P")), want);
  EXPECT_EQ(NamesIn(dir),
            FileNames({"HELLO.83P", "SECRET.83P", PartialOf("SECRET.83P")}));
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts, kAck, kAckVar, kCts}));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  EXPECT_EQ(Fd, nullptr);
  EXPECT_EQ(Data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Endings, Interrupted,
                         ::testing::Values(Interruption::kTimeout,
                                           Interruption::kSignal));

// Moments at which a signal comes, in the calculator's terms: bytes it has
// sent whole, bytes it has received, and whether a bit of its next byte is
// on the lines.
struct SignalCase {
  const char* what;
  int signo;
  std::size_t sent;      // calculator bytes sent whole
  std::size_t received;  // bytes kestrum has sent
  bool inside_byte;      // the calculator drives a bit of its next byte
  std::string tail;      // the console after HELLO.83P's line
  // What the partial file of SECRET.83P keeps: nothing (no such file), the
  // header, or the header and the DATA's part.
  enum Kept { kNothing, kHeader, kPart } kept;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.what; }

class SignalAt : public KestrumTest,
                 public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalAt, EndsReleasedWithTheEarlierFileIntactAndThePartialNamed) {
  const SignalCase& c = GetParam();
  WriteFile("SECRET.83P", "earlier");
  const Bytes hello = Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 2);
  const Bytes secret = Header(0x05, {'S', 'E', 'C', 'R', 'E', 'T'}, 4);
  // HELLO: 17 + 4 + 8 bytes from the calculator; SECRET's VAR 17 more.
  Variable(FromCalculator(0x06, hello), FromCalculator(0x15, {0xAA, 0xBB}));
  Variable(FromCalculator(0x06, secret), FromCalculator(0x15, {1, 2, 3, 4}));
  EndOfTransmission();
  fake.on_read = [c, fired = false](port::FakePort& f) mutable {
    if (fired || f.bytes_sent != c.sent || f.received.size() != c.received)
      return;
    if (c.inside_byte != (f.peer != port::kIdle)) return;
    wire::signalled = c.signo;
    fired = true;
  };

  Outcome r = Go();
  EXPECT_EQ(r.status, wire::testing::StatusForSignal(c.signo));
  EXPECT_EQ(r.out, kStart + Line("HELLO.83P") + c.tail);
  EXPECT_EQ(ReadFile("HELLO.83P"), FileOf(hello, {{0xAA, 0xBB}}));
  EXPECT_EQ(ReadFile("SECRET.83P"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  std::vector<std::string> names = {"HELLO.83P", "SECRET.83P"};
  if (c.kept != SignalCase::kNothing) {
    names.push_back(PartialOf("SECRET.83P"));
    const Bytes whole = FileOf(secret, {{1, 2, 3, 4}});
    // Less the checksum, and less the part unless it is kept.
    Bytes want(whole.begin(), c.kept == SignalCase::kPart
                                  ? whole.end() - 2
                                  : whole.begin() + 55 + 13);
    want[53] = 13;
    want[54] = 0;
    EXPECT_EQ(ReadFile(PartialOf("SECRET.83P")), want);
  }
  EXPECT_EQ(NamesIn(dir), FileNames(names));
  // Nothing more went out once the signal was seen.
  EXPECT_EQ(fake.received.size(), c.received);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  EXPECT_EQ(Fd, nullptr);
  EXPECT_EQ(Data, nullptr);
}

// Shared by the cases in which the header had already been written. Before that no partial file
// exists, and the console must not name one.
const std::string kKept =
    "The incomplete variable is kept in " + PartialOf("SECRET.83P") + ".\n";

// HELLO takes 17 + 4 + 8 = 29 bytes from the calculator and 12 from kestrum. SECRET adds 17 for
// the VAR, 8 in reply, 4 for the ACK and 10 for the DATA; its last byte is thus under way when 29
// + 17 + 4 + 9 are whole. The partial file appears between the VAR and the ACK, which is why a
// signal inside the VAR leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Moments, SignalAt,
    ::testing::Values(
        SignalCase{"between_variables", SIGINT, 29, 12, false,
                   "\nInterrupted.\n", SignalCase::kNothing},
        SignalCase{"inside_a_byte_of_the_VAR", SIGTERM, 29 + 5, 12, true,
                   "Recieving ...\nInterrupted.\n", SignalCase::kNothing},
        SignalCase{
            "between_the_CTS_and_the_ACK", SIGTERM, 29 + 17, 20, false,
            "Recieving ...\rRecieving SECRET.83P...\nInterrupted.\n" + kKept,
            SignalCase::kHeader},
        SignalCase{
            "inside_a_byte_of_the_DATA", SIGINT, 29 + 17 + 4 + 3, 20, true,
            "Recieving ...\rRecieving SECRET.83P...\nInterrupted.\n" + kKept,
            SignalCase::kHeader},
        // A signal during the DATA's last byte: the packet arrives whole
        // and goes into the partial file before the signal ends the run.
        SignalCase{
            "inside_the_last_byte_of_the_DATA", SIGTERM, 29 + 17 + 4 + 9, 20,
            true,
            "Recieving ...\rRecieving SECRET.83P...\nInterrupted.\n" + kKept,
            SignalCase::kPart}),
    [](const auto& info) { return std::string(info.param.what); });

// An empty script: no byte arrives, so kestrum must not send one either, and no file may appear.
TEST_F(KestrumTest, TimeoutWaitingForTheFirstPacket) {
  Outcome r = Go();
  EXPECT_EQ(r.status, 1);
  // No line break follows here, unlike a time-out inside a variable, where the sentence about the
  // partial file comes next.
  EXPECT_EQ(r.out, kStart + "\nTimeout.");
  EXPECT_EQ(fake.received, Bytes{});
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{});
  EXPECT_EQ(Data, nullptr);
}

// The first packet after a long wait (reads of released lines, one tick
// each), with and without --wait.
struct WaitCase {
  const char* what;
  std::vector<std::string> args;
  std::size_t gap;        // reads before the first bit of the first packet
  std::size_t later_gap;  // reads before the DATA
  int status;
  std::string err;  // standard error
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.what; }

class FirstPacketWait : public KestrumTest,
                        public ::testing::WithParamInterface<WaitCase> {};

// Goes to standard error, so that standard output stays the same with and without --wait.
const std::string kWaitsOn =
    "Waiting for the calculator to send, as long as it takes; Ctrl-C ends "
    "the wait.\n";
// Starts with a line break because the time-out text on standard output ends without one.
const std::string kNothingArrived =
    "\nkestrum: nothing arrived from the calculator. Start kestrum first, "
    "then on the calculator press 2nd LINK, choose what to send and press "
    "Transmit; kestrum --wait gives you the time that takes. Check that the "
    "calculator is on and the cable plugged in firmly at both ends.\n";

// The gap before the VAR is governed by --wait, the gap before the DATA is not. One script with
// two gaps tests both limits.
TEST_P(FirstPacketWait, BoundsOnlyTheFirstBit) {
  const WaitCase& c = GetParam();
  const Bytes header = Header(0x05, {'H', 'I'}, 1);
  // The gap counts for the first bit of this packet; the bytes after it follow without a long
  // pause.
  fake.Send(FromCalculator(0x06, header), c.gap);
  fake.Receive(8);
  fake.Send(kCalcAck);
  fake.Send(FromCalculator(0x15, {7}), c.later_gap);
  fake.Receive(4);
  EndOfTransmission();

  Outcome r = Go(c.args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err, c.err);
  if (c.status == 0) {
    EXPECT_EQ(r.out, kStart + Line("HI.83P") + kDone);
    EXPECT_EQ(ReadFile("HI.83P"), FileOf(header, {{7}}));
  } else {
    // Searched for rather than compared in full: a time-out in the DATA comes after the variable's
    // own console text, a time-out at the start does not.
    EXPECT_NE(r.out.find("\nTimeout."), std::string::npos) << r.out;
  }
}

// The gaps lie on both sides of each limit: 60 reads pass and 100 fail without --wait, 15 pass and
// 40 fail with --wait=1. The last case waits 5000 reads for the VAR without complaint, then fails
// on 100 before the DATA.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstPacketWait,
    ::testing::Values(
        WaitCase{"without_wait_72_ticks_are_enough", {}, 60, 1, 0, ""},
        WaitCase{"without_wait_a_long_gap_times_out_with_advice",
                 {},
                 100,
                 1,
                 1,
                 kNothingArrived},
        WaitCase{"wait_without_limit", {"--wait"}, 200000, 1, 0, kWaitsOn},
        WaitCase{"wait_with_a_port", {"--wait", "0x378"}, 5000, 1, 0, kWaitsOn},
        WaitCase{"wait_one_second_is_18_ticks",
                 {"--wait=1"},
                 15,
                 1,
                 0,
                 "Waiting up to 1 seconds for the calculator to send; Ctrl-C "
                 "ends the wait.\n"},
        WaitCase{"wait_one_second_passes",
                 {"--wait=1"},
                 40,
                 1,
                 1,
                 "Waiting up to 1 seconds for the calculator to send; Ctrl-C "
                 "ends the wait.\n" +
                     kNothingArrived},
        // Once the calculator has begun, every byte has the usual limit
        // and a time-out brings no advice.
        WaitCase{
            "later_bytes_keep_the_limit", {"--wait"}, 5000, 100, 1, kWaitsOn}));

// One byte is enough to show that the calculator is on and connected, so the advice on cables and
// keys would be out of place.
TEST_F(KestrumTest, LaterTimeoutGivesNoAdvice) {
  fake.Send({0x83});
  Outcome r = Go();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kStart + "\nTimeout.");
  EXPECT_EQ(r.err, "");
}

struct UsageCase {
  std::vector<std::string> args;
  // The message without the program's name in front and the line break at the end; the test adds
  // both.
  std::string err;
};

class Usage : public KestrumTest,
              public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, EndsWithStatus2AndTouchesNothing) {
  Outcome r = Go(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "kestrum: " + GetParam().err + "\n");
  EXPECT_EQ(fake_selection.calls, 0);
  EXPECT_EQ(fake.writes, Bytes{});
}

// Begins with the closing quotation mark, because the cases put the option exactly as typed in
// front of it.
const std::string kNeedsSeconds =
    "\" needs a whole number of seconds from 1 to 3599, as in --wait=60 "
    "(--wait alone waits as long as it takes); without it kestrum waits "
    "about four seconds for the calculator to begin";

INSTANTIATE_TEST_SUITE_P(
    Arguments, Usage,
    ::testing::Values(
        UsageCase{{"--wait=0"}, "the option \"--wait=0" + kNeedsSeconds},
        UsageCase{{"--wait=3600"}, "the option \"--wait=3600" + kNeedsSeconds},
        UsageCase{{"--wait="}, "the option \"--wait=" + kNeedsSeconds},
        UsageCase{{"--wait=5s"}, "the option \"--wait=5s" + kNeedsSeconds},
        UsageCase{{"0x278", "--wait"},
                  "the option \"--wait\" comes before the port: kestrum "
                  "[OPTION]... [port]"},
        UsageCase{{"0x278", "--list"},
                  "the option \"--list\" comes before the port: kestrum "
                  "[OPTION]... [port]"},
        UsageCase{{"--list", "--get", "A"},
                  "choose one of --screenshot, --list, --get and --get-all"},
        UsageCase{{"--get"}, "the option \"--get\" needs a value"},
        UsageCase{{"--scale", "2", "--list"}, "--scale goes with --screenshot"},
        UsageCase{{"--scale", "0", "--screenshot", "s.png"},
                  "--scale takes a whole number from 1 to 64, not \"0\""},
        UsageCase{{"--scale", "65", "--screenshot", "s.png"},
                  "--scale takes a whole number from 1 to 64, not \"65\""},
        UsageCase{{"--screenshot", "."},
                  "--screenshot needs a file name, not the directory \".\""},
        UsageCase{{"--screenshot", "shots/"},
                  "--screenshot needs a file name, not the directory "
                  "\"shots/\""},
        // The usage follows an unknown option (its last line's newline is
        // the one that every case ends with).
        UsageCase{{"--lis"},
                  "unknown option \"--lis\"\n\n" +
                      std::string(kUsage, sizeof kUsage - 2)},
        UsageCase{{"--png=yes"},
                  "unknown option \"--png=yes\"\n\n" +
                      std::string(kUsage, sizeof kUsage - 2)},
        UsageCase{{"--calc=83+"},
                  "--calc is for --screenshot, --list, --get and --get-all; "
                  "from the link menu kestrum tells the calculator by what it "
                  "sends"},
        UsageCase{{"--calc=85", "--list"},
                  "the option \"--calc=85\" needs the calculator at the "
                  "other end: --calc=83 for a TI-83, --calc=83+ or "
                  "--calc=84+ for a TI-83 Plus or TI-84 Plus"},
        UsageCase{{"--calc", "83+", "--list"},
                  "the option \"--calc\" needs the calculator at the other "
                  "end: --calc=83 for a TI-83, --calc=83+ or --calc=84+ for "
                  "a TI-83 Plus or TI-84 Plus"},
        UsageCase{{"--wait", "--list"},
                  "--wait is for a transfer from the calculator's link "
                  "menu; the calculator answers --screenshot, --list and "
                  "--get at once"}));

struct PortCase {
  std::vector<std::string> args;
  std::uint16_t base;
  std::string shown;
  std::string note = "";  // on standard error, before the cable's error
};

class PortArgument : public KestrumTest,
                     public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortArgument, ChoosesThePort) {
  fake_selection.refusal = "no cable in this test";
  Outcome r = Go(GetParam().args);
  EXPECT_EQ(fake_selection.calls, 1);
  EXPECT_EQ(fake_selection.base, GetParam().base);
  EXPECT_EQ(r.out, kBanner + "Using Port " + GetParam().shown + ".\n");
  // The back end could not be attached: status 2, the port left alone.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, GetParam().note + "kestrum: no cable in this test\n");
  EXPECT_EQ(fake.writes, Bytes{});
}

const std::string kNoPortAt = "kestrum: no parallel port has the address ";

INSTANTIATE_TEST_SUITE_P(
    Table, PortArgument,
    ::testing::Values(
        PortCase{{}, 0x378, "0x378"}, PortCase{{"0x3bc"}, 0x3BC, "0x3BC"},
        PortCase{{"0x278", "0x3BC"}, 0x278, "0x278"},
        PortCase{{"632", "junk"}, 0x278, "0x278"},
        // Below 0x100 the port is still taken, and said to be
        // none; after --wait alone the number was most likely
        // meant as its limit.
        PortCase{{"--wait", "5"},
                 0x5,
                 "0x5",
                 kNoPortAt + "0x5; a limit on the wait is written "
                             "--wait=5\n"},
        PortCase{{"--wait", "0"}, 0x0, "0x0", kNoPortAt + "0x0\n"},
        PortCase{{"--wait=5", "5"}, 0x5, "0x5", kNoPortAt + "0x5\n"},
        PortCase{{"0378"}, 0x1F, "0x1F", kNoPortAt + "0x1F\n"},
        PortCase{
            {"--wait", "0xFF"},
            0xFF,
            "0xFF",
            kNoPortAt + "0xFF; a limit on the wait is written --wait=255\n"},
        PortCase{{"--wait", "0x100"}, 0x100, "0x100"}));

class BadPortArgument : public KestrumTest,
                        public ::testing::WithParamInterface<std::string> {};

TEST_P(BadPortArgument, EndsWithStatus2AndTouchesNothing) {
  Outcome r = Go({GetParam(), "0x278"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err.rfind("kestrum: the port argument \"" + GetParam() + "\"", 0),
            0u)
      << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(fake_selection.calls, 0);
  EXPECT_EQ(fake.writes, Bytes{});
  EXPECT_EQ(fake.reads, 0u);
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, BadPortArgument,
                         ::testing::Values("abc", "HELLO.83P"));

// Two file names are what a shell makes of a pattern such as L*.83L. Just the first of them is
// named in the message.
TEST_F(KestrumTest, FileNameAsPortArgumentGetsNoHintAboutPatterns) {
  // kestrum takes no file names, so quoting a pattern would not help.
  Outcome r = Go({"L1.83L", "L2.83L"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kestrum: the port argument \"L1.83L\" holds no number; give the "
            "port's base address, for example 0x378\n");
}

namespace silent_ops {

// The calculator's ACK of an 11-byte request: the length field repeats 0B, but no body follows.
const Bytes kAck0B = {0x83, 0x56, 0x0B, 0x00};

// The calculator's side of a listing of `headers` with 23398 bytes free.
void Listing(port::FakePort& fake, const std::vector<Bytes>& headers) {
  // The request is 17 bytes: 4 of head, 11 of body and 2 of checksum. The free memory comes back
  // low byte first: 66 5B is 0x5B66, or 23398.
  fake.Receive(17).Send(kAck0B).Send(FromCalculator(0x15, {0x66, 0x5B}));
  fake.Receive(4);
  for (const Bytes& header : headers)
    fake.Send(FromCalculator(0x06, header)).Receive(4);
  // The EOT closes the listing and is acknowledged as well, so for n headers kestrum sends 17 + 4
  // + 4n + 4 bytes.
  fake.Send(kCalcEot).Receive(4);
}

// The calculator's side of a fetch of `header` with `data`.
void Fetched(port::FakePort& fake, const Bytes& header, const Bytes& data) {
  // After the request the roles are those of a transfer from the link menu: VAR, then ACK and CTS,
  // then DATA and ACK. No EOT follows, so the next request can come at once.
  fake.Receive(17).Send(kAck0B).Send(FromCalculator(0x06, header));
  fake.Receive(8).Send(kCalcAck).Send(FromCalculator(0x15, data)).Receive(4);
}

const Bytes kProgram = Header(0x05, "AB", 3);
const Bytes kProgramData = {0x01, 0x00, 0x41};
const Bytes kList = Header(0x01, {0x5D, 0x00}, 11);
// 2 + 9 = 11 bytes, as the header of the list announces; a mismatch would bring a length complaint
// into the tests that use it.
const Bytes kListData = Cat({{0x01, 0x00}, Bytes(9, 0)});
const Bytes kWindow = Header(0x0F, "", 0x50);
const Bytes kReal = Header(0x00, "\x5B", 9);

// The name column is padded by characters and not by bytes: θ takes two bytes in UTF-8 but must
// fill a single place, or its row would shift by one.
TEST_F(KestrumTest, ListsTheCalculatorsVariablesInItsOrder) {
  Listing(fake, {kProgram, kList, kWindow, kReal});
  Outcome r = Go({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kStart +
                       "AB              program                   3\n"
                       "L1              list                     11\n"
                       "window settings window settings          80\n"
                       "θ               real number               9\n"
                       "23398 bytes free\n" +
                       kDone);
}

// Fetched by name, each variable is stored as the calculator's own send
// of it stores it; a name it lacks gets a line and status 3.
TEST_F(KestrumTest, GetsVariablesByNameAsAManualTransferStoresThem) {
  // One listing serves the whole command. ZZ is looked up in it and not found, so no request goes
  // out for it and just three fetches are scripted.
  Listing(fake, {kProgram, kList, kReal});
  Fetched(fake, kProgram, kProgramData);
  Fetched(fake, kList, kListData);
  Fetched(fake, kReal, Bytes(9, 0));
  Outcome r =
      Go({"--get", "AB", "--get", "ZZ", "--get", "L1", "--get", "theta"});
  EXPECT_EQ(r.status, 3) << r.err;
  // The messages follow the order of the arguments. The list is asked for as L1, the calculator's
  // name for 5D 00, but stored as L0.83L by the rule for transfers; theta stands for θ, whose type
  // has no extension of its own.
  EXPECT_EQ(r.out, kStart + Line("AB.83P") +
                       "ZZ: the calculator has no variable of that name.\n" +
                       Line("L0.83L") + Line("UNKNOWN.83_") + kDone);
  EXPECT_EQ(ReadFile("AB.83P"), FileOf(kProgram, {kProgramData}));
  EXPECT_EQ(ReadFile("L0.83L"), FileOf(kList, {kListData}));
  // The listing's REQ and four ACKs, then REQ, ACK, CTS, ACK a variable.
  EXPECT_EQ(fake.received.size(), 37u + 3 * 29u);
}

// A fetched variable is checked as a manual transfer is: a DATA longer than
// its VAR said is stored as it came and reported, status 3.
TEST_F(KestrumTest, FetchedDataLengthThatDisagreesWithTheHeaderIsReported) {
  // Five bytes under a header that says three; the packet itself is sound, so no ERR is involved.
  const Bytes longer = {0x01, 0x00, 0x41, 0x42, 0x43};
  Listing(fake, {kProgram});
  Fetched(fake, kProgram, longer);
  Outcome r = Go({"--get", "AB"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, kStart +
                       Line("AB.83P",
                            "the VAR gives 3 data bytes, the DATA packet "
                            "brought 5; stored as it came.\n") +
                       kDone);
  EXPECT_EQ(ReadFile("AB.83P"), FileOf(kProgram, {longer}));
}

// The same variable twice in one run: the second file gets ~2, and a file
// from before the run is replaced through the rename.
TEST_F(KestrumTest, ASecondFetchOfANameInOneRunGetsATilde) {
  WriteFile("AB.83P", "from before");
  Listing(fake, {kProgram});
  Fetched(fake, kProgram, kProgramData);
  Fetched(fake, kProgram, kProgramData);
  Outcome r = Go({"--get", "AB", "--get", "AB"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kStart + Line("AB.83P") + Line("AB~2.83P") + kDone);
  EXPECT_EQ(ReadFile("AB.83P"), FileOf(kProgram, {kProgramData}));
  EXPECT_EQ(ReadFile("AB~2.83P"), FileOf(kProgram, {kProgramData}));
  EXPECT_EQ(NamesIn("."), FileNames({"AB.83P", "AB~2.83P"}));
}

// --png on a transfer from the link menu: a PNG beside each picture, named
// like its file, and none beside anything else.
TEST_F(KestrumTest, PngBesideEveryPictureReceived) {
  if (picture::WhyNoPng() != nullptr) GTEST_SKIP();
  const Bytes pic = Header(0x07, {0x60, 0x00}, 758);
  const Bytes pic_data = Cat({{0xF4, 0x02}, Pattern(756, 3)});
  Variable(FromCalculator(0x06, pic), FromCalculator(0x15, pic_data));
  Variable(FromCalculator(0x06, kProgram), FromCalculator(0x15, kProgramData));
  Variable(FromCalculator(0x06, pic), FromCalculator(0x15, pic_data));
  EndOfTransmission();
  Outcome r = Go({"--png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kStart + Line("PIC0.83I") + "Wrote PIC0.png.\n" +
                       Line("AB.83P") + Line("PIC0~2.83I") +
                       "Wrote PIC0~2.png.\n" + kDone);
  EXPECT_EQ(NamesIn("."), FileNames({"AB.83P", "PIC0.83I", "PIC0.png",
                                     "PIC0~2.83I", "PIC0~2.png"}));
}

// A PNG that cannot take its name (a directory has it) stays whole in its
// partial file, and the line says where; the picture's own file is stored.
TEST_F(KestrumTest, PngThatCannotBeRenamedNamesItsPartialFile) {
  if (picture::WhyNoPng() != nullptr) GTEST_SKIP();
  fs::create_directories(dir / "PIC0.png" / "inside");
  const Bytes pic = Header(0x07, {0x60, 0x00}, 758);
  Variable(FromCalculator(0x06, pic),
           FromCalculator(0x15, Cat({{0xF4, 0x02}, Pattern(756, 3)})));
  EndOfTransmission();
  Outcome r = Go({"--png"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, kStart + Line("PIC0.83I") +
                       "No PIC0.png: renaming PIC0.png.partial failed (" +
                       std::strerror(EISDIR) +
                       ").\nThe picture is kept in PIC0.png.partial.\n" +
                       kDone);
  EXPECT_EQ(NamesIn("."),
            FileNames({"PIC0.83I", "PIC0.png", "PIC0.png.partial"}));
}

// Where no PNG can be written (DOS), --png and --screenshot are refused
// before the calculator is asked, and no partial file is begun.
TEST_F(KestrumTest, PngOptionsWithoutPngsAreRefusedBeforeAnythingArrives) {
  if (picture::WhyNoPng() == nullptr) GTEST_SKIP();
  const std::vector<std::vector<std::string>> runs = {
      {"--png"}, {"--screenshot", "SCREEN.PNG"}, {"--png", "--get", "PIC0"}};
  for (const std::vector<std::string>& args : runs) {
    Outcome r = Go(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "kestrum: \"" + args[0] +
                         "\" cannot be used: " + picture::WhyNoPng() + "\n");
    EXPECT_EQ(fake_selection.calls, 0);
    EXPECT_EQ(fake.writes, Bytes{});
    EXPECT_EQ(NamesIn(dir), FileNames({}));
  }
}

// A refusal affects that one variable: the run still ends with its normal closing text, but with
// status 3 because something is missing.
TEST_F(KestrumTest, AVariableTheCalculatorWillNotSendIsNotDone) {
  Listing(fake, {kProgram});
  // The SKIP/EXIT comes where the VAR is due and is acknowledged with 4 bytes. No header has
  // arrived by then, so no file is begun.
  fake.Receive(17).Send(kAck0B).Send(FromCalculator(0x36, {0x02})).Receive(4);
  Outcome r = Go({"--get-all"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kStart + "AB: the calculator did not send it.\n" + kDone);
  EXPECT_FALSE(fs::exists("AB.83P"));
}

// The settings a calculator lists have no file of their own: none is
// fetched, each gets a line, and a real backup of the name a 0x0F once took
// stays as it was.
TEST_F(KestrumTest, SettingsAreNotFetchedAndNoBackupIsReplaced) {
  WriteFile("BACKUP.83B", "a real backup");
  Listing(fake,
          {kWindow, Header(0x10, "", 0x50), Header(0x11, "", 10), kProgram});
  Fetched(fake, kProgram, kProgramData);
  Outcome r = Go({"--get-all"});
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string no_kind =
      ": not fetched: a variable file has no kind for the calculator's "
      "settings.\n";
  EXPECT_EQ(r.out, kStart + "window settings" + no_kind +
                       "saved window settings" + no_kind + "table setup" +
                       no_kind + Line("AB.83P") + kDone);
  const Bytes kept = ReadFile("BACKUP.83B");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "a real backup");
  EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"AB.83P", "BACKUP.83B"}));
  // The listing of four (its REQ and six ACKs), then one fetch: REQ, ACK,
  // CTS, ACK.
  EXPECT_EQ(fake.received.size(), 41u + 29u);
}

// An answer of another type or with other name bytes than the request's
// is acknowledged and not stored, and nothing more is asked: no CTS, no
// REQ of the next name.
struct OtherAnswer {
  std::string typed;
  Bytes asked;
  Bytes answered;
  std::string said;
};

class OtherVariable : public KestrumTest,
                      public ::testing::WithParamInterface<OtherAnswer> {};

TEST_P(OtherVariable, IsNotStoredAndEndsTheRequests) {
  const OtherAnswer& c = GetParam();
  WriteFile("EVIL.83P", "from before");
  WriteFile("BACKUP.83B", "from before");
  Listing(fake, {c.asked, kReal});
  fake.Receive(17).Send(kAck0B).Send(FromCalculator(0x06, c.answered));
  fake.Receive(4);
  Outcome r = Go({"--get", c.typed, "--get", "theta"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, kStart + c.typed + ": the calculator sent " + c.said +
                       " was asked for; it is not stored, and nothing more "
                       "is asked.\n" +
                       kDone);
  EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"BACKUP.83B", "EVIL.83P"}));
  EXPECT_EQ(ReadFile("EVIL.83P"), ReadFile("BACKUP.83B"));
  // The listing of two (its REQ and four ACKs), the REQ and the ACK of the
  // VAR.
  EXPECT_EQ(fake.received.size(), 33u + 17u + 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OtherVariable,
    ::testing::Values(OtherAnswer{"L1", kList, Header(0x05, "EVIL", 3),
                                  "the program EVIL where the list L1"},
                      OtherAnswer{"AB", kProgram, Header(0x13, "", 3),
                                  "the backup where the program AB"},
                      OtherAnswer{"L1", kList, Header(0x01, {0x5D, 0x01}, 11),
                                  "the list L2 where the list L1"},
                      OtherAnswer{
                          "AB", kProgram, Header(0x06, "AB", 3),
                          "the edit-locked program AB where the program AB"}));

// A listing that goes on past what a TI-83's memory can hold ends with
// the variables that came before, a line, status 3; the VAR past them is
// not acknowledged.
TEST_F(KestrumTest, AListingLongerThanTheMemoryHoldsEndsWithWhatCame) {
  fake.Receive(17).Send(kAck0B).Send(FromCalculator(0x15, {0x66, 0x5B}));
  fake.Receive(4);
  std::string lines;
  for (std::size_t k = 0; k < wire::silent::kTi83MostListed; ++k) {
    fake.Send(FromCalculator(0x06, kProgram)).Receive(4);
    lines += "AB              program                   3\n";
  }
  fake.Send(FromCalculator(0x06, kProgram)).Send(FromCalculator(0x06, kList));
  Outcome r = Go({"--list"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, kStart + lines +
                       "The calculator's answer does not fit: its listing "
                       "went on past 2999 variables, more than the "
                       "calculator's memory can hold.\n" +
                       kDone);
  EXPECT_EQ(fake.received.size(),
            17u + 4u + 4u * wire::silent::kTi83MostListed);
}

// A screen whose length field is not 768 is refused at that field: no
// byte of its body is read (65,535 of them would take minutes).
TEST_F(KestrumTest, AScreenOfAnotherLengthIsRefusedAtItsLengthField) {
  fake.Receive(4).Send(kCalcAck).Send({0x83, 0x15, 0xFF, 0xFF});
  Outcome r = Go({"--screenshot", "screen.png"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, kStart +
                       "The calculator's answer does not fit: its DATA "
                       "announced 65535 bytes for the screen, not 768.\n" +
                       kDone);
  EXPECT_EQ(fake.received, (Bytes{0x03, 0x6D, 0x00, 0x00}));
  EXPECT_TRUE(NamesIn(".").empty());
}

// A named list is found by its letters alone, unless another variable
// has that name.
TEST_F(KestrumTest, ANamedListIsFoundWithoutItsSmallL) {
  const Bytes chs = Header(0x01, {0x5D, 'C', 'H', 'S'}, 11);
  const Bytes program = Header(0x05, "CHS", 3);
  struct Case {
    std::vector<Bytes> listed;
    Bytes fetched;
    const char* file;
  } cases[] = {
      {{chs}, chs, "L67.83L"},
      {{chs, program}, program, "CHS.83P"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Listing(fake, c.listed);
    Fetched(fake, c.fetched, c.fetched == chs ? kListData : kProgramData);
    Outcome r = Go({"--get", "CHS"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kStart + Line(c.file) + kDone);
  }
}

TEST_F(KestrumTest, ASilentCalculatorTimesOutWithWhatToCheck) {
  // The request is taken in full but never answered, so the wait for its ACK is what runs out.
  fake.Receive(17).Silent();
  Outcome r = Go({"--list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kStart + "\nTimeout.");
  // Only the part that names the step and the first advice is pinned down; other text may stand
  // around it.
  EXPECT_NE(r.err.find("The listing request (REQ of the directory) waited in "
                       "vain for the ACK of the request. Check that the "
                       "calculator is on and at a screen that takes a key "
                       "press"),
            std::string::npos)
      << r.err;
}

// The TI-83 Plus family, asked with --calc=83+ or --calc=84+: 0x23 from
// kestrum, 0x73 from the calculator, 13-byte headers.
const Bytes kPlusAck0D = {0x73, 0x56, 0x0D, 0x00};
const Bytes kPlusAck = {0x73, 0x56, 0x00, 0x00};
const Bytes kPlusEot = {0x73, 0x92, 0x00, 0x00};
const Bytes kPlusAnswer = {0x23, 0x56, 0x00, 0x00};
const Bytes kPlusDirectory = {0x23, 0xA2, 0x0D, 0x00, 0x00, 0x00, 0x19,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x19, 0x00};
// The real number B kept in the archive, as the calculator lists it.
const Bytes kArchivedB = {0x09, 0x00, 0x00, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
const Bytes kVarArchivedB = {0x73, 0x06, 0x0D, 0x00, 0x09, 0x00, 0x00,
                             0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x80, 0xCB, 0x00};
const Bytes kPlusProgram = Cat({Header(0x05, "PROG", 3), {0x00, 0x00}});
const Bytes kNumberB = {0x00, 0x80, 0x20, 0, 0, 0, 0, 0, 0};

Bytes FromPlus(std::uint8_t command, const Bytes& body) {
  return testsupport::BodyPacket(0x73, command, body);
}

// A TI-83 Plus's side of a listing of `headers` with 23398 bytes free.
void PlusListing(port::FakePort& fake, const std::vector<Bytes>& headers) {
  fake.Receive(19).Send(kPlusAck0D).Send(FromPlus(0x15, {0x66, 0x5B}));
  fake.Receive(4);
  for (const Bytes& header : headers)
    fake.Send(FromPlus(0x06, header)).Receive(4);
  fake.Send(kPlusEot).Receive(4);
}

TEST_F(KestrumTest, ListsAPlusCalculatorWithItsArchivedVariablesMarked) {
  PlusListing(fake, {kPlusProgram, kArchivedB});
  Outcome r = Go({"--calc=83+", "--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kStart +
                       "PROG            program                   3\n"
                       "B               real number               9 "
                       "archived\n"
                       "23398 bytes free\n" +
                       kDone);
  EXPECT_EQ(fake.received, Cat({kPlusDirectory, kPlusAnswer,
                                Cat({kPlusAnswer, kPlusAnswer}), kPlusAnswer}));
  // The archived B as the calculator lists it, literally.
  EXPECT_EQ(FromPlus(0x06, kArchivedB), kVarArchivedB);
}

// The archived B is asked for with its header as the listing gave it, flag
// and all; whether a calculator sends it is not known, so what came back
// is what the line says: the variable, stored as the TI-83 Plus family's
// file of it with its flag, or the refusal.
TEST_F(KestrumTest, AnArchivedVariableIsAskedForAndWhatCameBackIsSaid) {
  const Bytes req = {0x23, 0xA2, 0x0D, 0x00, 0x09, 0x00, 0x00, 0x42, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xCB, 0x00};
  for (const bool sent : {true, false}) {
    TearDown();
    fake = port::FakePort{};
    SetUp();
    PlusListing(fake, {kArchivedB});
    fake.Receive(19).Send(kPlusAck0D);
    if (sent) {
      fake.Send(kVarArchivedB).Receive(8).Send(kPlusAck);
      fake.Send(FromPlus(0x15, kNumberB)).Receive(4);
    } else {
      fake.Send(FromPlus(0x36, {0x02})).Receive(4);
    }
    Outcome r = Go({"--calc=84+", "--get", "B"});
    EXPECT_EQ(Bytes(fake.received.begin() + 31, fake.received.begin() + 50),
              req);
    if (sent) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, kStart + Line("B.8xn") + kDone);
      Bytes file = FileOf(kArchivedB, {kNumberB});
      file[6] = 'F';
      EXPECT_EQ(ReadFile("B.8xn"), file);
    } else {
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_EQ(r.out, kStart +
                           "B: the calculator did not send it: it answered "
                           "the request of this archived variable with "
                           "SKIP/EXIT (skipped).\n" +
                           kDone);
      EXPECT_EQ(NamesIn("."), FileNames({}));
      EXPECT_EQ(Bytes(fake.received.end() - 4, fake.received.end()),
                kPlusAnswer);
    }
  }
}

// A calculator of the other family that answers with its own machine byte:
// which one answered and the --calc to ask it with, nothing answered to
// it, status 3.
TEST_F(KestrumTest, TheOtherFamilyAnsweringSaysWhichCalcToUse) {
  struct Case {
    std::vector<std::string> args;
    std::size_t request;
    Bytes answer;
    const char* said;
  } cases[] = {
      {{"--list"},
       17,
       kPlusAck0D,
       "A TI-83 Plus or TI-84 Plus answered (machine byte 73), not a TI-83: "
       "ask it with --calc=83+.\n"},
      {{"--calc=83+", "--get-all"},
       19,
       kAck0B,
       "A TI-83 answered (machine byte 83), not a TI-83 Plus or TI-84 Plus: "
       "ask it with --calc=83.\n"},
      {{"--calc=84+", "--screenshot", "s.png"},
       4,
       kCalcAck,
       "A TI-83 answered (machine byte 83), not a TI-83 Plus or TI-84 Plus: "
       "ask it with --calc=83.\n"},
  };
  for (const Case& c : cases) {
    TearDown();
    fake = port::FakePort{};
    SetUp();
    fake.Receive(c.request).Send(c.answer);
    Outcome r = Go(c.args);
    EXPECT_EQ(r.status, 3) << c.said;
    EXPECT_EQ(r.out, kStart + c.said + kDone);
    EXPECT_EQ(fake.received.size(), c.request) << c.said;
    EXPECT_EQ(NamesIn("."), FileNames({}));
  }
}

// Fetched from a TI-83 Plus family calculator, each variable is named as
// it shows the variable, made a file name, with its type's extension.
TEST(NameForPlus, ByTheNameTheCalculatorShows) {
  struct Case {
    std::uint8_t type;
    Bytes name;
    const char* file;
  } cases[] = {
      {0x01, {0x5D, 0x00}, "L1.8xl"},
      {0x01, {0x5D, 'C', 'H', 'S'}, "CHS.8xl"},
      {0x0D, {0x5D, 0x05}, "L6.8xl"},
      {0x02, {0x5C, 0x00}, "A.8xm"},
      {0x03, {0x5E, 0x10}, "Y1.8xy"},
      {0x04, {0xAA, 0x00}, "Str1.8xs"},
      {0x07, {0x60, 0x00}, "Pic1.8xi"},
      {0x08, {0x61, 0x00}, "GDB1.8xd"},
      {0x00, {'A'}, "A.8xn"},
      {0x00, {0x5B}, "theta.8xn"},
      {0x0C, {'Z'}, "Z.8xc"},
      {0x05, {'P', 'R', 'O', 'G'}, "PROG.8xp"},
      {0x06, {'A', 0x5B, '1'}, "A[1.8xp"},
      {0x05, {'A', '/', 0x01, '\\'}, "A___.8xp"},
      {0x05, {'A', 0xE9}, "A\xE9.8xp"},
      {0x15, {'N', 'O', 'T', 'E', 'S'}, "NOTES.8xv"},
      {0x0F, {}, "Window.8xw"},
      {0x10, {}, "RclWindow.8xz"},
      {0x11, {}, "TblSet.8xt"},
      {0x13, {}, "BACKUP.8xb"},
      {0x42, {'X'}, "UNKNOWN.8x_"},
  };
  for (const Case& c : cases) {
    Bytes header = Cat({Header(c.type, c.name, 9), {0x00, 0x00}});
    EXPECT_EQ(NameFor(header.data(), header.size(), wire::Family::kTi83Plus),
              c.file)
        << c.file;
  }
}

}  // namespace silent_ops

}  // namespace
}  // namespace kestrum
