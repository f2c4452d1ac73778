// Test support: the lines that varlow, kestrum and linkprobe print first,
// with the standard library alone so that the tests on DOS expect them too.
#pragma once

#include <string>

#include "cli/version.h"

namespace testsupport {

// What `name` ("Varlow", "Kestrum") prints first: its name, version and
// authors, then an empty line.
inline std::string Banner(const std::string& name) {
  return name + " v" PROJECT_VERSION_TEXT
                " by the varlow and kestrum developers\n\n";
}

// The banner and the line of the port that the run uses (the fake port at
// 0x378 unless `port` names another).
inline std::string BannerOnPort(const std::string& name,
                                const std::string& port = "0x378") {
  return Banner(name) + "Using Port " + port + ".\n";
}

// What linkprobe prints first: its name, version and what it is, an empty
// line, and the line of the port.
inline std::string ProbeBannerOnPort(const std::string& port = "0x378") {
  return "Linkprobe v" PROJECT_VERSION_TEXT
         ": link cable self-test\n\nUsing Port " +
         port + ".\n";
}

}  // namespace testsupport
