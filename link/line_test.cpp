#include "link/line.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "link/test_support.h"

namespace wire {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FakePortTest;

class LineTest : public FakePortTest {};

TEST_F(LineTest, Put82SendsLeastSignificantBitFirstWithFourSteps) {
  fake.Receive(2);
  Put82(0x01);
  Put82(static_cast<char>(0x80));  // a negative char: only its bits count
  EXPECT_EQ(fake.received, (Bytes{0x01, 0x80}));
  EXPECT_EQ(fake.writes,
            (Bytes{2, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3,
                   1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 2, 3}));
  EXPECT_EQ(fake.peer, port::kIdle);
}

TEST_F(LineTest, Get82AcknowledgesEachBitOnTheOtherLine) {
  fake.Send({0xA5});
  EXPECT_EQ(Get82(), 0xA5);
  // 0xA5 arrives as 1 0 1 0 0 1 0 1: a 1 is answered on line B (write 1),
  // a 0 on line A (write 2), each followed by the release.
  EXPECT_EQ(fake.writes,
            (Bytes{1, 3, 2, 3, 1, 3, 2, 3, 2, 3, 1, 3, 2, 3, 1, 3}));
  for (std::uint16_t address : fake.out_addresses) EXPECT_EQ(address, 0x378);
  for (std::uint16_t address : fake.in_addresses) EXPECT_EQ(address, 0x379);
}

TEST_F(LineTest, SampleWithBothLinesAssertedIsAZeroBit) {
  fake.SendBit(0);
  for (int bit = 1; bit < 8; ++bit) fake.SendBit(port::kAssertA);
  EXPECT_EQ(Get82(), 0xFE);
  EXPECT_EQ(fake.writes[0], port::kAssertA);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

TEST_F(LineTest, PendingBitIsTakenWithoutATimeCheck) {
  // Any time check would see the limit long past; none may happen.
  fake.Send({0x5A}, 0);
  fake.on_read = [](port::FakePort& f) { f.tick += 1000; };
  EXPECT_EQ(Get82(), 0x5A);
}

struct TimeoutCase {
  std::uint16_t entry_tick;
  std::uint16_t failing_tick;
};

class ReceiveTimeout : public LineTest,
                       public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ReceiveTimeout, GoesOnAt72TicksAndFailsAt73) {
  fake.tick = GetParam().entry_tick;
  fake.ticks_per_read = 1;
  ::testing::internal::CaptureStdout();
  int status = StatusOf([] { Get82(); });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nTimeout.");
  EXPECT_EQ(status, 1);
  // The tick word stood 1 past entry at the first read, so 73 reads.
  EXPECT_EQ(fake.reads, 73u);
  EXPECT_EQ(fake.tick, GetParam().failing_tick);
}

INSTANTIATE_TEST_SUITE_P(Ticks, ReceiveTimeout,
                         ::testing::Values(TimeoutCase{0x0000, 0x0049},
                                           TimeoutCase{0xFFF0, 0x0039},
                                           TimeoutCase{0xFFB7, 0x0000}));

TEST_F(LineTest, TimeoutCountsFromTheCallNotPerBit) {
  // Every wait is short (10 ticks) but the byte takes longer than 72.
  fake.Send({0xFF}, 0);
  fake.latency = 10;
  fake.ticks_per_read = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(StatusOf([] { Get82(); }), 1);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(LineTest, TimeoutDuringAnAcknowledgementReleasesTheLines) {
  fake.on_read = [](port::FakePort& f) { f.peer = port::kAssertA; };
  fake.ticks_per_read = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(StatusOf([] { Get82(); }), 1);
  ::testing::internal::GetCapturedStdout();
  // The acknowledgement on line B, then the ending's idle value.
  EXPECT_EQ(fake.writes, (Bytes{1, 3}));
}

TEST_F(LineTest, TimeoutRunsTheCleanupWithTheStatus) {
  static int seen = 0;
  cleanup = [](int status) { seen = status; };
  fake.ticks_per_read = 10;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(StatusOf([] { Get82(); }), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen, 1);
}

// A back end that loses its port only says so; the driver's next poll ends
// the program through the ending, clean-up included, in a receive and in a
// send alike. The peer is silent, as a port that went away is, and the
// clock stands still, so nothing but the lost port can end the wait.
TEST_F(LineTest, LostPortEndsAtTheNextPollThroughTheEnding) {
  static int seen = 0;
  fake.on_read = [](port::FakePort& f) {
    if (f.reads == 20) port::lost = 2;
  };
  for (bool sending : {false, true}) {
    seen = 0;
    cleanup = [](int status) { seen = status; };
    fake.reads = 0;
    EXPECT_EQ(StatusOf([sending] {
                if (sending)
                  Put82(0x33);
                else
                  Get82();
              }),
              2)
        << sending;
    EXPECT_EQ(seen, 2) << sending;
    EXPECT_EQ(fake.reads, 20u) << sending;
    port::lost = 0;
  }
}

TEST_F(LineTest, FirstWaitOfASendHasNoLimitAndGivesOneHint) {
  fake.ticks_per_read = 1;
  fake.on_read = [](port::FakePort& f) {
    if (f.reads == 2000) f.Receive(1);
  };
  ::testing::internal::CaptureStderr();
  Put82(0x42);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake.received, (Bytes{0x42}));
  EXPECT_NE(err.find("Waiting for the calculator"), std::string::npos);
  EXPECT_EQ(err.find("Waiting", err.find("Waiting") + 1), std::string::npos);
}

TEST_F(LineTest, ReplyWaitsForItsFirstBitWithoutLimitAndOneHint) {
  // The first bit comes 3000 ticks late, then the bytes at once.
  fake.ticks_per_read = 1;
  fake.Send({0x83, 0x09, 0x00, 0x00}, 3000);
  settings.receive_pause_ms = 1;
  std::uint8_t buf[4] = {};
  ::testing::internal::CaptureStderr();
  GetReply(buf, 4, "asking its user");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\nasking its user\n");
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x83, 0x09, 0x00, 0x00}));
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{1, 1, 1, 1}));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

TEST_F(LineTest, ReplyWithABitPendingWaitsForNothing) {
  fake.Send({0x5A}, 0);
  fake.on_read = [](port::FakePort& f) { f.tick += 1000; };
  std::uint8_t buf[1] = {};
  settings.first_send_wait_ticks = 10;
  ::testing::internal::CaptureStderr();
  GetReply(buf, 1, "asking its user");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(buf[0], 0x5A);
}

TEST_F(LineTest, ReplyKeepsTheByteLimitFromItsFirstBitOn) {
  // The first bit after 500 ticks; the byte's other bits never come.
  fake.ticks_per_read = 1;
  fake.Send({}, 500);
  fake.SendBit(port::kAssertA);
  std::uint16_t first_bit = 0;
  fake.on_read = [&first_bit](port::FakePort& f) {
    if (first_bit == 0 && f.peer != port::kIdle) first_bit = f.tick;
  };
  std::uint8_t buf[2] = {};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(StatusOf([&buf] { GetReply(buf, 2, nullptr); }), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nTimeout.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const int after = static_cast<std::uint16_t>(fake.tick - first_bit);
  EXPECT_GE(after, 72);
  EXPECT_LE(after, 75);
}

TEST_F(LineTest, ReplyWaitHasTheLimitOfEveryWaitForAPerson) {
  fake.ticks_per_read = 1;
  settings.first_send_wait_ticks = 20;
  std::uint8_t buf[4] = {};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(StatusOf([&buf] { GetReply(buf, 4, "asking"); }), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nTimeout.");
  EXPECT_EQ(fake.tick, 22);
  EXPECT_EQ(fake.writes, (Bytes{3}));
}

TEST_F(LineTest, TicksOfSecondsRoundToTheNearestTick) {
  EXPECT_EQ(TicksOf(1), 18);
  EXPECT_EQ(TicksOf(4), 73);
  EXPECT_EQ(TicksOf(60), 1092);
  EXPECT_EQ(TicksOf(3599), 65525);
}

TEST_F(LineTest, LaterWaitsOfASendShareOneLimit) {
  // 15 later waits of 4 ticks each fit in 72 ticks; of 5 ticks they do not.
  for (std::uint32_t latency : {3u, 5u}) {
    SCOPED_TRACE(latency);
    fake = port::FakePort{};
    fake.Receive(1);
    fake.ticks_per_read = 1;
    fake.on_read = [latency](port::FakePort& f) {
      if (f.peer != port::kIdle) f.latency = latency;
    };
    ::testing::internal::CaptureStdout();
    int status = StatusOf([] { Put82(0x00); });
    std::string out = ::testing::internal::GetCapturedStdout();
    if (latency == 3) {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(fake.received, (Bytes{0x00}));
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out, "\nTimeout.");
      EXPECT_EQ(fake.writes.back(), port::kIdle);
    }
  }
}

TEST_F(LineTest, BlocksPauseAfterEveryByteTheLastIncluded) {
  settings.receive_pause_ms = 2;
  fake.Send({1, 2, 3, 4});
  std::uint8_t buf[4] = {};
  GetBytes(buf, 4);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{2, 2, 2, 2}));

  settings.send_pause_ms = 0;
  fake.delays.clear();
  fake.Receive(3);
  PutBytes(buf, 3);
  EXPECT_EQ(fake.received, (Bytes{1, 2, 3}));
  EXPECT_TRUE(fake.delays.empty());
}

TEST_F(LineTest, CountsOfZeroOrLessMoveNothing) {
  settings.receive_pause_ms = 1;
  settings.send_pause_ms = 1;
  std::uint8_t buf[1] = {0x77};
  for (std::int32_t n : {0, -1, -32768}) {
    GetBytes(buf, n);
    PutBytes(buf, n);
  }
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(fake.reads, 0u);
  EXPECT_TRUE(fake.delays.empty());
  EXPECT_EQ(buf[0], 0x77);
}

TEST_F(LineTest, LongBlockCountsFitEveryBodyLength) {
  Bytes body(65535 + 4);
  for (std::size_t a = 0; a < body.size(); ++a)
    body[a] = static_cast<std::uint8_t>(a * 7);
  fake.Send(body);
  Bytes got(body.size());
  GetBytes(got.data(), static_cast<std::int32_t>(got.size()));
  EXPECT_EQ(got, body);
}

TEST_F(LineTest, SignalEndsAtTheNextPollWithTheLinesReleased) {
  signalled = SIGTERM;
  fake.on_read = [](port::FakePort& f) { f.peer = port::kIdle; };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(StatusOf([] { Get82(); }), 128 + SIGTERM);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nInterrupted.\n");
  EXPECT_EQ(fake.writes, (Bytes{3}));
}

// A signal while the last byte of GetLastBytes crosses leaves the bytes to
// the caller; the next poll ends the program.
TEST_F(LineTest, SignalDuringTheLastByteIsLeftToTheCaller) {
  fake.Send({0x12, 0x34});
  fake.on_read = [](port::FakePort& f) {
    if (f.bytes_sent == 1 && f.peer != port::kIdle) signalled = SIGINT;
  };
  std::uint8_t buf[2] = {};
  EXPECT_EQ(StatusOf([&] { GetLastBytes(buf, 2); }), -1);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x12, 0x34}));
  EXPECT_EQ(signalled, SIGINT);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(StatusOf([&] { GetBytes(buf, 1); }), 128 + SIGINT);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nInterrupted.\n");
}

}  // namespace
}  // namespace wire
