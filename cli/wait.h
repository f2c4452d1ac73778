// The option that bounds a wait for the person at the calculator:
// --wait=SECONDS, 1 to 3599 (the most that the 16-bit tick count of a wait
// holds), and in kestrum also --wait alone, for no limit at all.
#pragma once

#include <cstring>
#include <string>

namespace cli {

inline constexpr char kWaitOption[] = "--wait";
inline constexpr unsigned kMaxWaitSeconds = 3599;

// Reads the wait option `arg` into `seconds`: a whole number from 1 to 3599,
// or 0 for "--wait" alone where `bare` allows it. False, with the reason in
// `error` (ending in `otherwise`, what the program does without the option),
// for anything else.
inline bool ParseWait(const char* arg, bool bare, unsigned& seconds,
                      std::string& error, const char* otherwise) {
  const char* value = arg + std::strlen(kWaitOption);
  if (*value == '\0' && bare) {
    seconds = 0;
    return true;
  }
  if (*value == '=') {
    ++value;
    unsigned n = 0;
    const char* digit = value;
    while (*digit >= '0' && *digit <= '9' && n <= kMaxWaitSeconds)
      n = n * 10 + static_cast<unsigned>(*digit++ - '0');
    if (digit != value && *digit == '\0' && n >= 1 && n <= kMaxWaitSeconds) {
      seconds = n;
      return true;
    }
  }
  error = std::string("the option \"") + arg +
          "\" needs a whole number of seconds from 1 to " +
          std::to_string(kMaxWaitSeconds) + ", as in --wait=60" +
          (bare ? " (--wait alone waits as long as it takes)" : "") + "; " +
          otherwise;
  return false;
}

}  // namespace cli
