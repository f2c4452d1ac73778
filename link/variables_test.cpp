/*
 * Checks the table of variable types and the two steps that make a calculator's name fit for the
 * console. The table is tested both directly and through TypeOf and TypeName, with two bytes it
 * lacks, 0x09 and 0xFF, for the fallback row.
 */
#include "link/variables.h"

#include <gtest/gtest.h>

#include <string>

namespace wire {
namespace {

// TypeOf returns the first match, so a second row for the same type would never be reached.
TEST(VariableTypes, EachTypeHasOneRow) {
  for (std::size_t a = 0; a < std::size(kVariableTypes); ++a)
    for (std::size_t b = a + 1; b < std::size(kVariableTypes); ++b)
      EXPECT_NE(kVariableTypes[a].type, kVariableTypes[b].type);
}

TEST(VariableTypes, KindsAndFileNames) {
  struct Case {
    std::uint8_t type;
    const char* kind;  // null: none
    Naming naming;
    // Joined without the number or name that goes between them, so a list gives L.83L here where a
    // real file would be L3.83L.
    std::string file;  // stem and extension
  } cases[] = {
      {0x00, "real number", Naming::kFixed, "UNKNOWN.83_"},
      {0x01, "list", Naming::kSecondByte, "L.83L"},
      {0x04, "string", Naming::kFixed, "UNKNOWN.83_"},
      {0x05, "program", Naming::kName, ".83P"},
      {0x06, "protected program", Naming::kName, ".83P"},
      {0x07, "picture", Naming::kSecondByte, "PIC.83I"},
      {0x08, "graph database", Naming::kSecondByte, "GDB.83G"},
      {0x0F, "backup", Naming::kFixed, "BACKUP.83B"},
      {0x13, "backup", Naming::kFixed, "BACKUP.83B"},
      {0x19, "directory", Naming::kFixed, "UNKNOWN.83_"},
      {0x09, nullptr, Naming::kFixed, "UNKNOWN.83_"},
      {0xFF, nullptr, Naming::kFixed, "UNKNOWN.83_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const VariableType row = TypeOf(c.type);
    EXPECT_EQ(row.type, c.type);
    if (c.kind == nullptr)
      EXPECT_EQ(TypeName(c.type), nullptr);
    else
      EXPECT_STREQ(TypeName(c.type), c.kind);
    EXPECT_EQ(row.naming, c.naming);
    EXPECT_EQ(std::string(row.stem) + row.extension, c.file);
  }
}

// Only printable ASCII reaches the console as it is; quotes and
// backslashes are printable and stay.
TEST(Printable, EscapesBytesThatAreNotPrintable) {
  EXPECT_EQ(Printable("AB.83P"), "AB.83P");
  // The length is passed because a string built from a pointer alone ends at the first zero byte,
  // which would leave nothing of the \0B case below.
  EXPECT_EQ(Printable(std::string("A\x01\x7F\xC1 ~", 6)), "A\\x01\\x7F\\xC1 ~");
  EXPECT_EQ(Printable(std::string("\0B", 2)), "\\x00B");
  EXPECT_EQ(Printable("\"\\\x1B[2J"), "\"\\\\x1B[2J");
}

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
