/*
 * Checks the two number parsers against tables of accepted and refused texts, and the extraction
 * of a path from a "virtual:" port name. The refusal cases preset the output with a marker value,
 * so a parser that wrote to it before failing would be caught. One test needs a real file, because
 * the parser asks the file system whether its argument exists.
 */
#include "port/address.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "port/select.h"
#include "tests/support/temp_dir.h"

namespace port {
namespace {

TEST(AddressTest, ReadsTheArgumentAsPercentI) {
  struct Case {
    const char* arg;
    std::uint16_t base;
  };
  // "0378" gives 0x1F because the leading 0 selects octal and 8 is no octal digit: only 037 is
  // read, which is 31.
  for (Case c :
       {Case{"0x278", 0x278}, Case{"632", 0x278}, Case{"01170", 0x278},
        Case{"0x3bc", 0x3BC}, Case{"0X378", 0x378}, Case{"888", 0x378},
        Case{"0378", 0x1F}, Case{"  +0x378", 0x378}, Case{" +0x278", 0x278},
        Case{"0x378junk", 0x378}, Case{"0", 0}, Case{"0xFFFF", 0xFFFF}}) {
    // Differs from every expected base, including 0, so a call that returned true without storing
    // would fail.
    std::uint16_t base = 1;
    std::string error;
    EXPECT_TRUE(ParseBaseAddress(c.arg, base, error, "varlow")) << c.arg;
    EXPECT_EQ(base, c.base) << c.arg;
  }
}

TEST(AddressTest, RefusesArgumentsThatGiveNoPort) {
  struct Case {
    const char* arg;
    const char* says;
  };
  // The twenty nines overflow long long and are caught through errno, while 70000 parses well and
  // fails the range check. "GAME.83P" needs no file on disk, since its dot alone earns the hint
  // about quoting.
  for (Case c :
       {Case{"lpt1", "holds no number"}, Case{"", "holds no number"},
        Case{"abc", "holds no number"}, Case{"0x10000", "outside 0 to 0xFFFF"},
        Case{"70000", "outside 0 to 0xFFFF"}, Case{"-1", "outside 0 to 0xFFFF"},
        Case{"99999999999999999999", "outside"},
        Case{"GAME.83P", "quote the pattern, for example varlow \"*.83p\""}}) {
    std::uint16_t base = 0x1234;
    std::string error;
    EXPECT_FALSE(ParseBaseAddress(c.arg, base, error, "varlow")) << c.arg;
    EXPECT_EQ(base, 0x1234);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("\"") + c.arg + "\""), std::string::npos);
  }
}

TEST(AddressTest, FileNameThatBeginsWithANumberIsNotAPort) {
  // The shell expanded varlow *.83p into varlow 1.83P 2.83P.
  testsupport::TempDir dir("address");
  auto back = std::filesystem::current_path();
  // The argument must begin with a digit to be read as a number, so the file is reached by its
  // bare name from inside the directory; a path with a leading slash would hold no number at all.
  std::filesystem::current_path(dir.path());
  std::string file = "2.83P";
  std::FILE* fd = std::fopen(file.c_str(), "wb");
  ASSERT_NE(fd, nullptr);
  std::fclose(fd);
  std::uint16_t base = 0x1234;
  std::string error;
  EXPECT_FALSE(ParseBaseAddress(file.c_str(), base, error, "varlow"));
  EXPECT_EQ(base, 0x1234);
  EXPECT_NE(error.find("is a file name"), std::string::npos) << error;
  EXPECT_NE(error.find("varlow \"*.83p\""), std::string::npos) << error;
  // A program that takes no file names reads it as "%i" does.
  EXPECT_TRUE(ParseBaseAddress(file.c_str(), base, error, nullptr));
  EXPECT_EQ(base, 2);
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(back);
}

// The values of options that name a byte or a mask: the whole text is the
// number, in any of the bases "%i" knows.
TEST(ParseNumber, TakesTheWholeTextAsPercentIReadsIt) {
  struct Case {
    const char* text;
    bool taken;
    std::uint64_t value;
  } cases[] = {
      {"31", true, 31},    {"0x1F", true, 31}, {"037", true, 31},
      {"0xFF", true, 255}, {"0", true, 0},     {"0x100", false, 0},
      {"", false, 0},      {"-1", false, 0},   {"+1", false, 0},
      {"1 ", false, 0},    {"0x", false, 0},   {"08", false, 0},
      {"1x", false, 0},
  };
  // 0x100 is 256, one above the limit of 255 passed here. "0x" is refused because only its 0 is
  // read and the x is left over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint64_t value = 0;
    EXPECT_EQ(ParseNumber(c.text, 0xFF, value), c.taken);
    if (c.taken) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(VirtualCablePath, OnlyVirtualWithAPath) {
  EXPECT_STREQ(VirtualCablePath("virtual:/tmp/c"), "/tmp/c");
  EXPECT_EQ(VirtualCablePath("virtual:"), nullptr);
  EXPECT_EQ(VirtualCablePath("serial:/dev/ttyS0"), nullptr);
  EXPECT_EQ(VirtualCablePath(nullptr), nullptr);
}

}  // namespace
}  // namespace port
