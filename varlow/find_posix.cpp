// The search for the files of a pattern on a POSIX system: the directory
// read with std::filesystem and every name matched by the DOS wildcard
// rules of Matches.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "varlow/varlow.h"

namespace varlow {

std::vector<std::string> FindFiles(const std::string& pattern) {
  namespace fs = std::filesystem;
  const std::size_t slash = pattern.rfind('/');
  const std::string prefix =
      slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string name_pattern = pattern.substr(prefix.size());
  const bool wild = name_pattern.find_first_of("*?") != std::string::npos;
  std::vector<std::string> names;
  std::error_code error;
  // A name given exactly is that file when it is there; only a name that
  // is not there as written is looked for without regard to case.
  if (!wild && fs::is_regular_file(pattern, error)) return {pattern};
  fs::directory_iterator it(prefix.empty() ? "." : prefix, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Names that begin with a dot are hidden from wildcards.
    if (wild && name[0] == '.') continue;
    if (!Matches(name_pattern.c_str(), name.c_str())) continue;
    std::error_code kind_error;
    if (!fs::is_regular_file(it->path(), kind_error)) continue;
    names.push_back(prefix + name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varlow
