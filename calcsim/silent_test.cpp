/*
 * Plays the computer's side of silent conversations against calcsim and checks the exact bytes,
 * files, messages and exit status that come back. A test first sets the options and any memory
 * files, then scripts the computer as alternating sends and counts of bytes to wait for, and last
 * runs the whole conversation with Play. A count spans the packets calcsim sends before it needs
 * the computer again, so a wrong count puts the script out of step. The fixture's directory serves
 * as the calculator's memory, read once at the start and written when a variable is stored.
 */
#include <gtest/gtest.h>

#include "calcsim/calcsim_test_support.h"

namespace calcsim {
namespace {

using testsupport::Header;

// The real numbers A and B, 9 data bytes each.
const Bytes kHeaderA = {0x09, 0x00, 0x00, 0x41, 0, 0, 0, 0, 0, 0, 0};
const Bytes kDataA = {0x00, 0x80, 0x12, 0x56, 0x34, 0x78, 0x85, 0x25, 0x55};
const Bytes kHeaderB = {0x09, 0x00, 0x00, 0x42, 0, 0, 0, 0, 0, 0, 0};
const Bytes kDataB = {0x00, 0x80, 0x20, 0, 0, 0, 0, 0, 0};

// Packets from the computer start with 03, those of the calculator with 83. The two bytes after
// the command are a length, low byte first, or a bare field when no data follows.
const Bytes kAck = {0x03, 0x56, 0x00, 0x00};
// A listing is asked for with an 11-byte header (0B 00) that is zero except for type 19, so its
// checksum is 19 00 too.
const Bytes kListingReq = {0x03, 0xA2, 0x0B, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x19, 0x00};
const Bytes kReqA = {0x03, 0xA2, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00};
const Bytes kRtsA = {0x03, 0xC9, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00};
// The nine data bytes add up to 0x293, sent low byte first as 93 02.
const Bytes kDataPacketA = {0x03, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56,
                            0x34, 0x78, 0x85, 0x25, 0x55, 0x93, 0x02};

class SilentTest : public CalcsimTest {
 protected:
  void SetUp() override {
    CalcsimTest::SetUp();
    // 23398 is 0x5B66, so the listing reports it as 66 5B with the checksum C1 00. The two bytes
    // differ, which shows their order.
    options.free = 23398;
  }
  // A and B in one file of the memory.
  void RememberAandB() {
    WriteVariableFile("numbers.83n",
                      {{kHeaderA, {kDataA}}, {kHeaderB, {kDataB}}});
  }
};

TEST_F(SilentTest, ListsItsVariablesAndFreeMemory) {
  RememberAandB();
  options.requests = 1;
  // The 4-byte ACK and the 8-byte DATA (4 head, 2 data, 2 checksum) come together. Then each
  // 17-byte VAR (4 + 11 + 2) and the EOT wait for an ACK of their own.
  fake.Send(kListingReq).Receive(4 + 8).Send(kAck);
  fake.Receive(17).Send(kAck).Receive(17).Send(kAck).Receive(4).Send(kAck);
  EXPECT_EQ(Play(Silent), 0) << err;
  EXPECT_EQ(
      fake.received,
      testsupport::Cat({{0x83, 0x56, 0x0B, 0x00},
                        {0x83, 0x15, 0x02, 0x00, 0x66, 0x5B, 0xC1, 0x00},
                        {0x83, 0x06, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00},
                        {0x83, 0x06, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x42, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x00},
                        {0x83, 0x92, 0x00, 0x00}}));
  EXPECT_EQ(err, "");
}

TEST_F(SilentTest, SendsARequestedVariable) {
  RememberAandB();
  options.requests = 1;
  // After the VAR the computer sends its ACK and then its CTS without waiting, since calcsim reads
  // both before it sends again. The 15 bytes that follow the ACK of the CTS are the DATA: 4 + 9 +
  // 2.
  fake.Send(kReqA).Receive(4 + 17).Send(kAck).Send({0x03, 0x09, 0x00, 0x00});
  fake.Receive(4 + 15).Send(kAck);
  EXPECT_EQ(Play(Silent), 0) << err;
  EXPECT_EQ(
      fake.received,
      testsupport::Cat({{0x83, 0x56, 0x0B, 0x00},
                        {0x83, 0x06, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00},
                        {0x83, 0x56, 0x00, 0x00},
                        {0x83, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56, 0x34,
                         0x78, 0x85, 0x25, 0x55, 0x93, 0x02}}));
  EXPECT_EQ(err, "");
}

// A variable it lacks, or one of the right name but another type.
TEST_F(SilentTest, AnswersARequestForAMissingVariableWithSkip) {
  RememberAandB();
  options.requests = 2;
  const Bytes req_c = testsupport::FromComputer(0xA2, Header(0x00, "C", 9));
  // A REQ must match in type as well as name, so list A misses the stored real A. An RTS is
  // matched by name alone.
  Bytes req_list_a = testsupport::FromComputer(0xA2, Header(0x01, "A", 9));
  for (Bytes* req : {const_cast<Bytes*>(&req_c), &req_list_a}) {
    (*req)[0] = 0x03;
    // The refusal is 7 bytes: 4 of head, the reason 01 and its checksum. The computer's ACK of it
    // may carry 01 00 here as well as 00 00.
    fake.Send(*req).Receive(4 + 7).Send({0x03, 0x56, 0x01, 0x00});
  }
  EXPECT_EQ(Play(Silent), 0) << err;
  const Bytes refusal = {0x83, 0x56, 0x0B, 0x00, 0x83, 0x36,
                         0x01, 0x00, 0x01, 0x01, 0x00};
  EXPECT_EQ(fake.received, testsupport::Cat({refusal, refusal}));
}

TEST_F(SilentTest, StoresAVariableSentWithRts) {
  options.requests = 1;
  // The 8 bytes are the ACK of the RTS and the CTS, sent back to back. The final EOT gets no
  // answer, so the script ends with it.
  fake.Send(kRtsA).Receive(8).Send(kAck).Send(kDataPacketA).Receive(4);
  fake.Send({0x03, 0x92, 0x00, 0x00});
  EXPECT_EQ(Play(Silent), 0) << err;
  EXPECT_EQ(fake.received, (Bytes{0x83, 0x56, 0x0B, 0x00, 0x83, 0x09, 0x0B,
                                  0x00, 0x83, 0x56, 0x09, 0x00}));
  // The file name is made of the type byte and the eight name bytes in hex, so names that differ
  // in type or in any name byte get different files.
  ASSERT_EQ(Names(dir), std::vector<std::string>{"00-4100000000000000.83v"});
  EXPECT_EQ(ReadFile(dir / "00-4100000000000000.83v"),
            varfile::Build({{kHeaderA, {kDataA}}}));
}

TEST_F(SilentTest, DataOfAnotherSizeThanItsRtsIsNotStored) {
  options.requests = 1;
  // The RTS announces 8 data bytes (its sum one less), the DATA brings 9.
  Bytes rts = kRtsA;
  // Byte 4 is the low byte of the size, the first header byte after the 4-byte head. Byte 15 is
  // the low checksum byte, which must follow it from 4A to 49 or the RTS would be refused for its
  // checksum instead.
  rts[4] = 0x08;
  rts[15] = 0x49;
  fake.Send(rts).Receive(8).Send(kAck).Send(kDataPacketA).Receive(4);
  // The mismatch does not cut the exchange short: calcsim still acknowledges the DATA and takes
  // the EOT before it drops the variable.
  fake.Send({0x03, 0x92, 0x00, 0x00});
  EXPECT_EQ(Play(Silent), 3) << err;
  EXPECT_TRUE(Names(dir).empty());
  EXPECT_NE(err.find("the RTS announced 8; the variable is not stored"),
            std::string::npos)
      << err;
}

// The calculator replaces a variable of the same name, whatever its type,
// without asking; the other variables of its file stay.
TEST_F(SilentTest, ReplacesAVariableOfTheSameName) {
  const Bytes list_a = Header(0x01, "A", 4);
  WriteVariableFile("numbers.83n", {{list_a, {{0x00, 0x00, 0x00, 0x00}}},
                                    {kHeaderB, {kDataB}}});
  options.requests = 2;
  // The 4 bytes of the old list count as free when the size of the new A is checked, and its entry
  // leaves numbers.83n before the new file is written.
  fake.Send(kRtsA).Receive(8).Send(kAck).Send(kDataPacketA).Receive(4);
  fake.Send({0x03, 0x92, 0x00, 0x00});
  fake.Send(kListingReq).Receive(4 + 8).Send(kAck);
  fake.Receive(17).Send(kAck).Receive(17).Send(kAck).Receive(4).Send(kAck);
  EXPECT_EQ(Play(Silent), 0) << err;
  ASSERT_EQ(Names(dir), (std::vector<std::string>{"00-4100000000000000.83v",
                                                  "numbers.83n"}));
  EXPECT_EQ(ReadFile(dir / "numbers.83n"),
            varfile::Build({{kHeaderB, {kDataB}}}));
  EXPECT_NE(out.find("calcsim: replaced type 01 list \"A\""), std::string::npos)
      << out;
  // The listing after it: 23398 + 4 - 9 bytes free, B, then the new A.
  const std::size_t free_at = 12 + 4;
  ASSERT_GT(fake.received.size(), free_at + 6);
  EXPECT_EQ(Bytes(fake.received.begin() + free_at + 4,
                  fake.received.begin() + free_at + 6),
            testsupport::Le16(23398 + 4 - 9));
  // In a VAR the name starts at 7, after 4 bytes of head and 3 of size and type. B comes first
  // because the replacement is added at the end of memory.
  EXPECT_EQ(fake.received[free_at + 8 + 7], 0x42);
  EXPECT_EQ(fake.received[free_at + 8 + 17 + 7], 0x41);
}

TEST_F(SilentTest, RefusesAVariableItHasNoMemoryFor) {
  // One byte less than A needs: 9 > 8 + 0 is refused, while 9 free bytes would do. The refusal
  // comes in place of the CTS, with reason 03, and its ACK must carry 01 00.
  options.free = 8;
  options.requests = 1;
  fake.Send(kRtsA).Receive(4 + 7).Send({0x03, 0x56, 0x01, 0x00});
  EXPECT_EQ(Play(Silent), 0) << err;
  EXPECT_EQ(fake.received, (Bytes{0x83, 0x56, 0x0B, 0x00, 0x83, 0x36, 0x01,
                                  0x00, 0x03, 0x03, 0x00}));
  EXPECT_TRUE(Names(dir).empty());
}

TEST_F(SilentTest, SendsItsScreen) {
  options.requests = 1;
  fake.Send({0x03, 0x6D, 0x00, 0x00}).Receive(4 + 4 + 768 + 2).Send(kAck);
  EXPECT_EQ(Play(Silent), 0) << err;
  ASSERT_EQ(fake.received.size(), 4u + 4 + 768 + 2);
  // 768 is 0x0300, hence the length 00 03. The ACK of an SCR carries 00 00, unlike the 0B 00 that
  // answers a REQ or RTS.
  EXPECT_EQ(Bytes(fake.received.begin(), fake.received.begin() + 8),
            (Bytes{0x83, 0x56, 0x00, 0x00, 0x83, 0x15, 0x00, 0x03}));
  EXPECT_EQ(Bytes(fake.received.begin() + 8, fake.received.end() - 2),
            ScreenPattern());
}

TEST(ScreenPattern, TellsRowsAndColumnsApart) {
  const Bytes screen = ScreenPattern();
  auto dark = [&screen](unsigned row, unsigned column) {
    // A row takes 12 bytes and the leftmost pixel is the highest bit. Row 63, column 79 is thus
    // bit 0 of byte 63 * 12 + 9 = 765.
    return (screen[row * 12 + column / 8] >> (7 - column % 8) & 1) != 0;
  };
  EXPECT_TRUE(dark(0, 0));
  EXPECT_TRUE(dark(0, 95));
  EXPECT_FALSE(dark(63, 0));
  EXPECT_FALSE(dark(63, 95));
  EXPECT_TRUE(dark(2, 0));
  EXPECT_FALSE(dark(1, 0));
  EXPECT_TRUE(dark(63, 79));
  // The diagonal does not run through its mirror image across rows and
  // columns.
  EXPECT_TRUE(dark(1, 17));
  EXPECT_FALSE(dark(17, 1));
}

TEST_F(SilentTest, TakesItsScreenFromAFile) {
  Bytes screen(768);
  // The values wrap at 256 but neighbours always differ, so a shifted or swapped byte shows.
  for (std::size_t i = 0; i < screen.size(); ++i)
    screen[i] = static_cast<std::uint8_t>(i * 7);
  WriteFile(dir / "screen", screen);
  // The memory gets a directory of its own because any regular file in it is read as a variable
  // file, and the screen would stop calcsim at the start.
  fs::path memory = dir / "memory";
  fs::create_directory(memory);
  options.dir = memory.string();
  options.screen = (dir / "screen").string();
  options.requests = 1;
  fake.Send({0x03, 0x6D, 0x00, 0x00}).Receive(4 + 4 + 768 + 2).Send(kAck);
  EXPECT_EQ(Play(Silent), 0) << err;
  ASSERT_EQ(fake.received.size(), 4u + 4 + 768 + 2);
  EXPECT_EQ(Bytes(fake.received.begin() + 8, fake.received.end() - 2), screen);
}

TEST_F(SilentTest, AScreenFileOfAnotherSizeIsAUsageError) {
  // One byte short of 768. The size is checked before the memory is loaded and the link attached,
  // so no script is needed.
  WriteFile(dir / "screen", Bytes(767));
  options.screen = (dir / "screen").string();
  EXPECT_EQ(Play(Silent), kStatusUsage);
  EXPECT_NE(err.find("767 bytes"), std::string::npos) << err;
}

// One faulty request, with a piece of the message expected on standard error. An answer of 0 means
// the script ends with the request.
struct Strict {
  const char* name;
  Bytes request;
  std::string err;
  // Bytes calcsim sends after the request that the computer takes with an
  // ACK, when the deviation leaves the conversation going.
  std::size_t answer = 0;
};

class SilentStrictness : public SilentTest,
                         public ::testing::WithParamInterface<Strict> {};

TEST_P(SilentStrictness, ADeviationGivesStatus3) {
  RememberAandB();
  options.requests = 1;
  fake.Send(GetParam().request);
  if (GetParam().answer != 0) fake.Receive(GetParam().answer).Send(kAck);
  EXPECT_EQ(Play(Silent), kStatusDeviation);
  EXPECT_NE(err.find(GetParam().err), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SilentStrictness,
    ::testing::Values(Strict{"TransferMachineByte", With(kReqA, 0, 0x02),
                             "machine byte 02 where the computer's 03 belongs"},
                      Strict{"UnknownCommand",
                             {0x03, 0x06, 0x0B, 0x00},
                             "where SCR, REQ or RTS belongs"},
                      Strict{"ScreenshotLength",
                             {0x03, 0x6D, 0x01, 0x00},
                             "the SCR should be 03 6D 00 00",
                             4 + 4 + 768 + 2}),
    [](const auto& info) { return info.param.name; });

// The faults of the other modes stand in front of the requests as well.
TEST_F(SilentTest, ARequestWithAWrongChecksumGetsErrAndComesAgain) {
  RememberAandB();
  options.requests = 1;
  Bytes bad = kReqA;
  // Byte 15 is the low checksum byte, turned from 4A to 4B. The ERR and the repeated REQ belong to
  // one request, so a limit of 1 still lets the variable through, and the status stays 0.
  bad[15] ^= 0x01;
  fake.Send(bad).Receive(4).Send(kReqA).Receive(4 + 17).Send(kAck);
  fake.Send({0x03, 0x09, 0x00, 0x00}).Receive(4 + 15).Send(kAck);
  EXPECT_EQ(Play(Silent), 0) << err;
  EXPECT_EQ(Bytes(fake.received.begin(), fake.received.begin() + 8),
            (Bytes{0x83, 0x5A, 0x00, 0x00, 0x83, 0x56, 0x0B, 0x00}));
}

TEST_F(SilentTest, ABadChecksumOfItsOwnIsSentAgainAfterErr) {
  options.requests = 1;
  options.bad_checksums.push_back({1, 1});
  fake.Send({0x03, 0x6D, 0x00, 0x00}).Receive(4 + 4 + 768 + 2);
  fake.Send({0x03, 0x5A, 0x00, 0x00}).Receive(4 + 768 + 2).Send(kAck);
  EXPECT_EQ(Play(Silent), 0) << err;
  // The ACK of the SCR is sent once; the ERR brings back the DATA alone, whole and with its head.
  // The last 770 bytes are therefore the second copy's screen and checksum.
  ASSERT_EQ(fake.received.size(), 4u + 2 * (4 + 768 + 2));
  EXPECT_EQ(Bytes(fake.received.end() - 770, fake.received.end() - 2),
            ScreenPattern());
}

TEST_F(SilentTest, EndsWhenTheComputerIsSilentBetweenRequests) {
  RememberAandB();
  // The script stops where calcsim waits for a new request. With no number of requests set, that
  // silence is a normal end; with one set, it would be reported as a silence.
  fake.Send(kReqA).Receive(4 + 17).Send(kAck).Send({0x03, 0x09, 0x00, 0x00});
  fake.Receive(4 + 15).Send(kAck);
  EXPECT_EQ(Play(Silent), kStatusOk) << err;
  EXPECT_NE(out.find("calcsim: done: 1 request answered"), std::string::npos)
      << out;
}

TEST_F(SilentTest, ASilenceWithinARequestIsTheComputersSilence) {
  RememberAandB();
  // The VAR is left without its ACK. Once a request's first byte has arrived, a timeout no longer
  // counts as the end of the conversation.
  fake.Send(kReqA).Receive(4 + 17);
  EXPECT_EQ(Play(Silent), kStatusSilence);
}

}  // namespace
}  // namespace calcsim
