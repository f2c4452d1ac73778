// The option that chooses the calculator family a program speaks to where
// the calculator's packets cannot tell it first: --calc=83 (the TI-83),
// --calc=83+ or --calc=84+ (the TI-83 Plus and TI-84 Plus, which speak the
// same bytes).
#pragma once

#include <string>

#include "bytes/family.h"

namespace cli {

inline constexpr char kCalcOption[] = "--calc";

// Reads the value of --calc into `family`. False, with the reason in
// `error`, for a value that names no calculator (null: none given).
inline bool ParseCalc(const char* value, wire::Family& family,
                      std::string& error) {
  const std::string calc = value != nullptr ? value : "";
  if (calc == "84+") {
    family = wire::Family::kTi83Plus;
    return true;
  }
  for (const wire::FamilyBytes& row : wire::kFamilies)
    if (calc == row.calc) {
      family = row.family;
      return true;
    }
  error = std::string(kCalcOption) +
          (value == nullptr ? " needs a calculator"
                            : "=" + calc + " names no calculator") +
          ": --calc=83 (the TI-83), --calc=83+ (the TI-83 Plus) or "
          "--calc=84+ (the TI-84 Plus)";
  return false;
}

}  // namespace cli
