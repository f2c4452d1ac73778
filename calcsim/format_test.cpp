#include <gtest/gtest.h>

#include "calcsim/calcsim_test_support.h"

namespace calcsim {
namespace {

TEST(MemoryFileName, TypeAndEightNameBytesInHex) {
  EXPECT_EQ(MemoryFileName({0x00, 0x00, 0x05, 'P', 'R', 'O', 'G', 0, 0, 0, 0}),
            "05-50524F4700000000.83v");
  // A short header: the name bytes it lacks count as 0.
  EXPECT_EQ(MemoryFileName({0x09, 0x00, 0x01, 0x5D}),
            "01-5D00000000000000.83v");
  // Bytes after the first zero still tell two variables apart.
  EXPECT_EQ(MemoryFileName({0, 0, 0xFF, 'A', 0, 'B', 0, 0, 0, 0, 0xFE}),
            "FF-41004200000000FE.83v");
}

}  // namespace
}  // namespace calcsim
