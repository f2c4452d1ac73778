// The one way the tests make a directory of their own under the system's
// temporary directory.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh, empty directory named after `prefix`, the running test and this
// process (a unique name when no test is running).
fs::path FreshTestDirectory(const std::string& prefix);

// Removes `dir`, or keeps it and says where when the running test has
// failed, so that what the programs left there can be read.
void RemoveUnlessFailed(const fs::path& dir);

// A fresh directory for the lifetime of the object, removed with it (kept
// when the test has failed).
class TempDir {
 public:
  explicit TempDir(const std::string& prefix)
      : path_(FreshTestDirectory(prefix)) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { RemoveUnlessFailed(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

}  // namespace testsupport
