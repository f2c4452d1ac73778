#include "link/silent.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/test_support.h"

namespace wire::silent {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The calculator's ACKs and CTS as they were seen, with 0B 00 or 09 00 in
// their length field.
const Bytes kAck0B = {0x83, 0x56, 0x0B, 0x00};
// The length field says nine, yet these four bytes are the whole packet: a driver that went by it
// would wait for a body that never comes.
const Bytes kAck09 = {0x83, 0x56, 0x09, 0x00};
const Bytes kAck = {0x83, 0x56, 0x00, 0x00};
const Bytes kCts0B = {0x83, 0x09, 0x0B, 0x00};
const Bytes kEot = {0x83, 0x92, 0x00, 0x00};
const Bytes kComputerAck = {0x03, 0x56, 0x00, 0x00};

// Real number A, 9 bytes, as a header.
const Header kRealA = {0x09, 0x00, 0x00, 0x41, 0, 0, 0, 0, 0, 0, 0};
const Bytes kVarA = {0x83, 0x06, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00};
// The checksum adds up the body alone: 80 + 12 + 56 + 34 + 78 + 85 + 25 + 55 is 293 in hex, sent
// as 93 02.
const Bytes kDataA = {0x83, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56,
                      0x34, 0x78, 0x85, 0x25, 0x55, 0x93, 0x02};
const Bytes kNumberA = {0x00, 0x80, 0x12, 0x56, 0x34, 0x78, 0x85, 0x25, 0x55};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

class SilentTest : public testing::FakePortTest {
 protected:
  void SetUp() override {
    // The base puts the settings back to their defaults, so it has to run before Bounded, whose
    // limits it would otherwise wipe out.
    FakePortTest::SetUp();
    settings = Bounded(settings);
  }

  // The calculator's side of a fetch of A up to its DATA: the ACK of the
  // REQ, the VAR, the ACK of the CTS.
  port::FakePort& UpToData() {
    // The 17 bytes are the REQ: 4 of head, 11 of variable header, 2 of checksum. The 8 are the ACK
    // of the VAR and the CTS, sent one after the other.
    return fake.Receive(17).Send(kAck0B).Send(kVarA).Receive(8).Send(kAck);
  }

  // Fetches A; its data into `data`.
  Result FetchA(Bytes& data) {
    Header header{};
    Result result = Fetch(kRealA, header, data);
    if (result.ok()) {
      EXPECT_EQ(header, kRealA);
    }
    return result;
  }
};

TEST_F(SilentTest, ListsRealNumbersAAndBWithTheirFreeMemory) {
  Bytes var_b = kVarA;
  // B differs from A only in its first name byte, at 4 bytes of head plus kHeaderName, so the
  // checksum's low byte rises by one as well, from 4A to 4B.
  var_b[7] = 0x42;
  var_b[15] = 0x4B;
  fake.Receive(17)
      .Send(kAck0B)
      .Send({0x83, 0x15, 0x02, 0x00, 0x66, 0x5B, 0xC1, 0x00})
      .Receive(4)
      .Send(kVarA)
      .Receive(4)
      .Send(var_b)
      .Receive(4)
      .Send(kEot)
      .Receive(4);
  Listing listing;
  Result result = List(listing);
  ASSERT_TRUE(result.ok()) << result.message;
  // The free memory arrives low byte first: 66 5B is 0x5B66, or 23398.
  EXPECT_EQ(listing.free, 23398);
  Header b = kRealA;
  b[kHeaderName] = 0x42;
  EXPECT_EQ(listing.variables, (std::vector<Header>{kRealA, b}));
  // The four ACKs answer the free memory, the two VARs and the EOT.
  EXPECT_EQ(fake.received,
            Join({{0x03, 0xA2, 0x0B, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x19, 0x00},
                  kComputerAck,
                  kComputerAck,
                  kComputerAck,
                  kComputerAck}));
}

TEST_F(SilentTest, FetchesRealNumberAWithItsNineDataBytes) {
  UpToData().Send(kDataA).Receive(4);
  Bytes data;
  Result result = FetchA(data);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(data, kNumberA);
  EXPECT_EQ(fake.received,
            Join({{0x03, 0xA2, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00},
                  kComputerAck,
                  {0x03, 0x09, 0x00, 0x00},
                  kComputerAck}));
}

TEST_F(SilentTest, AMissingVariableEndsAfterItsSkipIsAnswered) {
  fake.Receive(17)
      .Send(kAck0B)
      .Send({0x83, 0x36, 0x01, 0x00, 0x02, 0x02, 0x00})
      .Receive(4);
  Header header{};
  Bytes data;
  Result result = Fetch(kRealA, header, data);
  EXPECT_EQ(result.status, Status::kRefused);
  EXPECT_EQ(result.reason, 0x02);
  EXPECT_EQ(Bytes(fake.received.end() - 4, fake.received.end()), kComputerAck);
  // 17 bytes of REQ and 4 of ACK: no CTS follows a refusal.
  EXPECT_EQ(fake.received.size(), 21u);
}

// A send to either family, in its machine bytes and header length; to the
// TI-83 Plus family the header keeps the version and flag given (version 1
// here).
TEST_F(SilentTest, SendsRealNumberAAndEndsWithEotUnanswered) {
  Header a_plus = kRealA;
  a_plus[kHeaderVersion] = 0x01;
  struct Case {
    Family family;
    Header header;
    Bytes ack, cts, data_ack;
    Bytes sent;
  } cases[] = {
      {Family::kTi83, kRealA, kAck0B, kCts0B, kAck09,
       Join({{0x03, 0xC9, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00,
              0x00, 0x00, 0x00, 0x00, 0x4A, 0x00},
             kComputerAck,
             {0x03, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56, 0x34, 0x78, 0x85,
              0x25, 0x55, 0x93, 0x02},
             {0x03, 0x92, 0x00, 0x00}})},
      {Family::kTi83Plus,
       a_plus,
       {0x73, 0x56, 0x0D, 0x00},
       {0x73, 0x09, 0x0D, 0x00},
       {0x73, 0x56, 0x09, 0x00},
       Join({{0x23, 0xC9, 0x0D, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00,
              0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x4B, 0x00},
             {0x23, 0x56, 0x00, 0x00},
             {0x23, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56, 0x34, 0x78, 0x85,
              0x25, 0x55, 0x93, 0x02},
             {0x23, 0x92, 0x00, 0x00}})},
  };
  for (const Case& c : cases) {
    fake = port::FakePort{};
    SetUp();
    const std::size_t rts = c.family == Family::kTi83 ? 17 : 19;
    fake.Receive(rts)
        .Send(c.ack)
        .Send(c.cts)
        .Receive(4 + 15)
        .Send(c.data_ack)
        .Receive(4);
    Result result = Send(c.header, kNumberA.data(), kNumberA.size(), c.family);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(fake.received, c.sent);
  }
}

// Out of memory, the SKIP/EXIT is answered with the ACK seen after it:
// 03 56 01 00 (23 56 01 00 to the TI-83 Plus family).
TEST_F(SilentTest, OutOfMemoryIsAnsweredWithItsOwnAck) {
  struct Case {
    Family family;
    Bytes skip;
    Bytes ack;
  } cases[] = {
      {Family::kTi83,
       {0x83, 0x36, 0x01, 0x00, 0x03, 0x03, 0x00},
       {0x03, 0x56, 0x01, 0x00}},
      {Family::kTi83Plus,
       {0x73, 0x36, 0x01, 0x00, 0x03, 0x03, 0x00},
       {0x23, 0x56, 0x01, 0x00}},
      // Some of the TI-83 Plus family send five bytes, the reason first.
      {Family::kTi83Plus,
       {0x73, 0x36, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00},
       {0x23, 0x56, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    fake = port::FakePort{};
    SetUp();
    const std::size_t rts = c.family == Family::kTi83 ? 17 : 19;
    fake.Receive(rts)
        .Send({c.skip[0], 0x56, static_cast<std::uint8_t>(rts - 6), 0x00})
        .Send(c.skip)
        .Receive(4);
    Result result = Send(kRealA, kNumberA.data(), kNumberA.size(), c.family);
    EXPECT_EQ(result.status, Status::kRefused);
    EXPECT_EQ(result.reason, 0x03);
    EXPECT_EQ(Bytes(fake.received.end() - 4, fake.received.end()), c.ack);
    EXPECT_EQ(fake.received.size(), rts + 4);
  }
}

// A SKIP/EXIT where an ACK belongs, of the RTS or (true) of the DATA,
// refuses the variable with its reason, answered as the one in place of
// the CTS.
class SkipInPlaceOfAnAck : public SilentTest,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(SkipInPlaceOfAnAck, RefusesTheVariable) {
  const bool at_data = GetParam();
  fake.Receive(17);
  if (at_data) fake.Send(kAck0B).Send(kCts0B).Receive(4 + 15);
  fake.Send({0x83, 0x36, 0x01, 0x00, 0x03, 0x03, 0x00}).Receive(4);
  Result result = Send(kRealA, kNumberA.data(), kNumberA.size());
  EXPECT_EQ(result.status, Status::kRefused) << result.message;
  EXPECT_EQ(result.reason, 0x03);
  EXPECT_EQ(Bytes(fake.received.end() - 4, fake.received.end()),
            (Bytes{0x03, 0x56, 0x01, 0x00}));
  EXPECT_EQ(fake.received.size(), at_data ? 17u + 4 + 15 + 4 : 17u + 4);
}

INSTANTIATE_TEST_SUITE_P(OfTheRtsAndOfTheData, SkipInPlaceOfAnAck,
                         ::testing::Bool());

// Where the ACK of the DATA belongs, a packet with a body other than a
// SKIP/EXIT of one byte is refused at its head or its length field: none
// of its body is read, and nothing more is sent (no ERR for its checksum,
// no EOT).
TEST_F(SilentTest, OnlyASkipOfOneByteIsReadWhereTheAckOfTheDataBelongs) {
  Bytes damaged = kDataA;
  damaged.back() ^= 1;
  const char* const kData =
      "the calculator sent DATA where the ACK of the DATA was due";
  struct Case {
    Bytes answer;
    const char* said;
  } cases[] = {
      {{0x83, 0x15, 0xFF, 0xFF}, kData},
      {damaged, kData},
      {{0x83, 0x06, 0x0B, 0x00},
       "the calculator sent VAR where the ACK of the DATA was due"},
      {{0x83, 0x36, 0xFF, 0xFF},
       "its SKIP/EXIT announced 65535 bytes for its reason, not 1"},
  };
  for (const Case& c : cases) {
    fake = port::FakePort{};
    SetUp();
    // A body read after all ends in a time-out, not a hang.
    fake.ticks_per_read = 1;
    fake.Receive(17).Send(kAck0B).Send(kCts0B).Receive(4 + 15).Send(c.answer);
    Result result;
    EXPECT_EQ(StatusOf([&] {
                result = Send(kRealA, kNumberA.data(), kNumberA.size());
              }),
              -1)
        << c.said;
    EXPECT_EQ(result.status, Status::kFault) << c.said;
    EXPECT_EQ(result.message, c.said);
    EXPECT_EQ(fake.received.size(), 17u + 4 + 15) << c.said;
  }
}

TEST_F(SilentTest, TakesTheScreenshotsSevenHundredSixtyEightBytes) {
  Bytes screen(kScreenSize);
  for (std::size_t a = 0; a < screen.size(); ++a)
    screen[a] = static_cast<std::uint8_t>(a * 7);
  // Steps of 7 run through all 256 byte values three times, so the sum is 97920, or 0x17E80. Only
  // its low 16 bits go out, as 80 7E, which also covers a sum that overflows the checksum field.
  std::uint32_t sum = 0;
  for (std::uint8_t byte : screen) sum += byte;
  Bytes data = Join(
      {{0x83, 0x15, 0x00, 0x03},
       screen,
       {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)}});
  fake.Receive(4).Send(kAck).Send(data).Receive(4);
  std::array<std::uint8_t, kScreenSize> got{};
  Result result = Screenshot(got);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(Bytes(got.begin(), got.end()), screen);
  EXPECT_EQ(fake.received, Join({{0x03, 0x6D, 0x00, 0x00}, kComputerAck}));
}

// A wrong answer is a fault that says what came where, never a hang or a
// silent success.
TEST_F(SilentTest, WrongAnswersAreFaults) {
  struct Case {
    Bytes answer;
    const char* said;
  } cases[] = {
      {{0x83, 0x09, 0x00, 0x00}, "CTS where the ACK of the request"},
      {{0x82, 0x56, 0x00, 0x00}, "machine byte 82"},
  };
  for (const Case& c : cases) {
    SetUp();
    fake.Receive(4).Send(c.answer);
    std::array<std::uint8_t, kScreenSize> got{};
    Result result = Screenshot(got);
    EXPECT_EQ(result.status, Status::kFault);
    EXPECT_NE(result.message.find(c.said), std::string::npos) << result.message;
  }
}

// Where the ACK of a request belongs, a packet with a body is refused at
// its head: none of its body is read, nothing is answered.
TEST_F(SilentTest, ABodyWhereTheAckOfARequestBelongsIsRefusedAtItsHead) {
  for (const Bytes& answer :
       {Bytes{0x83, 0x15, 0xFF, 0xFF}, Bytes{0x83, 0x36, 0x01, 0x00}}) {
    fake = port::FakePort{};
    SetUp();
    // A body read after all ends in a time-out, not a hang.
    fake.ticks_per_read = 1;
    fake.Receive(4).Send(answer);
    std::array<std::uint8_t, kScreenSize> got{};
    Result result;
    EXPECT_EQ(StatusOf([&] { result = Screenshot(got); }), -1);
    EXPECT_EQ(result.status, Status::kFault);
    EXPECT_NE(result.message.find("where the ACK of the request was due"),
              std::string::npos)
        << result.message;
    EXPECT_EQ(fake.received.size(), 4u);
  }
}

// A body packet whose length field is not the one length it can have is
// refused at that field: none of its body is read, nothing is answered.
TEST_F(SilentTest, ABodyOfAnotherLengthIsRefusedAtItsLengthField) {
  const Bytes free = {0x83, 0x15, 0x02, 0x00, 0x66, 0x5B, 0xC1, 0x00};
  enum Request { kScreen, kList, kFetch };
  struct Case {
    Request request;
    // What the calculator sends, each piece followed by the bytes it
    // takes from the computer then.
    std::vector<std::pair<Bytes, std::size_t>> script;
    const char* said;
    std::size_t received;
  } cases[] = {
      {kScreen,
       {{Join({kAck, {0x83, 0x15, 0xFF, 0xFF}}), 0}},
       "its DATA announced 65535 bytes for the screen, not 768",
       4},
      {kList,
       {{Join({kAck0B, {0x83, 0x15, 0x03, 0x00}}), 0}},
       "its DATA announced 3 bytes for the free memory, not 2",
       17},
      {kList,
       {{Join({kAck0B, free}), 4}, {kVarA, 4}, {{0x83, 0x06, 0xFF, 0xFF}, 0}},
       "its VAR announced 65535 bytes for a variable header, not 11",
       25},
      {kFetch,
       {{Join({kAck0B, {0x83, 0x06, 0x0A, 0x00}}), 0}},
       "its VAR announced 10 bytes for a variable header, not 11",
       17},
  };
  for (const Case& c : cases) {
    fake = port::FakePort{};
    SetUp();
    // A body read after all ends in a time-out, not a hang.
    fake.ticks_per_read = 1;
    fake.Receive(c.request == kScreen ? 4 : 17);
    for (const auto& [sent, taken] : c.script) {
      fake.Send(sent);
      if (taken != 0) fake.Receive(taken);
    }
    std::array<std::uint8_t, kScreenSize> screen{};
    Listing listing;
    Header header{};
    Bytes data;
    const Result result = c.request == kScreen ? Screenshot(screen)
                          : c.request == kList ? List(listing)
                                               : Fetch(kRealA, header, data);
    EXPECT_EQ(result.status, Status::kFault) << c.said;
    EXPECT_EQ(result.message, c.said);
    EXPECT_EQ(fake.received.size(), c.received) << c.said;
  }
}

TEST_F(SilentTest, ABadChecksumIsAnsweredWithErrAndReadAgain) {
  Bytes bad = kDataA;
  // The checksum's high byte turns from 02 to 03, so the packet claims 0x0393 for a body that sums
  // to 0x0293.
  bad.back() ^= 1;
  UpToData().Send(bad).Receive(4).Send(kDataA).Receive(4);
  Bytes data;
  Result result = FetchA(data);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(data, kNumberA);
  EXPECT_EQ(Bytes(fake.received.end() - 8, fake.received.end()),
            Join({{0x03, 0x5A, 0x00, 0x00}, kComputerAck}));
}

// Nobody is at the calculator to start it: silence ends the request with
// "\nTimeout." and a report of what it waited for.
TEST_F(SilentTest, SilenceTimesOutAndSaysWhatWasAwaited) {
  fake.Receive(4).Silent();
  fake.ticks_per_read = 1;
  std::array<std::uint8_t, kScreenSize> got{};
  ::testing::internal::CaptureStderr();
  // The fixture's ending function throws instead of ending the process, and StatusOf turns that
  // into the status; -1 would mean that Screenshot had returned.
  EXPECT_EQ(StatusOf([&] { Screenshot(got); }), 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("screenshot request (SCR) waited in vain for the ACK"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("at a screen that takes a key press"), std::string::npos);
}

// A calculator that stops taking bytes while the computer sends: the
// report names the packet that was not taken, not the answer that came
// before it.
struct UntakenCase {
  const char* what;
  void (*script)(port::FakePort&);
  bool fetch;        // a fetch of A, else a send of A
  const char* said;  // in the report
};

void PrintTo(const UntakenCase& c, std::ostream* os) { *os << c.what; }

class Untaken : public SilentTest,
                public ::testing::WithParamInterface<UntakenCase> {};

TEST_P(Untaken, TimesOutNamingWhatWasNotTaken) {
  GetParam().script(fake);
  fake.Silent();
  fake.ticks_per_read = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(StatusOf([&] {
              Bytes data;
              if (GetParam().fetch)
                FetchA(data);
              else
                Send(kRealA, kNumberA.data(), kNumberA.size());
            }),
            1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(GetParam().said), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, Untaken,
    ::testing::Values(
        UntakenCase{
            "EOT_after_the_ACK_of_the_DATA",
            [](port::FakePort& f) {
              f.Receive(17).Send(kAck0B).Send(kCts0B).Receive(4 + 15).Send(
                  kAck09);
            },
            false,
            "The send of a variable (RTS) waited in vain for the "
            "calculator to take the EOT."},
        UntakenCase{
            "ACK_of_the_CTS",
            [](port::FakePort& f) { f.Receive(17).Send(kAck0B).Send(kCts0B); },
            false,
            "The send of a variable (RTS) waited in vain for the "
            "calculator to take the ACK."},
        UntakenCase{
            "ERR_of_a_damaged_DATA",
            [](port::FakePort& f) {
              Bytes bad = kDataA;
              bad.back() ^= 1;
              f.Receive(17).Send(kAck0B).Send(kVarA).Receive(8).Send(kAck).Send(
                  bad);
            },
            true,
            "The request of a variable (REQ) waited in vain for the "
            "calculator to take the ERR."}),
    [](const auto& info) { return std::string(info.param.what); });

// The TI-83 Plus family: machine byte 0x23 from the computer, 0x73 from
// the calculator, 13-byte headers with version and flag.
const Bytes kPlusAck = {0x73, 0x56, 0x00, 0x00};
const Bytes kPlusAck0D = {0x73, 0x56, 0x0D, 0x00};
const Bytes kPlusEot = {0x73, 0x92, 0x00, 0x00};
const Bytes kPlusComputerAck = {0x23, 0x56, 0x00, 0x00};
// The real number B kept in the archive, as a listing gives it.
const Header kArchivedB = {0x09, 0x00, 0x00, 0x42, 0, 0,   0,
                           0,    0,    0,    0,    0, 0x80};
const Bytes kVarArchivedB = {0x73, 0x06, 0x0D, 0x00, 0x09, 0x00, 0x00,
                             0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x80, 0xCB, 0x00};
const Bytes kReqArchivedB = {0x23, 0xA2, 0x0D, 0x00, 0x09, 0x00, 0x00,
                             0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x80, 0xCB, 0x00};
const Bytes kPlusDataB = {0x73, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56,
                          0x34, 0x78, 0x85, 0x25, 0x55, 0x93, 0x02};

TEST_F(SilentTest, TakesAPlusScreenshotWithMachineByte23) {
  Bytes screen(kScreenSize, 0x81);
  fake.Receive(4)
      .Send(kPlusAck)
      .Send(Join({{0x73, 0x15, 0x00, 0x03}, screen, {0x00, 0x83}}))
      .Receive(4);
  std::array<std::uint8_t, kScreenSize> got{};
  Result result = Screenshot(got, Family::kTi83Plus);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(Bytes(got.begin(), got.end()), screen);
  EXPECT_EQ(fake.received, Join({{0x23, 0x6D, 0x00, 0x00}, kPlusComputerAck}));
}

TEST_F(SilentTest, ListsAPlusCalculatorWithItsArchivedVariable) {
  fake.Receive(19)
      .Send(kPlusAck0D)
      .Send({0x73, 0x15, 0x02, 0x00, 0x66, 0x5B, 0xC1, 0x00})
      .Receive(4)
      .Send(kVarArchivedB)
      .Receive(4)
      .Send(kPlusEot)
      .Receive(4);
  Listing listing;
  Result result = List(listing, Family::kTi83Plus);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(listing.free, 23398);
  ASSERT_EQ(listing.variables, std::vector<Header>{kArchivedB});
  EXPECT_TRUE(IsArchived(listing.variables[0], Family::kTi83Plus));
  EXPECT_EQ(fake.received,
            Join({{0x23, 0xA2, 0x0D, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x19, 0x00},
                  kPlusComputerAck,
                  kPlusComputerAck,
                  kPlusComputerAck}));
}

// The REQ of an archived variable carries its header as the listing gave
// it, flag 0x80 and all; whatever comes back is what the request ends
// with: the variable, a refusal, or a time-out that says it is archived.
TEST_F(SilentTest, FetchesAnArchivedVariableByItsListedHeader) {
  fake.Receive(19)
      .Send(kPlusAck0D)
      .Send(kVarArchivedB)
      .Receive(8)
      .Send(kPlusAck)
      .Send(kPlusDataB)
      .Receive(4);
  Header header{};
  Bytes data;
  Result result = Fetch(kArchivedB, header, data, Family::kTi83Plus);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(header, kArchivedB);
  EXPECT_EQ(data, kNumberA);
  EXPECT_EQ(fake.received, Join({kReqArchivedB,
                                 kPlusComputerAck,
                                 {0x23, 0x09, 0x00, 0x00},
                                 kPlusComputerAck}));
}

TEST_F(SilentTest, AnArchivedVariableRefusedEndsAfterItsSkipIsAnswered) {
  fake.Receive(19)
      .Send(kPlusAck0D)
      .Send({0x73, 0x36, 0x01, 0x00, 0x01, 0x01, 0x00})
      .Receive(4);
  Header header{};
  Bytes data;
  Result result = Fetch(kArchivedB, header, data, Family::kTi83Plus);
  EXPECT_EQ(result.status, Status::kRefused);
  EXPECT_EQ(result.reason, 0x01);
  EXPECT_EQ(fake.received, Join({kReqArchivedB, kPlusComputerAck}));
}

TEST_F(SilentTest, ASilenceAfterTheRequestOfAnArchivedVariableSaysSo) {
  fake.Receive(19).Send(kPlusAck0D).Silent();
  fake.ticks_per_read = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(StatusOf([&] {
              Header header{};
              Bytes data;
              Fetch(kArchivedB, header, data, Family::kTi83Plus);
            }),
            1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("waited in vain for the VAR of the variable. Check"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" The request was for a TI-83 Plus or TI-84 Plus; a "
                     "TI-83 is asked with --calc=83. The variable asked for "
                     "is archived: whether the calculator answers a request "
                     "for an archived variable is not known.\n"),
            std::string::npos)
      << err;
}

// A calculator of the other family that answers with its own machine byte
// ends the request at that packet's head, nothing answered, with which one
// it is and the --calc to ask it with.
TEST_F(SilentTest, TheOtherFamilyAnsweringSaysWhichAndWhatToUse) {
  struct Case {
    Family asked;
    Bytes answer;
    Family answered;
    const char* said;
  } cases[] = {
      {Family::kTi83, kPlusAck0D, Family::kTi83Plus,
       "A TI-83 Plus or TI-84 Plus answered (machine byte 73), not a TI-83: "
       "ask it with --calc=83+"},
      {Family::kTi83Plus, kAck0B, Family::kTi83,
       "A TI-83 answered (machine byte 83), not a TI-83 Plus or TI-84 Plus: "
       "ask it with --calc=83"},
      {Family::kTi83,
       {0x73, 0x36, 0x01, 0x00},
       Family::kTi83Plus,
       "A TI-83 Plus or TI-84 Plus answered (machine byte 73), not a TI-83: "
       "ask it with --calc=83+"},
  };
  for (const Case& c : cases) {
    fake = port::FakePort{};
    SetUp();
    fake.ticks_per_read = 1;
    const std::size_t request = c.asked == Family::kTi83 ? 17 : 19;
    fake.Receive(request).Send(c.answer);
    Listing listing;
    Result result;
    EXPECT_EQ(StatusOf([&] { result = List(listing, c.asked); }), -1);
    EXPECT_EQ(result.status, Status::kOtherFamily) << c.said;
    EXPECT_EQ(result.answered, c.answered) << c.said;
    EXPECT_EQ(result.message, c.said);
    EXPECT_EQ(fake.received.size(), request) << c.said;
  }
}

// A TI-83 Plus family VAR must carry 13 bytes: an 11-byte header is
// refused at its length field.
TEST_F(SilentTest, APlusListingRefusesAnElevenByteHeader) {
  fake.ticks_per_read = 1;
  fake.Receive(19)
      .Send(kPlusAck0D)
      .Send({0x73, 0x15, 0x02, 0x00, 0x66, 0x5B, 0xC1, 0x00})
      .Receive(4)
      .Send({0x73, 0x06, 0x0B, 0x00});
  Listing listing;
  Result result = List(listing, Family::kTi83Plus);
  EXPECT_EQ(result.status, Status::kFault);
  EXPECT_EQ(result.message,
            "its VAR announced 11 bytes for a variable header, not 13");
  EXPECT_EQ(fake.received.size(), 19u + 4u);
}

}  // namespace
}  // namespace wire::silent
