// The search for the files of a pattern on DOS: DOS's own directory search,
// with its wildcard rules and its 8.3 names, which it matches without
// regard to case.
#include <dir.h>

#include <algorithm>

#include "varlow/varlow.h"

namespace varlow {

// The state of the directory search.
struct ffblk ffblk;

std::vector<std::string> FindFiles(const std::string& pattern) {
  // DOS hands back bare names; the directory part ends at the last
  // backslash or slash, or at the drive's colon.
  const std::size_t end = pattern.find_last_of("\\/:");
  const std::string prefix =
      end == std::string::npos ? "" : pattern.substr(0, end + 1);
  std::vector<std::string> names;
  // Attribute mask 0: ordinary files, read-only and archived ones included;
  // no directories, hidden or system files, no volume label.
  for (int found = findfirst(pattern.c_str(), &ffblk, 0); found == 0;
       found = findnext(&ffblk))
    names.push_back(prefix + ffblk.ff_name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varlow
