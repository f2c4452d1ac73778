// varlow --silent and --dry-run as processes, against calcsim silent over
// the virtual cable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/cli_fixture.h"
#include "tests/support/banner.h"
#include "tests/support/wire_bytes.h"
#include "varfile/varfile.h"

namespace clitest {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// The one variable of a variable file: its header and data.
varfile::EntryBytes OnlyEntry(const fs::path& path) {
  const Bytes file = ReadFile(path);
  const varfile::Contents contents = varfile::Walk(file, 0xFFFF);
  EXPECT_EQ(contents.entries.size(), 1u) << path;
  if (contents.entries.empty()) return {};
  return varfile::Extract(file, contents.entries[0]);
}

void ExpectSameEntry(const fs::path& a, const fs::path& b) {
  const varfile::EntryBytes x = OnlyEntry(a), y = OnlyEntry(b);
  EXPECT_EQ(x.header, y.header) << a << " " << b;
  EXPECT_EQ(x.parts, y.parts) << a << " " << b;
}

const char kHelloFile[] = "05-48454C4C4F000000.83v";

class SilentSend : public ProgramRun {
 protected:
  Result Varlow(std::vector<std::string> args, Env env = {}) {
    return Start("varlow", args, ExamplesDir(), env).Wait();
  }
};

// The four examples, each stored as a manual transfer stores it.
TEST_F(SilentSend, IntoAnEmptyMemory) {
  Process calc =
      Calculator("silent", {"--dir", memory.string(), "--requests", "5"});
  Result r = Varlow({"--silent", "*.83?"});
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Listing the calculator's variables ... 0 variables, "
                       "23398 bytes free.\n"
                       "Sending HELLO.83P ...OK\n"
                       "Sending L0.83L ...OK\n"
                       "Sending PIC0.83I ...OK\n"
                       "Sending SECRET.83P ...OK\n"),
            std::string::npos)
      << r.out;
  ExpectSameEntry(memory / kHelloFile, ExamplesDir() / "HELLO.83P");
  ExpectSameEntry(memory / "01-5D00000000000000.83v", ExamplesDir() / "L0.83L");
  ExpectSameEntry(memory / "07-6000000000000000.83v",
                  ExamplesDir() / "PIC0.83I");
}

TEST_F(SilentSend, ATakenNameIsLeftAloneWithoutReplace) {
  const Bytes old =
      varfile::Build({{testsupport::Header(0x05, "HELLO", 3), {{1, 0, 0x3F}}}});
  WriteFile(memory / kHelloFile, old);
  Process calc =
      Calculator("silent", {"--dir", memory.string(), "--requests", "1"});
  Result r = Varlow({"--silent", "HELLO.83P"});
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Sending HELLO.83P ... HELLO left alone: the "
                       "calculator has a variable of that name"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(memory / kHelloFile), old);
}

TEST_F(SilentSend, ATakenNameIsReplacedWithReplace) {
  WriteFile(memory / kHelloFile,
            varfile::Build(
                {{testsupport::Header(0x05, "HELLO", 3), {{1, 0, 0x3F}}}}));
  Process calc =
      Calculator("silent", {"--dir", memory.string(), "--requests", "2"});
  Result r = Varlow({"--silent", "--replace", "HELLO.83P"});
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(c.out.find("calcsim: replaced type 05 program \"HELLO\""),
            std::string::npos)
      << c.out;
  ExpectSameEntry(memory / kHelloFile, ExamplesDir() / "HELLO.83P");
}

TEST_F(SilentSend, OutOfMemory) {
  Process calc = Calculator(
      "silent", {"--dir", memory.string(), "--requests", "2", "--free", "5"});
  Result r = Varlow({"--silent", "HELLO.83P"});
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Sending HELLO.83P ... HELLO not sent: the calculator "
                       "lacks the memory for it (out of memory)\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(memory / kHelloFile));
}

// A calculator that does not answer: the first wait is bounded, and since
// nobody sets the calculator to receive, no hint asks for it.
TEST_F(SilentSend, NoCalculatorTimesOut) {
  Result r = Varlow({"--silent", "HELLO.83P"}, {testsupport::kOwnLimit});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\nTimeout."), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Waiting for the calculator to receive"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("The listing request"), std::string::npos) << r.err;
}

TEST_F(SilentSend, DryRunOfTheExamples) {
  Result r = Varlow({"--dry-run", "*.83?"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, testsupport::Banner("Varlow") +
                       "HELLO.83P ...\n"
                       "  HELLO     program               12 bytes\n"
                       "L0.83L ...\n"
                       "  L1        list                  29 bytes\n"
                       "PIC0.83I ...\n"
                       "  Pic1      picture               758 bytes\n"
                       "SECRET.83P ...\n"
                       "  SECRET    edit-locked program   11 bytes\n"
                       "\n 4 variables would be sent.\n\n");
  EXPECT_FALSE(fs::exists(cable) && fs::file_size(cable) != 0);
}

}  // namespace
}  // namespace clitest
