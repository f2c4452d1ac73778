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

TEST_F(LineTest, TestsReceiveLimitIsTakenOnlyAsAWholeTickCount) {
  struct Case {
    const char* text;
    std::uint16_t ticks;
  };
  for (const Case& c :
       {Case{"600", 600}, Case{"72", 72}, Case{"65534", 65534}, Case{"1", 72},
        Case{"71", 72}, Case{"65535", 72}, Case{nullptr, 72}, Case{"", 72},
        Case{"0", 72}, Case{"65536", 72}, Case{"-5", 72}, Case{" 9", 72},
        Case{"10s", 72}, Case{"99999999999999999999", 72}}) {
    EXPECT_EQ(ReceiveLimitTicksOf(c.text), c.ticks)
        << (c.text != nullptr ? c.text : "(unset)");
  }
}

TEST_F(LineTest, TestsTurnaroundIsTakenOnlyAsWholeMillisecondsUpToOneSecond) {
  struct Case {
    const char* text;
    unsigned ms;
  };
  for (const Case& c :
       {Case{"50", 50}, Case{"1", 1}, Case{"1000", 1000}, Case{"0", 0},
        Case{"1001", 0}, Case{nullptr, 0}, Case{"", 0}, Case{"-5", 0},
        Case{" 9", 0}, Case{"10ms", 0}, Case{"99999999999999999999", 0}}) {
    EXPECT_EQ(TestTurnaroundMsOf(c.text), c.ms)
        << (c.text != nullptr ? c.text : "(unset)");
  }
}

// The answer to a packet waits for the turnaround before its first bit
// where that bit goes out on the line of the last acknowledgement; the
// bytes that follow it, a send after a send and an answer that begins on
// the other line do not.
TEST_F(LineTest, TurnaroundComesBeforeAnAnswerOnTheLineJustAcknowledged) {
  fake.Receive(2).Send({0x5A, 0xA5}).Receive(2);
  Put82(0x01);  // whatever an earlier test received, this run now sends
  settings.turnaround_ms = 50;
  Put82(0x04);
  EXPECT_TRUE(fake.delays.empty());
  std::uint8_t got[2] = {};
  GetBytes(got, 2);
  EXPECT_EQ(Bytes(got, got + 2), (Bytes{0x5A, 0xA5}));
  EXPECT_TRUE(fake.delays.empty()) << "no pause between received bytes";
  // 0xA5's last bit, a 1, was answered on line B; 0x02 begins there with a
  // 0. The first read of the answer's first bit finds the pause made.
  const std::size_t writes_before = fake.writes.size();
  bool checked = false;
  fake.on_read = [&](port::FakePort& f) {
    if (checked || f.writes.size() == writes_before) return;
    checked = true;
    EXPECT_EQ(f.delays.size(), 1u) << "the pause came after the first bit";
  };
  Put82(0x02);
  Put82(0x03);
  EXPECT_EQ(fake.received, (Bytes{0x01, 0x04, 0x02, 0x03}));
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{50}));

  // 0x5A's last bit, a 0, was answered on line A: 0x02 begins on line B,
  // 0x03 on line A.
  for (const std::uint8_t answer : {0x02, 0x03}) {
    SCOPED_TRACE(static_cast<int>(answer));
    fake = port::FakePort{};
    fake.Send({0x5A}).Receive(1);
    EXPECT_EQ(Get82(), 0x5A);
    Put82(static_cast<char>(answer));
    EXPECT_EQ(fake.received, (Bytes{answer}));
    EXPECT_EQ(fake.delays, answer == 0x03 ? std::vector<unsigned>{50}
                                          : std::vector<unsigned>{});
  }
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
  EXPECT_EQ(StatusOf([] { Get82(); }), 143);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nInterrupted.\n");
  EXPECT_EQ(fake.writes, (Bytes{3}));
}

// A signal while the last byte of GetLastBytes crosses leaves the bytes to
// the caller; the next poll ends the program. The peer answers every step
// at once, or takes a while over each, as a real one does, so that the
// waits inside the last byte poll too.
class SignalDuringTheLastByte : public LineTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringTheLastByte, IsLeftToTheCaller) {
  fake.latency = static_cast<std::uint32_t>(GetParam());
  fake.Send({0x12, 0x34});
  fake.on_read = [](port::FakePort& f) {
    if (f.bytes_sent == 1 && f.peer != port::kIdle) signalled = SIGINT;
  };
  std::uint8_t buf[2] = {};
  EXPECT_EQ(StatusOf([&] { GetLastBytes(buf, 2); }), -1);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x12, 0x34}));
  EXPECT_EQ(signalled, SIGINT);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(StatusOf([&] { GetBytes(buf, 1); }), 130);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nInterrupted.\n");
}

INSTANTIATE_TEST_SUITE_P(PeerLatency, SignalDuringTheLastByte,
                         ::testing::Values(0, 100));

// A last byte that never comes (the cable pulled between two bytes) ends
// the run when its time runs out, and a signal held for it ends it as the
// signal's, not as a time-out.
TEST_F(LineTest, SignalHeldForALastByteThatNeverComesEndsAsTheSignal) {
  fake.Send({0x12});
  fake.ticks_per_read = 1;
  fake.on_read = [](port::FakePort& f) {
    if (f.bytes_sent == 1) signalled = SIGINT;
  };
  std::uint8_t buf[2] = {};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(StatusOf([&] { GetLastBytes(buf, 2); }), 130);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nInterrupted.\n");
  EXPECT_EQ(buf[0], 0x12);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

TEST_F(LineTest, SilenceIsWaitedOutBySpinsThenYieldsThenLongerSleeps) {
  // A transfer is under way. The calculator begins its next byte once the
  // wait has idled 200 ms on the fake's clock; the tick word stands still,
  // so there is no time-out.
  steps_answered = 1;
  std::uint64_t reads_before_idling = 0;
  bool sent = false;
  fake.on_read = [&](port::FakePort& f) {
    if (reads_before_idling == 0 && !f.idles.empty())
      reads_before_idling = f.reads - 1;
    if (!sent && f.idle_us >= 200000) {
      f.Send({0xA5}, 0);
      sent = true;
    }
  };
  EXPECT_EQ(Get82(), 0xA5);
  // 64 reads spin; the wait idles after the 65th.
  EXPECT_EQ(reads_before_idling, 65u);
  // Yields (1 us each on the fake's clock) for the first 3 ms of silence,
  // sleeps of 250 us up to 20 ms, of 1000 us up to 100 ms, then of 1850 us;
  // the byte itself, once it has begun, is taken without idling.
  std::size_t k = 0;
  while (k < fake.idles.size() && fake.idles[k] == 0) ++k;
  EXPECT_EQ(k, 3001u);
  const auto run_of = [&](unsigned us) {
    std::size_t n = 0;
    for (; k < fake.idles.size() && fake.idles[k] == us; ++k) ++n;
    return n;
  };
  EXPECT_EQ(run_of(250), 68u);
  EXPECT_EQ(run_of(1000), 80u);
  EXPECT_GT(run_of(1850), 0u);
  EXPECT_EQ(k, fake.idles.size());
}

TEST_F(LineTest, WaitBeforeTheFirstAnswerSleepsItsLongestAtOnce) {
  // The other end has answered nothing yet: it is a person. After the
  // spins and one yield every read follows the longest sleep.
  bool sent = false;
  fake.on_read = [&](port::FakePort& f) {
    if (!sent && f.idle_us >= 20000) {
      f.Send({0xA5, 0x5A}, 0);
      sent = true;
    }
  };
  EXPECT_EQ(Get82(), 0xA5);
  ASSERT_GE(fake.idles.size(), 3u);
  EXPECT_EQ(fake.idles[0], 0u);
  for (std::size_t k = 1; k < fake.idles.size(); ++k)
    EXPECT_EQ(fake.idles[k], 1850u) << "idle " << k;
  EXPECT_GT(steps_answered, 0u);
}

TEST_F(LineTest, OnlyTheWaitBeforeTheFirstAnswerSleepsAtOnce) {
  // A slow peer, 100 reads for every step, more than the spins: the first
  // wait of the run sleeps its longest, every later one, in the same byte
  // too, yields as a wait inside a transfer does.
  fake.latency = 100;
  fake.Send({0xA5}, 0);
  EXPECT_EQ(Get82(), 0xA5);
  std::size_t k = 0;
  ASSERT_FALSE(fake.idles.empty());
  EXPECT_EQ(fake.idles[k++], 0u);
  while (k < fake.idles.size() && fake.idles[k] == 1850) ++k;
  EXPECT_GT(k, 1u) << "the first wait slept";
  for (; k < fake.idles.size(); ++k) EXPECT_EQ(fake.idles[k], 0u) << k;
}

struct HangStep {
  const char* wait;
  bool send;                // the computer sends (Put82) or receives (Get82)
  std::uint64_t from_read;  // the peer stops answering after this many reads
};

class BackOffOfEveryWait : public LineTest,
                           public ::testing::WithParamInterface<HangStep> {};

TEST_P(BackOffOfEveryWait, SleepsThroughASilenceAndThenRunsWithoutIdling) {
  // A transfer is under way. The peer holds its next step until the wait
  // has idled 10 ms, well into the sleeps; the tick word stands still.
  steps_answered = 1;
  const HangStep& c = GetParam();
  fake.on_read = [&c](port::FakePort& f) {
    // A wait that never idles gets its answer after 100000 reads instead.
    f.latency = f.reads > c.from_read && f.idle_us < 10000 &&
                        f.reads < c.from_read + 100000
                    ? 1000000000
                    : 0;
  };
  if (c.send) {
    fake.Receive(1);
    Put82(0x00);
    EXPECT_EQ(fake.received, (Bytes{0x00}));
  } else {
    fake.Send({0x00}, 0);
    EXPECT_EQ(Get82(), 0x00);
  }
  // The silent wait reached the sleeps, and nothing idled after it.
  ASSERT_FALSE(fake.idles.empty());
  EXPECT_EQ(fake.idles.back(), 250u);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, BackOffOfEveryWait,
    ::testing::Values(HangStep{"FirstBitOfAReceive", false, 0},
                      HangStep{"ReleaseAfterAnAcknowledgement", false, 1},
                      HangStep{"FirstWaitOfASend", true, 0},
                      HangStep{"LaterWaitOfASend", true, 3}),
    [](const ::testing::TestParamInfo<HangStep>& info) {
      return std::string(info.param.wait);
    });

TEST_F(LineTest, RunningTransferNeverIdles) {
  // A slow peer, 20 reads for every step, and the pauses after each byte:
  // every wait ends before the back-off begins.
  fake.latency = 20;
  settings.receive_pause_ms = 2;
  fake.Receive(3).Send({1, 2, 3}, 40);
  const std::uint8_t out[3] = {7, 8, 9};
  PutBytes(out, 3);
  std::uint8_t in[3] = {};
  GetBytes(in, 3);
  EXPECT_EQ(fake.received, (Bytes{7, 8, 9}));
  EXPECT_EQ(Bytes(in, in + 3), (Bytes{1, 2, 3}));
  EXPECT_TRUE(fake.idles.empty());
}

}  // namespace
}  // namespace wire
