// Test support: a new, empty directory of a test's own, made with the
// standard library alone so that tests on DOS use it too.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// Makes `prefix` followed by the first number that no directory under
// `base` has yet ("varlow_test.1", then "varlow_test.2" ...) and returns its
// path. The number stands where DOS keeps an extension, so that the names
// stay apart in 8.3 too. `base` is the temporary directory unless given;
// where there is none (DOS without TMPDIR) the current one serves. This is
// the one place where the tests and the fuzz targets make a directory of
// their own; temp_dir.h adds a test's name and its removal.
inline std::filesystem::path NewScratchDirectory(
    const std::string& prefix, std::filesystem::path base = {}) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (base.empty()) base = fs::temp_directory_path(error);
  if (error) base = fs::current_path();
  for (unsigned k = 1;; ++k) {
    const fs::path dir = base / (prefix + std::to_string(k));
    if (fs::create_directory(dir, error)) return dir;
    // A file of that name (not a directory) only takes the number.
    if (error && error != std::errc::file_exists)
      throw fs::filesystem_error("create_directory", dir, error);
  }
}

}  // namespace testsupport
