/*
 * Turns program names into paths and derives the data directories from the project's source
 * directory, with macros supplying the program paths and that source directory.
 */
#include "tests/support/process.h"

namespace testsupport {

std::string Program(const std::string& name) {
  if (name == "varlow") return VARLOW_BIN;
  if (name == "kestrum") return KESTRUM_BIN;
  if (name == "calcsim") return CALCSIM_BIN;
  if (name == "linkprobe") return LINKPROBE_BIN;
  return name;
}

fs::path SourceDir() { return PROJECT_SOURCE_DIR; }

fs::path ExamplesDir() { return SourceDir() / "examples"; }

fs::path RealWorldDir() {
  return SourceDir() / ".." / "shared" / "testdata" / "realworld";
}

}  // namespace testsupport
