/*
 * Checks the byte helpers against literal values and, for the backup types, against every possible
 * type byte.
 */
#include "bytes/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BytesTest, SixteenBitValuesGoLowByteFirst) {
  Bytes two(2);
  for (std::uint16_t value : {0x0000, 0x00FF, 0x0100, 0x1234, 0xFFFF}) {
    WriteLe16(two.data(), value);
    EXPECT_EQ(two, (Bytes{static_cast<std::uint8_t>(value & 0xFF),
                          static_cast<std::uint8_t>(value >> 8)}));
    EXPECT_EQ(ReadLe16(two.data()), value);
  }
  // 0x2C + 0x01 * 256 = 44 + 256 = 300, which tests reading without relying on WriteLe16.
  const Bytes literal = {0x2C, 0x01};
  EXPECT_EQ(ReadLe16(literal.data()), 300);
}

TEST(BytesTest, SumWrapsAtSixteenBitsAndContinues) {
  const Bytes ones(300, 0xFF);
  // 300 * 255 = 76500, which wraps to 10964 = 0x2AD4.
  EXPECT_EQ(Sum(ones.data(), ones.size()), 0x2AD4);
  // The inner call gives 200 * 255 = 51000, still below 65536, so the wrap falls in the continued
  // call.
  EXPECT_EQ(Sum(ones.data(), 100, Sum(ones.data(), 200)), 0x2AD4);
  EXPECT_EQ(Sum(nullptr, 0, 0x1234), 0x1234);
}

TEST(BytesTest, BackupsOfEitherMarkHaveThreeParts) {
  // An int counter, since a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int type = 0; type < 0x100; ++type) {
    const auto byte = static_cast<std::uint8_t>(type);
    const bool backup = type == 0x0F || type == 0x13;
    EXPECT_EQ(IsBackup(byte), backup) << type;
    EXPECT_EQ(PartCount(byte), backup ? 3 : 1) << type;
  }
}

}  // namespace
}  // namespace wire
