/*
 * Exercises the choice of a partial name and the reporting of errors at the close. Real files and
 * a link in a fresh directory show what happens to names already taken. Substitute creators force
 * a chosen error, and a full device makes the flush fail.
 */
#include "varfile/partial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/process.h"

namespace varfile {
namespace {

namespace fs = std::filesystem;

class PartialTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = testsupport::FreshTestDirectory("partial"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

std::string Contents(const fs::path& path) {
  const testsupport::Bytes bytes = testsupport::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(PartialTest, TakenNamesAreLeftAloneAndTheNextFreeOneIsMade) {
  const std::string target = dir / "PIC1.png";
  std::string partial;
  int err = 0;
  std::FILE* fd = CreatePartial(target, partial, err);
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(partial, target + ".partial");
  std::fclose(fd);

  // The first name is a link to a file elsewhere, the second a file.
  std::ofstream(dir / "outside") << "outside";
  fs::remove(target + ".partial");
  fs::create_symlink(dir / "outside", target + ".partial");
  std::ofstream(target + ".partial~2") << "kept";
  // The default creator must neither follow the link nor open the kept file; otherwise the text
  // written next would end up in one of them.
  fd = CreatePartial(target, partial, err);
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(partial, target + ".partial~3");
  std::fputs("new", fd);
  EXPECT_EQ(CloseSynced(fd, err), nullptr);
  EXPECT_EQ(Contents(dir / "outside"), "outside");
  EXPECT_TRUE(fs::is_symlink(target + ".partial"));
  EXPECT_EQ(Contents(target + ".partial~2"), "kept");
  EXPECT_EQ(Contents(target + ".partial~3"), "new");
}

std::FILE* Refused(const std::string&, int& err) {
  err = EACCES;
  return nullptr;
}

std::FILE* AlwaysTaken(const std::string&, int& err) {
  err = EEXIST;
  return nullptr;
}

TEST_F(PartialTest, OnlyATakenNameMovesOnToTheNext) {
  std::string partial;
  int err = 0;
  EXPECT_EQ(CreatePartial("T", partial, err, Refused), nullptr);
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(partial, "T.partial");
  // With each name taken, the search ends after 999 tries: the plain name, then ~2 to ~999.
  EXPECT_EQ(CreatePartial("T", partial, err, AlwaysTaken), nullptr);
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(partial, "T.partial~999");
}

TEST_F(PartialTest, AFailedWriteIsReportedAtTheClose) {
  std::FILE* fd = std::fopen("/dev/full", "wb");
  if (fd == nullptr) GTEST_SKIP() << "no /dev/full";
  // The short text stays in the stream's buffer, so the device refuses it only when CloseSynced
  // flushes, and the error belongs to the writing step.
  std::fputs("bytes that do not fit", fd);
  int err = 0;
  const char* failed = CloseSynced(fd, err);
  ASSERT_NE(failed, nullptr);
  EXPECT_STREQ(failed, "writing");
  EXPECT_EQ(err, ENOSPC);
}

}  // namespace
}  // namespace varfile
