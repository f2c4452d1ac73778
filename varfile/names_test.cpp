/*
 * Checks both directions of the variable-name code against tables and then against each other. Two
 * tables pair name bytes with their text and typed text with its ordered readings. The later tests
 * feed what ShownName gives into ReadName and look for the bytes they started from, so a change to
 * one function without the other shows up there. The helper Name builds the 8-byte arrays for all
 * of them.
 */
#include "varfile/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace varfile {
namespace {

// Copies the bytes to the front and leaves the rest zero, so Name({'A'}) is 41 followed by seven
// zero bytes and Name({}) is the all-zero name. Takes at most 8 bytes, the size of the array.
NameBytes Name(std::vector<std::uint8_t> bytes) {
  NameBytes name{};
  for (std::size_t k = 0; k < bytes.size(); ++k) name[k] = bytes[k];
  return name;
}

// The name is given without its trailing zeros; the test pads it through Name before the call.
struct ShownCase {
  std::uint8_t type;
  std::vector<std::uint8_t> name;
  const char* shown;
};

TEST(NamesTest, ShownAsTheCalculatorShowsThem) {
  const ShownCase cases[] = {
      {0x01, {0x5D, 0x00}, "L1"},
      {0x01, {0x5D, 0x05}, "L6"},
      {0x0D, {0x5D, 0x02}, "L3"},
      {0x01, {0x5D, 'C', 'H', 'S'}, "ʟCHS"},
      {0x0D, {0x5D, 0x5B, '1'}, "ʟθ1"},
      {0x01, {0x5D, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}, "ʟABCDEFG"},
      {0x02, {0x5C, 0x00}, "[A]"},
      {0x02, {0x5C, 0x09}, "[J]"},
      {0x03, {0x5E, 0x10}, "Y1"},
      {0x03, {0x5E, 0x18}, "Y9"},
      {0x03, {0x5E, 0x19}, "Y0"},
      {0x03, {0x5E, 0x20}, "X1T"},
      {0x03, {0x5E, 0x21}, "Y1T"},
      {0x03, {0x5E, 0x2A}, "X6T"},
      {0x03, {0x5E, 0x2B}, "Y6T"},
      {0x03, {0x5E, 0x40}, "r1"},
      {0x03, {0x5E, 0x45}, "r6"},
      {0x03, {0x5E, 0x80}, "u"},
      {0x03, {0x5E, 0x81}, "v"},
      {0x03, {0x5E, 0x82}, "w"},
      {0x04, {0xAA, 0x00}, "Str1"},
      {0x04, {0xAA, 0x08}, "Str9"},
      {0x04, {0xAA, 0x09}, "Str0"},
      {0x07, {0x60, 0x00}, "Pic1"},
      {0x07, {0x60, 0x09}, "Pic0"},
      {0x08, {0x61, 0x00}, "GDB1"},
      {0x08, {0x61, 0x09}, "GDB0"},
      {0x00, {'A'}, "A"},
      {0x00, {'Z'}, "Z"},
      {0x00, {0x5B}, "θ"},
      {0x0C, {0x5B}, "θ"},
      {0x05, {'H', 'E', 'L', 'L', 'O'}, "HELLO"},
      {0x06, {'A', '1', 0x5B}, "A1θ"},
      {0x05, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, "ABCDEFGH"},
      // A program's name is letters even where they would be tokens.
      {0x05, {0x5D, 0x01}, "]\\x01"},
      {0x05, {0xAA, 0x00}, "\\xAA"},
      {0x06, {0x5D, 'C'}, "]C"},
      // Bytes that no name has: escaped, backslash included, so that
      // nothing on the terminal is a control sequence or reads as another
      // name.
      {0x05, {'A', 0x0A, 'B'}, "A\\x0AB"},
      {0x05, {'A', 0x1B, 0x5B, '2', 'J'}, "A\\x1Bθ2J"},
      {0x05, {'A', 0x7F}, "A\\x7F"},
      {0x05, {'A', 0xC3, 0xA9}, "A\\xC3\\xA9"},
      {0x05, {'A', '\\', 'x', '4', '1'}, "A\\x5Cx41"},
      {0x05, {'A', 0x00, 'B'}, "A\\x00B"},
      {0x00, {}, "\\x00"},
      {0x01, {0x5D, 0x06}, "]\\x06"},
      {0x02, {0x5C, 0x0A}, "\\x5C\\x0A"},
      {0x03, {0x5E, 0x1A}, "^\\x1A"},
      {0x04, {0xAA, 0x00, 'A'}, "Str1A"},
      // The settings and the backup have no name: the listing shows the
      // kind.
      {0x0F, {'A'}, ""},
      {0x10, {0x5D, 0x00}, ""},
      {0x11, {}, ""},
      {0x12, {'X'}, ""},
      {0x13, {0x01, 0x00, 0x00, 0x80}, ""},
      {0x19, {}, ""},
  };
  for (const ShownCase& c : cases) {
    // ShownName takes a bare pointer and no length, so it gets the full 8-byte array and not the
    // shorter vector of the case.
    const NameBytes name = Name(c.name);
    EXPECT_EQ(ShownName(c.type, name.data()), c.shown)
        << "type " << int(c.type) << ", expected " << c.shown;
  }
}

// The readings are compared as whole vectors, so their order, their number and their types all
// count.
struct ReadCase {
  const char* typed;
  std::vector<TypedName> readings;
};

TEST(NamesTest, TypedNamesReadAsTheVariablesTheyStandFor) {
  // An empty optional: the typed name leaves the type open. It differs from an optional holding
  // 0x00, the type of a number.
  const std::optional<std::uint8_t> any;
  // L1 has three readings in this order: the token 5D 00, the letters L and 1, and the named list
  // 5D 'L' '1'. L7 loses the first, as the tokens end at L6. ABCDEFGH loses the last, since 5D and
  // eight letters would need nine bytes. Str1 keeps just its token, and ʟCHS just the list. Hex
  // digits after \x are read in either case, so \x5c works as \x5C does.
  const ReadCase cases[] = {
      {"L1",
       {{Name({0x5D, 0x00}), any},
        {Name({'L', '1'}), any},
        {Name({0x5D, 'L', '1'}), any}}},
      {"L6",
       {{Name({0x5D, 0x05}), any},
        {Name({'L', '6'}), any},
        {Name({0x5D, 'L', '6'}), any}}},
      {"L7", {{Name({'L', '7'}), any}, {Name({0x5D, 'L', '7'}), any}}},
      {"Str1", {{Name({0xAA, 0x00}), 0x04}}},
      {"Str0", {{Name({0xAA, 0x09}), 0x04}}},
      {"Pic1", {{Name({0x60, 0x00}), 0x07}}},
      {"Pic0", {{Name({0x60, 0x09}), 0x07}}},
      {"GDB0",
       {{Name({0x61, 0x09}), 0x08},
        {Name({'G', 'D', 'B', '0'}), any},
        {Name({0x5D, 'G', 'D', 'B', '0'}), any}}},
      {"[A]", {{Name({0x5C, 0x00}), 0x02}}},
      {"[J]", {{Name({0x5C, 0x09}), 0x02}}},
      {"Y1",
       {{Name({0x5E, 0x10}), 0x03},
        {Name({'Y', '1'}), any},
        {Name({0x5D, 'Y', '1'}), any}}},
      {"X1T",
       {{Name({0x5E, 0x20}), 0x03},
        {Name({'X', '1', 'T'}), any},
        {Name({0x5D, 'X', '1', 'T'}), any}}},
      {"Y6T",
       {{Name({0x5E, 0x2B}), 0x03},
        {Name({'Y', '6', 'T'}), any},
        {Name({0x5D, 'Y', '6', 'T'}), any}}},
      {"r1", {{Name({0x5E, 0x40}), 0x03}}},
      {"w", {{Name({0x5E, 0x82}), 0x03}}},
      {"A", {{Name({'A'}), any}, {Name({0x5D, 'A'}), any}}},
      {"θ", {{Name({0x5B}), any}, {Name({0x5D, 0x5B}), any}}},
      {"theta", {{Name({0x5B}), any}, {Name({0x5D, 0x5B}), any}}},
      {"HELLO",
       {{Name({'H', 'E', 'L', 'L', 'O'}), any},
        {Name({0x5D, 'H', 'E', 'L', 'L', 'O'}), any}}},
      // A named list typed without its small L.
      {"CHS",
       {{Name({'C', 'H', 'S'}), any}, {Name({0x5D, 'C', 'H', 'S'}), any}}},
      {"Atheta1",
       {{Name({'A', 0x5B, '1'}), any}, {Name({0x5D, 'A', 0x5B, '1'}), any}}},
      {"ABCDEFGH", {{Name({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}), any}}},
      {"ʟCHS", {{Name({0x5D, 'C', 'H', 'S'}), any}}},
      {"ʟθ", {{Name({0x5D, 0x5B}), any}}},
      {"ʟtheta2", {{Name({0x5D, 0x5B, '2'}), any}}},
      {"ʟABCDEFG", {{Name({0x5D, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}), any}}},
      {"A\\x0AB", {{Name({'A', 0x0A, 'B'}), any}}},
      {"A\\x5cx41", {{Name({'A', '\\', 'x', '4', '1'}), any}}},
      {"\\x00", {{Name({}), any}}},
      {"\\xAA\\x00", {{Name({0xAA, 0x00}), any}}},
      // Nothing that a name could be.
      {"", {}},
      {"ABCDEFGHI", {}},
      {"ʟ", {}},
      {"ʟ1", {}},
      {"ʟABCDEFGH", {}},
      {"[A", {}},
      {"[K]", {}},
      {"A[", {}},
      {"A\\", {}},
      {"A\\x4", {}},
      {"A\\xZZ", {}},
      {"A\\y41", {}},
      {"A\tB", {}},
      {"é", {}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(ReadName(c.typed), c.readings) << "typed " << c.typed;
  }
}

// Every name of the calculator's table, with the type it is found with.
std::vector<std::pair<std::uint8_t, NameBytes>> CalculatorNames() {
  std::vector<std::pair<std::uint8_t, NameBytes>> names;
  // Adds `count` two-byte names that share the byte `first`, with second bytes running up from
  // `from`. For type 0x03, first 0x5E, from 0x20 and count 12 this gives 5E 20 to 5E 2B, which are
  // X1T to Y6T.
  auto add = [&](std::uint8_t type, std::uint8_t first, int from, int count) {
    for (int k = from; k < from + count; ++k)
      names.push_back({type, Name({first, static_cast<std::uint8_t>(k)})});
  };
  add(0x01, 0x5D, 0x00, 6);
  add(0x02, 0x5C, 0x00, 10);
  add(0x03, 0x5E, 0x10, 10);
  add(0x03, 0x5E, 0x20, 12);
  add(0x03, 0x5E, 0x40, 6);
  add(0x03, 0x5E, 0x80, 3);
  add(0x04, 0xAA, 0x00, 10);
  add(0x07, 0x60, 0x00, 10);
  add(0x08, 0x61, 0x00, 10);
  // The bound is included: 0x41 to 0x5A are A to Z and 0x5B is θ, 27 names in all.
  for (std::uint8_t letter = 0x41; letter <= 0x5B; ++letter)
    names.push_back({0x00, Name({letter})});
  // One sample each of the names that are free text. None of them spells a token, so the first
  // reading of each is the name itself.
  names.push_back({0x01, Name({0x5D, 'C', 'H', 'S'})});
  names.push_back({0x05, Name({'H', 'E', 'L', 'L', 'O'})});
  names.push_back({0x06, Name({0x5B, '9', 'Z'})});
  return names;
}

TEST(NamesTest, EveryCalculatorNameReadsBackAsItself) {
  // Collects the shown texts. Two names with the same text could not both be the first reading of
  // it, so a repeat is reported where it occurs.
  std::set<std::string> seen;
  for (const auto& [type, name] : CalculatorNames()) {
    const std::string shown = ShownName(type, name.data());
    EXPECT_TRUE(seen.insert(shown).second) << shown << " is shown twice";
    const std::vector<TypedName> readings = ReadName(shown);
    // Has to stop the test here, because front() of an empty vector is undefined.
    ASSERT_FALSE(readings.empty()) << shown;
    // The first reading has to be the name. For L1 that is the token 5D 00, although the letters L
    // and 1 are a later reading.
    EXPECT_EQ(readings.front().name, name) << shown;
    // Where the name fixes the type, it is the type the name came with.
    EXPECT_EQ(readings.front().type.value_or(type), type) << shown;
  }
  // The terms follow the add calls in order, then the 27 letters and the three free names, 107 in
  // all. A range changed in CalculatorNames needs its term changed here.
  EXPECT_EQ(seen.size(), 6u + 10 + 10 + 12 + 6 + 3 + 10 + 10 + 10 + 27 + 3);
}

// A shown name, escapes and all, is typed back to the bytes it shows: any
// byte after a program's first letter, and any byte in front of one.
TEST(NamesTest, EveryByteOfAProgramNameReadsBack) {
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    // The position matters for byte 0: after the A it is a trailing zero and the text is just A,
    // while before the A it has to be shown as \x00.
    for (const NameBytes& name : {Name({'A', byte}), Name({byte, 'A'})}) {
      const std::string shown = ShownName(0x05, name.data());
      const std::vector<TypedName> readings = ReadName(shown);
      // A match at any place among the readings will do here; their order is checked by the tests
      // above.
      bool found = false;
      for (const TypedName& reading : readings)
        found = found || reading.name == name;
      EXPECT_TRUE(found) << "byte " << b << " shown as " << shown;
    }
  }
}

}  // namespace
}  // namespace varfile
