// The variable files that the tests send: the examples, and the filler
// files that only the tests and the demo send (their content is no
// calculator's).
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The file that kestrum stores as `name` when calcsim sends it: the example
// of that name, or else tests/data/FILLER-`name`.
std::filesystem::path Sample(const std::string& name);

}  // namespace testsupport
