// The requests that the calculator answers without its link menu, as Run
// reads them from the command line and starts them. Internal to kestrum;
// tests use kestrum.h.
#pragma once

#include <string>
#include <vector>

#include "bytes/family.h"

namespace kestrum {

// What to do without the calculator's link menu.
struct Silent {
  std::string screenshot;
  unsigned scale = 1;
  bool scale_given = false;
  bool list = false;
  std::vector<std::string> gets;
  bool get_all = false;
  // With --calc: the family asked (the TI-83 without it).
  wire::Family family = wire::Family::kTi83;
  bool calc_given = false;
  int operations() const {
    return !screenshot.empty() + list + !gets.empty() + get_all;
  }
};

// Makes the request that `silent` holds; the run's exit status.
int RunSilent(const Silent& silent);

}  // namespace kestrum
