// gray_cable: a simulated gray serial cable for the tests. It makes a
// pseudo-terminal pair, names its terminal end by the symbolic link TTY for
// a program to open as LINK_CABLE=gray:TTY, and relays the bytes between
// the pair's other end and the computer's end of the virtual cable CABLE,
// which it drives with the line driver as the cable's own handshake does:
// each byte that the program writes goes out bit by bit to the calculator
// (calcsim on the cable's other end), each byte the calculator sends comes
// back whole. With --stale N it first leaves N bytes in the terminal's
// input, as a cable holds from an earlier run, which the program must drop,
// and holds the calculator's bytes back until they are gone: bytes relayed
// before the program has opened the port would be dropped with them.
// With --unplug-after N it closes both ends of the pair and exits once it
// has relayed N bytes, either way, as a USB-serial adapter pulled out in
// the middle of a run: the program's port is then hung up. With
// --drained-when FILE it holds the calculator's bytes back, beyond that,
// until FILE has the line "quiet 0x81", which the fake SilverLink writes
// once a read has found the cable silent: the end of the open's drain,
// which would drop them too.
//
//   gray_cable CABLE TTY [--stale N] [--unplug-after N] [--drained-when FILE]
//
// Otherwise it runs until it is ended by a signal; the harness ends it
// after each test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/ending.h"
#include "link/line.h"
#include "link/start.h"
#include "port/port.h"
#include "port/virtual_cable.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "gray_cable: %s: %s\n", what, std::strerror(errno));
  return 2;
}

constexpr char kUsage[] =
    "usage: gray_cable CABLE TTY [--stale N] [--unplug-after N] "
    "[--drained-when FILE]\n";

struct Options {
  unsigned long stale = 0;
  // Bytes relayed before the pair is closed; 0: never.
  unsigned long unplug_after = 0;
  const char* drained_when = nullptr;
};

bool Parse(int argc, char** argv, Options& options) {
  if (argc < 3 || argc % 2 == 0) return false;
  for (int a = 3; a < argc; a += 2) {
    if (std::strcmp(argv[a], "--drained-when") == 0) {
      options.drained_when = argv[a + 1];
      continue;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[a + 1], &end, 10);
    if (*argv[a + 1] == '\0' || *end != '\0') return false;
    if (std::strcmp(argv[a], "--stale") == 0) {
      options.stale = n;
    } else if (std::strcmp(argv[a], "--unplug-after") == 0 && n != 0) {
      options.unplug_after = n;
    } else {
      return false;
    }
  }
  return true;
}

// Whether the file at `path` holds `line`.
bool Holds(const char* path, const char* line) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char text[256];
  bool found = false;
  while (!found && std::fgets(text, sizeof text, file) != nullptr)
    found = std::strcmp(text, line) == 0;
  std::fclose(file);
  return found;
}

int Relay(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Ends with the test that started it, even one killed before its
  // clean-up could end the cable.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0) return Fail("posix_openpt");
  if (grantpt(master) != 0 || unlockpt(master) != 0) return Fail("unlockpt");
  const std::string terminal = ptsname(master);
  // Held open all along, so that the pair outlives each program's close
  // (its other end reads no hang-up in between), as a cable's port does.
  const int held = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  if (held < 0) return Fail("open terminal");
  // Raw from the start, as the port of a cable that was used before: the
  // terminal's own echo would send the calculator's bytes back to it.
  termios raw{};
  tcgetattr(held, &raw);
  cfmakeraw(&raw);
  tcsetattr(held, TCSANOW, &raw);
  if (options.stale != 0) {
    const std::vector<std::uint8_t> stale(options.stale, 0x5A);
    if (write(master, stale.data(), stale.size()) < 0)
      return Fail("write stale bytes");
  }

  std::string error;
  port::VirtualCable* cable =
      port::VirtualCable::Attach(argv[1], port::CableEnd::kComputer, error);
  if (cable == nullptr) {
    std::fprintf(stderr, "gray_cable: %s\n", error.c_str());
    return 2;
  }
  port::current = cable;
  // The cable waits for the calculator as long as it takes; only the
  // program at the terminal end keeps the limits.
  wire::settings.hint = nullptr;
  wire::settings.limit_ticks = 0xFFFE;
  wire::InstallSignalHandlers();
  // The link last: a program that finds it finds the terminal ready.
  const std::string link = argv[2];
  if (symlink(terminal.c_str(), (link + ".new").c_str()) != 0 ||
      rename((link + ".new").c_str(), link.c_str()) != 0)
    return Fail("symlink");
  std::puts("gray_cable: ready");
  std::fflush(stdout);

  const auto status = static_cast<std::uint16_t>(wire::lpt_out + 1);
  unsigned long relayed = 0;
  bool dropped = options.stale == 0 && options.drained_when == nullptr;
  for (;;) {
    if (options.unplug_after != 0 && relayed >= options.unplug_after) {
      close(held);
      close(master);
      std::puts("gray_cable: unplugged");
      return 0;
    }
    std::uint8_t chunk[64];
    const std::size_t room =
        options.unplug_after != 0
            ? std::min(sizeof chunk, options.unplug_after - relayed)
            : sizeof chunk;
    const ssize_t got = read(master, chunk, room);
    if (got > 0) {
      for (ssize_t a = 0; a < got; ++a)
        wire::Put82(static_cast<char>(chunk[a]));
      relayed += static_cast<unsigned long>(got);
      continue;
    }
    if (!dropped) {
      int waiting = 0;
      dropped = ioctl(held, FIONREAD, &waiting) == 0 && waiting == 0 &&
                (options.drained_when == nullptr ||
                 Holds(options.drained_when, "quiet 0x81\n"));
    }
    if (dropped && (port::InPort(status) & port::kLines) != port::kLines) {
      const std::uint8_t byte = wire::Get82();
      if (write(master, &byte, 1) != 1) return Fail("write");
      ++relayed;
      continue;
    }
    pollfd entry = {master, POLLIN, 0};
    poll(&entry, 1, 1);
    wire::Poll();
  }
}

}  // namespace

int main(int argc, char** argv) {
  return wire::Main("gray_cable", kUsage, argc, argv, Relay,
                    wire::Trace::kNone);
}
