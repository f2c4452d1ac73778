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
  // Walk finds where the entries lie, and Extract then cuts the header and data parts of the first
  // one out of the same bytes.
  const Bytes file = ReadFile(path);
  const varfile::Contents contents = varfile::Walk(file, 0xFFFF);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a void function. The early return
  // below keeps a file without entries from being indexed, after its failure has been recorded.
  EXPECT_EQ(contents.entries.size(), 1u) << path;
  if (contents.entries.empty()) return {};
  return varfile::Extract(file, contents.entries[0]);
}

// Compares header and data only, so two files that wrap the same variable differently still match.
void ExpectSameEntry(const fs::path& a, const fs::path& b) {
  const varfile::EntryBytes x = OnlyEntry(a), y = OnlyEntry(b);
  EXPECT_EQ(x.header, y.header) << a << " " << b;
  EXPECT_EQ(x.parts, y.parts) << a << " " << b;
}

// The name calcsim gives a stored variable: its type in hex, then its eight name bytes in hex. 48
// 45 4C 4C 4F is HELLO, and three zero bytes pad it to eight.
const char kHelloFile[] = "05-48454C4C4F000000.83v";

class SilentSend : public ProgramRun {
 protected:
  // Runs in the examples directory, so file names and patterns are relative to it. It blocks until
  // varlow has ended, so a test that needs a calculator must start it before this call.
  Result Varlow(std::vector<std::string> args, Env env = {}) {
    return Start("varlow", args, ExamplesDir(), env).Wait();
  }
};

// The four examples, each stored as a manual transfer stores it.
TEST_F(SilentSend, IntoAnEmptyMemory) {
  // Five requests are the listing and one for each of the four files.
  Process calc =
      Calculator("silent", {"--dir", memory.string(), "--requests", "5"});
  Result r = Varlow({"--silent", "*.83?"});
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The lines are matched as one run of text, which also fixes the order of the files and shows
  // that nothing was printed between them.
  EXPECT_NE(r.out.find("Listing the calculator's variables ... 0 variables, "
                       "23398 bytes free.\n"
                       "Sending HELLO.83P ...OK\n"
                       "Sending L0.83L ...OK\n"
                       "Sending PIC0.83I ...OK\n"
                       "Sending SECRET.83P ...OK\n"),
            std::string::npos)
      << r.out;
  ExpectSameEntry(memory / kHelloFile, ExamplesDir() / "HELLO.83P");
  // A variable goes by the name in its header, not by its file's name. L0.83L holds name bytes 5D
  // 00, which the dry run below shows as L1, and PIC0.83I holds 60 00, shown as Pic1.
  ExpectSameEntry(memory / "01-5D00000000000000.83v", ExamplesDir() / "L0.83L");
  ExpectSameEntry(memory / "07-6000000000000000.83v",
                  ExamplesDir() / "PIC0.83I");
}

TEST_F(SilentSend, ATakenNameIsLeftAloneWithoutReplace) {
  // An older HELLO that differs from the example, so an overwrite would show. The header's length
  // 3 counts the two length bytes 1, 0 and the one byte 0x3F after them.
  const Bytes old =
      varfile::Build({{testsupport::Header(0x05, "HELLO", 3), {{1, 0, 0x3F}}}});
  WriteFile(memory / kHelloFile, old);
  // One request only: the listing already shows that the name is taken, so varlow has nothing
  // further to ask.
  Process calc =
      Calculator("silent", {"--dir", memory.string(), "--requests", "1"});
  Result r = Varlow({"--silent", "HELLO.83P"});
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  // Status 3 means the run itself worked but a variable was not sent. A timeout gives 1 instead.
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Sending HELLO.83P ... HELLO left alone: the "
                       "calculator has a variable of that name"),
            std::string::npos)
      << r.out;
  // The whole file is compared here, not just its entry, so even a rewrite with the same variable
  // in another wrapping would fail.
  EXPECT_EQ(ReadFile(memory / kHelloFile), old);
}

TEST_F(SilentSend, ATakenNameIsReplacedWithReplace) {
  // The same old variable as in the test before, so that --replace is what makes the difference.
  WriteFile(memory / kHelloFile,
            varfile::Build(
                {{testsupport::Header(0x05, "HELLO", 3), {{1, 0, 0x3F}}}}));
  // The listing and the send: replacing takes no request of its own.
  Process calc =
      Calculator("silent", {"--dir", memory.string(), "--requests", "2"});
  Result r = Varlow({"--silent", "--replace", "HELLO.83P"});
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0) << r.out;
  // The stored file looks the same whether HELLO was replaced or newly made, so calcsim's own
  // message has to tell the two apart.
  EXPECT_NE(c.out.find("calcsim: replaced type 05 program \"HELLO\""),
            std::string::npos)
      << c.out;
  ExpectSameEntry(memory / kHelloFile, ExamplesDir() / "HELLO.83P");
}

TEST_F(SilentSend, OutOfMemory) {
  // Five free bytes are fewer than the 12 that HELLO's data takes. The second request is the send
  // itself, so the refusal comes from the calculator and not from varlow's reading of the listing.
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
  // A refused variable must leave no file behind, not even an empty one.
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
  // The message names the step that got no answer. The listing comes before any variable, so that
  // is where a silent calculator is noticed.
  EXPECT_NE(r.err.find("The listing request"), std::string::npos) << r.err;
}

// No calculator is started, so the run can succeed only if it needs no answer. The whole output is
// compared, and it lists variables by the names in their headers, as with L1 from L0.83L.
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
  // The cable file may exist as long as it is empty. The existence test comes first because
  // file_size throws for a missing file.
  EXPECT_FALSE(fs::exists(cable) && fs::file_size(cable) != 0);
}

// --calc=83+: the requests go to a TI-83 Plus with machine byte 23 and
// 13-byte headers; a TI-83 file arrives with version 0 and flag 0 behind
// its name, a Plus file's entry with the version and flag it has.
TEST_F(SilentSend, ToATi83PlusWithCalc) {
  // Length 2, type 05, the name NEW padded to eight bytes, then version 4 and flag 0. The version
  // is not zero, so it can be told from the zero that a TI-83 file gets.
  const Bytes plus_header = {2, 0, 0x05, 'N', 'E',  'W', 0,
                             0, 0, 0,    0,   0x04, 0x00};
  // A directory of its own, so that the pattern * matches just the two files put there.
  const fs::path send = memory.parent_path() / "send";
  fs::create_directories(send);
  WriteFile(send / "NEW.8xp",
            varfile::Build({{plus_header, {{1, 0}}}}, wire::Family::kTi83Plus));
  fs::copy_file(ExamplesDir() / "HELLO.83P", send / "HELLO.83P");
  Process calc = Calculator("silent", {"--model", "83+", "--dir",
                                       memory.string(), "--requests", "3"});
  Result r = Start("varlow", {"--silent", "--calc=83+", "*"}, send).Wait();
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Sending HELLO.83P ...OK\nSending NEW.8xp ...OK\n"),
            std::string::npos)
      << r.out;
  // The expected header is the file's 11 bytes grown to 13 with zeros, which are the version and
  // the flag. Length, type and name must come through unchanged.
  varfile::EntryBytes hello = OnlyEntry(ExamplesDir() / "HELLO.83P");
  hello.header.resize(13, 0);
  const varfile::EntryBytes got_hello =
      OnlyEntry(memory / "05-48454C4C4F000000.8xv");
  EXPECT_EQ(got_hello.header, hello.header);
  EXPECT_EQ(got_hello.parts, hello.parts);
  const varfile::EntryBytes got_new =
      OnlyEntry(memory / "05-4E45570000000000.8xv");
  // Version 4 must survive the transfer rather than be reset to 0.
  EXPECT_EQ(got_new.header, plus_header);
  EXPECT_EQ(got_new.parts, (std::vector<Bytes>{{1, 0}}));
}

// --calc=83: a TI-83 Plus file goes to a TI-83 in the TI-83's form where a
// TI-83 can take it, and a program with a TI-83 Plus token is not sent;
// without --calc a Plus file is not sent to the TI-83 at all.
TEST_F(SilentSend, PlusFilesToATi83WithCalc83) {
  const fs::path send = memory.parent_path() / "send";
  fs::create_directories(send);
  // A holds just the byte 0x3F and can go to a TI-83, while B below holds the two-byte token BB 68
  // and cannot. One run thus meets both outcomes.
  WriteFile(send / "A.8xp",
            varfile::Build({{{3, 0, 0x05, 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0},
                             {{1, 0, 0x3F}}}},
                           wire::Family::kTi83Plus));
  WriteFile(send / "B.8xp",
            varfile::Build({{{4, 0, 0x05, 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0},
                             {{2, 0, 0xBB, 0x68}}}},
                           wire::Family::kTi83Plus));
  // A dry run is enough here, because the refusal rests on the file and the options and needs no
  // calculator.
  Result without =
      Start("varlow", {"--silent", "--dry-run", "A.8xp"}, send).Wait();
  EXPECT_EQ(without.status, 3) << without.out;
  EXPECT_NE(without.out.find("A.8xp ... not sent: a TI-83 Plus or TI-84 "
                             "Plus file, and the requests go to a TI-83 "
                             "without --calc"),
            std::string::npos)
      << without.out;
  // The listing and A. B is turned down before a request is made for it.
  Process calc =
      Calculator("silent", {"--dir", memory.string(), "--requests", "2"});
  Result r = Start("varlow", {"--silent", "--calc=83", "*"}, send).Wait();
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  // One variable left out is enough for status 3, even though A arrived.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  // The offset counts from the start of the data, length bytes included: in 02 00 BB 68 the token
  // begins at offset 2.
  EXPECT_NE(r.out.find("Sending A.8xp ...OK\nSending B.8xp ... not sent to "
                       "a TI-83: B: the token BB 68 at offset 2 of its data, "
                       "which a TI-83 lacks.\n"),
            std::string::npos)
      << r.out;
  const varfile::EntryBytes a = OnlyEntry(memory / "05-4100000000000000.83v");
  // The version and flag are cut off, which leaves the 11-byte header of a TI-83 with the same
  // length, type and name.
  EXPECT_EQ(a.header, (Bytes{3, 0, 0x05, 'A', 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a.parts, (std::vector<Bytes>{{1, 0, 0x3F}}));
  EXPECT_FALSE(fs::exists(memory / "05-4200000000000000.83v"));
}

}  // namespace
}  // namespace clitest
