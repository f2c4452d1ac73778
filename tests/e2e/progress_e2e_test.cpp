// The progress line of long bodies, on a pseudo-terminal with the real
// programs over a virtual cable.
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/cli_fixture.h"
#include "tests/support/banner.h"

namespace clitest {
namespace {

// 1500 is no multiple of 64: the last multiple below it is 23 * 64 = 1472, so the body ends on a
// short step of 28 bytes. The pattern below spells out 1500, so the two must change together.
constexpr std::size_t kBody = 1500;

// One drawing: save or restore the cursor, the text, erase to the end.
const std::regex kDrawing(
    "\033([78]) \"BIG\" ([0-9]+) of 1500 bytes, ([0-9]+)%(, [0-9]+ B/s)?"
    "\033\\[K");

// One match of the pattern. The cursor field holds the character after ESC, '7' for save or '8'
// for restore.
struct Drawing {
  char cursor;
  unsigned done;
  unsigned percent;
};

// Collects the matches from left to right and passes over whatever lies between them. A drawing
// that is malformed is not reported here, but its escape bytes stay in the text and fail the last
// check of ExpectOneProgressLine.
std::vector<Drawing> Drawings(const std::string& terminal) {
  std::vector<Drawing> drawings;
  for (std::sregex_iterator it(terminal.begin(), terminal.end(), kDrawing), end;
       it != end; ++it)
    drawings.push_back({(*it)[1].str()[0],
                        static_cast<unsigned>(std::stoul((*it)[2].str())),
                        static_cast<unsigned>(std::stoul((*it)[3].str()))});
  return drawings;
}

// Checks the drawings of one body and returns the terminal's bytes with
// them and the final erasure taken out.
std::string ExpectOneProgressLine(const std::string& terminal) {
  const std::vector<Drawing> drawings = Drawings(terminal);
  EXPECT_FALSE(drawings.empty()) << testing::PrintToString(terminal);
  // Starting from 0 with a strict comparison also rules out a first drawing at 0 bytes, and later
  // a repeated or falling count.
  unsigned last = 0;
  for (std::size_t i = 0; i < drawings.size(); ++i) {
    // The first saves the cursor behind the program's text, the later ones
    // go back there.
    EXPECT_EQ(drawings[i].cursor, i == 0 ? '7' : '8');
    EXPECT_GT(drawings[i].done, last);
    // The complete body is never drawn, so the highest count that can pass is 1472.
    EXPECT_LT(drawings[i].done, kBody);
    EXPECT_EQ(drawings[i].done % 64, 0u);
    // Integer division rounds down: 64 bytes give 6400 / 1500 = 4 percent, 1472 give 98.
    EXPECT_EQ(drawings[i].percent, drawings[i].done * 100 / kBody);
    last = drawings[i].done;
  }
  std::string rest = std::regex_replace(terminal, kDrawing, "");
  // An octal escape takes at most three digits, so this is ESC, then the character 8, then ESC [K:
  // back to the saved cursor and erase, with no text between.
  const std::string erase = "\0338\033[K";
  const std::size_t at = rest.find(erase);
  EXPECT_NE(at, std::string::npos) << testing::PrintToString(terminal);
  // EXPECT_NE does not stop the function, and erase at npos would throw. Only the first erasure is
  // taken out, so a second one fails the check for leftover ESC bytes.
  if (at != std::string::npos) rest.erase(at, erase.size());
  EXPECT_EQ(rest.find('\033'), std::string::npos)
      << testing::PrintToString(rest);
  return rest;
}

// Here the program's standard output is captured apart from the terminal, so once the progress
// line is taken out nothing may remain there.
TEST_F(ProgramRun, VarlowShowsProgressOnATerminalAndKeepsItsOutput) {
  testsupport::WriteFile(dir / "BIG.83P", BigProgram(kBody));
  Process calc = Calculator("receive", {"--dir", memory.string()});
  TerminalResult r = RunOnTerminal({Program("varlow"), "BIG.83P"}, dir,
                                   {{"LINK_CABLE", "virtual:" + cable.string()},
                                    {"LINK_TRACE", ""},
                                    {"TERM", "xterm"}},
                                   false);
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, testsupport::BannerOnPort("Varlow") +
                       "Sending BIG.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(ExpectOneProgressLine(r.terminal), "");
}

TEST_F(ProgramRun, KestrumsTerminalShowsItsOwnTextAroundTheProgressLine) {
  // The source sits in its own subdirectory because kestrum runs in dir and stores its BIG.83P
  // there; the final comparison needs two separate files.
  const fs::path file = dir / "send" / "BIG.83P";
  fs::create_directories(file.parent_path());
  testsupport::WriteFile(file, BigProgram(kBody));
  Process calc = Calculator("send", {file.string()});
  TerminalResult r = RunOnTerminal({Program("kestrum")}, dir,
                                   {{"LINK_CABLE", "virtual:" + cable.string()},
                                    {"LINK_TRACE", ""},
                                    {"TERM", "xterm"}},
                                   true);
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0);
  // The line stands behind "Recieving BIG.83P..." and goes away before
  // "OK": what is left is exactly the program's standard output.
  EXPECT_EQ(ExpectOneProgressLine(r.terminal),
            testsupport::BannerOnPort("Kestrum") +
                "Recieving ...\rRecieving BIG.83P...OK\n\n Done.\n\n");
  EXPECT_EQ(testsupport::ReadFile(dir / "BIG.83P"),
            testsupport::ReadFile(file));
}

// TERM is a capable terminal here, so only where standard error goes can keep the progress line
// away.
TEST_F(ProgramRun, NoProgressWhenStandardErrorIsNoTerminal) {
  testsupport::WriteFile(dir / "BIG.83P", BigProgram(kBody));
  Process calc = Calculator("receive", {"--dir", memory.string()});
  Result r = Start("varlow", {"BIG.83P"}, dir, {{"TERM", "xterm"}}).Wait();
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The same run as the first varlow test except for TERM, so the empty terminal is due to that
// value alone.
TEST_F(ProgramRun, NoProgressOnADumbTerminal) {
  testsupport::WriteFile(dir / "BIG.83P", BigProgram(kBody));
  Process calc = Calculator("receive", {"--dir", memory.string()});
  TerminalResult r = RunOnTerminal({Program("varlow"), "BIG.83P"}, dir,
                                   {{"LINK_CABLE", "virtual:" + cable.string()},
                                    {"LINK_TRACE", ""},
                                    {"TERM", "dumb"}},
                                   false);
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.terminal, "");
}

// 758 bytes would still pass eleven multiples of 64, so the silence comes from the body's length,
// not from a lack of steps to draw.
TEST_F(ProgramRun, ShortBodiesShowNoProgress) {
  fs::copy(ExamplesDir() / "PIC0.83I", dir / "PIC0.83I");  // 758 bytes
  Process calc = Calculator("receive", {"--dir", memory.string()});
  TerminalResult r = RunOnTerminal({Program("varlow"), "PIC0.83I"}, dir,
                                   {{"LINK_CABLE", "virtual:" + cable.string()},
                                    {"LINK_TRACE", ""},
                                    {"TERM", "xterm"}},
                                   false);
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.terminal, "");
}

}  // namespace
}  // namespace clitest
