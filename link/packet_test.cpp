#include "link/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/conversation.h"
#include "link/test_support.h"

namespace wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

class PacketTest : public testing::FakePortTest {
 protected:
  // The bytes on the line for a body packet with `body`.
  Bytes Sent(const Bytes& body) {
    Bytes record(body.size() + 4);
    WriteLe16(record.data(), static_cast<std::uint16_t>(body.size()));
    std::copy(body.begin(), body.end(), record.begin() + 2);
    fake.Receive(body.size() + 6);
    SendBodyPacket(kMachineComputer, kDATA, record.data());
    return fake.received;
  }
};

TEST_F(PacketTest, BodyPacketsCarryLengthBodyAndChecksum) {
  EXPECT_EQ(Sent({}), (Bytes{0x02, 0x15, 0x00, 0x00, 0x00, 0x00}));
  fake.received.clear();
  EXPECT_EQ(Sent({1, 2, 3}),
            (Bytes{0x02, 0x15, 0x03, 0x00, 1, 2, 3, 0x06, 0x00}));
  fake.received.clear();
  Bytes wire = Sent(Bytes(300, 0xFF));
  ASSERT_EQ(wire.size(), 306u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4),
            (Bytes{0x02, 0x15, 0x2C, 0x01}));
  // 300 * 255 = 76500, which wraps to 10964 = 0x2AD4.
  EXPECT_EQ(Bytes(wire.end() - 2, wire.end()), (Bytes{0xD4, 0x2A}));
}

TEST_F(PacketTest, ShortPacketIsFourBytesWithNoPause) {
  settings.send_pause_ms = 5;
  fake.Receive(4);
  SendShortPacket(kMachineComputer, kEOT, 0, 0);
  EXPECT_EQ(fake.received, (Bytes{0x02, 0x92, 0x00, 0x00}));
  EXPECT_TRUE(fake.delays.empty());
}

// A body packet is taken field by field: head, length field, body, and
// the checksum compared with the body's sum.
TEST_F(PacketTest, ReceivesABodyPacketAndSaysWhetherItsChecksumIsRight) {
  struct Case {
    Bytes wire;
    Bytes body;
    std::uint16_t checksum;
    bool right;
  } cases[] = {
      {{0x83, 0x15, 0x03, 0x00, 1, 2, 3, 0x06, 0x00}, {1, 2, 3}, 0x0006, true},
      {{0x83, 0x15, 0x03, 0x00, 1, 2, 3, 0x07, 0x00}, {1, 2, 3}, 0x0007, false},
      {{0x83, 0x06, 0x00, 0x00, 0x00, 0x00}, {}, 0x0000, true},
      {{0x83, 0x36, 0x01, 0x00, 0x01, 0x00, 0x01}, {1}, 0x0100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.wire));
    port::FakePort peer;
    port::current = &peer;
    Bytes line = c.wire;
    line.push_back(0xEE);
    peer.Send(line, 0);
    Packet packet;
    ReceiveHead(packet);
    ReceiveField(packet);
    Bytes body(packet.length());
    ReceiveBody(packet, body.data());
    EXPECT_EQ(packet.machine, c.wire[0]);
    EXPECT_EQ(packet.command, c.wire[1]);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(packet.checksum, c.checksum);
    EXPECT_EQ(packet.ChecksumRight(), c.right);
    EXPECT_EQ(Get82(), 0xEE);  // nothing past the checksum was read
  }
  port::current = &fake;
}

// A packet without data is its head and the two bytes in the place of a
// length field, and nothing more is read for it: the byte behind it stays
// on the line.
TEST_F(PacketTest, ReceivesAPacketWithoutDataAsFourBytes) {
  fake.Send({0x83, 0x56, 0x0B, 0x00, 0xEE}, 0);
  Packet packet;
  ReceiveShort(packet);
  EXPECT_EQ(packet.machine, 0x83);
  EXPECT_EQ(packet.command, kACK);
  EXPECT_EQ(packet.field[0], 0x0B);
  EXPECT_EQ(packet.field[1], 0x00);
  EXPECT_FALSE(HasBody(packet.command));
  EXPECT_EQ(Get82(), 0xEE);
}

// A copy whose checksum is wrong gets ERR and comes again, up to the fourth
// copy, which is kept as it came.
TEST_F(PacketTest, AWrongChecksumIsAnsweredWithErrUpToTheLastCopy) {
  const Bytes kWrong = {0x83, 0x15, 0x01, 0x00, 7, 0x08, 0x00};
  const Bytes kRight = {0x83, 0x15, 0x01, 0x00, 7, 0x07, 0x00};
  const Bytes kErr = {0x02, 0x5A, 0x00, 0x00};
  struct Case {
    int wrong;  // copies with a wrong checksum before a right one
    Resent resent;
  } cases[] = {{0, Resent::kRight}, {2, Resent::kRight}, {4, Resent::kWrong}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrong);
    port::FakePort peer;
    port::current = &peer;
    for (int k = 0; k < c.wrong; ++k) {
      peer.Send(kWrong, 0);
      if (k + 1 < kCopies) peer.Receive(kErr.size());
    }
    if (c.wrong < kCopies) peer.Send(kRight, 0);
    Packet packet;
    Bytes body;
    int copies = 0, errs = 0;
    EXPECT_EQ(ReceiveResent(
                  packet, kMachineComputer,
                  [&](int n) {
                    EXPECT_EQ(n, ++copies);
                    ReceiveShort(packet);
                    body.resize(packet.length());
                    ReceiveBody(packet, body.data());
                    return true;
                  },
                  [&] { ++errs; }),
              c.resent);
    const int sent = std::min(c.wrong, kCopies - 1);
    EXPECT_EQ(copies, std::min(c.wrong + 1, kCopies));
    EXPECT_EQ(errs, sent);
    Bytes expected;
    for (int k = 0; k < sent; ++k)
      expected.insert(expected.end(), kErr.begin(), kErr.end());
    EXPECT_EQ(peer.received, expected);
    EXPECT_EQ(body, Bytes{7});
  }
  port::current = &fake;
}

TEST_F(PacketTest, ACopyThatStopsGetsNoErr) {
  Packet packet;
  EXPECT_EQ(ReceiveResent(packet, kMachineComputer, [](int) { return false; }),
            Resent::kStopped);
  EXPECT_TRUE(fake.received.empty());
}

// Everything the packet layer moves goes through the byte stream, so a
// stream put in front sees (and may change) every byte both ways.
class Tap final : public ByteStream {
 public:
  void PutHead(const std::uint8_t* b, std::size_t n) override {
    out.insert(out.end(), b, b + n);
    ByteStream::PutHead(b, n);
  }
  void Put(const std::uint8_t* b, std::size_t n) override {
    Bytes copy(b, b + n);
    copy.back() ^= 0xFF;  // a spoiled checksum
    out.insert(out.end(), copy.begin(), copy.end());
    ByteStream::Put(copy.data(), n);
  }
  void Get(std::uint8_t* b, std::size_t n) override {
    ByteStream::Get(b, n);
    in.insert(in.end(), b, b + n);
  }
  Bytes out, in;
};

TEST_F(PacketTest, EveryByteGoesThroughTheByteStream) {
  Tap tap;
  bytes = &tap;
  fake.Receive(4 + 7).Send({0x83, 0x56, 0x00, 0x00}, 0);
  SendShortPacket(kMachineComputer, kCTS, 0, 0);
  Bytes record = {0x01, 0x00, 0x41, 0, 0};
  SendBodyPacket(kMachineComputer, kDATA, record.data());
  Packet packet;
  ReceiveShort(packet);
  bytes = &line_bytes;
  const Bytes sent = {0x02, 0x09, 0x00, 0x00, 0x02, 0x15,
                      0x01, 0x00, 0x41, 0x41, 0xFF};
  EXPECT_EQ(tap.out, sent);
  EXPECT_EQ(fake.received, sent);
  EXPECT_EQ(tap.in, (Bytes{0x83, 0x56, 0x00, 0x00}));
}

// The steps an assembler takes over `wire`, one byte at a time.
std::vector<PacketAssembler::Step> Steps(PacketAssembler& assembler,
                                         const Bytes& wire) {
  std::vector<PacketAssembler::Step> steps;
  for (std::uint8_t byte : wire) steps.push_back(assembler.Feed(byte));
  return steps;
}

struct AssembleCase {
  const char* what;
  Bytes wire;
};

class AssembleTable : public PacketTest,
                      public ::testing::WithParamInterface<AssembleCase> {};

// The assembler fed byte by byte frames each packet exactly as the
// receiving steps read it from the line: the same fields, the same
// checksum verdict, the packet complete at its last byte and not before;
// cut after any byte, it holds as much of the packet as came.
TEST_P(AssembleTable, FramesAsTheReceivingStepsDo) {
  const Bytes& wire = GetParam().wire;
  Bytes line = wire;
  line.push_back(0xEE);
  fake.Send(line, 0);
  Packet read;
  ReceiveShort(read);
  Bytes body;
  if (HasBody(read.command)) {
    body.resize(read.length());
    ReceiveBody(read, body.data());
  }
  ASSERT_EQ(Get82(), 0xEE);  // the receiving steps took the whole packet

  using S = PacketAssembler::Step;
  constexpr std::size_t kKept = kHeaderName + kNameSize;
  PacketAssembler assembler(kKept);
  const std::size_t body_end = 4 + body.size();
  for (std::size_t k = 0; k < wire.size(); ++k) {
    SCOPED_TRACE(k);
    const S step = assembler.Feed(wire[k]);
    S due = S::kNone;
    if (k + 1 == wire.size())
      due = S::kPacket;
    else if (k == 3 && !body.empty())
      due = S::kBodyBegins;
    else if (k + 1 == body_end && !body.empty())
      due = S::kBodyEnds;
    EXPECT_EQ(step, due);
    EXPECT_EQ(assembler.taken(), k + 1);
    EXPECT_EQ(assembler.pending(), k + 1 < wire.size());
    const std::size_t done = std::min(k + 1 > 4 ? k + 1 - 4 : 0, body.size());
    EXPECT_EQ(assembler.body_done(), done);
    EXPECT_EQ(assembler.body().size(), std::min<std::size_t>(done, kKept));
  }
  const Packet& framed = assembler.packet();
  EXPECT_EQ(framed.machine, read.machine);
  EXPECT_EQ(framed.command, read.command);
  EXPECT_EQ(framed.field[0], read.field[0]);
  EXPECT_EQ(framed.field[1], read.field[1]);
  EXPECT_EQ(framed.checksum, read.checksum);
  EXPECT_EQ(framed.sum, read.sum);
  EXPECT_EQ(framed.ChecksumRight(), read.ChecksumRight());
  EXPECT_EQ(assembler.body_done(), body.size());
  body.resize(std::min(body.size(), kKept));
  EXPECT_EQ(assembler.body(), body);

  // The next byte begins the next packet, from nothing.
  EXPECT_EQ(assembler.Feed(0x83), S::kNone);
  EXPECT_TRUE(assembler.pending());
  EXPECT_EQ(assembler.taken(), 1u);
  EXPECT_EQ(assembler.packet().machine, 0x83);
  EXPECT_EQ(assembler.packet().command, 0);
  EXPECT_EQ(assembler.packet().sum, 0);
  EXPECT_TRUE(assembler.body().empty());
}

Bytes Data300xFF() {
  Bytes packet = {0x02, 0x15, 0x2C, 0x01};
  packet.insert(packet.end(), 300, 0xFF);
  packet.insert(packet.end(), {0xD4, 0x2A});  // 76500 mod 65536
  return packet;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, AssembleTable,
    ::testing::Values(
        AssembleCase{"var",
                     {0x02, 0x06, 0x0B, 0x00, 0x0C, 0x00, 0x05, 0x48, 0x45,
                      0x4C, 0x4C, 0x4F, 0x00, 0x00, 0x00, 0x85, 0x01}},
        AssembleCase{"wrong_checksum",
                     {0x83, 0x15, 0x03, 0x00, 1, 2, 3, 0x07, 0x00}},
        AssembleCase{"empty_body", {0x02, 0x15, 0x00, 0x00, 0x00, 0x00}},
        AssembleCase{"one_byte_body",
                     {0x83, 0x36, 0x01, 0x00, 0x01, 0x01, 0x00}},
        AssembleCase{"without_data", {0x02, 0x56, 0x0B, 0x00}},
        AssembleCase{"unknown_command", {0x83, 0x3F, 0x05, 0x00}},
        AssembleCase{"over_the_kept_bytes", Data300xFF()}),
    [](const ::testing::TestParamInfo<AssembleCase>& info) {
      return std::string(info.param.what);
    });

// A packet without data ends with its fourth byte whatever its length
// field says; the next byte is the next packet's machine byte.
TEST(PacketAssemblerTest, APacketWithoutDataIsFourBytes) {
  PacketAssembler assembler(11);
  using S = PacketAssembler::Step;
  EXPECT_EQ(Steps(assembler, {0x02, 0x09, 0xFF, 0xFF}),
            (std::vector<S>{S::kNone, S::kNone, S::kNone, S::kPacket}));
  EXPECT_EQ(assembler.packet().length(), 0xFFFF);
  EXPECT_EQ(assembler.body_done(), 0u);
  EXPECT_FALSE(assembler.pending());
  EXPECT_EQ(Steps(assembler, {0x83, 0x56, 0x00, 0x00}),
            (std::vector<S>{S::kNone, S::kNone, S::kNone, S::kPacket}));
  EXPECT_EQ(assembler.packet().machine, 0x83);
  EXPECT_EQ(assembler.packet().command, kACK);
}

TEST(PacketAssemblerTest, AWrongChecksumIsFramedAndFound) {
  PacketAssembler assembler(11);
  Steps(assembler, {0x83, 0x06, 0x02, 0x00, 0x10, 0x20, 0x31, 0x00});
  EXPECT_FALSE(assembler.pending());
  EXPECT_EQ(assembler.packet().checksum, 0x0031);
  EXPECT_EQ(assembler.packet().sum, 0x0030);
  EXPECT_FALSE(assembler.packet().ChecksumRight());
}

// A length field over the bytes the assembler keeps, up to the largest a
// length field holds: the body is followed and summed to its end, and
// only its first bytes are kept.
TEST(PacketAssemblerTest, ALengthOverTheKeptBytesIsFollowedToItsEnd) {
  for (std::uint16_t length : {5, 300, 0xFFFF}) {
    SCOPED_TRACE(length);
    Bytes wire = {0x83, 0x15, static_cast<std::uint8_t>(length & 0xFF),
                  static_cast<std::uint8_t>(length >> 8)};
    for (std::uint32_t a = 0; a < length; ++a)
      wire.push_back(static_cast<std::uint8_t>(a));
    const std::uint16_t sum = Sum(wire.data() + 4, length);
    wire.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    wire.push_back(static_cast<std::uint8_t>(sum >> 8));
    PacketAssembler assembler(4);
    const auto steps = Steps(assembler, wire);
    EXPECT_EQ(steps.back(), PacketAssembler::Step::kPacket);
    EXPECT_EQ(steps[4 + length - 1], PacketAssembler::Step::kBodyEnds);
    EXPECT_FALSE(assembler.pending());
    EXPECT_EQ(assembler.taken(), length + 6u);
    EXPECT_EQ(assembler.body_done(), length);
    EXPECT_EQ(assembler.body(), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(assembler.packet().sum, sum);
    EXPECT_TRUE(assembler.packet().ChecksumRight());
  }
}

}  // namespace
}  // namespace wire
