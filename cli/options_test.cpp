/*
 * Runs ReadOptions over small command lines and compares what it read, where it stopped and what
 * it reported. ReadWith builds argv and a table with one option for each way of taking a value,
 * one that refuses and one that ends the reading; their callbacks log into the Read it returns.
 * The last test covers OptionAfter and Misplaced, which need no table.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

// What reading a command line through a small table came to: each option
// read as "NAME=VALUE" (or NAME alone), each argument as itself.
struct Read {
  bool ok = false;
  int first = 0;
  std::string error;
  std::vector<std::string> seen;
};

Read ReadWith(std::vector<std::string> args, bool mixed) {
  // Goes in before the pointers are taken, since an insertion could move the strings that argv
  // points into.
  args.insert(args.begin(), "program");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Read read;
  auto note = [&read](const char*, const char* value, std::string&) {
    // Logs the value alone, with "-" for null, so "--attached" without "=" shows as "-".
    read.seen.push_back(value != nullptr ? value : "-");
    return true;
  };
  const std::vector<Option> table = {
      {"--flag", Takes::kNothing, note},
      {"--attached", Takes::kAttached, note},
      {"--next", Takes::kNext, note},
      {"--either", Takes::kEither, note},
      {"--bad", Takes::kNothing,
       [](const char*, const char*, std::string& error) {
         error = "refused";
         return false;
       }},
      {"--stop", Takes::kNothing, note, true},
  };
  read.first = 1;
  auto argument = [&read](const char* arg, std::string&) {
    read.seen.push_back(arg);
    return true;
  };
  // Without the callback the reading stops at the first argument; with it, arguments are logged
  // among the options.
  read.ok = mixed ? ReadOptions(static_cast<int>(argv.size()), argv.data(),
                                read.first, table, read.error, argument)
                  : ReadOptions(static_cast<int>(argv.size()), argv.data(),
                                read.first, table, read.error);
  return read;
}

struct Case {
  std::vector<std::string> args;
  bool mixed;
  int first;                      // where the reading stopped
  std::string error;              // empty: read
  std::vector<std::string> seen;  // values and arguments, in order
};

TEST(OptionsTest, ReadsByTheTable) {
  // Positions count the program's name as 0: in the first row "ARG" is at 8, where the reading
  // stops, so the last "--flag" is not logged. In the mixed row "--" is not logged and "--next"
  // becomes an argument.
  const std::vector<Case> cases = {
      {{"--flag", "--attached=a", "--next", "n", "--either=e", "--either", "f",
        "ARG", "--flag"},
       false,
       8,
       "",
       {"-", "a", "n", "e", "f"}},
      {{"--attached", "ARG"}, false, 2, "", {"-"}},
      {{"--", "--flag"}, false, 2, "", {}},
      {{"-x", "--flag"}, false, 1, "", {}},
      {{"ARG", "--flag", "--", "--next"}, true, 5, "", {"ARG", "-", "--next"}},
      {{"--stop", "--unknown"}, false, 2, "", {"-"}},
      {{"--flagx"}, false, 1, "unknown option \"--flagx\"", {}},
      {{"--flag=1"}, false, 1, "unknown option \"--flag=1\"", {}},
      {{"--next=n"}, false, 1, "unknown option \"--next=n\"", {}},
      {{"--next"}, false, 1, "the option \"--next\" needs a value", {}},
      {{"--either"}, true, 1, "the option \"--either\" needs a value", {}},
      {{"--bad"}, false, 1, "refused", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
    const Read read = ReadWith(c.args, c.mixed);
    EXPECT_EQ(read.ok, c.error.empty());
    EXPECT_EQ(read.error, c.error);
    // Compared only after success; a failed row's position goes unchecked.
    if (read.ok) EXPECT_EQ(read.first, c.first);
    EXPECT_EQ(read.seen, c.seen);
  }
}

TEST(OptionsTest, AnOptionAfterAnArgumentIsFound) {
  std::vector<std::string> args = {"program", "ARG", "0x378", "--flag"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  EXPECT_STREQ(OptionAfter(4, argv.data(), 2), "--flag");
  // A count of 3 leaves "--flag", at index 3, out of the search.
  EXPECT_EQ(OptionAfter(3, argv.data(), 1), nullptr);
  EXPECT_EQ(Misplaced("--flag", "the port", "program [OPTION]... [port]"),
            "the option \"--flag\" comes before the port: program "
            "[OPTION]... [port]");
}

}  // namespace
}  // namespace cli
