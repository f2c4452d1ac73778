#include "port/virtual_cable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace port {
namespace {

namespace fs = std::filesystem;

// The error that flock gives here, as a file system that takes no locks
// gives it; 0, the system's own flock.
int flock_fails_with = 0;

}  // namespace
}  // namespace port

// flock(2) for this test program, which links the cable's code in: the
// system's own, or the refusal that the test chose.
extern "C" int flock(int fd, int operation) noexcept {
  if (port::flock_fails_with != 0) {
    errno = port::flock_fails_with;
    return -1;
  }
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace port {
namespace {

class VirtualCableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::FreshTestDirectory("vcable");
    path_ = (dir_ / "cable").string();
  }
  void TearDown() override { testsupport::RemoveUnlessFailed(dir_); }

  std::vector<char> FileBytes() {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::unique_ptr<VirtualCable> AttachOk(CableEnd end) {
    std::string error;
    std::unique_ptr<VirtualCable> cable(
        VirtualCable::Attach(path_, end, error));
    EXPECT_TRUE(cable) << error;
    return cable;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(VirtualCableTest, CreatesTheFileWithBothLinesReleased) {
  auto computer = AttachOk(CableEnd::kComputer);
  std::vector<char> bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(std::string(bytes.data(), 8), "VCABLE01");
  EXPECT_EQ(bytes[8], 3);
  EXPECT_EQ(bytes[9], 3);
  for (std::size_t i = 10; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(computer->InPort(0x379), 0xFF);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
}

TEST_F(VirtualCableTest, EachEndSeesTheWiredLines) {
  auto computer = AttachOk(CableEnd::kComputer);
  auto calculator = AttachOk(CableEnd::kCalculator);
  struct Case {
    std::uint8_t computer, calculator, status;
  };
  for (Case c :
       {Case{3, 3, 0xFF}, Case{2, 3, 0xDF}, Case{3, 2, 0xDF}, Case{1, 3, 0xEF},
        Case{3, 1, 0xEF}, Case{1, 2, 0xCF}, Case{0, 3, 0xCF}}) {
    computer->OutPort(0x378, c.computer);
    calculator->OutPort(0, c.calculator);
    EXPECT_EQ(computer->InPort(0x379), c.status);
    EXPECT_EQ(calculator->InPort(0), c.status);
  }
  computer->OutPort(0x378, 0xFE);  // only bits 0 and 1 reach the file
  EXPECT_EQ(FileBytes()[8], 2);
}

TEST_F(VirtualCableTest, AttachingReleasesOnlyItsOwnEnd) {
  auto computer = AttachOk(CableEnd::kComputer);
  computer->OutPort(0x378, 1);
  auto calculator = AttachOk(CableEnd::kCalculator);
  EXPECT_EQ(FileBytes()[8], 1);
  calculator->OutPort(0, 2);
  computer.reset();
  // The byte keeps its last value after the end detaches, as a register.
  EXPECT_EQ(FileBytes()[9], 2);
}

// A second calculator end is refused at once, and the file is left as the
// first end keeps it; once the first end is gone, one attaches again.
// Computer ends are not limited.
TEST_F(VirtualCableTest, RefusesASecondCalculatorEnd) {
  auto computer = AttachOk(CableEnd::kComputer);
  auto calculator = AttachOk(CableEnd::kCalculator);
  calculator->OutPort(0, kAssertB);
  std::string error;
  std::unique_ptr<VirtualCable> second(
      VirtualCable::Attach(path_, CableEnd::kCalculator, error));
  EXPECT_FALSE(second);
  EXPECT_EQ(error, path_ +
                       " already has a calculator end attached (another "
                       "calcsim is running on it); end that one first, or "
                       "use another cable file");
  EXPECT_EQ(FileBytes()[9], kAssertB);
  EXPECT_TRUE(AttachOk(CableEnd::kComputer));
  calculator.reset();
  EXPECT_TRUE(AttachOk(CableEnd::kCalculator));
}

// Where the file system takes no locks, the calculator's end attaches
// without one; only a lock that another end holds refuses it.
TEST_F(VirtualCableTest, CalculatorEndAttachesWhereFilesTakeNoLocks) {
  for (int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    flock_fails_with = err;
    EXPECT_TRUE(AttachOk(CableEnd::kCalculator)) << std::strerror(err);
  }
  flock_fails_with = 0;
  EXPECT_EQ(FileBytes()[9], 3);
}

TEST_F(VirtualCableTest, RefusesFilesThatAreNotACable) {
  struct Case {
    std::string contents;
  };
  std::string wrong_magic(4096, '\0');
  wrong_magic.replace(0, 8, "VCABLE02");
  for (const std::string& contents :
       {std::string("VCABLE01"), std::string(4097, '\0'), wrong_magic}) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << contents;
    std::string error;
    std::unique_ptr<VirtualCable> cable(
        VirtualCable::Attach(path_, CableEnd::kComputer, error));
    EXPECT_FALSE(cable);
    EXPECT_NE(error.find(path_), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(VirtualCable::Attach((dir_ / "no/such/dir/cable").string(),
                                    CableEnd::kComputer, error));
  EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
}

// How the end meets its cable file after the file was cut.
enum class Next { kRead, kWrite, kWriteAfterAPause };

struct CutCase {
  const char* what;
  off_t size;
  Next next;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }

class CutCable : public VirtualCableTest,
                 public ::testing::WithParamInterface<CutCase> {
 protected:
  void SetUp() override {
    VirtualCableTest::SetUp();
    lost = 0;
  }
  void TearDown() override {
    lost = 0;
    VirtualCableTest::TearDown();
  }
};

// Whatever the size, the end notices it within kAccessesBetweenChecks
// accesses, at once after a pause, at the first read when the line bytes
// are gone, and at the first access when nothing is left of the file; it
// says so, ends with status 2, and from then on touches the file no more:
// not to release its lines, not ever.
TEST_P(CutCable, EndsWithTwoAndTouchesTheFileNoMore) {
  const CutCase& c = GetParam();
  auto computer = AttachOk(CableEnd::kComputer);
  auto calculator = AttachOk(CableEnd::kCalculator);
  computer->OutPort(0x378, kAssertA);
  calculator->OutPort(0, kAssertB);
  ASSERT_EQ(truncate(path_.c_str(), c.size), 0);
  const std::vector<char> left = FileBytes();

  ::testing::internal::CaptureStderr();
  std::uint32_t accesses = 0;
  auto access = [&] {
    ++accesses;
    if (c.next == Next::kRead)
      computer->InPort(0x379);
    else
      computer->OutPort(0x378, kIdle);
  };
  if (c.next == Next::kWriteAfterAPause) {
    computer->delay(0);
    access();
  } else {
    while (lost == 0 && accesses <= kAccessesBetweenChecks) access();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lost, 2) << "not noticed in " << accesses << " accesses";
  EXPECT_LE(accesses, kAccessesBetweenChecks);
  // A file cut to nothing faults at once; one that lost the line bytes
  // reads as zeros there, which the first read doubts.
  if (c.size == 0 || c.next == Next::kWriteAfterAPause ||
      (c.size < 10 && c.next == Next::kRead)) {
    EXPECT_EQ(accesses, 1u);
  }
  const std::string size = std::to_string(c.size);
  EXPECT_NE(err.find(path_ + (c.size < 4096 ? " was cut short" : " grew") +
                     " (it holds " + size + " bytes, not 4096)"),
            std::string::npos)
      << err;
  // Writes before the cut was noticed may have reached what is left of the
  // file; the write that noticed it did not.
  if (c.next != Next::kWrite) {
    EXPECT_EQ(FileBytes(), left);
  }

  // Once cut, the end reads and writes nothing, and reports nothing again.
  const std::vector<char> noticed = FileBytes();
  lost = 0;
  ::testing::internal::CaptureStderr();
  for (std::uint32_t k = 0; k < 2 * kAccessesBetweenChecks; ++k) {
    computer->OutPort(0x378, kIdle);
    computer->InPort(0x379);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(FileBytes(), noticed);
  // The other end notices as well.
  ::testing::internal::CaptureStderr();
  for (std::uint32_t k = 0; lost == 0 && k <= kAccessesBetweenChecks; ++k)
    calculator->InPort(0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lost, 2);
  EXPECT_EQ(FileBytes(), noticed);
  ::testing::internal::CaptureStderr();
  computer.reset();
  calculator.reset();
  ::testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CutCable,
    ::testing::Values(CutCase{"to_nothing_then_read", 0, Next::kRead},
                      CutCase{"to_nothing_then_written", 0, Next::kWrite},
                      CutCase{"to_five_bytes_then_read", 5, Next::kRead},
                      CutCase{"to_nine_bytes_then_read", 9, Next::kRead},
                      CutCase{"to_nine_bytes_then_written", 9, Next::kWrite},
                      CutCase{"to_nine_bytes_then_written_after_a_pause", 9,
                              Next::kWriteAfterAPause},
                      CutCase{"to_ten_bytes_then_read", 10, Next::kRead},
                      CutCase{"by_one_byte_then_written_after_a_pause", 4095,
                              Next::kWriteAfterAPause},
                      CutCase{"grown_by_one_byte_then_read", 4097, Next::kRead},
                      CutCase{"grown_to_two_pages_then_written", 8192,
                              Next::kWrite}),
    [](const auto& info) { return std::string(info.param.what); });

// The two lines as the status register shows them: A on bit 5, B on bit 4,
// the unused bits 1; what both ends of the cable and the fake port read.
TEST(StatusForTest, LinesShowOnTheirOwnBitsUnusedBitsReadOne) {
  EXPECT_EQ(StatusFor(3), 0xFF);
  EXPECT_EQ(StatusFor(kAssertA), 0xDF);
  EXPECT_EQ(StatusFor(kAssertB), 0xEF);
  EXPECT_EQ(StatusFor(0), 0xCF);
}

}  // namespace
}  // namespace port
