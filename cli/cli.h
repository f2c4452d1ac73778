// What every program of the project answers the same way: --help (or -h)
// and --version, given as the first argument. They are handled before
// anything else, so they print only their text: no banner, no port, no
// cable attached, nothing sent. And the lines that their help texts share.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/version.h"

namespace cli {

// The version of the programs, as their banners show it.
inline constexpr char kVersion[] = PROJECT_VERSION_TEXT;

// The lines of help that the programs give alike, word for word.
// [port] under "Arguments:", for the programs on the computer's end.
inline constexpr char kPortHelp[] =
    "  [port]      the parallel port's base address, read as C's %i reads\n"
    "              it: 0x378 (the default), 888, 01570\n";
// LINK_CABLE under "Environment:", for the same programs.
inline constexpr char kLinkCableHelp[] =
    "  LINK_CABLE  unset or empty: the parallel port at [port];\n"
    "              /dev/parportN: that port's device; serial:PATH: a serial\n"
    "              link cable on the serial port PATH (serial:/dev/ttyS0);\n"
    "              gray:PATH: TI's gray serial cable on the serial port\n"
    "              PATH (gray:/dev/ttyUSB0); silverlink: the one SilverLink\n"
    "              USB cable attached; silverlink:BUS:DEVICE: the one at\n"
    "              that bus and device as lsusb shows them\n"
    "              (silverlink:001:005); virtual:PATH: the virtual cable in\n"
    "              the file PATH\n";
// LINK_TRACE under "Environment:", for the programs that move packets.
inline constexpr char kLinkTraceHelp[] =
    "  LINK_TRACE  packets: every packet, both ways, on standard error;\n"
    "              vcd:FILE: every change of the two lines into FILE, a\n"
    "              Value Change Dump; packets,vcd:FILE: both\n";
// The progress line of the programs that send and receive variables.
inline constexpr char kProgressHelp[] =
    "While a body of more than 1024 bytes crosses, a progress line shows on\n"
    "standard error when it is a terminal.\n";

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
