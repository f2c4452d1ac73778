// --help and --version of the four programs: handled first, exit status 0,
// nothing attached or sent; every other argument keeps its meaning.
#include <string>
#include <vector>

#include "cli/version.h"
#include "tests/e2e/cli_fixture.h"
#include "tests/support/banner.h"

namespace clitest {
namespace {

// One program run with a single argument. The program name and the argument also make up the
// test's name, so a pair may appear only once in the table.
struct InfoCase {
  const char* program;
  const char* arg;
  const char* begins;  // what standard output begins with
};

// GoogleTest builds a new fixture object for each row, so no row relies on what another one left
// in its members.
class InfoTable : public ProgramRun,
                  public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoTable, PrintsAndEndsWithoutTouchingTheCable) {
  const InfoCase& c = GetParam();
  // Even a LINK_TRACE that the programs would refuse does not stand in the
  // way of the help.
  Result r = Start(c.program, {c.arg}, dir, {{"LINK_TRACE", "bogus"}}).Wait();
  EXPECT_EQ(r.status, 0);
  // Searching backwards from position 0 can match only at index 0, which makes this a "starts
  // with" test: text found further on gives npos and fails.
  EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << r.out;
  // Standard error must stay empty, which also shows that the bogus LINK_TRACE drew no complaint.
  EXPECT_EQ(r.err, "");
  // Nothing attached: the cable file was never made.
  EXPECT_FALSE(fs::exists(cable));
  if (std::string(c.arg) == "--version") {
    // The adjacent literals join into one string, and the comparison is for equality: the version
    // line must be the whole output, where the prefix check above would let more text follow.
    EXPECT_EQ(r.out, std::string(c.program) + " " PROJECT_VERSION_TEXT "\n");
  } else {
    // Help, long or short, has to mention both environment variables, wherever they stand in the
    // text.
    EXPECT_NE(r.out.find("LINK_CABLE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("LINK_TRACE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, InfoTable,
    ::testing::Values(
        InfoCase{"varlow", "--help", "Usage: varlow <filename>"},
        InfoCase{"varlow", "-h", "Usage: varlow <filename>"},
        InfoCase{"varlow", "--version", "varlow " PROJECT_VERSION_TEXT},
        InfoCase{"kestrum", "--help",
                 "Usage: kestrum [--wait[=SECONDS]] [STORING]... [port]"},
        InfoCase{"kestrum", "-h",
                 "Usage: kestrum [--wait[=SECONDS]] [STORING]... [port]"},
        InfoCase{"kestrum", "--version", "kestrum " PROJECT_VERSION_TEXT},
        InfoCase{"calcsim", "--help", "usage: calcsim receive"},
        InfoCase{"calcsim", "-h", "usage: calcsim receive"},
        InfoCase{"calcsim", "--version", "calcsim " PROJECT_VERSION_TEXT},
        InfoCase{"linkprobe", "--help", "Usage: linkprobe"},
        InfoCase{"linkprobe", "-h", "Usage: linkprobe"},
        InfoCase{"linkprobe", "--version", "linkprobe " PROJECT_VERSION_TEXT}),
    [](const auto& info) {
      // The pointer offset drops the leading dashes, which a GoogleTest name may not contain:
      // "--help" moves on by 2 and "-h" by 1, giving varlow_help and varlow_h. The argument must
      // therefore begin with a dash.
      std::string name = std::string(info.param.program) + "_" +
                         (info.param.arg + (info.param.arg[1] == '-' ? 2 : 1));
      return name;
    });

// A command line that a program cannot take gets the same words in each.
struct RefusedCase {
  const char* program;
  std::vector<std::string> args;
  // Only the beginning is compared, so a row can stop partway through the usage text and need not
  // change when the rest of it does.
  std::string err;  // what standard error begins with
};

class RefusedTable : public ProgramRun,
                     public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTable, EndsWithStatus2BeforeTheCable) {
  const RefusedCase& c = GetParam();
  Result r = Start(c.program, c.args, dir).Wait();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  // UsePort prints this line before it selects a back end, so its absence shows that the arguments
  // were refused before the port was started.
  EXPECT_EQ(r.out.find("Using Port"), std::string::npos) << r.out;
  // Attaching creates a missing cable file, so a file here would mean that an end had attached.
  EXPECT_FALSE(fs::exists(cable));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RefusedTable,
    ::testing::Values(
        // An unknown option, and the usage after it; a pattern or a port
        // after it is not read.
        RefusedCase{"varlow",
                    {"--dryrun", "HELLO.83P"},
                    "varlow: unknown option \"--dryrun\"\n\nUsage: varlow "
                    "<filename> [port]\n"},
        RefusedCase{"kestrum",
                    {"--lst", "0x278"},
                    "kestrum: unknown option \"--lst\"\n\nUsage: kestrum "
                    "[--wait[=SECONDS]]"},
        RefusedCase{"calcsim",
                    {"receive", "--bogus"},
                    "calcsim: unknown option \"--bogus\" for calcsim "
                    "receive\n\nusage: calcsim receive"},
        RefusedCase{"linkprobe",
                    {"--bogus"},
                    "linkprobe: unknown option \"--bogus\"\n\nUsage: "
                    "linkprobe [port]\n"},
        // A missing value.
        RefusedCase{"kestrum",
                    {"--get"},
                    "kestrum: the option \"--get\" needs a value\n"},
        RefusedCase{"calcsim",
                    {"receive", "--cable"},
                    "calcsim: the option \"--cable\" needs a value\n"},
        // An option after an argument.
        RefusedCase{"varlow",
                    {"HELLO.83P", "--silent"},
                    "varlow: the option \"--silent\" comes before the "
                    "pattern: "},
        RefusedCase{"kestrum",
                    {"0x278", "--list"},
                    "kestrum: the option \"--list\" comes before the port: "},
        RefusedCase{"linkprobe",
                    {"0x278", "--list"},
                    "linkprobe: the option \"--list\" comes before the port: "
                    "linkprobe [port]\n"}),
    [](const auto& info) {
      // A program has several rows, so the row's index keeps the names apart: varlow_0 and
      // varlow_6, for instance.
      return std::string(info.param.program) + "_" + std::to_string(info.index);
    });

TEST_F(ProgramRun, HelpSaysTheExitStatuses) {
  for (const char* program : {"varlow", "kestrum", "linkprobe"}) {
    Result r = Start(program, {"--help"}, dir).Wait();
    // The match runs across the line break: the heading must be followed directly by the entry for
    // status 0, indented by two spaces.
    EXPECT_NE(r.out.find("Exit status:\n  0 "), std::string::npos) << r.out;
  }
}

TEST_F(ProgramRun, VarlowTakesHelpOnlyAsTheFirstArgument) {
  // As the second argument --help is the port argument, and not a number.
  Result r = Start("varlow", {"HELLO.83P", "--help"}, dir).Wait();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.find("Usage: varlow <filename>"), std::string::npos);
  // The message must quote the argument, which ties the failure to --help and not to the file name
  // before it.
  EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(cable));
}

TEST_F(ProgramRun, KestrumTakesHelpOnlyAsTheFirstArgument) {
  // An option after the port is a usage error: no help, no receive, no
  // cable attached.
  Result r =
      Start("kestrum", {"0x278", "--help"}, dir, {{"LINK_CABLE", "nowhere"}})
          .Wait();
  EXPECT_EQ(r.status, 2);
  // LINK_CABLE names another file in this run, so the test looks for the port line instead of the
  // fixture's cable file.
  EXPECT_EQ(r.out.find("Using Port"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
  // Equality leaves no room for a usage text after the message, unlike the unknown options in the
  // table above, whose message is followed by one.
  EXPECT_EQ(r.err,
            "kestrum: the option \"--help\" comes before the port: kestrum "
            "[OPTION]... [port]\n");
}

TEST_F(ProgramRun, VarlowWaitOptionIsInItsHelpAndCheckedBeforeTheCable) {
  Result help = Start("varlow", {"--help"}, dir).Wait();
  // The closing newline pins the end of the synopsis line, so nothing may be added after [port].
  EXPECT_NE(help.out.find("varlow --wait=SECONDS <filename> [port]\n"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("(1 to 3599)"), std::string::npos) << help.out;
  // The numbers lie just outside the range at either end, 0 below 1 and 3600 above 3599; the last
  // entry has no value at all.
  for (const char* bad : {"--wait=0", "--wait=3600", "--wait"}) {
    SCOPED_TRACE(bad);
    Result r = Start("varlow", {bad, "HELLO.83P"}, dir).Wait();
    EXPECT_EQ(r.status, 2);
    // The banner comes out before the refusal and must be all of standard output, which rules out
    // both a usage text and the port line there.
    EXPECT_EQ(r.out, testsupport::Banner("Varlow"));
    EXPECT_NE(r.err.find("from 1 to 3599"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(cable));
  }
}

TEST_F(ProgramRun, VarlowWithoutArgumentsStillShowsItsUsage) {
  Result r = Start("varlow", {}, dir).Wait();
  // The usage is checked in two pieces, its start here and its end below, which leaves the text
  // between them open.
  EXPECT_NE(r.out.find("\n\nUsage: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" <filename> [port].\n\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(cable));
}

}  // namespace
}  // namespace clitest
