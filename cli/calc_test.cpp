/*
 * Checks how ParseCalc turns the value of the calculator option into a wire::Family. One test
 * covers the accepted spellings, the other the exact refusal text, which quotes the argument as it
 * was given.
 */
#include "cli/calc.h"

#include <gtest/gtest.h>

#include <string>

namespace cli {
namespace {

TEST(CalcOption, NamesEitherFamily) {
  const struct {
    const char* value;
    wire::Family family;
  } cases[] = {{"83", wire::Family::kTi83},
               {"83+", wire::Family::kTi83Plus},
               {"84+", wire::Family::kTi83Plus}};
  for (const auto& c : cases) {
    // Starts from the family the case does not expect, so a ParseCalc that returned true without
    // writing the family would fail here.
    wire::Family family = c.family == wire::Family::kTi83
                              ? wire::Family::kTi83Plus
                              : wire::Family::kTi83;
    std::string error;
    EXPECT_TRUE(ParseCalc("--calc=x", c.value, family, error)) << c.value;
    EXPECT_EQ(family, c.family) << c.value;
    EXPECT_EQ(error, "");
  }
}

TEST(CalcOption, RefusesAnyOtherValue) {
  // Near misses: the trailing blank in "83+ " shows that the match is exact.
  for (const char* value : {"", "84", "83p", "83+ ", "8x", "TI-83"}) {
    wire::Family family = wire::Family::kTi83;
    std::string error;
    const std::string arg = std::string("--calc=") + value;
    EXPECT_FALSE(ParseCalc(arg.c_str(), value, family, error)) << value;
    EXPECT_EQ(error, "the option \"" + arg +
                         "\" needs the calculator at the other end: "
                         "--calc=83 for a TI-83, --calc=83+ or --calc=84+ for "
                         "a TI-83 Plus or TI-84 Plus");
  }
  // A null value, the option without "=", is refused too.
  wire::Family family = wire::Family::kTi83;
  std::string error;
  EXPECT_FALSE(ParseCalc("--calc", nullptr, family, error));
  EXPECT_NE(error.find("\"--calc\" needs"), std::string::npos) << error;
}

}  // namespace
}  // namespace cli
