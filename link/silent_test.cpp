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
const Bytes kAck09 = {0x83, 0x56, 0x09, 0x00};
const Bytes kAck = {0x83, 0x56, 0x00, 0x00};
const Bytes kCts0B = {0x83, 0x09, 0x0B, 0x00};
const Bytes kEot = {0x83, 0x92, 0x00, 0x00};
const Bytes kComputerAck = {0x03, 0x56, 0x00, 0x00};

// Real number A, 9 bytes, as a header.
const Header kRealA = {0x09, 0x00, 0x00, 0x41, 0, 0, 0, 0, 0, 0, 0};
const Bytes kVarA = {0x83, 0x06, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00};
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
    FakePortTest::SetUp();
    settings = Bounded(settings);
  }

  // The calculator's side of a fetch of A up to its DATA: the ACK of the
  // REQ, the VAR, the ACK of the CTS.
  port::FakePort& UpToData() {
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
  EXPECT_EQ(listing.free, 23398);
  Header b = kRealA;
  b[kHeaderName] = 0x42;
  EXPECT_EQ(listing.variables, (std::vector<Header>{kRealA, b}));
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
  EXPECT_EQ(fake.received.size(), 21u);
}

TEST_F(SilentTest, SendsRealNumberAAndEndsWithEotUnanswered) {
  fake.Receive(17)
      .Send(kAck0B)
      .Send(kCts0B)
      .Receive(4 + 15)
      .Send(kAck09)
      .Receive(4);
  Result result = Send(kRealA, kNumberA.data(), kNumberA.size());
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(fake.received,
            Join({{0x03, 0xC9, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00},
                  kComputerAck,
                  {0x03, 0x15, 0x09, 0x00, 0x00, 0x80, 0x12, 0x56, 0x34, 0x78,
                   0x85, 0x25, 0x55, 0x93, 0x02},
                  {0x03, 0x92, 0x00, 0x00}}));
}

TEST_F(SilentTest, OutOfMemoryIsAnsweredWithItsOwnAck) {
  fake.Receive(17)
      .Send(kAck0B)
      .Send({0x83, 0x36, 0x01, 0x00, 0x03, 0x03, 0x00})
      .Receive(4);
  Result result = Send(kRealA, kNumberA.data(), kNumberA.size());
  EXPECT_EQ(result.status, Status::kRefused);
  EXPECT_EQ(result.reason, 0x03);
  EXPECT_EQ(Bytes(fake.received.end() - 4, fake.received.end()),
            (Bytes{0x03, 0x56, 0x01, 0x00}));
  EXPECT_EQ(fake.received.size(), 21u);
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

}  // namespace
}  // namespace wire::silent
