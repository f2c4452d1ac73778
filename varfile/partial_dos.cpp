// Partial file names on DOS, which takes one dot and three characters after
// it in a name: the target's extension gives way to PAR, then to the number
// of the try. Plain C++, so that its tests run wherever the tests are built.
#include <cstdio>

#include "varfile/partial.h"

namespace varfile {

std::string PartialName(const std::string& target, int k) {
  // The extension of the file's own name, not a dot in its directory's.
  const std::size_t name = target.find_last_of("\\/:");
  std::size_t dot = target.rfind('.');
  if (dot == std::string::npos || (name != std::string::npos && dot < name))
    dot = target.size();
  char extension[8];
  if (k == 1)
    std::snprintf(extension, sizeof extension, ".PAR");
  else
    std::snprintf(extension, sizeof extension, ".%03d", k % 1000);
  return target.substr(0, dot) + extension;
}

}  // namespace varfile
