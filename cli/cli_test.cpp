/*
 * Checks what cli::Info prints and returns for accepted and for other arguments. CallInfo points
 * standard output at a temporary file for one call, then restores it and hands back status and
 * text. The switch is made on the descriptor, beneath stdio's buffer, so the buffer must be
 * flushed before each change or text lands on the wrong side.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace cli {
namespace {

// Runs Info with `args` and collects what it writes on standard output.
struct Outcome {
  std::optional<int> status;
  std::string out;
};

Outcome CallInfo(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers reach into `args`, the function's own copy, which outlives the call. The null
  // after them ends the array as in main's argv.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::FILE* capture = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  Outcome outcome;
  outcome.status =
      Info(static_cast<int>(args.size()), argv.data(), "varlow", "HELP TEXT\n");
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // The duplicated descriptor shares the file's position, which the output has moved to the end.
  std::rewind(capture);
  char buffer[256];
  std::size_t n = std::fread(buffer, 1, sizeof buffer, capture);
  outcome.out.assign(buffer, n);
  std::fclose(capture);
  return outcome;
}

TEST(CliTest, HelpAndVersionAsTheFirstArgument) {
  for (const char* arg : {"--help", "-h"}) {
    Outcome o = CallInfo({"varlow", arg});
    EXPECT_EQ(o.status, 0) << arg;
    EXPECT_EQ(o.out, "HELP TEXT\n") << arg;
  }
  Outcome o = CallInfo({"varlow", "--version", "ignored"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "varlow 0.2\n");
}

TEST(CliTest, AnythingElseIsLeftToTheProgram) {
  const std::vector<std::vector<std::string>> cases = {
      {"varlow"},
      {"varlow", "HELLO.83P"},
      {"varlow", "HELLO.83P", "--help"},
      {"varlow", "--helpme"},
      {"varlow", "-help"},
      {"varlow", "-H"},
      {"varlow", "--Version"},
      {"varlow", "-v"},
      {"varlow", ""},
  };
  for (const auto& args : cases) {
    Outcome o = CallInfo(args);
    EXPECT_FALSE(o.status.has_value()) << args.back();
    EXPECT_EQ(o.out, "") << args.back();
  }
}

}  // namespace
}  // namespace cli
