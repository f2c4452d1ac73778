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
// Every other path and descriptor goes to the C library untouched.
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
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "port/port.h"
#include "port/virtual_cable.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMaxPorts = 16;
constexpr int kMaxFds = 4096;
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

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using StatFn = int (*)(const char*, struct stat*);
using XstatFn = int (*)(int, const char*, struct stat*);

int RealOpen(const char* path, int flags, mode_t mode) {
  static OpenFn real = Real<OpenFn>("open");
  return real(path, flags, mode);
}

int RealClose(int fd) {
  static CloseFn real = Real<CloseFn>("close");
  return real(fd);
}

struct ErrnoName {
  const char* name;
  int value;
};
constexpr ErrnoName kErrnos[] = {
    {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EPERM", EPERM},
    {"ENXIO", ENXIO},   {"ENODEV", ENODEV}, {"EBUSY", EBUSY},
    {"EIO", EIO},       {"EINTR", EINTR},   {"EINVAL", EINVAL},
};

// The errno that the variable `name` asks for, 0 for none.
int ErrnoFrom(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  for (const ErrnoName& e : kErrnos)
    if (std::strcmp(value, e.name) == 0) return e.value;
  return 0;
}

const char* NameOf(int error) {
  for (const ErrnoName& e : kErrnos)
    if (e.value == error) return e.name;
  return "E?";
}

void Log(const char* format, ...) {
  const char* path = std::getenv("FAKE_PPDEV_LOG");
  if (path == nullptr) return;
  static int fd = -1;
  if (fd < 0)
    fd = RealOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line - 2)) n = sizeof line - 2;
  line[n++] = '\n';
  ssize_t written = write(fd, line, static_cast<std::size_t>(n));
  (void)written;
}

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

int Fail(int error) {
  errno = error;
  return -1;
}

// A descriptor that holds `text`, read from its start.
int TextFile(const char* text) {
  int fd = memfd_create("fake-parport", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t length = std::strlen(text);
  if (write(fd, text, length) != static_cast<ssize_t>(length) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    RealClose(fd);
    return Fail(EIO);
  }
  return fd;
}

// Opens a path this fake serves; sets `served` to false for any other.
int FakeOpen(const char* path, bool& served) {
  served = false;
  if (path == nullptr) return -1;
  int number = ListingNumber(path);
  unsigned long base = 0;
  if (number >= 0) {
    served = true;
    if (number >= kMaxPorts || !Listed(number, base)) return Fail(ENOENT);
    char text[64];
    // The kernel writes the base and the upper base (base + 0x400).
    std::snprintf(text, sizeof text, "%lu\t%lu\n", base, base + 0x400);
    return TextFile(text);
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
  int fd = memfd_create("fake-parport", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (fd >= kMaxFds) {
    RealClose(fd);
    return Fail(EMFILE);
  }
  devices[fd] = Device{true, number, false, false, false, false};
  Log("open %s", path);
  return fd;
}

Device* DeviceOf(int fd) {
  if (fd < 0 || fd >= kMaxFds || !devices[fd].open) return nullptr;
  return &devices[fd];
}

port::VirtualCable* Cable() {
  static port::VirtualCable* cable = nullptr;
  if (cable == nullptr) {
    const char* path = std::getenv("FAKE_PPDEV_CABLE");
    if (path == nullptr) return nullptr;
    std::string error;
    cable = port::VirtualCable::Attach(path, port::CableEnd::kComputer, error);
    if (cable == nullptr) Log("cable: %s", error.c_str());
  }
  return cable;
}

bool Exists(const char* path) { return access(path, F_OK) == 0; }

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

int DeviceIoctl(Device& d, unsigned long request, void* arg) {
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
      return 0;
    }
    default:
      Log("ioctl 0x%lX: ENOTTY", request);
      return Fail(ENOTTY);
  }
}

bool FakeStat(const char* path, struct stat* st, int& result) {
  int number = path != nullptr ? DeviceNumber(path) : -1;
  if (number < 0) return false;
  unsigned long base = 0;
  if (ErrnoFrom("FAKE_PPDEV_OPEN") == ENOENT || number >= kMaxPorts ||
      !Listed(number, base)) {
    result = Fail(ENOENT);
    return true;
  }
  const char* node = std::getenv("FAKE_PPDEV_NODE");
  if (node == nullptr) node = "7:0660";
  char* end = nullptr;
  unsigned long gid = std::strtoul(node, &end, 10);
  unsigned long mode = *end == ':' ? std::strtoul(end + 1, nullptr, 8) : 0660;
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | static_cast<mode_t>(mode & 07777);
  st->st_gid = static_cast<gid_t>(gid);
  st->st_nlink = 1;
  st->st_rdev = makedev(99, static_cast<unsigned>(number));
  result = 0;
  return true;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
}

int OpenAt(const char* real_name, int dirfd, const char* path, int flags,
           mode_t mode) {
  bool served = false;
  if (path != nullptr && path[0] == '/') {
    int fd = FakeOpen(path, served);
    if (served) return fd;
  }
  static OpenatFn real = Real<OpenatFn>("openat");
  static OpenatFn real64 = Real<OpenatFn>("openat64");
  return (std::strcmp(real_name, "openat64") == 0 ? real64 : real)(dirfd, path,
                                                                   flags, mode);
}

int Open(const char* real_name, const char* path, int flags, mode_t mode) {
  bool served = false;
  int fd = FakeOpen(path, served);
  if (served) return fd;
  static OpenFn real = Real<OpenFn>("open");
  static OpenFn real64 = Real<OpenFn>("open64");
  return (std::strcmp(real_name, "open64") == 0 ? real64 : real)(path, flags,
                                                                 mode);
}

}  // namespace

FAKE_EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open", path, flags, mode);
}

FAKE_EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open64", path, flags, mode);
}

// What calls of open compile to under _FORTIFY_SOURCE.
FAKE_EXPORT int __open_2(const char* path, int flags) {
  return Open("open", path, flags, 0);
}

FAKE_EXPORT int __open64_2(const char* path, int flags) {
  return Open("open64", path, flags, 0);
}

FAKE_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat", dirfd, path, flags, mode);
}

FAKE_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat64", dirfd, path, flags, mode);
}

FAKE_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  return OpenAt("openat", dirfd, path, flags, 0);
}

FAKE_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
  return OpenAt("openat64", dirfd, path, flags, 0);
}

FAKE_EXPORT int close(int fd) {
  if (Device* d = DeviceOf(fd)) {
    // The kernel releases a claim that is still held when its descriptor
    // closes; the log tells that apart from a release of the program's own.
    Log(d->claimed ? "close while claimed" : "close");
    *d = Device{};
  }
  return RealClose(fd);
}

FAKE_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (Device* d = DeviceOf(fd)) return DeviceIoctl(*d, request, arg);
  static IoctlFn real = Real<IoctlFn>("ioctl");
  return real(fd, request, arg);
}

FAKE_EXPORT int stat(const char* path, struct stat* st) noexcept {
  int result = 0;
  if (FakeStat(path, st, result)) return result;
  static StatFn real = Real<StatFn>("stat");
  return real(path, st);
}

FAKE_EXPORT int stat64(const char* path, struct stat64* st) noexcept {
  int result = 0;
  if (FakeStat(path, reinterpret_cast<struct stat*>(st), result)) return result;
  static StatFn real = Real<StatFn>("stat64");
  return real(path, reinterpret_cast<struct stat*>(st));
}

// Older C libraries route stat through these.
FAKE_EXPORT int __xstat(int version, const char* path, struct stat* st) {
  int result = 0;
  if (FakeStat(path, st, result)) return result;
  static XstatFn real = Real<XstatFn>("__xstat");
  return real(version, path, st);
}

FAKE_EXPORT int __xstat64(int version, const char* path, struct stat* st) {
  int result = 0;
  if (FakeStat(path, st, result)) return result;
  static XstatFn real = Real<XstatFn>("__xstat64");
  return real(version, path, st);
}
