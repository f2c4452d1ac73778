// varlow's tests that need a POSIX system: files that nobody may read,
// FIFOs, links and sparse files, names with control characters, file names
// that differ in case alone, the file-size signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/permissions.h"
#include "varlow/varlow_test.h"

namespace varlow {
namespace {

TEST_F(VarlowTest, UnreadableFileIsReportedAndTheNextOneSent) {
  const Variable a = Program("A", {1}), b = Program("B", {2});
  WriteFile("A.83P", varfile::Build({a.entry()}));
  WriteFile("B.83P", varfile::Build({b.entry()}));
  fs::permissions("A.83P", fs::perms::none);
  testsupport::WithoutPermissionOverride ordinary;
  if (std::ifstream("A.83P").good())
    GTEST_SKIP() << "this process reads files that nobody may read";
  Takes(b);
  TakesEot();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"*.83P"}), 3);
  EXPECT_EQ(GetCapturedStdout(), kBanner +
                                     "Using Port 0x378.\n"
                                     "Sending A.83P ...Unable to open.\n"
                                     "Sending B.83P ...OK\n"
                                     "\n Done.\n\n");
  EXPECT_EQ(GetCapturedStderr(), "varlow: A.83P: Permission denied\n");
  EXPECT_EQ(fake.received, Cat({b.sent(), kEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

TEST_F(VarlowTest, FileSizeSignalIsIgnored) {
  // A console sent to a file past a file-size limit makes writes fail,
  // instead of SIGXFSZ ending the program without a word.
  std::signal(SIGXFSZ, SIG_DFL);
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"*.83p"}), 3);
  GetCapturedStdout();
  GetCapturedStderr();
  struct sigaction now {};
  sigaction(SIGXFSZ, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// A file of `size` bytes that begins with `first`, sparse beyond that; false
// if the file system would give it real blocks.
bool WriteSparse(const fs::path& path, const std::string& first,
                 std::uintmax_t size) {
  WriteFile(path, Bytes(first.begin(), first.end()));
  fs::resize_file(path, size);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_blocks < 1024;
}

TEST_F(VarlowTest, FileLargerThanAnyVariableFileIsRefusedUnread) {
  // A disk image that a wildcard matches: 3 GB, with or without the
  // signature, and the first byte beyond the largest variable file.
  constexpr std::uintmax_t kImage = 3ull << 30;
  if (!WriteSparse("DISK.83P", "**TI83**", kImage) || !WriteSparse("IMAGE.83P",
                                                                   "\x7F"
                                                                   "ELF",
                                                                   kImage))
    GTEST_SKIP() << "no sparse files here";
  Bytes one_more = Good();
  one_more.resize(varfile::kMaxFileSize + 1, 0);
  WriteFile("MORE.83P", one_more);
  // The largest file there can be: a data area of 65535 bytes in three
  // programs, the checksum behind it; it is read and sent whole.
  const Variable a = Program("A", Bytes(31996, 1)),
                 b = Program("B", Bytes(31996, 2)),
                 c = Program("C", Bytes(65535 - 3 * 15 - 2 * 31996, 3));
  const Bytes largest = varfile::Build({a.entry(), b.entry(), c.entry()});
  ASSERT_EQ(largest.size(), varfile::kMaxFileSize);
  WriteFile("MOST.83P", largest);
  Takes(a);
  Takes(b);
  Takes(c);
  TakesEot();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"*.83p"}), 3);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(GetCapturedStdout(),
            kBanner +
                "Using Port 0x378.\n"
                "Sending DISK.83P ... too large, not sent: the file is "
                "3221225472 bytes long; a variable file is 65592 bytes at "
                "most.\n"
                "Sending IMAGE.83P ... not a valid .83-file\n"
                "Sending MORE.83P ... too large, not sent: the file is 65593 "
                "bytes long; a variable file is 65592 bytes at most.\n"
                "Sending MOST.83P ...OK\n"
                "\n Done.\n\n");
  EXPECT_EQ(fake.received, Cat({a.sent(), b.sent(), c.sent(), kEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

TEST_F(VarlowTest, SpecialFileInPlaceOfAMatchIsNotOpened) {
  // A FIFO named exactly: opening it for reading must not wait for a
  // writer, and it is no variable file.
  ASSERT_EQ(mkfifo("PIPE.83P", 0600), 0);
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(SendOne("PIPE.83P"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending PIPE.83P ...Unable to open.\n");
  EXPECT_EQ(GetCapturedStderr(), "varlow: PIPE.83P: not a regular file\n");
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(status, 3);
}

TEST_F(VarlowTest, NamesAndPatternsReachTheConsoleEscaped) {
  const Variable a = Program("A", {1});
  const std::string hostile = "A\r\x1b[2K.83P";
  WriteFile(hostile, varfile::Build({a.entry()}));
  Takes(a);
  TakesEot();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"A*.83P"}), 0);
  EXPECT_EQ(GetCapturedStdout(), kBanner +
                                     "Using Port 0x378.\n"
                                     "Sending A\\x0D\\x1B[2K.83P ...OK\n"
                                     "\n Done.\n\n");
  EXPECT_TRUE(CalculatorDone());
  GetCapturedStderr();

  Reset();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"\x1b]0;x\x07*.\xff"}), 3);
  EXPECT_EQ(GetCapturedStdout(), kBanner +
                                     "Using Port 0x378.\n"
                                     "No file matches \\x1B]0;x\\x07*.\\xFF.\n"
                                     "\n Done.\n\n");
  GetCapturedStderr();

  // A name given exactly that cannot be opened, and a port argument.
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(SendOne("gone\r.83p"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending gone\\x0D.83p ...Unable to open.\n");
  EXPECT_EQ(GetCapturedStderr(),
            "varlow: gone\\x0D.83p: No such file or directory\n");
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"*.83p", "\x1b[31m"}), 2);
  GetCapturedStdout();
  EXPECT_EQ(GetCapturedStderr().rfind(
                "varlow: the port argument \"\\x1B[31m\" holds no number", 0),
            0u);
}

TEST_F(VarlowTest, FindFilesTakesRegularFilesSortedByName) {
  for (const char* name : {"B.83P", "a.83p", "c.83P", "NOEXT", "x.txt",
                           ".hidden.83p", "sub/IN.83P", "sub/.h.83p"}) {
    fs::create_directories(fs::path(name).parent_path().empty()
                               ? "."
                               : fs::path(name).parent_path());
    WriteFile(name, Good());
  }
  fs::create_directory("dir.83p");
  fs::create_symlink("a.83p", "link.83p");
  fs::create_symlink("missing", "dangling.83p");
  using Names = std::vector<std::string>;
  const Names all = {"B.83P", "NOEXT", "a.83p", "c.83P", "link.83p", "x.txt"};
  const std::pair<const char*, Names> cases[] = {
      {"*.83p", {"B.83P", "a.83p", "c.83P", "link.83p"}},
      {"*.*", all},
      {"*", all},
      {"?.83?", {"B.83P", "a.83p", "c.83P"}},
      {"A.83P", {"a.83p"}},
      {"noext.*", {"NOEXT"}},
      {"*.TXT", {"x.txt"}},
      {".hidden.83p", {".hidden.83p"}},
      {".*", {}},
      {"dir.83p", {}},
      {"dangling.83p", {}},
      {"sub/*.83P", {"sub/IN.83P"}},
      {"sub/.h.83p", {"sub/.h.83p"}},
      {"sub/", {}},
      {"missing/*", {}},
  };
  for (const auto& [pattern, names] : cases)
    EXPECT_EQ(FindFiles(pattern), names) << pattern;
}

TEST_F(VarlowTest, ExactNameIsThatFileWhenItIsThere) {
  WriteFile("a.83p", Good());
  WriteFile("A.83P", Good());
  using Names = std::vector<std::string>;
  EXPECT_EQ(FindFiles("a.83p"), Names{"a.83p"});
  EXPECT_EQ(FindFiles("A.83P"), Names{"A.83P"});
  // Not there as written: looked for without regard to case.
  EXPECT_EQ(FindFiles("a.83P"), (Names{"A.83P", "a.83p"}));
}

}  // namespace
}  // namespace varlow
