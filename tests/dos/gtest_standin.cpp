// The stand-in's runner: runs every registered test in the order of
// registration, reports each as GoogleTest does, and ends with the counts
// and exit status 1 if any test failed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace testing {
namespace internal {
namespace {

// What has happened so far to the running test. A fatal failure sets both failed and fatal; only
// fatal and skipped keep the body from running after SetUp.
struct Outcome {
  bool failed = false;
  bool fatal = false;
  bool skipped = false;
};

// Shared by Reporter and Guarded, which write it, and Test::Run and RunAllTests, which read it; it
// is reset before each test.
Outcome outcome;
std::vector<std::string> traces;

// A static inside the function, not a global: tests register from static initializers in other
// source files, whose order against this one is not fixed. The list is built on first use.
std::vector<TestInfo>& Tests() {
  static std::vector<TestInfo> tests;
  return tests;
}

std::vector<std::function<void(std::vector<TestInfo>&)>>& Expansions() {
  static std::vector<std::function<void(std::vector<TestInfo>&)>> expansions;
  return expansions;
}

// The traces print from the innermost scope outwards.
void Report(const char* file, int line, const std::string& what) {
  std::printf("%s:%d: Failure\n%s\n", file, line, what.c_str());
  for (auto trace = traces.rbegin(); trace != traces.rend(); ++trace)
    std::printf("%s\n", trace->c_str());
  std::fflush(stdout);
}

// One stream redirected into a temporary file while a test captures it.
struct Capture {
  std::FILE* stream;
  std::FILE* file = nullptr;
  // A duplicate of the stream's own descriptor, which End needs to put the console back.
  int saved = -1;
};

Capture captured_out{stdout};
Capture captured_err{stderr};

// The redirection is made on the descriptor, not on the FILE. The flush comes first, or text
// buffered before the capture would land in the temporary file. If no temporary file can be had,
// file stays null, the stream is left alone and End returns an empty string.
void Begin(Capture& capture) {
  std::fflush(capture.stream);
  capture.file = std::tmpfile();
  if (capture.file == nullptr) {
    std::perror("tmpfile");
    return;
  }
  capture.saved = dup(fileno(capture.stream));
  dup2(fileno(capture.file), fileno(capture.stream));
}

std::string End(Capture& capture) {
  std::string text;
  if (capture.file == nullptr) return text;
  // What is still buffered must reach the temporary file before the descriptor is switched back,
  // or it would go to the console and be missing from the result.
  std::fflush(capture.stream);
  dup2(capture.saved, fileno(capture.stream));
  close(capture.saved);
  std::rewind(capture.file);
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, capture.file)) > 0)
    text.append(chunk, got);
  std::fclose(capture.file);
  capture.file = nullptr;
  // A console in text mode (DOS) ends its lines with CR LF.
  std::string lines;
  // Only a CR directly before an LF is dropped: "a\r\nb\r" becomes "a\nb\r".
  for (std::size_t k = 0; k < text.size(); ++k)
    if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n'))
      lines += text[k];
  return lines;
}

}  // namespace

// A failed EXPECT_EQ(n, 3) with n at 2 gives "Expected: (n) == (3), actual: 2 vs 3".
Result Compared(bool ok, const char* op, const char* a_text, const char* b_text,
                const std::string& a, const std::string& b) {
  if (ok) return Result{};
  return Result{false, std::string("Expected: (") + a_text + ") " + op + " (" +
                           b_text + "), actual: " + a + " vs " + b};
}

Result Checked(bool ok, const char* text, const char* expected) {
  if (ok) return Result{};
  return Result{false,
                std::string("Value of: ") + text + "\n  Expected: " + expected};
}

Result StringsCompared(bool equal_wanted, const char* a_text,
                       const char* b_text, const char* a, const char* b) {
  // strcmp must not be given a null pointer, so when either side is null the pointers themselves
  // are compared: two nulls are equal, null and "" are not.
  const bool equal =
      (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0;
  if (equal == equal_wanted) return Result{};
  return Compared(false, equal_wanted ? "==" : "!=", a_text, b_text, Printed(a),
                  Printed(b));
}

void Reporter::operator=(const Message& message) const {
  std::string what = message_;
  const std::string extra = message.str();
  if (!extra.empty()) what += "\n" + extra;
  // A skip returns before failed is set and shows just the streamed text, not message_.
  if (kind_ == Kind::kSkip) {
    outcome.skipped = true;
    std::printf("%s:%d: Skipped\n%s\n", file_, line_, extra.c_str());
    return;
  }
  outcome.failed = true;
  if (kind_ == Kind::kFatal) outcome.fatal = true;
  Report(file_, line_, what);
}

void ScopedTrace::Push(const char* file, int line, const std::string& what) {
  traces.push_back(std::string("Trace: ") + file + ":" + std::to_string(line) +
                   ": " + what);
}

// Scopes nest, so the trace that ends is the last one pushed.
ScopedTrace::~ScopedTrace() { traces.pop_back(); }

bool Register(const char* suite, const char* name, Factory make) {
  // The empty third field is the parameter's text, by which RunAllTests knows a test without one.
  // The result is true so that a static variable's initializer can make the call.
  Tests().push_back({std::string(suite) + "." + name, std::move(make), ""});
  return true;
}

bool RegisterExpansion(std::function<void(std::vector<TestInfo>&)> expand) {
  Expansions().push_back(std::move(expand));
  return true;
}

void CaptureStdout() { Begin(captured_out); }
void CaptureStderr() { Begin(captured_err); }
std::string GetCapturedStdout() { return End(captured_out); }
std::string GetCapturedStderr() { return End(captured_err); }

}  // namespace internal

namespace {

// Runs one step of a test; an exception that leaves it fails the test, and
// the steps after it still run, as TearDown must.
template <typename Step>
void Guarded(Step step, const char* where) {
  try {
    step();
  } catch (const std::exception& error) {
    // An exception counts as fatal, so one thrown in SetUp keeps the test body from running.
    internal::outcome.failed = true;
    internal::outcome.fatal = true;
    std::printf(
        "unknown file: Failure\nC++ exception with description "
        "\"%s\" thrown in %s.\n",
        error.what(), where);
  } catch (...) {
    internal::outcome.failed = true;
    internal::outcome.fatal = true;
    std::printf(
        "unknown file: Failure\nUnknown C++ exception thrown in "
        "%s.\n",
        where);
  }
}

}  // namespace

void Test::Run() {
  Guarded([this] { SetUp(); }, "SetUp()");
  // A non-fatal failure in SetUp still lets the body run. TearDown runs in every case.
  if (!internal::outcome.fatal && !internal::outcome.skipped)
    Guarded([this] { TestBody(); }, "the test body");
  Guarded([this] { TearDown(); }, "TearDown()");
}

int RunAllTests() {
  using internal::outcome;
  // The expansions append to this copy, so the registry keeps only the plain tests, and the
  // parameterized ones run after them.
  std::vector<internal::TestInfo> tests = internal::Tests();
  for (const auto& expand : internal::Expansions()) expand(tests);
  int passed = 0, failed = 0, skipped = 0;
  std::vector<std::string> failures;
  const std::string count = std::to_string(tests.size());
  std::printf("[==========] Running %s tests.\n", count.c_str());
  for (const internal::TestInfo& info : tests) {
    std::printf("[ RUN      ] %s\n", info.name.c_str());
    std::fflush(stdout);
    // Reset before the constructor runs, so that a failure there is charged to this test and
    // nothing carries over from the previous one.
    outcome = {};
    internal::traces.clear();
    std::unique_ptr<Test> test;
    Guarded([&] { test.reset(info.make()); }, "the test's constructor");
    // The pointer is still null if the constructor threw; then neither SetUp nor TearDown runs.
    if (test) test->Run();
    // Failure is asked first, so a test that both failed and skipped counts as failed, and each
    // test lands in exactly one of the three counts.
    if (outcome.failed) {
      if (!info.param.empty())
        std::printf("  where GetParam() = %s\n", info.param.c_str());
      std::printf("[  FAILED  ] %s\n", info.name.c_str());
      failures.push_back(info.name);
      ++failed;
    } else if (outcome.skipped) {
      std::printf("[  SKIPPED ] %s\n", info.name.c_str());
      ++skipped;
    } else {
      std::printf("[       OK ] %s\n", info.name.c_str());
      ++passed;
    }
    std::fflush(stdout);
  }
  std::printf("[==========] %s tests ran.\n", count.c_str());
  for (const std::string& name : failures)
    std::printf("[  FAILED  ] %s\n", name.c_str());
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  std::fflush(stdout);
  // Skipped tests do not spoil the status, and an empty registry gives 0 as well.
  return failed == 0 ? 0 : 1;
}

}  // namespace testing
