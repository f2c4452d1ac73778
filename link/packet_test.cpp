#include "link/packet.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace wire
