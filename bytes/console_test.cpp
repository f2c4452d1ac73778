#include "bytes/console.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace wire {
namespace {

// A calculator's bytes: only printable ASCII as it is; quotes and
// backslashes are printable and stay.
TEST(Printable, ACalculatorsBytesAsPrintableAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"AB.83P", "AB.83P"},
      {std::string("A\x01\x7F\xC1 ~", 6), "A\\x01\\x7F\\xC1 ~"},
      {std::string("\0B", 2), "\\x00B"},
      {"\"\\\x1B[2J", "\"\\\\x1B[2J"},
      {"caf\xc3\xa9", "caf\\xC3\\xA9"},
  };
  for (const auto& [bytes, shown] : cases)
    EXPECT_EQ(Printable(bytes), shown) << shown;
}

TEST(Escaped, TextWithControlBytesAndInvalidUtf8AsHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"HELLO.83P", "HELLO.83P"},
      {"sub dir/a b.83p", "sub dir/a b.83p"},
      {"dir\\A.83P", "dir\\A.83P"},
      {"A\rB.83P", "A\\x0DB.83P"},
      {"\x1b[2J\x1b]0;title\x07.83p", "\\x1B[2J\\x1B]0;title\\x07.83p"},
      {"tab\there\n", "tab\\x09here\\x0A"},
      {"del\x7f", "del\\x7F"},
      // Valid UTF-8 as it is: é, €, 𝄞.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e"},
      // U+009B, the one-byte start of a terminal command, and U+0085.
      {"a\xc2\x9b"
       "1m\xc2\x85",
       "a\\xC2\\x9B1m\\xC2\\x85"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      // Not UTF-8: a stray continuation byte, Latin-1, an overlong '/', a
      // surrogate, above U+10FFFF, a sequence cut short by the end or by
      // another byte.
      {"\x80", "\\x80"},
      {"caf\xe9.83p", "caf\\xE9.83p"},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\xe2\x82", "\\xE2\\x82"},
      {"\xe2\x82Z", "\\xE2\\x82Z"},
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(Escaped(text, Keep::kUtf8), shown) << shown;
}

TEST(Padded, CountsWhatTheConsoleShows) {
  EXPECT_EQ(Padded("L1", 5), "L1   ");
  EXPECT_EQ(Padded("\xca\x9f"
                   "CHS",
                   6),
            "\xca\x9f"
            "CHS  ");                              // ʟCHS
  EXPECT_EQ(Padded("\xce\xb8", 3), "\xce\xb8  ");  // θ
  // A byte that begins no UTF-8 sequence is a character of its own.
  EXPECT_EQ(Padded("\xff"
                   "A",
                   3),
            "\xff"
            "A ");
  EXPECT_EQ(Padded("FULL", 4), "FULL");
  EXPECT_EQ(Padded("LONGER", 4), "LONGER");
}

}  // namespace
}  // namespace wire
