// Partial file names on a POSIX system: the target's whole name, then
// ".partial".
#include "varfile/partial.h"

namespace varfile {

std::string PartialName(const std::string& target, int k) {
  std::string partial = target + ".partial";
  if (k > 1) partial += "~" + std::to_string(k);
  return partial;
}

}  // namespace varfile
