/*
 * Checks the table of variable types and the lookups built on it, for both calculator families.
 * One test walks the table itself for type bytes with clashing rows; the others ask TypeOf and its
 * wrappers about chosen bytes and compare the answers with expected values written out by hand.
 * Those values repeat what the table says, so a change to a row's words, stem, extension or naming
 * has to be made here too. The tests share no state and can run in any order.
 */
#include "bytes/types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace wire {
namespace {

// TypeOf returns the first row that fits, so a second row for the same reading would be hidden
// without an error. Families are not compared: two kAlways rows for one byte fail here even if
// each holds for a different family.
TEST(VariableTypes, EachTypeHasOneRowInEachReading) {
  // Starting b after a visits each pair once and never compares a row with itself.
  for (std::size_t a = 0; a < std::size(kVariableTypes); ++a)
    for (std::size_t b = a + 1; b < std::size(kVariableTypes); ++b) {
      const VariableType& x = kVariableTypes[a];
      const VariableType& y = kVariableTypes[b];
      if (x.type != y.type) continue;
      EXPECT_NE(x.where, Where::kAlways) << int(x.type);
      EXPECT_NE(y.where, Where::kAlways) << int(x.type);
      EXPECT_NE(x.where, y.where) << int(x.type);
    }
}

// Each type byte as a file and the link menu read it, and as a listing
// does: only 0x0F differs, a backup in one and the window settings in the
// other.
TEST(VariableTypes, KindsFileNamesAndNames) {
  // The settings column follows the listing, not the file: 0x0F is a backup in file_kind and still
  // has settings true, because IsSettings looks the byte up as kListing.
  struct Case {
    std::uint8_t type;
    const char* file_kind;    // null: none
    const char* listed_kind;  // null: none
    std::string file;         // stem and extension
    Naming naming;
    bool named;
    bool settings;
  } cases[] = {
      {0x00, "real number", "real number", "UNKNOWN.83_", Naming::kFixed, true,
       false},
      {0x01, "list", "list", "L.83L", Naming::kSecondByte, true, false},
      {0x02, "matrix", "matrix", "UNKNOWN.83_", Naming::kFixed, true, false},
      {0x03, "Y-variable", "Y-variable", "UNKNOWN.83_", Naming::kFixed, true,
       false},
      {0x04, "string", "string", "UNKNOWN.83_", Naming::kFixed, true, false},
      {0x05, "program", "program", ".83P", Naming::kName, true, false},
      {0x06, "edit-locked program", "edit-locked program", ".83P",
       Naming::kName, true, false},
      {0x07, "picture", "picture", "PIC.83I", Naming::kSecondByte, true, false},
      {0x08, "graph database", "graph database", "GDB.83G", Naming::kSecondByte,
       true, false},
      {0x0C, "complex number", "complex number", "UNKNOWN.83_", Naming::kFixed,
       true, false},
      {0x0D, "complex list", "complex list", "UNKNOWN.83_", Naming::kFixed,
       true, false},
      {0x0F, "backup", "window settings", "BACKUP.83B", Naming::kFixed, false,
       true},
      {0x10, "saved window settings", "saved window settings", "UNKNOWN.83_",
       Naming::kFixed, false, true},
      {0x11, "table setup", "table setup", "UNKNOWN.83_", Naming::kFixed, false,
       true},
      {0x12, nullptr, nullptr, "UNKNOWN.83_", Naming::kFixed, false, false},
      {0x13, "backup", "backup", "BACKUP.83B", Naming::kFixed, false, false},
      {0x19, "directory", "directory", "UNKNOWN.83_", Naming::kFixed, false,
       false},
      {0x09, nullptr, nullptr, "UNKNOWN.83_", Naming::kFixed, true, false},
      {0x0E, nullptr, nullptr, "UNKNOWN.83_", Naming::kFixed, true, false},
      {0x14, nullptr, nullptr, "UNKNOWN.83_", Naming::kFixed, true, false},
      {0xFF, nullptr, nullptr, "UNKNOWN.83_", Naming::kFixed, true, false},
  };
  // Building a std::string from a null pointer is undefined, so null gets a word of its own.
  // Comparing strings also compares the text, not the addresses.
  auto words = [](const char* kind) {
    return kind == nullptr ? std::string("(none)") : std::string(kind);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const VariableType row = TypeOf(c.type, Where::kFile);
    EXPECT_EQ(row.type, c.type);
    EXPECT_EQ(words(KindName(c.type, Where::kFile)), words(c.file_kind));
    EXPECT_EQ(words(KindName(c.type, Where::kListing)), words(c.listed_kind));
    EXPECT_EQ(row.ti83.naming, c.naming);
    // No header is involved, so a kSecondByte name has no number yet: "L" and ".83L" give "L.83L".
    // A kName row has an empty stem and leaves ".83P".
    EXPECT_EQ(std::string(row.ti83.stem) + row.ti83.extension, c.file);
    // This tells a row without words from a missing row: 0x12 has a row and no name, while 0x09
    // falls through to TypeOf's last return, which is named.
    EXPECT_EQ(IsNamed(c.type), c.named);
    EXPECT_EQ(IsSettings(c.type), c.settings);
  }
}

// The TI-83 Plus family's files, one extension a type; 0x0F is its window
// settings in a file as in a listing, 0x13 alone its backup.
TEST(VariableTypes, ThePlusFamilysFiles) {
  struct Case {
    std::uint8_t type;
    const char* kind;  // null: none
    std::string file;  // stem and extension
    Naming naming;
    int parts;
  } cases[] = {
      {0x00, "real number", ".8xn", Naming::kShown, 1},
      {0x01, "list", ".8xl", Naming::kShown, 1},
      {0x0D, "complex list", ".8xl", Naming::kShown, 1},
      {0x02, "matrix", ".8xm", Naming::kShown, 1},
      {0x03, "Y-variable", ".8xy", Naming::kShown, 1},
      {0x04, "string", ".8xs", Naming::kShown, 1},
      {0x05, "program", ".8xp", Naming::kName, 1},
      {0x06, "edit-locked program", ".8xp", Naming::kName, 1},
      {0x07, "picture", ".8xi", Naming::kShown, 1},
      {0x08, "graph database", ".8xd", Naming::kShown, 1},
      {0x0B, "window settings", "Window.8xw", Naming::kFixed, 1},
      {0x0F, "window settings", "Window.8xw", Naming::kFixed, 1},
      {0x10, "saved window settings", "RclWindow.8xz", Naming::kFixed, 1},
      {0x11, "table setup", "TblSet.8xt", Naming::kFixed, 1},
      {0x0C, "complex number", ".8xc", Naming::kShown, 1},
      {0x13, "backup", "BACKUP.8xb", Naming::kFixed, 3},
      {0x15, "AppVar", ".8xv", Naming::kName, 1},
      {0x17, "group", ".8xg", Naming::kName, 1},
      {0x12, nullptr, "UNKNOWN.8x_", Naming::kFixed, 1},
      {0x14, nullptr, "UNKNOWN.8x_", Naming::kFixed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // TypeOf turns every reading into kListing for this family, so both passes must agree. For
    // 0x0F the kFile row holds for the TI-83 only, and the window settings row answers both times.
    for (Where where : {Where::kFile, Where::kListing}) {
      const VariableType row = TypeOf(c.type, where, Family::kTi83Plus);
      const char* kind = row.kind == nullptr ? "(none)" : row.kind;
      EXPECT_STREQ(kind, c.kind == nullptr ? "(none)" : c.kind);
      EXPECT_EQ(row.file(Family::kTi83Plus).naming, c.naming);
      EXPECT_EQ(std::string(row.ti83plus.stem) + row.ti83plus.extension,
                c.file);
    }
    // PartCount does not consult the table: 0x13 gives 3 on either family, but 0x0F gives 1 here
    // and 3 on the TI-83.
    EXPECT_EQ(PartCount(c.type, Family::kTi83Plus), c.parts);
    // The rows of 0x0F, 0x10 and 0x11 have settings set; the family test in IsSettings makes the
    // answer false.
    EXPECT_FALSE(IsSettings(c.type, Family::kTi83Plus));
  }
  // The Plus family's own types are none of the TI-83's.
  for (std::uint8_t type : {0x0B, 0x15, 0x17, 0x23, 0x24})
    EXPECT_EQ(KindName(type, Where::kFile), nullptr) << int(type);
}

// 0x09 and 0xAB have no row, so the byte itself is printed, in two uppercase hex digits with a
// leading zero.
TEST(VariableTypes, KindOrTypeByte) {
  EXPECT_EQ(KindOrType(0x05, Where::kFile), "program");
  EXPECT_EQ(KindOrType(0x0F, Where::kListing), "window settings");
  EXPECT_EQ(KindOrType(0x09, Where::kFile), "type 0x09");
  EXPECT_EQ(KindOrType(0xAB, Where::kListing), "type 0xAB");
}

}  // namespace
}  // namespace wire
