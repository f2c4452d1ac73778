#include "calcsim/packets.h"

#include <gtest/gtest.h>

#include "calcsim/calcsim_test_support.h"
#include "calcsim/run.h"

namespace calcsim {
namespace {

// Reading the computer's packets through the packet layer, with calcsim's
// faults in front of it.
class PacketsTest : public CalcsimTest {
 protected:
  void SetUp() override {
    CalcsimTest::SetUp();
    Begin(options);
  }
  void TearDown() override {
    wire::bytes = &wire::line_bytes;
    CalcsimTest::TearDown();
  }
};

// A wrong machine byte stops calcsim before it takes the command byte, so
// the computer is left with a byte that nobody acknowledged.
TEST_F(PacketsTest, AWrongMachineByteStopsBeforeTheCommandByte) {
  fake.Send({0x83, 0x06, 0xEE}, 0);
  wire::Packet packet;
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    ReadHead(packet, {wire::kVAR});
  } catch (const Ended& ended) {
    status = ended.status;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kStatusDeviation);
  EXPECT_NE(err.find("machine byte 83 where the computer's 02 belongs"),
            std::string::npos)
      << err;
  wire::bytes = &wire::line_bytes;
  EXPECT_EQ(wire::Get82(), 0x06);
}

// --flip-in changes a byte as it arrives, before the packet layer sums the
// body, so the checksum is found wrong; --bad-checksum makes calcsim's own
// packet go out with its checksum inverted.
TEST_F(PacketsTest, FaultsSitInFrontOfTheFraming) {
  options.flips_in = {{5, 0x01}};
  Begin(options);
  fake.Send({0x02, 0x15, 0x01, 0x00, 0x40, 0x40, 0x00}, 0);
  Body body;
  ::testing::internal::CaptureStdout();
  ReadHead(body.packet, {wire::kDATA});
  ReadBody(body);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(body.bytes, (Bytes{0x41}));
  EXPECT_EQ(body.packet.checksum, 0x0040);
  EXPECT_EQ(body.packet.sum, 0x0041);
  EXPECT_FALSE(body.ok());

  fake.Receive(7);
  SendBodyPacket(wire::kDATA, {0x41}, true);
  EXPECT_EQ(fake.received, (Bytes{0x83, 0x15, 0x01, 0x00, 0x41, 0xBE, 0xFF}));
}

}  // namespace
}  // namespace calcsim
