/*
 * Picks the file for a name: an existing example wins, otherwise the filler path is returned
 * without a check.
 */
#include "tests/support/samples.h"

namespace testsupport {

std::filesystem::path Sample(const std::string& name) {
  const std::filesystem::path source = PROJECT_SOURCE_DIR;
  std::filesystem::path example = source / "examples" / name;
  if (std::filesystem::exists(example)) return example;
  return source / "tests" / "data" / ("FILLER-" + name);
}

}  // namespace testsupport
