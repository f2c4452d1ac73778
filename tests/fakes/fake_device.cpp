/*
 * Interposes the C library's open, close, ioctl and stat calls, and holds the helpers that fakes
 * build their answers from. The exported functions at the end unpack their arguments and ask the
 * fake first; opens pass through OpenPath or OpenAt, stats through StatServed. A call the fake
 * does not take goes to the C library's own function, which Real looks up at first need and a
 * static local keeps. Helpers that need a plain open or close use RealOpen or RealClose, so they
 * do not come back in through the exported functions.
 */
#include "tests/fakes/fake_device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fake {
namespace {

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

struct ErrnoName {
  const char* name;
  int value;
};
// Read in both directions, by ErrnoFrom and NameOf: an errno absent from here can be neither
// requested through a variable nor named.
constexpr ErrnoName kErrnos[] = {
    {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENXIO", ENXIO},
    {"ENODEV", ENODEV}, {"EBUSY", EBUSY},   {"EIO", EIO},     {"EINTR", EINTR},
    {"EINVAL", EINVAL}, {"ENOTTY", ENOTTY},
};

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
}

int OpenAt(const char* real_name, int dirfd, const char* path, int flags,
           mode_t mode) {
  bool served = false;
  // Only an absolute path is offered to the fake, since it makes dirfd irrelevant and fake::Open
  // takes no directory. A relative path goes straight to the C library.
  if (path != nullptr && path[0] == '/') {
    int fd = fake::Open(path, flags, served);
    if (served) return fd;
  }
  static OpenatFn real = Real<OpenatFn>("openat");
  static OpenatFn real64 = Real<OpenatFn>("openat64");
  return (std::strcmp(real_name, "openat64") == 0 ? real64 : real)(dirfd, path,
                                                                   flags, mode);
}

int OpenPath(const char* real_name, const char* path, int flags, mode_t mode) {
  bool served = false;
  if (path != nullptr) {
    int fd = fake::Open(path, flags, served);
    // The flag decides, not fd: a served path may fail with -1, and that failure must reach the
    // caller instead of a second try on the real path.
    if (served) return fd;
  }
  static OpenFn real = Real<OpenFn>("open");
  static OpenFn real64 = Real<OpenFn>("open64");
  return (std::strcmp(real_name, "open64") == 0 ? real64 : real)(path, flags,
                                                                 mode);
}

// The C library declares stat's path non-null; a caller may pass null all
// the same, and then the C library answers.
bool StatServed(const char* path, struct stat* st, int& result) {
  return path != nullptr && fake::Stat(path, st, result);
}

}  // namespace

int RealClose(int fd) {
  static CloseFn real = Real<CloseFn>("close");
  return real(fd);
}

int ErrnoFrom(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  for (const ErrnoName& e : kErrnos)
    if (std::strcmp(value, e.name) == 0) return e.value;
  // An unlisted or misspelt name ends like an unset variable: no error is asked for.
  return 0;
}

const char* NameOf(int error) {
  for (const ErrnoName& e : kErrnos)
    if (e.value == error) return e.name;
  return "E?";
}

void Log(const char* format, ...) {
  // The log is opened at the first line and kept for the process.
  static int fd = -1;
  static bool opened = false;
  if (!opened) {
    if (const char* path = std::getenv(kLogVariable))
      fd = RealOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Set even when the variable is unset or the open failed, so setting the variable later in the
    // process has no effect.
    opened = true;
  }
  if (fd < 0) return;
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length. For a message of 300 characters it stores 254 and a
  // null; n drops from 300 to 254, the newline replaces the null at line[254], and 255 bytes are
  // written.
  if (n > static_cast<int>(sizeof line - 2)) n = sizeof line - 2;
  line[n++] = '\n';
  ssize_t written = write(fd, line, static_cast<std::size_t>(n));
  (void)written;
}

int Fail(int error) {
  errno = error;
  return -1;
}

int NewDescriptor(const char* text) {
  int fd = memfd_create("fake-device", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // State is kept by descriptor number, so one at or above the limit is refused as if the process
  // had run out of descriptors.
  if (fd >= kMaxFds) {
    RealClose(fd);
    return Fail(EMFILE);
  }
  if (text == nullptr) return fd;
  std::size_t length = std::strlen(text);
  // Writing leaves the offset at the end, so it is moved back for the caller to read from the
  // first byte. A short write counts as a failure.
  if (write(fd, text, length) != static_cast<ssize_t>(length) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    // Closed before Fail, so that the close cannot overwrite the errno being reported.
    RealClose(fd);
    return Fail(EIO);
  }
  return fd;
}

void DeviceNode(struct stat* st, const char* node, const char* fallback,
                dev_t rdev) {
  const char* value = std::getenv(node);
  if (value == nullptr) value = fallback;
  char* end = nullptr;
  unsigned long gid = std::strtoul(value, &end, 10);
  // "20:640" gives group 20 and mode 0640; "20" alone, with no colon, gives group 20 and mode
  // 0660.
  unsigned long mode = *end == ':' ? std::strtoul(end + 1, nullptr, 8) : 0660;
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | static_cast<mode_t>(mode & 07777);
  st->st_gid = static_cast<gid_t>(gid);
  st->st_nlink = 1;
  st->st_rdev = rdev;
}

port::VirtualCable* Cable() {
  static port::VirtualCable* cable = nullptr;
  // Once attached, the cable is kept for the process. A failed attach leaves the pointer null, so
  // the next call tries, and logs, again.
  if (cable == nullptr) {
    const char* path = std::getenv(kCableVariable);
    if (path == nullptr) return nullptr;
    std::string error;
    cable = port::VirtualCable::Attach(path, port::CableEnd::kComputer, error);
    if (cable == nullptr) Log("cable: %s", error.c_str());
  }
  return cable;
}

}  // namespace fake

FAKE_EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  // Variadic arguments cannot be passed on as they stand, so the mode is taken out here and
  // travels as an ordinary parameter.
  mode_t mode = fake::ModeOf(flags, args);
  va_end(args);
  return fake::OpenPath("open", path, flags, mode);
}

FAKE_EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = fake::ModeOf(flags, args);
  va_end(args);
  return fake::OpenPath("open64", path, flags, mode);
}

// What calls of open compile to under _FORTIFY_SOURCE.
FAKE_EXPORT int __open_2(const char* path, int flags) {
  return fake::OpenPath("open", path, flags, 0);
}

FAKE_EXPORT int __open64_2(const char* path, int flags) {
  return fake::OpenPath("open64", path, flags, 0);
}

FAKE_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = fake::ModeOf(flags, args);
  va_end(args);
  return fake::OpenAt("openat", dirfd, path, flags, mode);
}

FAKE_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = fake::ModeOf(flags, args);
  va_end(args);
  return fake::OpenAt("openat64", dirfd, path, flags, mode);
}

FAKE_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  return fake::OpenAt("openat", dirfd, path, flags, 0);
}

FAKE_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
  return fake::OpenAt("openat64", dirfd, path, flags, 0);
}

FAKE_EXPORT int close(int fd) {
  // The fake hears of it first: once the descriptor is really closed, another thread may be given
  // the same number.
  if (fake::Serves(fd)) fake::Closing(fd);
  return fake::RealClose(fd);
}

FAKE_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (fake::Serves(fd)) return fake::Ioctl(fd, request, arg);
  static fake::IoctlFn real = fake::Real<fake::IoctlFn>("ioctl");
  return real(fd, request, arg);
}

FAKE_EXPORT int stat(const char* path, struct stat* st) noexcept {
  int result = 0;
  if (fake::StatServed(path, st, result)) return result;
  static fake::StatFn real = fake::Real<fake::StatFn>("stat");
  return real(path, st);
}

FAKE_EXPORT int stat64(const char* path, struct stat64* st) noexcept {
  int result = 0;
  // The cast relies on struct stat and struct stat64 having one layout, as on 64-bit Linux.
  if (fake::StatServed(path, reinterpret_cast<struct stat*>(st), result))
    return result;
  static fake::StatFn real = fake::Real<fake::StatFn>("stat64");
  return real(path, reinterpret_cast<struct stat*>(st));
}

// Older C libraries route stat through these.
FAKE_EXPORT int __xstat(int version, const char* path, struct stat* st) {
  int result = 0;
  if (fake::StatServed(path, st, result)) return result;
  static fake::XstatFn real = fake::Real<fake::XstatFn>("__xstat");
  return real(version, path, st);
}

FAKE_EXPORT int __xstat64(int version, const char* path, struct stat* st) {
  int result = 0;
  if (fake::StatServed(path, st, result)) return result;
  static fake::XstatFn real = fake::Real<fake::XstatFn>("__xstat64");
  return real(version, path, st);
}
