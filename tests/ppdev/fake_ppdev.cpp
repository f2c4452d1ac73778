// A stand-in for Linux's parallel port drivers, loaded with LD_PRELOAD into
// the real programs, so that the ppdev back end runs unchanged on a machine
// without a port. It serves:
// - /proc/sys/dev/parport/parportN/base-addr, as the kernel writes it, for
//   the ports that FAKE_PPDEV_PORTS lists;
// - /dev/parportN for those ports: open, stat, close, and the ioctls
//   PPEXCL, PPCLAIM, PPRELEASE, PPWDATA and PPRSTATUS with the kernel's
//   rules (a claim comes first; the exclusive flag stays on the descriptor);
//   the data register drives, and the status register senses, the
//   computer's end of the virtual cable in FAKE_PPDEV_CABLE.
// Every other path and descriptor goes to the C library untouched
// (tests/fakes/fake_device.h).
//
// Environment, read at each call:
//   FAKE_PPDEV_PORTS      "N:BASE,..." (BASE as strtoul reads it); unset
//                         means "0:0x378", empty means no port at all
//   FAKE_PPDEV_CABLE      the virtual cable file
//   FAKE_PPDEV_OPEN       an errno name: opening a device fails with it
//                         (ENOENT: ppdev not loaded, EACCES: not in group)
//   FAKE_PPDEV_NODE       "GID:MODE" of the device nodes, default "7:0660"
//   FAKE_PPDEV_EXCLUSIVE  an errno name: the claim after PPEXCL fails with it
//                         (ENXIO as with lp loaded)
//   FAKE_PPDEV_SHARED     an errno name: the claim without PPEXCL fails
//                         with it; or "wait:PATH": it sleeps until PATH
//                         exists, as while lp prints
//   FAKE_PPDEV_REGISTERS  an errno name: PPWDATA and PPRSTATUS fail with it,
//                         as on a port that has gone away
//   FAKE_PPDEV_LOG        a file that gets one line per call on a device
//                         (PPRSTATUS only the first time on a descriptor:
//                         a wait reads it millions of times)
//   FAKE_PPDEV_READS      a file that gets the number of status reads
//                         (PPRSTATUS) when the process ends, for measuring
//                         what a wait costs on a real port
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "port/port.h"
#include "tests/fakes/fake_device.h"

namespace fake {

extern const char kLogVariable[] = "FAKE_PPDEV_LOG";
extern const char kCableVariable[] = "FAKE_PPDEV_CABLE";

namespace {

constexpr int kMaxPorts = 16;
// What the six status bits that are not lines read with nothing on their
// pins: busy (bit 7, inverted) 0, acknowledge, error and the unused low
// bits 1.
constexpr std::uint8_t kOtherStatusBits = 0x4F;

struct Device {
  bool open;
  int number;
  bool exclusive;
  bool registered;
  bool claimed;
  bool status_read;
};

// Zero-initialised, with no constructor to run: the C library may call in
// before this library's own initialisers.
Device devices[kMaxFds];

// The base address of port `number`, if FAKE_PPDEV_PORTS lists it.
bool Listed(int number, unsigned long& base) {
  const char* ports = std::getenv("FAKE_PPDEV_PORTS");
  if (ports == nullptr) ports = "0:0x378";
  const char* p = ports;
  while (*p != '\0') {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p || *end != ':') return false;
    p = end + 1;
    unsigned long b = std::strtoul(p, &end, 0);
    if (end == p) return false;
    if (n == number) {
      base = b;
      return true;
    }
    p = *end == ',' ? end + 1 : end;
  }
  return false;
}

// N of "<prefix>N<suffix>", or -1.
int Number(const char* path, const char* prefix, const char* suffix) {
  std::size_t length = std::strlen(prefix);
  if (std::strncmp(path, prefix, length) != 0) return -1;
  const char* p = path + length;
  if (*p < '0' || *p > '9') return -1;
  int number = 0;
  while (*p >= '0' && *p <= '9' && number < 1000)
    number = number * 10 + (*p++ - '0');
  return std::strcmp(p, suffix) == 0 ? number : -1;
}

int DeviceNumber(const char* path) { return Number(path, "/dev/parport", ""); }

int ListingNumber(const char* path) {
  return Number(path, "/proc/sys/dev/parport/parport", "/base-addr");
}

}  // namespace

int Open(const char* path, int, bool& served) {
  served = false;
  int number = ListingNumber(path);
  unsigned long base = 0;
  if (number >= 0) {
    served = true;
    if (number >= kMaxPorts || !Listed(number, base)) return Fail(ENOENT);
    char text[64];
    // The kernel writes the base and the upper base (base + 0x400).
    std::snprintf(text, sizeof text, "%lu\t%lu\n", base, base + 0x400);
    return NewDescriptor(text);
  }
  number = DeviceNumber(path);
  if (number < 0) return -1;
  served = true;
  if (int error = ErrnoFrom("FAKE_PPDEV_OPEN"); error != 0) {
    Log("open %s: %s", path, NameOf(error));
    return Fail(error);
  }
  if (number >= kMaxPorts || !Listed(number, base)) {
    Log("open %s: ENOENT", path);
    return Fail(ENOENT);
  }
  int fd = NewDescriptor();
  if (fd < 0) return -1;
  devices[fd] = Device{true, number, false, false, false, false};
  Log("open %s", path);
  return fd;
}

bool Serves(int fd) { return fd >= 0 && fd < kMaxFds && devices[fd].open; }

namespace {

bool Exists(const char* path) { return access(path, F_OK) == 0; }

unsigned long long status_reads = 0;

void WriteStatusReads() {
  const char* path = std::getenv("FAKE_PPDEV_READS");
  if (path == nullptr) return;
  if (std::FILE* out = std::fopen(path, "w")) {
    std::fprintf(out, "%llu\n", status_reads);
    std::fclose(out);
  }
}

void CountStatusRead() {
  if (status_reads++ == 0) std::atexit(WriteStatusReads);
}

int Claim(Device& d) {
  if (d.claimed) {
    Log("PPCLAIM: EINVAL");
    return Fail(EINVAL);
  }
  int error =
      ErrnoFrom(d.exclusive ? "FAKE_PPDEV_EXCLUSIVE" : "FAKE_PPDEV_SHARED");
  const char* shared = std::getenv("FAKE_PPDEV_SHARED");
  if (!d.exclusive && shared != nullptr &&
      std::strncmp(shared, "wait:", 5) == 0) {
    Log("PPCLAIM sleeps");
    while (!Exists(shared + 5)) {
      timespec pause{0, 10000000};
      nanosleep(&pause, nullptr);
    }
  }
  if (error != 0) {
    Log("PPCLAIM: %s", NameOf(error));
    return Fail(error);
  }
  d.registered = true;
  d.claimed = true;
  Log("PPCLAIM");
  return 0;
}

}  // namespace

int Ioctl(int fd, unsigned long request, void* arg) {
  Device& d = devices[fd];
  auto* byte = static_cast<unsigned char*>(arg);
  switch (request) {
    case PPEXCL:
      if (d.registered) {
        Log("PPEXCL: EINVAL");
        return Fail(EINVAL);
      }
      d.exclusive = true;
      Log("PPEXCL");
      return 0;
    case PPCLAIM:
      return Claim(d);
    case PPRELEASE:
      if (!d.claimed) {
        Log("PPRELEASE: EINVAL");
        return Fail(EINVAL);
      }
      d.claimed = false;
      Log("PPRELEASE");
      return 0;
    case PPWDATA: {
      if (!d.claimed) {
        Log("PPWDATA %02X: EINVAL", *byte);
        return Fail(EINVAL);
      }
      if (int error = ErrnoFrom("FAKE_PPDEV_REGISTERS"); error != 0) {
        Log("PPWDATA %02X: %s", *byte, NameOf(error));
        return Fail(error);
      }
      port::VirtualCable* cable = Cable();
      if (cable == nullptr) return Fail(EIO);
      Log("PPWDATA %02X", *byte);
      cable->OutPort(0, *byte);
      return 0;
    }
    case PPRSTATUS: {
      if (!d.claimed) {
        Log("PPRSTATUS: EINVAL");
        return Fail(EINVAL);
      }
      if (int error = ErrnoFrom("FAKE_PPDEV_REGISTERS"); error != 0) {
        Log("PPRSTATUS: %s", NameOf(error));
        return Fail(error);
      }
      port::VirtualCable* cable = Cable();
      if (cable == nullptr) return Fail(EIO);
      *byte = static_cast<unsigned char>((cable->InPort(1) & port::kLines) |
                                         kOtherStatusBits);
      if (!d.status_read) Log("PPRSTATUS");
      d.status_read = true;
      CountStatusRead();
      return 0;
    }
    default:
      Log("ioctl 0x%lX: ENOTTY", request);
      return Fail(ENOTTY);
  }
}

void Closing(int fd) {
  // The kernel releases a claim that is still held when its descriptor
  // closes; the log tells that apart from a release of the program's own.
  Log(devices[fd].claimed ? "close while claimed" : "close");
  devices[fd] = Device{};
}

bool Stat(const char* path, struct stat* st, int& result) {
  int number = DeviceNumber(path);
  if (number < 0) return false;
  unsigned long base = 0;
  if (ErrnoFrom("FAKE_PPDEV_OPEN") == ENOENT || number >= kMaxPorts ||
      !Listed(number, base)) {
    result = Fail(ENOENT);
    return true;
  }
  DeviceNode(st, "FAKE_PPDEV_NODE", "7:0660",
             makedev(99, static_cast<unsigned>(number)));
  result = 0;
  return true;
}

}  // namespace fake
