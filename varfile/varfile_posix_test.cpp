// The variable file tests that read the real-world files in the shared
// test data, found beside the source tree: only where the build's own
// tree is at hand, so not on DOS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "varfile/varfile.h"

namespace varfile {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kMax = 31996;

TEST(VarfileTest, RealWorldFilesAreReadOrRefused) {
  const std::filesystem::path dir = testsupport::RealWorldDir();
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no " << dir;
  int seen = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    std::string name = item.path().filename().string();
    if (name == "SOURCES.tsv") continue;
    Bytes file;
    ASSERT_TRUE(ReadWhole(item.path().string(), file));
    Contents c = Walk(file, kMax);
    bool plus = name.find(".8x") != std::string::npos;
    EXPECT_EQ(c.verdict, Verdict::kOk) << name << " " << c.reason;
    EXPECT_EQ(c.family, plus ? wire::Family::kTi83Plus : wire::Family::kTi83)
        << name;
    if (plus) {
      ASSERT_EQ(c.entries.size(), 1u) << name;
      EXPECT_EQ(c.entries[0].header.length, 13) << name;
    }
    EXPECT_EQ(OtherCalculatorFile(file.data(), file.size()), nullptr) << name;
    if (name == "CHESSPRO.83G") {
      EXPECT_EQ(c.entries.size(), 13u);
    }
    ++seen;
  }
  EXPECT_EQ(seen, 7);
}

TEST(VarfileTest, OnlyARegularFileIsRead) {
  // A FIFO in a file's place is refused at once, not waited on for a writer
  // that never comes; a directory is refused as well.
  const testsupport::TempDir dir("varfile_regular");
  const std::string fifo = (dir / "FIFO.83P").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.path().string()}) {
    Bytes file;
    Contents c = Read(path, kMax, file);
    EXPECT_EQ(c.verdict, Verdict::kCannotOpen) << path;
    EXPECT_EQ(c.reason, "not a regular file") << path;
    EXPECT_TRUE(file.empty()) << path;
  }
}

}  // namespace
}  // namespace varfile
