/*
 * Plays whole runs of Send against a fake link whose script takes the computer's part, and checks
 * the bytes sent, the messages and the status. A test fills in the options, scripts the fake and
 * then calls Play. The script counts bytes, so its lengths must match the packets: a short packet
 * has 4 bytes, one with a body has 4 bytes of head, the body and 2 bytes of checksum. An 11-byte
 * header thus makes a VAR of 17 bytes, and the 4-byte part a DATA of 10.
 */
#include <gtest/gtest.h>

#include "calcsim/calcsim_test_support.h"

namespace calcsim {
namespace {

TEST_F(CalcsimTest, SendsOneProgramWithTheseBytes) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  // The two lists are the computer's answers to the VAR: first its ACK, which carries 0B 00, then
  // its CTS.
  ReceiverScript(fake, {0x02, 0x56, 0x0B, 0x00}, {0x02, 0x09, 0x00, 0x00});
  EXPECT_EQ(Play(Send), 0) << err;
  // The checksums are the sums of the body bytes, low byte first: 04 + 05 + 48 + 49 = 9A for the
  // VAR and 02 + 41 + 42 = 85 for the DATA.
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

// The parameter is the type byte that the test puts at offset 2 of the backup's header.
class BackupMark : public CalcsimTest,
                   public ::testing::WithParamInterface<std::uint8_t> {};

// 0x0F as files mark a backup, 0x13 as the TI-83 marks its own.
INSTANTIATE_TEST_SUITE_P(Types, BackupMark, ::testing::Values(0x0F, 0x13));

TEST_P(BackupMark, LastEndsTheTransmissionWithoutEot) {
  // The words at offsets 0, 3 and 5 give the lengths of the three parts, 1, 2 and 3, and the parts
  // written below have just these sizes.
  const Bytes backup = {0x01, 0x00, GetParam(), 0x02, 0x00,
                        0x03, 0x00, 0x00,       0x9D};
  // Two files, the second of them holding the backup after an ordinary
  // variable of one byte.
  Bytes one = kHeader;
  // The header starts with the length of the data, so it drops from 4 to 1 to fit the single byte
  // 07.
  one[0] = 0x01;
  options.files = {
      WriteVariableFile("A.83P", {{kHeader, {kPart}}}).string(),
      WriteVariableFile("B.83G",
                        {{one, {{0x07}}}, {backup, {{1}, {2, 2}, {3, 3, 3}}}})
          .string()};
  // The two ordinary variables: a VAR of 17 bytes, the 4-byte ACK of the CTS, then a DATA of 6 + 4
  // = 10 bytes for the first and 6 + 1 = 7 for the second.
  for (int i = 0; i < 2; ++i)
    fake.Receive(17)
        .Send({0x02, 0x56, 0x0B, 0x00, 0x02, 0x09, 0x00, 0x00})
        .Receive(4)
        .Receive(6 + (i == 0 ? 4 : 1))
        .Send({0x02, 0x56, 0x00, 0x00});
  // The backup's header has 9 bytes, which makes its VAR 4 + 9 + 2 = 15 bytes long.
  fake.Receive(15).Send({0x02, 0x56, 0x0B, 0x00, 0x02, 0x09, 0x00, 0x00});
  fake.Receive(4);
  // Three DATA packets of 7, 8 and 9 bytes follow a single CTS, each answered by an ACK. No answer
  // to an EOT is scripted after them.
  for (std::size_t d = 1; d <= 3; ++d)
    fake.Receive(6 + d).Send({0x02, 0x56, 0x00, 0x00});
  EXPECT_EQ(Play(Send), 0) << err;
  // Stops the test here if too little was sent, because end() - 9 below would otherwise point
  // before the start. An EOT sent after the backup would shift these nine bytes and fail the
  // comparison.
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

// One set of files that Send must refuse. `make` writes A and B into the test's directory, or
// leaves one out; `name` becomes the name of the test case.
struct Unsendable {
  const char* name;
  void (*make)(const fs::path& dir);
  const char* err;  // what the message says
};

class SendRefusesFiles : public CalcsimTest,
                         public ::testing::WithParamInterface<Unsendable> {};

// Both paths are given in every case, whether or not the file exists. The script would take bytes
// if any came, so the empty records show that the refusal came before the lines were touched.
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
              // The backup is the last variable of its own file, but B adds another after it, so
              // the check has to span all the files.
              WriteFile(d / "A", varfile::Build({{kBackup, {{1}, {2}, {3}}}}));
              WriteFile(d / "B", varfile::Build({{kHeader, {kPart}}}));
            },
            "holds a backup that is not the last variable to send"},
        Unsendable{"BackupFollowedInItsOwnFile",
                   [](const fs::path& d) {
                     // The entries are A's program, the backup and B's program; the backup at
                     // index 1 is not the last, and the message must name B, the file it came
                     // from.
                     WriteFile(d / "A", varfile::Build({{kHeader, {kPart}}}));
                     WriteFile(d / "B",
                               varfile::Build({{kBackup, {{1}, {2}, {3}}},
                                               {kHeader, {kPart}}}));
                   },
                   "B holds a backup that is not the last variable"},
        Unsendable{"Damaged",
                   [](const fs::path& d) {
                     // The part's length word lies at offset 68: 55 bytes of file header, 2 for
                     // the length of the variable's header and the 11 bytes of that header. Its
                     // low byte goes from 04 to F0, which claims 240 bytes where 4 follow.
                     Bytes file = varfile::Build({{kHeader, {kPart}}});
                     file[68] = 0xF0;  // the part now runs past the end
                     WriteFile(d / "A", file);
                     WriteFile(d / "B", varfile::Build({{kHeader, {kPart}}}));
                   },
                   "A is damaged: the data part at offset 68"},
        Unsendable{"TooLarge",
                   [](const fs::path& d) {
                     // Each half takes 2 + 11 + 2 + 40000 = 40015 bytes in the file. Two of them
                     // with the 55-byte file header and the 2-byte checksum give the 80087 of the
                     // message; a single one would stay below the limit.
                     const varfile::EntryBytes half = {
                         testsupport::Header(0x05, "A", 40000),
                         {Bytes(40000, 1)}};
                     WriteFile(d / "A", varfile::Build({half, half}));
                     WriteFile(d / "B", varfile::Build({{kHeader, {kPart}}}));
                   },
                   "A is too large: the file is 80087 bytes long; a "
                   "variable file is 65592 bytes at most"},
        Unsendable{
            "NotAVariableFile",
            [](const fs::path& d) {
              // A is a good file and comes first, so the case also shows that nothing of A is sent
              // when a later file is refused.
              WriteFile(d / "A", varfile::Build({{kHeader, {kPart}}}));
              WriteFile(d / "B", {'h', 'e', 'l', 'l', 'o', '!', '!', '!'});
            },
            "B is not a TI-83 variable file"},
        Unsendable{"Missing",
                   [](const fs::path& d) {
                     // B is left out on purpose. Only the start of the message is compared, as the
                     // reason after it comes from the file reader.
                     WriteFile(d / "A", varfile::Build({{kHeader, {kPart}}}));
                   },
                   "cannot read"}),
    [](const auto& info) { return std::string(info.param.name); });

// The computer's answers to the VAR, and what calcsim makes of them. `goes_on` tells a deviation
// that is merely reported from one that ends the run; `err` is the message from the step's name
// on.
struct SendDeviation {
  const char* name;
  Bytes ack_of_var, cts;
  bool goes_on;
  const char* err;
};

class SendStrictness : public CalcsimTest,
                       public ::testing::WithParamInterface<SendDeviation> {};

// The message is compared with the whole of standard error, so a second deviation in the same run
// would fail the test. The full run sends 17 + 4 + 10 + 4 = 35 bytes; a run that stops at V2 or V3
// has sent just the VAR, 17 bytes.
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

// A wrong length field still leaves the command and the machine byte to tell which packet came, so
// the run continues. Another command or a foreign machine byte stops it.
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

// `bad` names a packet by number and how many of its first copies get a wrong checksum; the VAR is
// packet 1 and the DATA packet 2, as the ACK between them is not counted. `flips` name a byte by
// its place, from 1, in everything sent, and the bits to invert. `err` is the whole of standard
// error.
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
  // An ERR to the last copy ends the run, so neither an ACK nor a DATA may be scripted or expected
  // after it.
  const bool gives_up = c.var_errs == wire::kCopies;
  // The copies as they are meant to go out, then the damage asked for.
  auto copy = [&](Bytes packet, std::uint64_t k, int n) {
    // Inverts the two checksum bytes of the first `copies` copies of packet k, so 9A 00 goes out
    // as 65 FF while the body stays right. `n` counts copies from 1.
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
  // Applied to the joined stream, since the position counts across packets and copies. Byte 9 lies
  // in the first VAR, where 49 ^ 20 = 69; the second copy starts at byte 18 and stays whole.
  for (const Flip& flip : c.flips) want[flip.byte - 1] ^= flip.mask;
  EXPECT_EQ(Play(Send), c.status) << err;
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(fake.received, want);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

// With {2, 4} and three ERRs, the DATA's fourth copy is still damaged, yet its ACK is no
// deviation, while an ACK of a damaged first copy is one. ERR works the other way round: it is
// right for a damaged early copy, and out of step for the fourth.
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

// The same file is given twice but only one name, so the first variable is renamed and the second
// shows that the others are left alone.
TEST_F(CalcsimTest, NameGivesTheVariableOtherNameBytes) {
  fs::path hi = WriteVariableFile("HI.83P", {{kHeader, {kPart}}});
  options.files = {hi.string(), hi.string()};
  options.names = {{0x2F, 0x2E, 0x2E, 0, 0, 0, 0, 0}};
  // The 14 bytes are the ACK of the CTS and the DATA, 4 + 10, which follow each other without an
  // answer between them.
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
  // The 48 bytes are the first variable's VAR, ACK and DATA and the second's VAR: 17 + 4 + 10 +
  // 17.
  EXPECT_EQ(Bytes(fake.received.begin(), fake.received.begin() + 48), want);
  EXPECT_NE(out.find("type 05 program \"/..\""), std::string::npos) << out;
}

TEST_F(CalcsimTest, NameThatCannotBeGiven) {
  fs::path hi = WriteVariableFile("HI.83P", {{kHeader, {kPart}}});
  // This header ends after the first letter of the name. The name's 8 bytes start at offset 3, so
  // a header needs at least 11 bytes to take one.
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
  // Covers both runs above: neither the surplus name nor the short header lets Send get as far as
  // the lines.
  EXPECT_TRUE(fake.writes.empty());
}

}  // namespace
}  // namespace calcsim
