#include "port/virtual_cable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace port {
namespace {

namespace fs = std::filesystem;

class VirtualCableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vcable-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "cable").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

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

}  // namespace
}  // namespace port
