#include <gtest/gtest.h>

#include "calcsim/calcsim_test_support.h"

namespace calcsim {
namespace {

using testsupport::Cat;

// The real number A (9 data bytes) as the TI-83 Plus family's packets carry
// it: the computer sending it to a calculator in receive mode ...
const Bytes kPlusVarA = {0x23, 0x06, 0x0D, 0x00, 0x09, 0x00, 0x00,
                         0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x4A, 0x00};
const Bytes kPlusDataA = {0x23, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56,
                          0x34, 0x78, 0x85, 0x25, 0x55, 0x93, 0x02};
const Bytes kPlusAck = {0x23, 0x56, 0x00, 0x00};
const Bytes kPlusCts = {0x23, 0x09, 0x00, 0x00};
const Bytes kPlusEot = {0x23, 0x92, 0x00, 0x00};
// ... and the calculator's packets.
const Bytes kOwnAck = {0x73, 0x56, 0x00, 0x00};
const Bytes kOwnCts = {0x73, 0x09, 0x00, 0x00};
const Bytes kOwnEot = {0x73, 0x92, 0x00, 0x00};
const Bytes kOwnVarA = {0x73, 0x06, 0x0D, 0x00, 0x09, 0x00, 0x00,
                        0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x4A, 0x00};
const Bytes kOwnDataA = {0x73, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56,
                         0x34, 0x78, 0x85, 0x25, 0x55, 0x93, 0x02};

const Bytes kHeaderA = {0x09, 0x00, 0x00, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kDataA = {0x00, 0x80, 0x12, 0x56, 0x34, 0x78, 0x85, 0x25, 0x55};

// The one-entry "**TI83F*" file of A: signature, comment, data-area length
// 26 (2 + 13 + 2 + 9), the entry with its 13-byte header, the sum of the
// data area 0x02F3.
Bytes PlusFileOfA() {
  Bytes file = {'*', '*', 'T', 'I', '8', '3', 'F', '*', 0x1A, 0x0A, 0x00};
  file.resize(53, 0);
  Append(file, {0x1A, 0x00, 0x0D, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00,
                0x80, 0x12, 0x56, 0x34, 0x78, 0x85, 0x25, 0x55, 0xF3, 0x02});
  return file;
}

class ModelTest : public CalcsimTest,
                  public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CalcsimTest::SetUp();
    options.model = GetParam();
    options.family = wire::Family::kTi83Plus;
  }
};

INSTANTIATE_TEST_SUITE_P(PlusFamily, ModelTest,
                         ::testing::Values("83+", "84+"));

// The computer sends A to the calculator's link menu; the calculator keeps
// it as a TI-83 Plus file.
TEST_P(ModelTest, ReceivesAsTheLinkMenuDoes) {
  Script({kPlusVarA, kPlusAck, kPlusDataA, kPlusEot});
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(fake.received, Cat({kOwnAck, kOwnCts, kOwnAck, kOwnAck}));
  ASSERT_EQ(Names(dir), std::vector<std::string>{"00-4100000000000000.8xv"});
  EXPECT_EQ(ReadFile(dir / "00-4100000000000000.8xv"), PlusFileOfA());
  EXPECT_EQ(err, "");
}

// TI-83 data with its 11-byte header is taken, answered with 73, and kept
// with version 0 and flag 0.
TEST_P(ModelTest, ReceivesTheTi83sPacketsAndKeepsThemInItsOwnFiles) {
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(fake.received, Cat({kOwnAck, kOwnCts, kOwnAck, kOwnAck}));
  Bytes header = kHeader;
  header.resize(13, 0);
  EXPECT_EQ(ReadFile(dir / "05-4849000000000000.8xv"),
            varfile::Build({{header, {kPart}}}, wire::Family::kTi83Plus));
}

// The calculator sends A to the computer: from its own file, and from a
// TI-83 file in its own form, with version 0 and flag 0.
TEST_P(ModelTest, SendsAsTheLinkMenuDoes) {
  const Bytes ti83_file = varfile::Build(
      {{Bytes(kHeaderA.begin(), kHeaderA.begin() + 11), {kDataA}}});
  for (const char* name : {"A.8xn", "A.83n"}) {
    WriteFile(dir / name, name[2] == 'x' ? PlusFileOfA() : ti83_file);
    options.files.push_back((dir / name).string());
    fake.Receive(19).Send(kPlusAck).Send(kPlusCts).Receive(4).Receive(15);
    fake.Send(kPlusAck);
  }
  fake.Receive(4).Send(kPlusAck);
  EXPECT_EQ(Play(Send), 0) << err;
  EXPECT_EQ(fake.received, Cat({kOwnVarA, kOwnAck, kOwnDataA, kOwnVarA, kOwnAck,
                                kOwnDataA, kOwnEot}));
  EXPECT_EQ(err, "");
}

// A computer that answers as to a TI-83.
TEST_P(ModelTest, ATi83AnswerEndsTheSend) {
  WriteFile(dir / "A.8xn", PlusFileOfA());
  options.files = {(dir / "A.8xn").string()};
  fake.Receive(19).Send(kAckOfVar);
  EXPECT_EQ(Play(Send), 3);
  EXPECT_EQ(
      err,
      "calcsim: deviation: at V2 (the computer's ACK of the VAR): "
      "machine byte 02 (a computer's to a TI-83) where the computer's "
      "23 belongs; calcsim plays a " +
          std::string(GetParam()[1] == '4' ? "TI-84 Plus" : "TI-83 Plus") +
          " (--model " + GetParam() +
          "); the conversation is out of step, calcsim stops\n");
}

// A backup holds the TI-83's whole memory; a TI-83 Plus cannot take it.
TEST_P(ModelTest, RefusesToSendATi83Backup) {
  const Bytes backup = {0x03, 0x00, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
  const fs::path path =
      WriteVariableFile("BACKUP.83B", {{backup, {{1, 2, 3}, {4}, {5}}}});
  options.files = {path.string()};
  EXPECT_EQ(Play(Send), 2);
  EXPECT_EQ(err, "calcsim: " + path.string() +
                     " holds a TI-83 backup, the TI-83's whole memory, which "
                     "a TI-83 Plus cannot take\n");
  EXPECT_TRUE(fake.received.empty());
}

// The listing shows the archived B with its flag; a TI-83 file in the
// memory goes with version 0 and flag 0.
TEST_P(ModelTest, ListsWithThirteenByteHeaders) {
  Bytes header_b = {0x09, 0x00, 0x00, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  WriteFile(dir / "1.8xn",
            varfile::Build({{kHeaderA, {kDataA}}}, wire::Family::kTi83Plus));
  WriteFile(dir / "2.8xn",
            varfile::Build({{header_b, {kDataA}}}, wire::Family::kTi83Plus));
  WriteFile(dir / "3.83n",
            varfile::Build(
                {{Bytes(kHeaderA.begin(), kHeaderA.begin() + 11), {kDataA}}}));
  options.requests = 1;
  fake.Send({0x23, 0xA2, 0x0D, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x19, 0x00});
  fake.Receive(4 + 8).Send(kPlusAck);
  for (int i = 0; i < 3; ++i) fake.Receive(19).Send(kPlusAck);
  fake.Receive(4).Send(kPlusAck);
  EXPECT_EQ(Play(Silent), 0) << err;
  EXPECT_EQ(fake.received,
            Cat({{0x73, 0x56, 0x0D, 0x00},
                 {0x73, 0x15, 0x02, 0x00, 0x66, 0x5B, 0xC1, 0x00},
                 kOwnVarA,
                 {0x73, 0x06, 0x0D, 0x00, 0x09, 0x00, 0x00, 0x42, 0x00, 0x00,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xCB, 0x00},
                 kOwnVarA,
                 kOwnEot}));
  EXPECT_NE(out.find("type 00 real number \"B\", archived"), std::string::npos)
      << out;
}

// A silent send keeps the version and flag its RTS gives.
TEST_P(ModelTest, StoresWhatItIsSentWithItsVersionAndFlag) {
  Bytes header = kHeaderA;
  header[11] = 0x01;
  header[12] = 0x80;
  options.requests = 1;
  fake.Send(testsupport::BodyPacket(0x23, 0xC9, header)).Receive(8);
  fake.Send(kPlusAck).Send(kPlusDataA).Receive(4).Send(kPlusEot);
  EXPECT_EQ(Play(Silent), 0) << err;
  EXPECT_EQ(fake.received, (Bytes{0x73, 0x56, 0x0D, 0x00, 0x73, 0x09, 0x0D,
                                  0x00, 0x73, 0x56, 0x09, 0x00}));
  EXPECT_EQ(ReadFile(dir / "00-4100000000000000.8xv"),
            varfile::Build({{header, {kDataA}}}, wire::Family::kTi83Plus));
}

// Its ERR, like every packet of its own, carries 73.
TEST_P(ModelTest, AnswersADamagedPacketWithItsOwnErr) {
  options.bad_checksums = {{1, 1}};
  fake.Send(kPlusVarA).Receive(4).Send(kPlusVarA).Receive(8);
  fake.Send(kPlusAck).Send(kPlusDataA).Receive(4).Send(kPlusEot).Receive(4);
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(
      fake.received,
      Cat({{0x73, 0x5A, 0x00, 0x00}, kOwnAck, kOwnCts, kOwnAck, kOwnAck}));
}

// A backup comes with its 9-byte header and three DATA packets, each
// acknowledged, and ends the transmission.
TEST_P(ModelTest, ReceivesABackup) {
  const Bytes header = {0x03, 0x00, 0x13, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
  const std::vector<Bytes> parts = {{1, 2, 3}, {4}, {5}};
  fake.Send(testsupport::BodyPacket(0x23, 0x06, header)).Receive(8);
  fake.Send(kPlusAck);
  for (const Bytes& part : parts)
    fake.Send(testsupport::BodyPacket(0x23, 0x15, part)).Receive(4);
  fake.Send(kPlusEot).Receive(4);
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_EQ(fake.received,
            Cat({kOwnAck, kOwnCts, kOwnAck, kOwnAck, kOwnAck, kOwnAck}));
  EXPECT_EQ(ReadFile(dir / "13-0100010000000000.8xv"),
            varfile::Build({{header, parts}}, wire::Family::kTi83Plus));
}

// A fetch gets the 13-byte header the listing gave, a screenshot the
// TI-83's 768 bytes.
TEST_P(ModelTest, AnswersAFetchAndAScreenshot) {
  WriteFile(dir / "A.8xn", PlusFileOfA());
  options.requests = 2;
  fake.Send({0x23, 0xA2, 0x0D, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00});
  fake.Receive(4 + 19).Send(kPlusAck).Send(kPlusCts).Receive(4 + 15);
  fake.Send(kPlusAck);
  fake.Send({0x23, 0x6D, 0x00, 0x00}).Receive(4 + 4 + 768 + 2).Send(kPlusAck);
  EXPECT_EQ(Play(Silent), 0) << err;
  const Bytes screen = ScreenPattern();
  EXPECT_EQ(fake.received,
            Cat({{0x73, 0x56, 0x0D, 0x00},
                 kOwnVarA,
                 kOwnAck,
                 kOwnDataA,
                 kOwnAck,
                 {0x73, 0x15, 0x00, 0x03},
                 screen,
                 testsupport::Le16(testsupport::SumOf(screen))}));
}

// The computer's ERR asks for calcsim's DATA again.
TEST_P(ModelTest, SendsAgainAfterTheComputersErr) {
  WriteFile(dir / "A.8xn", PlusFileOfA());
  options.files = {(dir / "A.8xn").string()};
  fake.Receive(19).Send(kPlusAck).Send(kPlusCts).Receive(4).Receive(15);
  fake.Send({0x23, 0x5A, 0x00, 0x00}).Receive(15).Send(kPlusAck);
  fake.Receive(4).Send(kPlusAck);
  options.bad_checksums = {{2, 1}};
  EXPECT_EQ(Play(Send), 0) << err;
  Bytes spoiled = kOwnDataA;
  spoiled[13] ^= 0xFF;
  spoiled[14] ^= 0xFF;
  EXPECT_EQ(fake.received,
            Cat({kOwnVarA, kOwnAck, spoiled, kOwnDataA, kOwnEot}));
}

struct Strange {
  const char* name;
  Bytes var;
  std::string err;
};

class PlusStrictness : public CalcsimTest,
                       public ::testing::WithParamInterface<Strange> {};

// The header's size must be the one its machine byte gives; nothing is
// stored then.
TEST_P(PlusStrictness, AHeaderOfTheOtherFamilyIsNotStored) {
  options.model = "83+";
  options.family = wire::Family::kTi83Plus;
  Script({GetParam().var, Bytes{GetParam().var[0], 0x56, 0x00, 0x00},
          testsupport::BodyPacket(GetParam().var[0], 0x15, kDataA),
          Bytes{GetParam().var[0], 0x92, 0x00, 0x00}, kClosing});
  EXPECT_EQ(Play(Receive), 3);
  EXPECT_TRUE(Names(dir).empty());
  EXPECT_EQ(err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlusStrictness,
    ::testing::Values(
        Strange{"ElevenBytesFromMachineByte23",
                testsupport::BodyPacket(
                    0x23, 0x06, Bytes(kHeaderA.begin(), kHeaderA.begin() + 11)),
                "calcsim: deviation: at V1 (the computer's VAR): the VAR's "
                "header is 11 bytes long; from machine byte 23 a variable "
                "header has 13; the variable is not stored\n"},
        Strange{"ThirteenBytesFromMachineByte02",
                testsupport::BodyPacket(0x02, 0x06, kHeaderA),
                "calcsim: deviation: at V1 (the computer's VAR): the VAR's "
                "header is 13 bytes long; from machine byte 02 a variable "
                "header has 11; the variable is not stored\n"}),
    [](const ::testing::TestParamInfo<Strange>& info) {
      return info.param.name;
    });

TEST_F(CalcsimTest, PlusPacketsEndATi83sReceive) {
  fake.Send(kPlusVarA);
  EXPECT_EQ(Play(Receive), 3);
  EXPECT_EQ(err,
            "calcsim: deviation: at V1 (the computer's VAR, or its EOT): "
            "machine byte 23 (a computer's to a TI-83 Plus or TI-84 Plus) "
            "where the computer's 02 belongs; calcsim plays a TI-83 (--model "
            "83); the conversation is out of step, calcsim stops\n");
  EXPECT_TRUE(fake.received.empty());
}

TEST_F(CalcsimTest, ATi83DoesNotStoreAPlusHeader) {
  Script({testsupport::FromComputer(0x06, kHeaderA), kAckOfCts,
          testsupport::FromComputer(0x15, kDataA), kEot, kClosing});
  EXPECT_EQ(Play(Receive), 3);
  EXPECT_EQ(fake.received, kAnswers);
  EXPECT_TRUE(Names(dir).empty());
  EXPECT_EQ(err,
            "calcsim: deviation: at V1 (the computer's VAR): the VAR's header "
            "is 13 bytes long, a TI-83 Plus header with version and flag; a "
            "TI-83's has 11; the variable is not stored\n");
}

TEST_F(CalcsimTest, ATi83SilentRequestWithAPlusMachineByte) {
  fake.Send({0x23, 0x6D, 0x00, 0x00});
  EXPECT_EQ(Play(Silent), 3);
  EXPECT_NE(err.find("machine byte 23 (a computer's to a TI-83 Plus or TI-84 "
                     "Plus) where the computer's 03 belongs; calcsim plays a "
                     "TI-83 (--model 83)"),
            std::string::npos)
      << err;
}

// A TI-83 cannot hold a TI-83 Plus file's variables: neither in its memory
// nor to send; nothing crosses the cable.
TEST_F(CalcsimTest, ATi83RefusesPlusFiles) {
  const fs::path path = dir / "A.8xn";
  WriteFile(path, PlusFileOfA());
  const std::string refusal =
      "calcsim: " + path.string() +
      " is a TI-83 Plus family file (**TI83F*): a TI-83 cannot hold its "
      "variables, with their 13-byte headers, unchanged; give --model 83+ to "
      "play a TI-83 Plus\n";
  EXPECT_EQ(Play(Silent), 2);
  EXPECT_EQ(err, refusal);
  options.files = {path.string()};
  EXPECT_EQ(Play(Send), 2);
  EXPECT_EQ(err, refusal);
  EXPECT_TRUE(fake.received.empty());
}

}  // namespace
}  // namespace calcsim
