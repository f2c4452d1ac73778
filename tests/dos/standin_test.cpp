// Tests of the stand-in itself: cases that pass, fail, skip and throw in
// known ways. standin_check.cmake holds what the run must show.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

TEST(Standin, Passes) {
  // The text streamed in belongs to the failure message, so a passing check must print none of it.
  EXPECT_EQ(1, 1) << "not shown";
  EXPECT_NE(1, 2);
  EXPECT_LT(1, 2);
  EXPECT_LE(2, 2);
  EXPECT_GT(3, 2);
  EXPECT_GE(3, 3);
  EXPECT_TRUE(true);
  EXPECT_FALSE(false);
  EXPECT_STREQ("same", "same");
  EXPECT_STRNE("one", "other");
  const char* none = nullptr;
  EXPECT_STREQ(none, nullptr);
  ASSERT_EQ(std::string("a"), "a");
}

// A failed EXPECT is recorded and the body runs on, so the line printed after it must appear.
TEST(Standin, ExpectFailsAndGoesOn) {
  EXPECT_EQ(1, 2) << "the message";
  std::printf("went on\n");
}

// ASSERT returns from the body on failure, so the printf is never reached.
TEST(Standin, AssertEndsTheTest) {
  ASSERT_TRUE(false);
  std::printf("not reached\n");
}

TEST(Standin, Skips) {
  GTEST_SKIP() << "no reason";
  std::printf("not reached\n");
}

TEST(Standin, CapturesStandardOutput) {
  ::testing::internal::CaptureStdout();
  std::printf("captured\n");
  // Taking the text also ends the capture that CaptureStdout began.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "captured\n");
}

TEST(Standin, TracesTheScope) {
  SCOPED_TRACE("in the loop");
  EXPECT_TRUE(false);
}

class Fixture : public ::testing::Test {
 protected:
  void TearDown() override { std::printf("teardown ran\n"); }
};

// The fatal failure in SetUp skips the body, yet the inherited TearDown still runs and prints.
class FailingSetUp : public Fixture {
 protected:
  void SetUp() override { ASSERT_EQ(1, 0); }
};

TEST_F(FailingSetUp, SkipsTheBody) { std::printf("not reached\n"); }

TEST_F(Fixture, ThrowsAndTearsDown) { throw std::runtime_error("thrown"); }

class Param : public ::testing::TestWithParam<int> {};

// Of the values 1, 2 and 3 only 2 fails.
TEST_P(Param, IsNotTwo) { EXPECT_NE(GetParam(), 2); }

INSTANTIATE_TEST_SUITE_P(Numbers, Param, ::testing::Values(1, 2, 3),
                         [](const auto& info) {
                           // Indexed from 0 in the order of Values, so the failing value 2 has
                           // index 1 and the name "two".
                           const char* names[] = {"one", "two", "three"};
                           return std::string(names[info.index]);
                         });

}  // namespace
