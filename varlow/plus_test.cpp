// varlow and the TI-83 Plus family: each file sent in its own family's form,
// --calc=83 and --calc=83+, and what --dry-run says of either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varlow/varlow_test.h"

namespace varlow {
namespace {

using testsupport::BodyPacket;

// The TI-83 Plus family's side: the calculator's ACK and CTS, and what the
// computer sends to it.
const Bytes kPlusAck = {0x73, 0x56, 0x00, 0x00};
const Bytes kPlusAckCts = Cat({kPlusAck, {0x73, 0x09, 0x00, 0x00}});
const Bytes kPlusAckOut = {0x23, 0x56, 0x00, 0x00};
const Bytes kPlusEotOut = {0x23, 0x92, 0x00, 0x00};

Bytes ToPlus(std::uint8_t command, const Bytes& body) {
  return BodyPacket(0x23, command, body);
}

// A 13-byte header: the TI-83's 11, then version and flag.
Bytes PlusHeader(std::uint8_t type, const char* name, std::uint16_t size,
                 std::uint8_t version = 0, std::uint8_t flag = 0) {
  return Cat({Header(type, name, size), {version, flag}});
}

Bytes PlusFile(const std::vector<varfile::EntryBytes>& entries) {
  return varfile::Build(entries, wire::Family::kTi83Plus);
}

// The real number A of the link menu's example: 12.56347885255593.
const Bytes kRealA = {0x00, 0x80, 0x12, 0x56, 0x34, 0x78, 0x85, 0x25, 0x55};

class PlusSend : public VarlowTest {
 protected:
  // A calculator of the TI-83 Plus family that takes one variable of a
  // `header`-byte header and data parts of the given lengths.
  void PlusTakes(std::size_t header, std::vector<std::size_t> parts) {
    fake.Receive(header + 6).Send(kPlusAckCts).Receive(4);
    for (std::size_t n : parts) fake.Receive(n + 6).Send(kPlusAck);
  }
  // The TI-83 Plus family's transmission ends with the ACK of the EOT: no
  // closing byte follows, as the TI-83's has.
  void PlusTakesEot() { fake.Receive(4).Send(kPlusAck); }

  // Runs varlow with `args`, its standard output after the banner and the
  // port's line, its standard error in `err`.
  std::string Output(std::vector<std::string> args, int expected_status) {
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(RunWith(args), expected_status);
    err_ = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    const std::string lead = kBanner + "Using Port 0x378.\n";
    EXPECT_EQ(out.substr(0, lead.size()), lead);
    return out.substr(std::min(out.size(), lead.size()));
  }
  std::string err_;
};

// The file's entry with an 11-byte header goes out with version 0 and flag
// 0, as the one with 13 bytes.
class ExampleRealNumber : public PlusSend,
                          public ::testing::WithParamInterface<Bytes> {};

TEST_P(ExampleRealNumber, GoesOutAsTheLiteralPackets) {
  WriteFile("A.8xn", PlusFile({{GetParam(), {kRealA}}}));
  fake.Receive(19)
      .Send({0x73, 0x56, 0x00, 0x00})
      .Send({0x73, 0x09, 0x00, 0x00})
      .Receive(4)
      .Receive(15)
      .Send({0x73, 0x56, 0x00, 0x00})
      .Receive(4)
      .Send({0x73, 0x56, 0x00, 0x00});
  EXPECT_EQ(Output({"A.8xn"}, 0), "Sending A.8xn ...OK\n\n Done.\n\n");
  EXPECT_EQ(fake.received,
            (Bytes{0x23, 0x06, 0x0D, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00,  // VAR
                   0x23, 0x56, 0x00, 0x00,                                // ACK
                   0x23, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56, 0x34, 0x78,
                   0x85, 0x25, 0x55, 0x93, 0x02,  // DATA
                   0x23, 0x92, 0x00, 0x00}));     // EOT
  EXPECT_TRUE(CalculatorDone());
}

INSTANTIATE_TEST_SUITE_P(Headers, ExampleRealNumber,
                         ::testing::Values(PlusHeader(0x00, "A", 9),
                                           Header(0x00, "A", 9)));

// The skip of the example: 73 36 01 00 02 02 00 in place of the CTS is
// acknowledged, no DATA follows, and the run goes on at the EOT.
TEST_F(PlusSend, ExampleSkipIsAcknowledgedAndTheRunGoesOn) {
  WriteFile("A.8xn", PlusFile({{PlusHeader(0x00, "A", 9), {kRealA}}}));
  fake.Receive(19)
      .Send({0x73, 0x56, 0x00, 0x00})
      .Send({0x73, 0x36, 0x01, 0x00, 0x02, 0x02, 0x00})
      .Receive(4);
  PlusTakesEot();
  EXPECT_EQ(Output({"A.8xn"}, 3),
            "Sending A.8xn ... refused by the calculator: \"A\" (skipped)\n"
            "\n Done.\n\n");
  EXPECT_EQ(fake.received, Cat({ToPlus(0x06, PlusHeader(0x00, "A", 9)),
                                {0x23, 0x56, 0x00, 0x00},
                                kPlusEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

TEST_F(PlusSend, OneRunMixesBothFamiliesEachInItsOwnForm) {
  const Variable a = Program("A", {1});
  const Bytes b = PlusHeader(0x05, "B", 1, 0x06, 0x80);
  WriteFile("A.83P", varfile::Build({a.entry()}));
  WriteFile("B.8XP", PlusFile({{b, {{2}}}}));
  Takes(a);
  PlusTakes(13, {1});
  PlusTakesEot();
  EXPECT_EQ(Output({"?.8?P"}, 0),
            "Sending A.83P ...OK\nSending B.8XP ...OK\n\n Done.\n\n");
  // B keeps the version and flag of its file.
  EXPECT_EQ(fake.received, Cat({a.sent(), ToPlus(0x06, b), kPlusAckOut,
                                ToPlus(0x15, {2}), kPlusEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

// Once a file of the run has gone in the TI-83 Plus form, the calculator is
// one: the run ends in its form, without the TI-83's closing byte, even
// when its last file went in the TI-83's form.
TEST_F(PlusSend, AMixedRunEndsInThePlusForm) {
  const Bytes a = PlusHeader(0x05, "A", 1, 0x00, 0x00);
  const Variable b = Program("B", {2});
  WriteFile("A.8XP", PlusFile({{a, {{1}}}}));
  WriteFile("B.83P", varfile::Build({b.entry()}));
  PlusTakes(13, {1});
  Takes(b);
  PlusTakesEot();
  EXPECT_EQ(Output({"?.8?P"}, 0),
            "Sending A.8XP ...OK\nSending B.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(fake.received, Cat({ToPlus(0x06, a), kPlusAckOut, ToPlus(0x15, {1}),
                                b.sent(), kPlusEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

TEST_F(PlusSend, BackupSendsThreeDataParts) {
  // Part sizes 3, 1 and 2, and the address 0x8000.
  const Bytes backup = {0x03, 0x00, 0x13, 0x01, 0x00, 0x02, 0x00, 0x00, 0x80};
  WriteFile("BACKUP.8xb", PlusFile({{backup, {{1, 2, 3}, {4}, {5, 6}}}}));
  PlusTakes(9, {3, 1, 2});
  PlusTakesEot();
  EXPECT_EQ(Output({"BACKUP.8xb"}, 0),
            "Sending BACKUP.8xb ...OK\n\n Done.\n\n");
  EXPECT_EQ(fake.received,
            Cat({ToPlus(0x06, backup), kPlusAckOut, ToPlus(0x15, {1, 2, 3}),
                 ToPlus(0x15, {4}), ToPlus(0x15, {5, 6}), kPlusEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

struct WrongAnswerCase {
  const char* what;
  Bytes answer;  // the calculator's answer to the VAR
  const char* line;
};

void PrintTo(const WrongAnswerCase& c, std::ostream* os) { *os << c.what; }

class WrongMachine : public PlusSend,
                     public ::testing::WithParamInterface<WrongAnswerCase> {};

TEST_P(WrongMachine, EndsTheRunSayingWhoAnswered) {
  WriteFile("B.8XP", PlusFile({{PlusHeader(0x05, "B", 1), {{2}}}}));
  fake.Receive(19).Send(GetParam().answer);
  EXPECT_EQ(Output({"B.8XP"}, 3),
            std::string("Sending B.8XP ...") + GetParam().line);
  EXPECT_EQ(fake.received, ToPlus(0x06, PlusHeader(0x05, "B", 1)));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WrongMachine,
    ::testing::Values(
        WrongAnswerCase{
            "ti83_ack",
            {0x83, 0x56, 0x0B, 0x00},
            " failed: a TI-83 answered the VAR packet of \"B\" (machine byte "
            "0x83), and a TI-83 does not take the TI-83 Plus form; varlow "
            "--calc=83 sends a TI-83 Plus file in the TI-83's form where a "
            "TI-83 can take it; nothing more is sent.\n"},
        WrongAnswerCase{
            "ti83_cts",
            {0x73, 0x56, 0x00, 0x00, 0x83, 0x09, 0x00, 0x00},
            " failed: a TI-83 answered the VAR packet of \"B\" (machine byte "
            "0x83), and a TI-83 does not take the TI-83 Plus form; varlow "
            "--calc=83 sends a TI-83 Plus file in the TI-83's form where a "
            "TI-83 can take it; nothing more is sent.\n"},
        WrongAnswerCase{
            "nobody",
            {0x99, 0x56, 0x00, 0x00},
            " failed: the calculator answered the VAR packet of \"B\" with "
            "machine byte 0x99, where a TI-83 Plus or TI-84 Plus answers with "
            "0x73; nothing more is sent.\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// A program's data: its token count, then the tokens.
Bytes Tokens(const Bytes& tokens) {
  return Cat(
      {testsupport::Le16(static_cast<std::uint32_t>(tokens.size())), tokens});
}

struct Ti83Case {
  const char* what;
  Bytes header;  // of the TI-83 Plus file's one entry
  Bytes data;
  const char* refusal;  // null: sent in the TI-83's form
};

void PrintTo(const Ti83Case& c, std::ostream* os) { *os << c.what; }

class CalcTi83 : public PlusSend,
                 public ::testing::WithParamInterface<Ti83Case> {};

TEST_P(CalcTi83, SendsWhatATi83TakesInItsFormAndRefusesTheRest) {
  const Ti83Case& c = GetParam();
  WriteFile("P.8XP", PlusFile({{c.header, {c.data}}}));
  if (c.refusal == nullptr) {
    Takes(11, {c.data.size()});
    TakesEot();
    EXPECT_EQ(Output({"--calc=83", "P.8XP"}, 0),
              "Sending P.8XP ...OK\n\n Done.\n\n");
    const Bytes header(c.header.begin(), c.header.begin() + 11);
    EXPECT_EQ(fake.received, Cat({FromComputer(0x06, header), kAckCtsOut,
                                  FromComputer(0x15, c.data), kEotOut}));
    EXPECT_TRUE(CalculatorDone());
    return;
  }
  EXPECT_EQ(Output({"--calc=83", "P.8XP"}, 3),
            std::string("Sending P.8XP ... not sent to a TI-83: ") + c.refusal +
                ".\n\n Done.\n\n");
  EXPECT_TRUE(fake.received.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CalcTi83,
    ::testing::Values(
        // Disp "A"
        Ti83Case{"program", PlusHeader(0x05, "P", 6),
                 Tokens({0xDE, 0x2A, 0x41, 0x2A}), nullptr},
        // An 0xBB that is the second byte of a two-byte token, and then one
        // that begins a TI-83 token (BB 00, randInt().
        Ti83Case{"bb_second_byte", PlusHeader(0x06, "P", 10),
                 Tokens({0x5C, 0xBB, 0x68, 0xAA, 0xBB, 0x70, 0xBB, 0x00}),
                 nullptr},
        Ti83Case{"list", PlusHeader(0x01, "\x5D\x01", 2), {0, 0}, nullptr},
        Ti83Case{"plus_token", PlusHeader(0x05, "P", 7),
                 Tokens({0x3F, 0x5C, 0x00, 0xBB, 0x68}),
                 "P: the token BB 68 at offset 5 of its data, which a TI-83 "
                 "lacks"},
        Ti83Case{"ti84_token", PlusHeader(0x05, "P", 5, 0x0A),
                 Tokens({0xDE, 0xEF, 0x10}),
                 "P: the token EF 10 at offset 3 of its data, which a TI-83 "
                 "lacks"},
        Ti83Case{"archived", PlusHeader(0x00, "A", 9, 0, 0x80), kRealA,
                 "A: archived (flag 0x80), and a TI-83 has no archive"},
        Ti83Case{"window_settings",
                 PlusHeader(0x0F, "", 3),
                 {0, 1, 2},
                 "window settings: type 0x0F (window settings), which a TI-83 "
                 "reads as a backup"},
        Ti83Case{"appvar",
                 PlusHeader(0x15, "NOTES", 3),
                 {1, 0, 7},
                 "NOTES: type 0x15 (AppVar), which a TI-83 lacks"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(PlusSend, CalcTi83PlusSendsATi83FileInThePlusForm) {
  const Variable a = Program("A", {1});
  WriteFile("A.83P", varfile::Build({a.entry()}));
  PlusTakes(13, {1});
  PlusTakesEot();
  EXPECT_EQ(Output({"--calc=84+", "A.83P"}, 0),
            "Sending A.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(fake.received, Cat({ToPlus(0x06, Cat({a.header, {0x00, 0x00}})),
                                kPlusAckOut, ToPlus(0x15, {1}), kPlusEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

TEST_F(PlusSend, CalcTi83PlusRefusesATi83Backup) {
  WriteFile(
      "BACKUP.83B",
      varfile::Build({{Header(0x0F, Bytes{}, 3), {{1, 2, 3}, {4}, {5}}}}));
  EXPECT_EQ(Output({"--calc=83+", "BACKUP.83B"}, 3),
            "Sending BACKUP.83B ... not sent to a TI-83 Plus or TI-84 Plus: "
            "backup: a backup of the memory of a TI-83, which a TI-83 Plus or "
            "TI-84 Plus cannot take.\n\n Done.\n\n");
  EXPECT_TRUE(fake.received.empty());
}

TEST_F(PlusSend, UnknownCalcIsAUsageError) {
  for (const char* arg : {"--calc=85", "--calc"}) {
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(RunWith({arg, "A.83P"}), 2) << arg;
    EXPECT_EQ(GetCapturedStdout(), kBanner);
    EXPECT_EQ(GetCapturedStderr(),
              std::string("varlow: the option \"") + arg +
                  "\" needs the calculator at the other end: --calc=83 for a "
                  "TI-83, --calc=83+ or --calc=84+ for a TI-83 Plus or TI-84 "
                  "Plus\n");
  }
  EXPECT_EQ(fake_selection.calls, 0);
  EXPECT_TRUE(fake.writes.empty());
  // --calc goes with --silent too: the calculator the requests go to.
  CaptureStdout();
  CaptureStderr();
  const int status = RunWith({"--calc=83+", "--silent", "--dry-run", "A.83P"});
  GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_NE(status, 2) << err;
  EXPECT_EQ(err.find("--calc"), std::string::npos) << err;
}

// The TI-83 Plus family's window settings of type 0x0B have no name: the
// dry run shows none, where a TI-83's reading of the type would show the
// name field's zero bytes.
TEST_F(PlusSend, DryRunShowsNoNameForThePlusFamilysUnnamedTypes) {
  WriteFile("W.8xw",
            PlusFile({{PlusHeader(0x0B, "", 2, 0x00, 0x00), {{1, 2}}}}));
  CaptureStdout();
  RunWith({"--dry-run", "W.8xw"});
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("-         window settings"), std::string::npos) << out;
  EXPECT_EQ(out.find("\\x00"), std::string::npos) << out;
}

// A TI-83 Plus program, an archived real number and an AppVar in one file,
// and a TI-83 file.
void WriteMixedFiles() {
  WriteFile(
      "GROUP.8xg",
      PlusFile({{PlusHeader(0x05, "PRIME", 6, 0x00, 0x00),
                 {Tokens({0xDE, 0x2A, 0x41, 0x2A})}},
                {PlusHeader(0x00, "B", 9, 0x00, 0x80), {kRealA}},
                {PlusHeader(0x15, "NOTES", 3, 0x00, 0x00), {{1, 0, 7}}}}));
  WriteFile("PRIME.8xp", PlusFile({{PlusHeader(0x05, "PRIME", 6, 0x00, 0x00),
                                    {Tokens({0xDE, 0x2A, 0x41, 0x2A})}}}));
  WriteFile("HELLO.83P",
            varfile::Build({Program("HELLO", {1, 0, 0xD6}).entry()}));
}

struct DryRunCase {
  const char* what;
  std::vector<std::string> options;
  int status;
  std::string lines;
};

void PrintTo(const DryRunCase& c, std::ostream* os) { *os << c.what; }

class PlusDryRun : public PlusSend,
                   public ::testing::WithParamInterface<DryRunCase> {};

TEST_P(PlusDryRun, SaysWhatEachChoiceWouldDo) {
  WriteMixedFiles();
  std::vector<std::string> args = GetParam().options;
  args.insert(args.begin(), "--dry-run");
  args.push_back("*");
  CaptureStdout();
  EXPECT_EQ(RunWith(args), GetParam().status);
  EXPECT_EQ(GetCapturedStdout(), kBanner + GetParam().lines);
  EXPECT_EQ(fake_selection.calls, 0);
}

// The lines of the TI-83 Plus files where they go in their own form.
const std::string kGroupOwn =
    "GROUP.8xg ... a TI-83 Plus or TI-84 Plus file\n"
    "  PRIME     program               6 bytes  version 0, in RAM; a "
    "TI-83 could take it (--calc=83)\n"
    "  B         real number           9 bytes  version 0, archived; "
    "a TI-83 could not: archived (flag 0x80), and a TI-83 has no "
    "archive\n"
    "  NOTES     AppVar                3 bytes  version 0, in RAM; a "
    "TI-83 could not: type 0x15 (AppVar), which a TI-83 lacks\n";
const std::string kPrimeOwn =
    "PRIME.8xp ... a TI-83 Plus or TI-84 Plus file\n"
    "  PRIME     program               6 bytes  version 0, in RAM; a "
    "TI-83 could take it (--calc=83)\n";

INSTANTIATE_TEST_SUITE_P(
    Choices, PlusDryRun,
    ::testing::Values(
        DryRunCase{"own_forms",
                   {},
                   0,
                   kGroupOwn +
                       "HELLO.83P ...\n"
                       "  HELLO     program               3 bytes\n" +
                       kPrimeOwn + "\n 5 variables would be sent.\n\n"},
        DryRunCase{
            "ti83",
            {"--calc=83"},
            3,
            "GROUP.8xg ... a TI-83 Plus or TI-84 Plus file, not sent: a "
            "TI-83 cannot take all of it\n"
            "  PRIME     program               6 bytes  version 0, in RAM; a "
            "TI-83 takes it\n"
            "  B         real number           9 bytes  version 0, archived; "
            "a TI-83 cannot take it: archived (flag 0x80), and a TI-83 has no "
            "archive\n"
            "  NOTES     AppVar                3 bytes  version 0, in RAM; a "
            "TI-83 cannot take it: type 0x15 (AppVar), which a TI-83 lacks\n"
            "HELLO.83P ...\n"
            "  HELLO     program               3 bytes\n"
            "PRIME.8xp ... a TI-83 Plus or TI-84 Plus file, sent in the "
            "TI-83's form\n"
            "  PRIME     program               6 bytes  version 0, in RAM; a "
            "TI-83 takes it\n"
            "\n 2 variables would be sent.\n\n"},
        DryRunCase{
            "ti83plus",
            {"--calc=83+"},
            0,
            kGroupOwn +
                "HELLO.83P ... a TI-83 file, sent in the TI-83 Plus form\n"
                "  HELLO     program               3 bytes  version 0, in "
                "RAM\n" +
                kPrimeOwn + "\n 5 variables would be sent.\n\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// The silent requests go to a TI-83 without --calc: a TI-83 Plus file is
// refused there, before anything is asked of the calculator, with the
// choices that would send it.
TEST_F(PlusSend, SilentDryRunRefusesAPlusFile) {
  WriteMixedFiles();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"--silent", "--dry-run", "PRIME.8xp"}), 3);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner +
                "PRIME.8xp ... not sent: a TI-83 Plus or TI-84 Plus file, and "
                "the requests go to a TI-83 without --calc (--calc=83+ sends "
                "it to a TI-83 Plus or TI-84 Plus, --calc=83 to a TI-83 in "
                "its form where it can take it)\n\n 0 variables would be "
                "sent.\n\n");
  EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
}  // namespace varlow
