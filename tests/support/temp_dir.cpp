/*
 * Makes a test's directory and later removes or keeps it, asking GoogleTest which test is running
 * and whether it failed.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/scratch.h"

namespace testsupport {

fs::path FreshTestDirectory(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return NewScratchDirectory(prefix + "-");
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests have slashes in their names, which would make nested directories.
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path dir = fs::temp_directory_path() /
                 (prefix + "-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void RemoveUnlessFailed(const fs::path& dir) {
  if (dir.empty()) return;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr && ::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept %s\n", dir.c_str());
    return;
  }
  // With an error_code remove_all reports failure without throwing, which matters as TempDir's
  // destructor calls this.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace testsupport
