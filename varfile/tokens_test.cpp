#include "varfile/tokens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace varfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TokenCase {
  const char* what;
  Bytes data;          // the program's data, token count first
  std::size_t offset;  // of the first Plus token; 0: none
  Bytes token;
};

class PlusTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(PlusTokens, AreFoundByTheWalkFromTheStart) {
  const TokenCase& c = GetParam();
  const std::optional<Token> found =
      FirstPlusToken(c.data.data(), c.data.size());
  if (c.offset == 0) {
    EXPECT_FALSE(found.has_value())
        << "at " << found->offset << ": " << int{found->bytes[0]};
    return;
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->offset, c.offset);
  EXPECT_EQ(Bytes(found->bytes, found->bytes + found->length), c.token);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, PlusTokens,
    ::testing::Values(
        // Disp "A": DE 2A 41 2A.
        TokenCase{"ti83", {0x04, 0x00, 0xDE, 0x2A, 0x41, 0x2A}, 0, {}},
        TokenCase{"empty", {0x00, 0x00}, 0, {}}, TokenCase{"none", {}, 0, {}},
        TokenCase{"bb68", {0x03, 0x00, 0x3F, 0xBB, 0x68}, 3, {0xBB, 0x68}},
        TokenCase{"bbf5", {0x02, 0x00, 0xBB, 0xF5}, 2, {0xBB, 0xF5}},
        TokenCase{"bb67", {0x04, 0x00, 0xBB, 0x67, 0xBB, 0xF6}, 0, {}},
        TokenCase{
            "ef", {0x05, 0x00, 0x3F, 0xBB, 0x00, 0xEF, 0x11}, 5, {0xEF, 0x11}},
        // BB as the second byte of a two-byte token (5C xx of the matrices,
        // AA xx of the strings) begins nothing: the 68 or 70 behind it is a
        // token of its own.
        TokenCase{"5cbb", {0x03, 0x00, 0x5C, 0xBB, 0x68}, 0, {}},
        TokenCase{"aabb", {0x03, 0x00, 0xAA, 0xBB, 0x70}, 0, {}},
        TokenCase{"lone_ef", {0x02, 0x00, 0x3F, 0xEF}, 3, {0xEF}},
        TokenCase{"lone_bb", {0x02, 0x00, 0x3F, 0xBB}, 0, {}},
        // The token count ends the walk before the EF.
        TokenCase{"past_count", {0x01, 0x00, 0x3F, 0xEF, 0x11}, 0, {}},
        // A count beyond the data: the walk ends with the data.
        TokenCase{
            "short_data", {0xFF, 0x00, 0x3F, 0xBB, 0x6D}, 3, {0xBB, 0x6D}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) {
      return std::string(info.param.what);
    });

TEST(TwoByteTokens, BeginWithTheirElevenBytes) {
  int count = 0;
  for (int byte = 0; byte < 256; ++byte)
    if (BeginsTwoByteToken(static_cast<std::uint8_t>(byte))) ++count;
  EXPECT_EQ(count, 11);
  for (std::uint8_t byte :
       {0x5C, 0x5D, 0x5E, 0x60, 0x61, 0x62, 0x63, 0x7E, 0xAA, 0xBB, 0xEF})
    EXPECT_TRUE(BeginsTwoByteToken(byte)) << int{byte};
}

}  // namespace
}  // namespace varfile
