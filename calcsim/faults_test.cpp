#include <gtest/gtest.h>

#include "calcsim/calcsim_test_support.h"

namespace calcsim {
namespace {

TEST_F(CalcsimTest, HangsAfterTheBytesItWasGiven) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  // 17 bytes of the VAR and 3 of the computer's ACK of it.
  options.hang_after = 20;
  ReceiverScript(fake, {0x02, 0x56, 0x0B, 0x00}, {0x02, 0x09, 0x00, 0x00});
  EXPECT_EQ(Play(Send), 0) << err;
  EXPECT_EQ(fake.received.size(), 17u);
  // Sixteen writes to the data register for each byte that crossed, then
  // the release before the silence and the one of the ending.
  EXPECT_EQ(fake.writes.size(), (17u + 3u) * 16u + 2u);
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{kHangMs}));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  EXPECT_NE(out.find("calcsim: hanging after 20 bytes"), std::string::npos)
      << out;
}

TEST_F(CalcsimTest, SlowBytesSpreadTheirPauseOverTheBits) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  // Bytes 2 and 3 that calcsim sends, 804 ms each: 100 or 101 ms before
  // each of their bits.
  options.slow = {{804, 2, 3}};
  ReceiverScript(fake, kAckOfVar, kCts);
  EXPECT_EQ(Play(Send), 0) << err;
  Bytes want = kSentVar;
  Append(want, kSentAck);
  Append(want, kSentData);
  Append(want, kSentEot);
  EXPECT_EQ(fake.received, want);
  // The pause before bit b is 804*b/8 - 804*(b-1)/8 in whole numbers: 100 - 0, then 201 - 100 =
  // 101, then 301 - 201 = 100. The rounding evens out, so the eight add up to exactly 804.
  std::vector<unsigned> bits = {100, 101, 100, 101, 100, 101, 100, 101};
  std::vector<unsigned> delays = bits;
  delays.insert(delays.end(), bits.begin(), bits.end());
  // One pause comes before the ACK of the CTS and one before the EOT. The DATA needs none, because
  // it follows calcsim's own ACK with nothing received in between.
  delays.insert(delays.end(), {3, 3});  // the turnarounds
  EXPECT_EQ(fake.delays, delays);
}

TEST_F(CalcsimTest, HangsInsideAByteItReceives) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  // The 17 bytes of the VAR, then 3 bits of the computer's ACK of it.
  options.hang_after = 17;
  options.hang_bits = 3;
  ReceiverScript(fake, kAckOfVar, kCts);
  EXPECT_EQ(Play(Send), 0) << err;
  EXPECT_EQ(fake.received, kSentVar);
  // Sixteen writes to the data register for each byte sent, two for each
  // bit acknowledged, then the release before the silence and the one of
  // the ending: the fourth bit is never acknowledged.
  EXPECT_EQ(fake.writes.size(), 17u * 16u + 3u * 2u + 2u);
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{kHangMs}));
  EXPECT_NE(out.find("calcsim: hanging after 17 bytes and 3 bits, as "
                     "--hang-after asks; the lines stay released for 6 "
                     "s\n"),
            std::string::npos)
      << out;
}

TEST_F(CalcsimTest, HangsInsideAByteItSends) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  options.hang_after = 2;
  options.hang_bits = 5;
  options.hang_ms = 1500;
  fake.Receive(100);
  EXPECT_EQ(Play(Send), 0) << err;
  // Two whole bytes, then five bits of the length byte 0B (1 1 0 1 0).
  EXPECT_EQ(fake.received, (Bytes{0x83, 0x06}));
  EXPECT_EQ(fake.writes.size(), 2u * 16u + 5u * 2u + 2u);
  EXPECT_EQ(fake.delays, (std::vector<unsigned>{1500}));
}

TEST_F(CalcsimTest, HangsInReceiveToo) {
  options.hang_after = 17;
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  EXPECT_TRUE(fake.received.empty());
  EXPECT_NE(out.find("calcsim: hanging after 17 bytes, as --hang-after "
                     "asks"),
            std::string::npos)
      << out;
  EXPECT_TRUE(Names(dir).empty());
}

struct HangStep {
  const char* name;
  bool send;
  StepAt at;
  std::size_t sent;  // bytes calcsim sent before the silence
  const char* where;
};

class HangAt : public CalcsimTest,
               public ::testing::WithParamInterface<HangStep> {};

TEST_P(HangAt, ReleasesTheLinesWhenTheStepComes) {
  const HangStep& c = GetParam();
  options.hang_at = c.at;
  options.hang_ms = 2000;
  if (c.send) {
    fs::path hi = WriteVariableFile("HI.83P", {{kHeader, {kPart}}});
    options.files = {hi.string(), hi.string()};
    for (int i = 0; i < 2; ++i)
      fake.Receive(17).Send(kAckOfVar).Send(kCts).Receive(14).Send(kAck);
    fake.Receive(4).Send(kAck);
  } else {
    for (int i = 0; i < 2; ++i)
      fake.Send(kVar).Receive(8).Send(kAckOfCts).Send(kData).Receive(4);
    fake.Send(kEot).Receive(4).Send(kClosing);
  }
  EXPECT_EQ(Play(c.send ? Send : Receive), 0) << err;
  EXPECT_EQ(fake.received.size(), c.sent);
  EXPECT_EQ(fake.delays.back(), 2000u);
  EXPECT_NE(out.find(std::string("calcsim: hanging at ") + c.where +
                     ", as --hang-at asks; the lines stay released for 2 "
                     "s\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HangAt,
    ::testing::Values(
        HangStep{"ReceiveCts", false, {"V3", 1}, 4, "V3 (the CTS)"},
        HangStep{"ReceiveSecondVar",
                 false,
                 {"V1", 2},
                 12,
                 "V1 (the computer's VAR, or its EOT)"},
        HangStep{"ReceiveClosingByte",
                 false,
                 {"E3", 1},
                 28,
                 "E3 (the computer's closing 00 byte)"},
        HangStep{"SendSecondData",
                 true,
                 {"V5", 2},
                 17 + 4 + 10 + 17 + 4,
                 "V5 (the DATA)"},
        HangStep{"SendAckOfFirstVar",
                 true,
                 {"V2", 1},
                 17,
                 "V2 (the computer's ACK of the VAR)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalcsimTest, WrongPacketReplacesTheCommandByteOnly) {
  options.wrong_packets = {{{"V3", 1}, wire::kACK}};
  Script({kVar, kAckOfCts, kData, kEot, kClosing});
  EXPECT_EQ(Play(Receive), 0) << err;
  // Index 5 is the command byte of the second packet, behind the 4-byte ACK and the machine byte
  // 83. The scripted computer counts bytes without judging them, so the transfer runs on to its
  // end.
  EXPECT_EQ(fake.received, With(kAnswers, 5, 0x56));
  EXPECT_NE(out.find("calcsim: sent ACK  83 56 00 00 in place of the CTS "
                     "(--wrong-packet)\n"),
            std::string::npos)
      << out;
}

TEST_F(CalcsimTest, WrongPacketOfABodyPacket) {
  options.files = {WriteVariableFile("HI.83P", {{kHeader, {kPart}}}).string()};
  // Two replacements in one run, one of them a code without a name, which the console shows as
  // plain hex.
  options.wrong_packets = {{{"V1", 1}, wire::kDATA}, {{"E1", 1}, 0x3F}};
  ReceiverScript(fake, kAckOfVar, kCts);
  EXPECT_EQ(Play(Send), 0) << err;
  // The checksum stays 9A 00, as it sums the header bytes and not the command.
  Bytes want = With(kSentVar, 1, 0x15);
  Append(want, kSentAck);
  Append(want, kSentData);
  Append(want, With(kSentEot, 1, 0x3F));
  EXPECT_EQ(fake.received, want);
  EXPECT_NE(out.find("calcsim: sent DATA 11 bytes, type 05 program \"HI\" in "
                     "place of the VAR (--wrong-packet)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("calcsim: sent 3F   83 3F 00 00 in place of the EOT "
                     "(--wrong-packet)\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace calcsim
