// kestrum receiving from a TI-83 Plus or TI-84 Plus: machine byte 0x73 in
// the calculator's packets, 0x23 in kestrum's answers, 13-byte headers,
// "**TI83F*" files named as the calculator shows the variable. The first
// VAR decides which calculator a run talks to.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrum/kestrum_test.h"
#include "kestrum/names.h"
#include "picture/picture.h"

namespace kestrum {
namespace {

using testsupport::BodyPacket;
using testsupport::PlusFileOf;

constexpr std::uint8_t kPlus = 0x73;

// kestrum's answers to a TI-83 Plus: the ACK of a VAR, of a DATA and of
// the EOT alike, the CTS, and the ERR of a damaged copy.
const Bytes kPlusAck = {0x23, 0x56, 0x00, 0x00};
const Bytes kPlusCts = {0x23, 0x09, 0x00, 0x00};
const Bytes kPlusErr = {0x23, 0x5A, 0x00, 0x00};
// The calculator's four-byte packets.
const Bytes kPlusCalcAck = {0x73, 0x56, 0x00, 0x00};
const Bytes kPlusCalcEot = {0x73, 0x92, 0x00, 0x00};

Bytes FromPlus(std::uint8_t command, const Bytes& body,
               int checksum_error = 0) {
  return BodyPacket(kPlus, command, body, checksum_error);
}

// A 13-byte header: the TI-83's eleven, then version and flag.
Bytes PlusHeader(std::uint8_t type, const Bytes& name, std::uint16_t size,
                 std::uint8_t version = 0, std::uint8_t flag = 0) {
  return Cat({Header(type, name, size), {version, flag}});
}

// The calculator's side of one ordinary variable from a TI-83 Plus: VAR,
// then ACK and DATA; kestrum answers with 8 bytes after the VAR and 4
// after the DATA.
void PlusVariable(port::FakePort& fake, const Bytes& header,
                  const Bytes& data) {
  fake.Send(FromPlus(0x06, header)).Receive(8);
  fake.Send(Cat({kPlusCalcAck, FromPlus(0x15, data)})).Receive(4);
}

// The console line of a variable stored under `name`, as the file system
// keeps the name.
std::string StoredLine(const std::string& name,
                       const std::string& end = "OK\n") {
  return Line(names::Local(name), end);
}

// The calculator's own example of a transfer to the computer: the real
// number A, then the end of the transmission, byte for byte both ways.
TEST_F(KestrumTest, APlusCalculatorSendingIsAnsweredWith23AndStoredAs8xn) {
  fake.Send({0x73, 0x06, 0x0D, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00});
  fake.Receive(8);
  fake.Send({0x73, 0x56, 0x00, 0x00, 0x73, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12,
             0x56, 0x34, 0x78, 0x85, 0x25, 0x55, 0x93, 0x02});
  fake.Receive(4);
  fake.Send({0x73, 0x92, 0x00, 0x00});
  fake.Receive(4);

  Outcome r = Go();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kStart + StoredLine("A.8xn") + kDone);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fake.received,
            Bytes({0x23, 0x56, 0x00, 0x00, 0x23, 0x09, 0x00, 0x00, 0x23, 0x56,
                   0x00, 0x00, 0x23, 0x56, 0x00, 0x00}));
  Bytes want = {'*', '*', 'T', 'I', '8', '3', 'F', '*', 0x1A, 0x0A, 0x00};
  want.resize(53, 0);
  want = Cat({want, {0x1A, 0x00,                          // 2 + 13 + 2 + 9
                     0x0D, 0x00,                          // header length
                     0x09, 0x00, 0x00, 0x41, 0x00, 0x00,  // size, type, name
                     0x00, 0x00, 0x00, 0x00, 0x00,        //
                     0x00, 0x00,                          // version, flag
                     0x09, 0x00, 0x00, 0x80, 0x12, 0x56,  // the part
                     0x34, 0x78, 0x85, 0x25, 0x55,        //
                     0xF3, 0x02}});                       // checksum
  EXPECT_EQ(ReadFile(names::Local("A.8xn")), want);
  EXPECT_EQ(NamesIn(dir), FileNames({names::Local("A.8xn")}));
}

// Every variable the way a TI-83 Plus or TI-84 Plus shows it, made a file
// name, with its type's extension.
struct PlusName {
  std::uint8_t type;
  Bytes name;
  std::string file;
};

void PrintTo(const PlusName& c, std::ostream* os) { *os << c.file; }

class PlusNaming : public ::testing::TestWithParam<PlusName> {};

TEST_P(PlusNaming, IsTheShownNameWithTheTypesExtension) {
  const Bytes header = PlusHeader(GetParam().type, GetParam().name, 9);
  EXPECT_EQ(NameFor(header.data(), header.size(), wire::Family::kTi83Plus),
            GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlusNaming,
    ::testing::Values(
        PlusName{0x01, {0x5D, 0x00}, "L1.8xl"},
        PlusName{0x01, {0x5D, 0x05}, "L6.8xl"},
        PlusName{0x01, {0x5D, 'C', 'H', 'S'}, "CHS.8xl"},
        PlusName{0x0D, {0x5D, 0x01}, "L2.8xl"},
        PlusName{0x02, {0x5C, 0x00}, "A.8xm"},
        PlusName{0x03, {0x5E, 0x10}, "Y1.8xy"},
        PlusName{0x03, {0x5E, 0x20}, "X1T.8xy"},
        PlusName{0x04, {0xAA, 0x00}, "Str1.8xs"},
        PlusName{0x07, {0x60, 0x00}, "Pic1.8xi"},
        PlusName{0x07, {0x60, 0x09}, "Pic0.8xi"},
        PlusName{0x08, {0x61, 0x00}, "GDB1.8xd"},
        PlusName{0x00, {'A'}, "A.8xn"}, PlusName{0x00, {0x5B}, "theta.8xn"},
        PlusName{0x0C, {'Z'}, "Z.8xc"},
        PlusName{0x05, {'P', 'R', 'O', 'G'}, "PROG.8xp"},
        PlusName{0x06, {'P', 'R', 'O', 'G'}, "PROG.8xp"},
        PlusName{0x15, {'A', 'P', 'P', 'V', 'A', 'R'}, "APPVAR.8xv"},
        PlusName{0x17, {'G', 'R', 'O', 'U', 'P'}, "GROUP.8xg"},
        PlusName{0x0F, {}, "Window.8xw"}, PlusName{0x0B, {}, "Window.8xw"},
        PlusName{0x10, {}, "RclWindow.8xz"}, PlusName{0x11, {}, "TblSet.8xt"},
        PlusName{0x13, {}, "BACKUP.8xb"}, PlusName{0x12, {'A'}, "UNKNOWN.8x_"},
        PlusName{0xFF, {'A'}, "UNKNOWN.8x_"},
        // A program's name is escaped as a TI-83 program's: separators and
        // control bytes as '_', the calculator's characters from 0x80 up
        // kept, the name ended by its first zero byte.
        PlusName{0x05, {'A', '/', 'B', '\\', 'C'}, "A_B_C.8xp"},
        PlusName{0x05, {0x01, 'X', 0x1F, 0x7F, 0x0A, 0x20}, "_X___ .8xp"},
        PlusName{0x05, {'T', 0xC1}, "T\xC1.8xp"},
        PlusName{0x05, {'A', 'B', 'C', 0, 'E', 'F', 'G', 'H'}, "ABC.8xp"},
        PlusName{0x05, {0, 'B', 'C'}, ".8xp"},
        PlusName{0x05, {0x5B, 'A'}, "[A.8xp"}));

// Storing goes as for the TI-83: a second L1 of the run gets "~2",
// --directory takes the files, a copy whose checksum is wrong is answered
// with ERR (machine byte 0x23) and read again, version and flag stay as
// they came, and 0x0F is window settings of one part.
TEST_F(KestrumTest, StoresPlusFilesAsTheTi83sAreStored) {
  fs::create_directory("out");
  const Bytes l1 = PlusHeader(0x01, {0x5D, 0x00}, 1);
  const Bytes chs = PlusHeader(0x01, {0x5D, 'C', 'H', 'S'}, 1);
  const Bytes prog = PlusHeader(0x05, {'P', 'R', 'O', 'G'}, 3, 0x06, 0x80);
  const Bytes window = PlusHeader(0x0F, {}, 2);
  PlusVariable(fake, l1, {1});
  PlusVariable(fake, l1, {2});
  PlusVariable(fake, chs, {3});
  fake.Send(FromPlus(0x06, prog)).Receive(8);
  fake.Send(Cat({kPlusCalcAck, FromPlus(0x15, {4, 5, 6}, 1)})).Receive(4);
  fake.Send(FromPlus(0x15, {4, 5, 6})).Receive(4);
  PlusVariable(fake, window, {7, 8});
  fake.Send(kPlusCalcEot).Receive(4);

  Outcome r = Go({"--directory=out"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto in_out = [](const std::string& name) {
    return names::InDirectory("out", names::Local(name));
  };
  EXPECT_EQ(r.out, kBanner + "Using Port 0x378.\n" + Line(in_out("L1.8xl")) +
                       Line(in_out("L1~2.8xl")) + Line(in_out("CHS.8xl")) +
                       Line(in_out("PROG.8xp")) + Line(in_out("Window.8xw")) +
                       kDone);
  const Bytes answers = Cat({kPlusAck, kPlusCts, kPlusAck});
  EXPECT_EQ(fake.received, Cat({answers, answers, answers, kPlusAck, kPlusCts,
                                kPlusErr, kPlusAck, answers, kPlusAck}));
  EXPECT_EQ(ReadFile(in_out("L1.8xl")), PlusFileOf(l1, {{1}}));
  EXPECT_EQ(ReadFile(in_out("L1~2.8xl")), PlusFileOf(l1, {{2}}));
  EXPECT_EQ(ReadFile(in_out("PROG.8xp")), PlusFileOf(prog, {{4, 5, 6}}));
  EXPECT_EQ(ReadFile(in_out("Window.8xw")), PlusFileOf(window, {{7, 8}}));
  EXPECT_EQ(NamesIn(dir / "out"), FileNames({"L1.8xl", "L1~2.8xl", "CHS.8xl",
                                             "PROG.8xp", "Window.8xw"}));
}

TEST_F(KestrumTest, PngBesideAPlusPicture) {
  if (picture::WhyNoPng() != nullptr) GTEST_SKIP();
  const Bytes pic = PlusHeader(0x07, {0x60, 0x00}, 758);
  const Bytes data = Cat({{0xF4, 0x02}, Pattern(756, 3)});
  PlusVariable(fake, pic, data);
  fake.Send(kPlusCalcEot).Receive(4);

  Outcome r = Go({"--png"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kStart + Line("Pic1.8xi") + "Wrote Pic1.png.\n" + kDone);
  EXPECT_EQ(ReadFile("Pic1.8xi"), PlusFileOf(pic, {data}));
  EXPECT_EQ(NamesIn(dir), FileNames({"Pic1.8xi", "Pic1.png"}));
}

// A TI-83 Plus's backup: its 9-byte header, three DATA packets each
// acknowledged at once, and nothing read after it.
TEST_F(KestrumTest, APlusBackupIsThreePartsEachAcknowledgedAndEndsTheRun) {
  const Bytes header = {0x03, 0x00, 0x13, 0x00, 0x00, 0x05, 0x00, 0x00, 0x80};
  fake.Send(FromPlus(0x06, header)).Receive(8);
  fake.Send(Cat({kPlusCalcAck, FromPlus(0x15, {0xAA, 0xBB, 0xCC})}));
  fake.Receive(4);
  fake.Send(FromPlus(0x15, {})).Receive(4);
  fake.Send(FromPlus(0x15, {1, 2, 3, 4, 5})).Receive(4);
  fake.Send(kPlusCalcEot);

  Outcome r = Go();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kStart + StoredLine("BACKUP.8xb") + kDone);
  EXPECT_EQ(fake.received,
            Cat({kPlusAck, kPlusCts, kPlusAck, kPlusAck, kPlusAck}));
  EXPECT_EQ(done, kBackupStored);
  EXPECT_EQ(fake.bytes_sent, 15u + 4 + 9 + 6 + 11);
  EXPECT_EQ(ReadFile(names::Local("BACKUP.8xb")),
            PlusFileOf(header, {{0xAA, 0xBB, 0xCC}, {}, {1, 2, 3, 4, 5}}));
}

// A header of another length than a TI-83 Plus sends (13 bytes, 9 for
// its backup) is stored as it came, and the line says so.
struct OtherLength {
  const char* what;
  Bytes header;
  std::vector<Bytes> parts;  // three: a backup, each part acknowledged
  std::string file;
  std::string why;
};

void PrintTo(const OtherLength& c, std::ostream* os) { *os << c.what; }

class PlusHeaderSize : public KestrumTest,
                       public ::testing::WithParamInterface<OtherLength> {};

TEST_P(PlusHeaderSize, OfAnotherLengthIsStoredAsItCameAndReported) {
  const OtherLength& c = GetParam();
  fake.Send(FromPlus(0x06, c.header)).Receive(8).Send(kPlusCalcAck);
  for (const Bytes& part : c.parts) fake.Send(FromPlus(0x15, part)).Receive(4);
  const bool backup = c.parts.size() == 3;
  if (!backup) fake.Send(kPlusCalcEot).Receive(4);

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(
      r.out,
      kStart + StoredLine(c.file, c.why + "; stored as it came.\n") + kDone);
  // Each part's ACK; or the DATA's and the EOT's.
  const Bytes acks =
      backup ? Cat({kPlusAck, kPlusAck, kPlusAck}) : Cat({kPlusAck, kPlusAck});
  EXPECT_EQ(fake.received, Cat({kPlusAck, kPlusCts, acks}));
  EXPECT_EQ(ReadFile(names::Local(c.file)), PlusFileOf(c.header, c.parts));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlusHeaderSize,
    ::testing::Values(
        OtherLength{"eleven_bytes",
                    Header(0x01, {0x5D, 0x00}, 1),
                    {{9}},
                    "L1.8xl",
                    "the VAR's header is 11 bytes, where a TI-83 Plus or "
                    "TI-84 Plus sends 13"},
        OtherLength{"a_backup_of_thirteen",
                    PlusHeader(0x13, {}, 1),
                    {{1}, {2}, {3}},
                    "BACKUP.8xb",
                    "the VAR's header is 13 bytes, where a TI-83 Plus or "
                    "TI-84 Plus sends 9"}),
    [](const auto& info) { return std::string(info.param.what); });

// A first packet that neither a TI-83 nor a TI-83 Plus family calculator
// sends: the TI-82's, a computer's, line noise. Nothing is answered and
// nothing more read.
class ForeignFirstPacket : public KestrumTest,
                           public ::testing::WithParamInterface<std::uint8_t> {
};

TEST_P(ForeignFirstPacket, IsNamedAndNothingIsAnswered) {
  const std::uint8_t machine = GetParam();
  fake.Send(BodyPacket(machine, 0x06, PlusHeader(0x00, {'A'}, 9)));

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", machine);
  EXPECT_EQ(r.out, kStart + "The first packet came with machine byte " + byte +
                       ", which neither a TI-83 (0x83) nor a TI-83 Plus or "
                       "TI-84 Plus (0x73) sends; nothing is answered.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fake.received, Bytes{});
  EXPECT_EQ(fake.delays.size(), 1u);
  EXPECT_EQ(NamesIn(dir), FileNames({}));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  EXPECT_EQ(Data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ForeignFirstPacket,
                         ::testing::Values(0x82, 0x02, 0x23, 0x03, 0x00, 0xFF));

// A later packet of a run with the machine byte of the other family's
// calculator: the run ends there with what arrived whole stored, the
// variable at hand kept as its partial file, nothing more answered.
struct Foreign {
  const char* what;
  std::uint8_t first;  // the first VAR's machine byte
  std::uint8_t other;  // the machine byte that comes later
  int at;              // the packet that brings it (see below)
  std::string out;
  Bytes answered;
};

void PrintTo(const Foreign& c, std::ostream* os) { *os << c.what; }

class ForeignMachineByte : public KestrumTest,
                           public ::testing::WithParamInterface<Foreign> {};

// The calculator sends L1 whole, then the program P: at 0 the ACK of the
// CTS of P comes with the other machine byte, at 1 the DATA of P, at 2 the
// VAR of P, at 3 the EOT in place of P.
TEST_P(ForeignMachineByte, EndsTheRunWithWhatArrivedKept) {
  const Foreign& c = GetParam();
  const Bytes l1 = c.first == kPlus ? PlusHeader(0x01, {0x5D, 0x00}, 1)
                                    : Header(0x01, {0x5D, 0x00}, 1);
  const Bytes p =
      c.first == kPlus ? PlusHeader(0x05, {'P'}, 1) : Header(0x05, {'P'}, 1);
  const auto machine = [&c](int at) { return at == c.at ? c.other : c.first; };
  const Bytes first = Cat({BodyPacket(c.first, 0x06, l1),
                           {c.first, 0x56, 0x00, 0x00},
                           BodyPacket(c.first, 0x15, {1})});
  fake.Send(BodyPacket(c.first, 0x06, l1)).Receive(8);
  fake.Send(Cat({{c.first, 0x56, 0x00, 0x00}, BodyPacket(c.first, 0x15, {1})}))
      .Receive(4);
  // The bytes read of the packet with the other machine byte: its head
  // (a VAR's, an EOT's), or its first four bytes (an ACK, a DATA's head and
  // length field).
  std::size_t read = first.size() + 2;
  if (c.at == 3) {
    fake.Send({c.other, 0x92, 0x00, 0x00});
  } else {
    const Bytes var = BodyPacket(machine(2), 0x06, p);
    fake.Send(var).Receive(8);
    fake.Send(Cat(
        {{machine(0), 0x56, 0x00, 0x00}, BodyPacket(machine(1), 0x15, {2})}));
    if (c.at < 2) read += var.size() + 2 + 4 * c.at;
  }
  // Never read: the ending comes first.
  fake.Send({c.first, 0x92, 0x00, 0x00}).Receive(4);

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kStart + c.out);
  EXPECT_EQ(fake.received, c.answered);
  EXPECT_EQ(fake.delays.size(), read);
  const std::string l1_file = c.first == kPlus ? "L1.8xl" : "L0.83L";
  const Bytes l1_bytes =
      c.first == kPlus ? PlusFileOf(l1, {{1}}) : FileOf(l1, {{1}});
  EXPECT_EQ(ReadFile(names::Local(l1_file)), l1_bytes);
  EXPECT_FALSE(fs::exists(names::Local(c.first == kPlus ? "P.8xp" : "P.83P")));
}

const std::string kTi83Sends =
    "a packet came with machine byte 0x83, which a TI-83 sends, where the "
    "TI-83 Plus or TI-84 Plus that began the transfer sends 0x73; nothing "
    "more is read.\n";
const std::string kPlusSends =
    "a packet came with machine byte 0x73, which a TI-83 Plus or TI-84 Plus "
    "sends, where the TI-83 that began the transfer sends 0x83; nothing more "
    "is read.\n";
const Bytes kPlusVariable = Cat({kPlusAck, kPlusCts, kPlusAck});
const Bytes kTi83Variable = Cat({kAckVar, kCts, kAck});

INSTANTIATE_TEST_SUITE_P(
    Packets, ForeignMachineByte,
    ::testing::Values(
        Foreign{"ack_of_the_cts_from_a_ti83", kPlus, 0x83, 0,
                StoredLine("L1.8xl") + StoredLine("P.8xp", kTi83Sends) +
                    "The incomplete variable is kept in " +
                    PartialOf(names::Local("P.8xp")) + ".\n",
                Cat({kPlusVariable, kPlusAck, kPlusCts})},
        Foreign{"data_from_a_ti83", kPlus, 0x83, 1,
                StoredLine("L1.8xl") + StoredLine("P.8xp", kTi83Sends) +
                    "The incomplete variable is kept in " +
                    PartialOf(names::Local("P.8xp")) + ".\n",
                Cat({kPlusVariable, kPlusAck, kPlusCts})},
        Foreign{"var_from_a_ti83", kPlus, 0x83, 2,
                StoredLine("L1.8xl") + "A" + kTi83Sends.substr(1),
                kPlusVariable},
        Foreign{"eot_from_a_ti83", kPlus, 0x83, 3,
                StoredLine("L1.8xl") + "A" + kTi83Sends.substr(1),
                kPlusVariable},
        Foreign{"data_from_a_plus", 0x83, kPlus, 1,
                StoredLine("L0.83L") + StoredLine("P.83P", kPlusSends) +
                    "The incomplete variable is kept in " +
                    PartialOf(names::Local("P.83P")) + ".\n",
                Cat({kTi83Variable, kAckVar, kCts})},
        Foreign{"var_from_a_plus", 0x83, kPlus, 2,
                StoredLine("L0.83L") + "A" + kPlusSends.substr(1),
                kTi83Variable}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kestrum
