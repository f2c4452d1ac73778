/*
 * Runs Receive, and Send in the silence cases, against a fake port that plays the computer. A test
 * queues on `fake` the packets the computer sends and, between them, how many bytes it takes from
 * calcsim; Play then runs the conversation and the test compares its status, the bytes sent, the
 * two output texts and the files in `dir`. The ordinary conversation is kVar, kAckOfCts, kData,
 * kEot and kClosing, answered by the 16 bytes of kAnswers, and most cases are this one with
 * something changed. The options and the script must be set before Play.
 */
#include <gtest/gtest.h>

#include "calcsim/calcsim_test_support.h"

namespace calcsim {
namespace {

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
  // The last write leaves the port idle, so calcsim holds no line down after the run.
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

// A variable goes into a new file of its own that takes its name once
// whole: whatever has a name a partial file could have (here a link out of
// the memory directory) is never opened, and what the link leads to stays.
TEST_F(CalcsimTest, StoringNeverOpensWhatLiesBesideTheFile) {
  const testsupport::TempDir outside("calcsim-outside");
  WriteFile(outside / "file", Bytes{'k', 'e', 'p', 't'});
  const fs::path stored = dir / "05-4849000000000000.83v";
  for (const char* beside : {".new", ".partial"})
    fs::create_symlink(outside / "file", stored.string() + beside);
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(ReadFile(outside / "file"), (Bytes{'k', 'e', 'p', 't'}));
  // symlink_status looks at the entry itself. A check that followed links would also pass if the
  // stored name were a link to a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stored)));
  EXPECT_EQ(ReadFile(stored), StoredHi());
  EXPECT_EQ(Names(dir),
            (std::vector<std::string>{"05-4849000000000000.83v",
                                      "05-4849000000000000.83v.new",
                                      "05-4849000000000000.83v.partial"}));
}

TEST_F(CalcsimTest, TurnaroundBeforeEverySendThatFollowsAReceive) {
  options.turnaround_ms = 7;
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  // Before V2 (V3 follows it at once), before V6 and before E2.
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{7, 7, 7}));
}

TEST_F(CalcsimTest, EndOfTransmissionWithNoVariable) {
  // The EOT takes the place of the first VAR. It comes in the TI-83's form, so after the four
  // bytes of the ACK calcsim still waits for the closing byte.
  fake.Send(kEot).Receive(4).Send(kClosing);
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(fake.received, (Bytes{0x83, 0x56, 0x00, 0x00}));
  EXPECT_TRUE(Names(dir).empty());
}

// One row changes one byte of the ordinary conversation: `offset` counts from 0 within the packet
// chosen by `packet`, and `value` replaces what stands there.
struct Strictness {
  const char* name;
  std::size_t packet;  // kVar, kAckOfCts, kData, kEot, kClosing
  std::size_t offset;
  std::uint8_t value;
  // A prefix of kAnswers, whose packets have four bytes each: 0 is a stop at the VAR, 8 is after
  // ACK and CTS, 12 is after the ACK of the DATA too, and 16 means the conversation was played to
  // its end in spite of the deviation.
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

// Ends the message only where calcsim can no longer frame what follows, that is after a wrong
// machine or command byte. The rows without it are deviations that calcsim counts and plays on
// from.
const std::string kStop = "; the conversation is out of step, calcsim stops";
// The name of the step until the command byte is known. The row with the EOT's wrong machine byte
// expects it too, since calcsim cannot tell yet that an EOT was coming.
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

TEST_F(CalcsimTest, DataOfAnotherSizeThanItsVarIsNotStored) {
  // The header announces 3 data bytes (its sum one less), the DATA brings 4.
  Bytes var = With(With(kVar, 4, 0x03), 15, 0x99);
  Script({var, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 3);
  // All 16 answer bytes are sent: the DATA is acknowledged before its size is compared with the
  // VAR's, and the run goes on to the EOT. Only the storing is left out.
  EXPECT_EQ(fake.received, kAnswers);
  EXPECT_TRUE(Names(dir).empty());
  EXPECT_NE(err.find("the DATA holds 4 bytes, the VAR announced 3; the "
                     "variable is not stored"),
            std::string::npos)
      << err;
}

TEST_F(CalcsimTest, HeaderThatDoesNotReachItsTypeByteStops) {
  // The type byte has index 2, so two bytes are the longest header that misses it. FromComputer
  // frames the packet, which leaves the short header as the fault under test.
  fake.Send(FromComputer(wire::kVAR, {0x04, 0x00}));
  EXPECT_EQ(Play(Receive), 3);
  EXPECT_NE(err.find("the variable header is 2 bytes long and does not reach "
                     "its type byte"),
            std::string::npos)
      << err;
  // Not even an ACK went out: the header is judged before V2.
  EXPECT_TRUE(fake.received.empty());
  EXPECT_TRUE(Names(dir).empty());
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
  // Offset 15 is the low byte of the VAR's checksum, behind 4 head bytes and 11 header bytes; the
  // right value is 9A 00.
  const Bytes bad_var = With(kVar, 15, 0x9B);
  // Here the high byte is wrong: offset 9 is the last byte of the DATA, and 85 00 becomes 85 01.
  // Between them the two packets cover both halves of the checksum.
  const Bytes bad_data = With(kData, 9, 0x01);
  // The limit is four copies: with three bad ones the fourth is right and is taken, with four bad
  // ones nothing is left to take.
  const bool taken = c.bad < 4;
  Bytes answers;
  for (int i = 0; !c.data && i < c.bad; ++i) {
    fake.Send(bad_var).Receive(4);
    Append(answers, kErr);
  }
  // Left out only when all four copies of the VAR are bad, because the conversation ends there.
  // The DATA rows pass through here with a VAR that is right the first time.
  if (c.data || taken) {
    fake.Send(kVar).Receive(8).Send(kAckOfCts);
    Append(answers, Bytes(kAnswers.begin(), kAnswers.begin() + 8));
    for (int i = 0; c.data && i < c.bad; ++i) {
      fake.Send(bad_data).Receive(4);
      Append(answers, kErr);
    }
    if (taken) {
      fake.Send(kData).Receive(4).Send(kEot).Receive(4).Send(kClosing);
      // The second half of kAnswers: the ACK of the DATA and the ACK of the EOT. In the row
      // DataOnce the answers add up to 8 + 4 + 8 = 20 bytes.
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
  // Holds for all the rows, since each has at least one bad copy: the ERR must follow directly on
  // the line that shows the bad checksum.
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
  // No Receive follows this copy, as calcsim is only watching the lines by now and must not answer
  // it.
  fake.Send(bad_var);
  EXPECT_EQ(Play(Receive), 3);
  // The status alone would prove little: four copies with the computer's own wrong checksum
  // already give status 3, as in VarFourTimes. This message shows that the fifth copy was noticed.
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
  // The computer sends the same correct DATA twice. The damage is calcsim's own doing, so the run
  // has no deviation and ends with status 0.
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
  // Damages four copies of the first body packet, the VAR, so no copy is ever right.
  options.bad_checksums = {{1, 4}};
  for (int i = 0; i < 4; ++i) fake.Send(kVar).Receive(4);
  // Status 0, unlike VarFourTimes: there the computer's checksum was wrong, here calcsim spoiled
  // correct packets and giving up was the right thing to do.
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
  // Bytes are counted from 1 over the whole run: 4 of the head, 2 of the length and 1 of the type
  // come before the H. The first copy is 17 bytes long and gets ERR, then the ordinary
  // conversation starts afresh.
  fake.Send(kVar).Receive(4);
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  Bytes answers = kErr;
  Append(answers, kAnswers);
  EXPECT_EQ(fake.received, answers);
  EXPECT_EQ(ReadFile(dir / "05-4849000000000000.83v"), StoredHi());
  // The flip is an exclusive or: 48 with 20 gives 68, a small h, and so the name is shown as "hI".
  EXPECT_NE(out.find("calcsim: noise on byte 8 received: 48 taken as 68 "
                     "(--flip-in)\ncalcsim: got  VAR  11 bytes, type 05 "
                     "program \"hI\", checksum BAD\n"),
            std::string::npos)
      << out;
}

TEST_F(CalcsimTest, StoresEveryVariableUnderItsTypeAndName) {
  // A backup (three parts), "HI" as a program and as an edit-locked program,
  // and "HI" again with other data, which replaces the first file.
  const Bytes backup = {0x01, 0x00, 0x0F, 0x02, 0x00, 0x03, 0x00, 0x00, 0x9D};
  const std::vector<Bytes> parts = {{0xAA}, {0xBB, 0xBB}, {0xCC, 0xCC, 0xCC}};
  Bytes locked = kHeader;
  locked[2] = 0x06;
  const Bytes later = {0x02, 0x00, 0x7F, 0x7E};

  fake.Send(FromComputer(wire::kVAR, backup)).Receive(8).Send(kAckOfCts);
  // Each part travels as a DATA packet of its own with its own ACK, after a single CTS for the
  // whole backup.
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
  // For the backup, the six header bytes behind the type, 02 00 03 00 00 9D, stand where a name
  // would and are filled up with zeros to eight.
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
  // 23 fits in one byte, so looking at this single byte of the length is enough.
  EXPECT_EQ(stored[53], 8 + 9 + 1 + 2 + 3);
  // Four, though only three files exist: the count goes up with each successful store, also when a
  // file is replaced.
  EXPECT_NE(out.find("calcsim: done: 4 variables stored in "),
            std::string::npos)
      << out;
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
  // The entry for "HIX" comes first and asks for EXIT. If a partial match were enough, it would
  // win over the row's own entry and the Skip and Memory rows would fail.
  options.refuse = {{"HIX", wire::kSkipExit}, {c.refuse, c.reason}};
  // 4 bytes for the ACK of the VAR and 7 for the SKIP/EXIT: a head of four, a body of one byte and
  // a checksum of two. The CTS is never sent.
  fake.Send(kVar).Receive(4 + 7).Send({0x02, 0x56, 0x00, 0x00});
  for (const Bytes& packet : c.after) {
    fake.Send(packet);
    // Only the EOT is answered; the closing byte that follows it gets no ACK.
    if (packet == kEot) fake.Receive(4);
  }
  EXPECT_EQ(Play(Receive), c.status) << err;
  // The body is the reason alone, so its sum is the same value: `reason` appears once as the body
  // and once as the low byte of the checksum, followed by a high byte of 00.
  Bytes answers = {0x83, 0x56, 0x00,     0x00,     0x83, 0x36,
                   0x01, 0x00, c.reason, c.reason, 0x00};
  // After an EXIT not even the EOT is acknowledged; in ExitThenEot its arrival is the deviation.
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
  // resize keeps the 3 in front and appends 500 ones. No second turnaround appears, because
  // calcsim sends nothing after the computer's ACK of the EXIT.
  delays.resize(501, 1);
  EXPECT_EQ(fake.delays, delays);
}

// The script brings the conversation to some point, then the computer falls silent; `step` is
// where calcsim must say it was waiting.
struct Silent {
  const char* name;
  bool send;
  void (*script)(port::FakePort& fake);  // before the computer stops answering
  const char* step;
};

class Silence : public CalcsimTest,
                public ::testing::WithParamInterface<Silent> {};

TEST_P(Silence, EndsWithStatus4AndNamesTheStep) {
  const Silent& c = GetParam();
  options.silence_seconds = 1;
  // Only the rows that play Send use this file. It is written for the others too, as Receive takes
  // its variables from the line.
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
                               // Six of the 17 bytes. The head is complete, so the step has
                               // already changed from "VAR, or its EOT" to "VAR" when the header
                               // breaks off.
                               f.Send(Bytes(kVar.begin(), kVar.begin() + 6));
                             },
                             "V1 (the computer's VAR)"},
                      Silent{"SendNobodyListens", true, [](port::FakePort&) {},
                             "V1 (the VAR)"},
                      Silent{"SendNoCts", true,
                             [](port::FakePort& f) {
                               // The computer takes the whole VAR and acknowledges it, so the wait
                               // that runs out is the next one, for the CTS.
                               f.Receive(17).Send({0x02, 0x56, 0x0B, 0x00});
                             },
                             "V3 (the computer's CTS)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calcsim
