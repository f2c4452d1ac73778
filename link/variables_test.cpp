#include "link/variables.h"

#include <gtest/gtest.h>

#include <string>

namespace wire {
namespace {

TEST(QuotedName, TakesTheHeadersNameUpToItsFirstZero) {
  const std::uint8_t header[] = {0x02, 0x00, 0x05, 'A', '"', '\\',
                                 0x1B, 0x80, 'B',  'C', 'D', 'E'};
  // Eight name bytes at most, and no byte past the header's length.
  EXPECT_EQ(QuotedName(header, sizeof header), "\"A\"\\\\x1B\\x80BCD\"");
  EXPECT_EQ(QuotedName(header, 5), "\"A\"\"");
  EXPECT_EQ(QuotedName(header, 3), "\"\"");
  const std::uint8_t list[] = {0x02, 0x00, 0x01, 0x5D, 0x01, 0x00, 'X'};
  EXPECT_EQ(QuotedName(list, sizeof list), "\"]\\x01\"");
}

}  // namespace
}  // namespace wire
