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

}  // namespace
}  // namespace wire
