/*
 * Checks the progress text as a table of inputs and exact strings, and the drawn line through a
 * fixture that captures its output in memory. Time stands still unless a test adds to now_ns, so
 * the redraw interval can be checked to the nanosecond. Written() returns all output since SetUp,
 * so a later expectation repeats the earlier drawings.
 */
#include "link/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace wire {
namespace {

struct TextCase {
  std::uint32_t done;
  std::uint32_t total;
  std::int64_t elapsed_ns;
  const char* text;
};

class ProgressTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressTextTable, ShowsBytesPercentAndRate) {
  const TextCase& c = GetParam();
  EXPECT_EQ(ProgressText("\"BIG\"", c.done, c.total, c.elapsed_ns), c.text);
}

// Percentage and rate are cut off, not rounded: 2999 of 3000 is 99.97% and shows 99%, and 65535
// bytes in two seconds are 32767.5 B/s and show 32767.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressTextTable,
    ::testing::Values(TextCase{1200, 3000, 500000000,
                               "\"BIG\" 1200 of 3000 bytes, 40%, 2400 B/s"},
                      TextCase{64, 3000, 0, "\"BIG\" 64 of 3000 bytes, 2%"},
                      TextCase{2999, 3000, 1000000000,
                               "\"BIG\" 2999 of 3000 bytes, 99%, 2999 B/s"},
                      TextCase{
                          65535, 65535, 2000000000,
                          "\"BIG\" 65535 of 65535 bytes, 100%, 32767 B/s"}));

std::int64_t now_ns = 0;
std::int64_t Clock() { return now_ns; }

class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rates below come out right only if time counts from Begin, not from zero.
    now_ns = 5000;
    // The stream brings data_ and size_ up to date when it is flushed or closed, hence the flush
    // in Written; the buffer is the test's to free, after fclose.
    out_ = open_memstream(&data_, &size_);
  }
  void TearDown() override {
    std::fclose(out_);
    std::free(data_);
  }
  std::string Written() {
    std::fflush(out_);
    return std::string(data_, size_);
  }

  std::FILE* out_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

TEST_F(ProgressLineTest, DrawsAtOnceThenAtMostEveryTenthOfASecond) {
  ProgressLine line(out_, Clock);
  line.Begin("\"P\"", 2000);
  EXPECT_EQ(Written(), "");
  now_ns += 1000000;
  line.Update(64);
  EXPECT_EQ(Written(), "\0337 \"P\" 64 of 2000 bytes, 3%, 64000 B/s\033[K");
  // One nanosecond short of the interval draws nothing; the next one completes it. By then 101 ms
  // have passed since Begin, and 192 bytes in that time give 1900 B/s.
  now_ns += ProgressLine::kIntervalNs - 1;
  line.Update(128);
  EXPECT_EQ(line.drawings(), 1);
  now_ns += 1;
  line.Update(192);
  EXPECT_EQ(line.drawings(), 2);
  line.End();
  EXPECT_FALSE(line.running());
  EXPECT_EQ(Written(),
            "\0337 \"P\" 64 of 2000 bytes, 3%, 64000 B/s\033[K"
            "\0338 \"P\" 192 of 2000 bytes, 9%, 1900 B/s\033[K"
            "\0338\033[K");
}

TEST_F(ProgressLineTest, ALineNeverDrawnIsNotErased) {
  ProgressLine line(out_, Clock);
  line.Update(64);  // before any body: nothing
  line.Begin("\"P\"", 2000);
  line.End();
  line.End();
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(line.drawings(), 0);
}

TEST_F(ProgressLineTest, LeavingKeepsTheLineAsDrawn) {
  ProgressLine line(out_, Clock);
  line.Begin("\"P\"", 2000);
  line.Update(64);
  const std::string drawn = Written();
  // Leave clears running_, so the End that follows returns before it can erase.
  line.Leave();
  line.End();
  EXPECT_FALSE(line.running());
  EXPECT_EQ(Written(), drawn);
}

TEST_F(ProgressLineTest, ANewBodyStartsAFreshLine) {
  ProgressLine line(out_, Clock);
  line.Begin("\"A\"", 2000);
  line.Update(64);
  line.Begin("\"B\"", 3000);  // the first is erased
  line.Update(64);
  EXPECT_EQ(Written(),
            "\0337 \"A\" 64 of 2000 bytes, 3%\033[K"
            "\0338\033[K"
            "\0337 \"B\" 64 of 3000 bytes, 2%\033[K");
}

}  // namespace
}  // namespace wire
