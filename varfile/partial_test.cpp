/*
 * Runs the partial-file code on real files in a directory of its own, and on failures brought
 * about by a full device or by small create and rename functions passed in. The first tests cover
 * choosing a name and closing the stream. The next ones write a variable file record by record and
 * compare it with what Build gives for the same entries. The last writes whole files at once and
 * checks what is left at the target and beside it after success and after failure.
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

// Gives each test a directory that is removed afterwards with whatever the test left in it,
// partial files included.
class PartialTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = testsupport::FreshTestDirectory("partial"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The file's bytes as a string, so that they compare directly with text literals.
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
  // Frees the first name, which the call above took, so that a link can stand there instead.
  fs::remove(target + ".partial");
  // If creating followed this link, the write below would land in `outside`; its contents are
  // checked for that.
  fs::create_symlink(dir / "outside", target + ".partial");
  std::ofstream(target + ".partial~2") << "kept";
  fd = CreatePartial(target, partial, err);
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(partial, target + ".partial~3");
  std::fputs("new", fd);
  // The text may still sit in the stream's buffer until this call, so the contents are read after
  // it.
  EXPECT_EQ(CloseSynced(fd, err), nullptr);
  EXPECT_EQ(Contents(dir / "outside"), "outside");
  EXPECT_TRUE(fs::is_symlink(target + ".partial"));
  EXPECT_EQ(Contents(target + ".partial~2"), "kept");
  EXPECT_EQ(Contents(target + ".partial~3"), "new");
}

// Fails with an error other than EEXIST, which ends the search at the first name.
std::FILE* Refused(const std::string&, int& err) {
  err = EACCES;
  return nullptr;
}

// Reports each name as taken, so CreatePartial runs through all of them and returns null with the
// last one in `partial`.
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
  EXPECT_EQ(CreatePartial("T", partial, err, AlwaysTaken), nullptr);
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(partial, "T.partial~999");
}

// The text is small enough to wait in the stream's buffer, so the device's refusal comes with the
// flush inside CloseSynced and is reported as "writing", not "closing".
TEST_F(PartialTest, AFailedWriteIsReportedAtTheClose) {
  std::FILE* fd = std::fopen("/dev/full", "wb");
  if (fd == nullptr) GTEST_SKIP() << "no /dev/full";
  std::fputs("bytes that do not fit", fd);
  int err = 0;
  // Closes the stream even though the flush fails, so the test must not close it again.
  const char* failed = CloseSynced(fd, err);
  ASSERT_NE(failed, nullptr);
  EXPECT_STREQ(failed, "writing");
  EXPECT_EQ(err, ENOSPC);
}

// Expects the POSIX form of the names: the first try carries no number, and later ones add ~k
// after the extension.
TEST_F(PartialTest, PartialNamesFollowTheTargetsWholeName) {
  EXPECT_EQ(PartialName("saved/PROG.83P", 1), "saved/PROG.83P.partial");
  EXPECT_EQ(PartialName("PROG.83P", 2), "PROG.83P.partial~2");
  EXPECT_EQ(PartialName("PROG.83P", kPartialNames), "PROG.83P.partial~999");
}

using Bytes = testsupport::Bytes;

// Puts the body's length in front as two bytes, low byte first: the 9 bytes of kBackup become 09
// 00 and then the body, 11 bytes in all.
Bytes Record(const Bytes& body) {
  Bytes record = {static_cast<std::uint8_t>(body.size()),
                  static_cast<std::uint8_t>(body.size() >> 8)};
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

const Bytes kBackup = {0x03, 0x00, 0x0F, 0x02, 0x00, 0x01, 0x00, 0x00, 0x80};
// Two entries, so that a second header is appended after data parts, and one empty part, which
// still makes a record of its own, 00 00. The six records take 11 + 5 + 4 + 2 + 13 + 3 = 38 bytes.
// kBackup is copied here and so has to be defined first.
const std::vector<EntryBytes> kEntries = {
    {kBackup, {{1, 2, 3}, {4, 5}, {}}},
    {{1, 0, 0x05, 'A', 0, 0, 0, 0, 0, 0, 0}, {{9}}}};

// A variable file written step by step into `fd`: the first record of
// kEntries begins it, every other one is appended.
struct Steps {
  // Not closed by this struct: Complete closes it, and a test that makes Steps has to get that
  // far.
  std::FILE* fd = nullptr;
  std::uint32_t length = 0;
  std::uint16_t checksum = 0;
  Failure failure;
  std::vector<Bytes> records;

  explicit Steps(std::FILE* into) : fd(into) {
    for (const EntryBytes& entry : kEntries) {
      records.push_back(Record(entry.header));
      for (const Bytes& part : entry.parts) records.push_back(Record(part));
    }
  }
  // Has to come before AppendTheRest, as Begin sets the length and checksum to zero before
  // counting the first record.
  void BeginWithTheHeader() {
    Begin(fd, records[0].data(), records[0].size(), length, checksum, failure);
  }
  void AppendTheRest() {
    // Starts at 1 because record 0 went in with Begin.
    for (std::size_t k = 1; k < records.size(); ++k)
      Append(fd, records[k].data(), records[k].size(), length, checksum,
             failure);
  }
};

TEST_F(PartialTest, StepsWriteWhatTheWholeFileBuilderBuilds) {
  const std::string target = dir / "B.83B";
  std::string partial;
  int err = 0;
  Steps steps(CreatePartial(target, partial, err));
  ASSERT_NE(steps.fd, nullptr) << err;
  steps.BeginWithTheHeader();
  // While the parts come, the partial file holds the beginning with the
  // header's length and every record that has arrived.
  const Bytes& header = steps.records[0];
  // At this point the length field holds 11, the size of the first record, and not yet the final
  // 38.
  Bytes so_far = Beginning(static_cast<std::uint16_t>(header.size()));
  so_far.insert(so_far.end(), header.begin(), header.end());
  // The stream is still open; the bytes can be read because each record is flushed as it is
  // written.
  EXPECT_EQ(testsupport::ReadFile(partial), so_far);
  steps.AppendTheRest();
  Complete(steps.fd, steps.length, steps.checksum, partial, target, std::rename,
           steps.failure);
  EXPECT_FALSE(steps.failure) << steps.failure.step;
  EXPECT_EQ(testsupport::ReadFile(target), Build(kEntries));
  EXPECT_FALSE(fs::exists(partial));
}

int renames = 0;
// Counts the call and returns 0, the value for success, without touching a file.
int CountedRename(const char*, const char*) { return ++renames, 0; }

TEST_F(PartialTest, AFailedWriteIsNotedTheCountsGoOnAndNoRenameFollows) {
  Steps steps(std::fopen("/dev/full", "wb"));
  if (steps.fd == nullptr) GTEST_SKIP() << "no /dev/full";
  steps.BeginWithTheHeader();
  steps.AppendTheRest();
  const Bytes file = Build(kEntries);
  // The length reaches 38 although nothing could be written: Append counts a record whether or not
  // it went out. In the built file the same 38 bytes lie between the beginning and the checksum.
  EXPECT_EQ(steps.length, file.size() - kBeginningSize - kChecksumSize);
  // The file's last two bytes hold the checksum, low byte first.
  EXPECT_EQ(steps.checksum, file[file.size() - 2] | file[file.size() - 1] << 8);
  renames = 0;
  Complete(steps.fd, steps.length, steps.checksum, "P", "T", CountedRename,
           steps.failure);
  EXPECT_STREQ(steps.failure.step, "writing");
  EXPECT_EQ(steps.failure.err, ENOSPC);
  EXPECT_EQ(renames, 0);
}

// Sets errno itself, since the failure is recorded from there after the call returns -1.
int NoRename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST_F(PartialTest, AFileWrittenAtOnceIsReplacedWholeOrNotAtAll) {
  const std::string target = dir / "A.83P";
  std::ofstream(target) << "earlier";
  Written written = WriteFile(target, kEntries);
  ASSERT_TRUE(written.ok) << written.failed;
  EXPECT_EQ(testsupport::ReadFile(target), Build(kEntries));
  EXPECT_FALSE(fs::exists(written.partial));

  // A rename that fails keeps the whole file in its partial file.
  std::ofstream(target) << "earlier";
  // The real CreateNew makes the partial file, and just the last step fails, so the bytes are
  // whole and on disk when the rename is refused.
  written = WriteFile(target, kEntries, CreateNew, NoRename);
  EXPECT_STREQ(written.failed, "renaming");
  EXPECT_EQ(written.err, EXDEV);
  EXPECT_TRUE(written.kept);
  EXPECT_EQ(testsupport::ReadFile(written.partial), Build(kEntries));
  EXPECT_EQ(Contents(target), "earlier");
  // Lets the next write begin again with the first partial name.
  fs::remove(written.partial);

  // Bytes that could not be written leave no partial file.
  written = WriteThrough(target, [](std::FILE*, Written& w) {
    // WriteThrough takes the error number from here and notes the step as "writing"; the message
    // goes back to the caller as it was set.
    w.err = ENOSPC;
    w.message = "no room";
    return false;
  });
  EXPECT_STREQ(written.failed, "writing");
  EXPECT_EQ(written.err, ENOSPC);
  EXPECT_EQ(written.message, "no room");
  EXPECT_FALSE(written.kept);
  EXPECT_FALSE(fs::exists(written.partial));
  EXPECT_EQ(Contents(target), "earlier");
}

}  // namespace
}  // namespace varfile
