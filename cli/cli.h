// What every program of the project answers the same way: --help (or -h)
// and --version, given as the first argument. They are handled before
// anything else, so they print only their text: no banner, no port, no
// cable attached, nothing sent.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/version.h"

namespace cli {

// The version of the programs, as their banners show it.
inline constexpr char kVersion[] = PROJECT_VERSION_TEXT;

// If argv[1] is exactly "--help", "-h" or "--version", prints `help` or
// "NAME VERSION" on standard output and returns the exit status: 0, or 1 when
// standard output cannot be written. Any other first argument (and none)
// returns nothing: the program goes on with its arguments as they are.
inline std::optional<int> Info(int argc, char** argv, const char* name,
                               const char* help) {
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  const char* arg = argv[1];
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
    std::fputs(help, stdout);
  else if (std::strcmp(arg, "--version") == 0)
    std::printf("%s %s\n", name, kVersion);
  else
    return std::nullopt;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: writing standard output failed: %s\n", name,
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  return 0;
}

}  // namespace cli
