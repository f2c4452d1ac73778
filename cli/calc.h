// The option that names the calculator at the other end of the cable:
// --calc=83 for a TI-83, --calc=83+ or --calc=84+ (the same) for a TI-83
// Plus or TI-84 Plus.
#pragma once

#include <cstring>
#include <string>

#include "bytes/family.h"

namespace cli {

inline constexpr char kCalcOption[] = "--calc";
// The TI-84 Plus speaks as the TI-83 Plus does.
inline constexpr char kCalcTi84Plus[] = "84+";

// Reads the value of the calc option `arg` into `family`. False, with the
// reason in `error`, for a missing value or one that names no calculator.
inline bool ParseCalc(const char* arg, const char* value, wire::Family& family,
                      std::string& error) {
  if (value != nullptr) {
    for (const wire::FamilyBytes& row : wire::kFamilies) {
      if (std::strcmp(value, row.calc) == 0) {
        family = row.family;
        return true;
      }
    }
    if (std::strcmp(value, kCalcTi84Plus) == 0) {
      family = wire::Family::kTi83Plus;
      return true;
    }
  }
  error = std::string("the option \"") + arg +
          "\" needs the calculator at the other end: --calc=83 for a TI-83, "
          "--calc=83+ or --calc=84+ for a TI-83 Plus or TI-84 Plus";
  return false;
}

}  // namespace cli
