/*
 * Steps through a program's tokens, after a two-byte length field, to find the first one that
 * belongs to the Plus family. BeginsTwoByteToken decides how far each step goes.
 */
#include "varfile/tokens.h"

#include <algorithm>
#include <iterator>

#include "bytes/bytes.h"

namespace varfile {
namespace {

constexpr std::uint8_t kTwoByteBegins[] = {0x5C, 0x5D, 0x5E, 0x60, 0x61, 0x62,
                                           0x63, 0x7E, 0xAA, 0xBB, 0xEF};
// The TI-83 Plus family's own tokens: BB 68 to BB F5 of the BB page, and the
// whole EF page (the TI-84 Plus).
constexpr std::uint8_t kPlusPage = 0xBB;
constexpr std::uint8_t kFirstPlusOnPage = 0x68;
constexpr std::uint8_t kLastPlusOnPage = 0xF5;
constexpr std::uint8_t kTi84Page = 0xEF;

// An EF counts even when its second byte is cut off; a BB needs that byte to tell.
bool IsPlusToken(const Token& token) {
  if (token.bytes[0] == kTi84Page) return true;
  return token.bytes[0] == kPlusPage && token.length == 2 &&
         token.bytes[1] >= kFirstPlusOnPage &&
         token.bytes[1] <= kLastPlusOnPage;
}

}  // namespace

bool BeginsTwoByteToken(std::uint8_t byte) {
  return std::find(std::begin(kTwoByteBegins), std::end(kTwoByteBegins),
                   byte) != std::end(kTwoByteBegins);
}

std::optional<Token> FirstPlusToken(const std::uint8_t* data,
                                    std::size_t size) {
  if (size < 2) return std::nullopt;
  // Trusts the length field no further than the bytes at hand: a field of 5 with `size` 4 ends at
  // 4.
  const std::size_t end =
      std::min<std::size_t>(size, 2u + wire::ReadLe16(data));
  for (std::size_t at = 2; at < end;) {
    Token token;
    token.offset = at;
    token.bytes[0] = data[at];
    token.length = BeginsTwoByteToken(data[at]) && at + 1 < end ? 2 : 1;
    if (token.length == 2) token.bytes[1] = data[at + 1];
    if (IsPlusToken(token)) return token;
    // Steps over whole tokens, so the EF in 5D EF is not taken for a token's first byte.
    at += BeginsTwoByteToken(data[at]) ? 2 : 1;
  }
  return std::nullopt;
}

}  // namespace varfile
