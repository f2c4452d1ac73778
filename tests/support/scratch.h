// Test support: a new, empty directory of a test's own, and the names of
// the files in it, with the standard library alone so that tests on DOS use
// them too.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

// `names` sorted, each in the form in which the file system tells names
// apart: on DOS, where names compare without case and DJGPP lists "AB.83P"
// as "ab.83p", in upper case; elsewhere as they are. A test compares the
// names a listing gives with the names it expects through this, both sides.
inline std::vector<std::string> FileNames(std::vector<std::string> names) {
#ifdef __DJGPP__
  for (std::string& name : names)
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
#endif
  std::sort(names.begin(), names.end());
  return names;
}

// The names of the files in `dir`, as FileNames gives them.
inline std::vector<std::string> FileNamesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return FileNames(std::move(names));
}

}  // namespace testsupport
