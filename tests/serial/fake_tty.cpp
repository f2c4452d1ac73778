// A stand-in for Linux's serial port driver, loaded with LD_PRELOAD into
// the real programs, so that the serial back end runs unchanged on a
// machine without a port or a cable. It serves the device paths that begin
// with /dev/ttyFAKE (names that no real port has, so that a test never
// reaches one): open, stat, close, isatty, tcgetattr and tcsetattr (which
// the C library carries out without passing through ioctl), and the ioctls
// TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC, TIOCEXCL and TIOCNXCL, with the
// kernel's rules:
// - the first open raises RTS and DTR, and sets up the port with HUPCL;
// - the last close with HUPCL set drops RTS and DTR, and ends TIOCEXCL;
// - with TIOCEXCL set, a further open fails with EBUSY.
// RTS drives line B and DTR line A of the computer's end of the virtual
// cable in FAKE_TTY_CABLE, a set output releasing its line; CTS reads line
// B and DSR line A, set while the line is released. Every other path and
// descriptor goes to the C library untouched (tests/fakes/fake_device.h).
//
// Environment, read at each call (the variables of the calls on the lines
// once, at the first of them: a transfer makes millions):
//   FAKE_TTY_DEVICES  the devices there are, "PATH,PATH..."; unset means
//                     "/dev/ttyFAKE0"; another /dev/ttyFAKE path gives
//                     ENOENT
//   FAKE_TTY_CABLE    the virtual cable file
//   FAKE_TTY_OPEN     an errno name: opening a device fails with it
//                     (EACCES: not in group dialout, EBUSY: another program
//                     holds it exclusively, EIO: no port behind the node)
//   FAKE_TTY_NODE     "GID:MODE" of the device nodes, default "20:0660"
//   FAKE_TTY_TCGETATTR, FAKE_TTY_TCSETATTR
//                     an errno name: that call fails with it
//   FAKE_TTY_EXCL     an errno name: TIOCEXCL fails with it
//   FAKE_TTY_GET      an errno name: TIOCMGET fails with it
//   FAKE_TTY_SET      an errno name: TIOCMSET, TIOCMBIS and TIOCMBIC fail
//                     with it
//   FAKE_TTY_LOSE     a count N: after N calls on the lines every further
//                     one fails with EIO, as when an adapter is unplugged
//   FAKE_TTY_FROZEN   "set" or "clear": CTS and DSR always read so,
//                     whatever the lines do, as through an adapter that
//                     does not pass them
//   FAKE_TTY_LOG      a file that gets one line per call on a device; of a
//                     run of TIOCMGET calls that read the same, the first
//                     has its line at once, the N others one line
//                     "... again xN" when the run ends
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/port.h"
#include "tests/fakes/fake_device.h"

namespace fake {

extern const char kLogVariable[] = "FAKE_TTY_LOG";
extern const char kCableVariable[] = "FAKE_TTY_CABLE";

namespace {

constexpr char kPrefix[] = "/dev/ttyFAKE";
constexpr int kMaxTtys = 8;
constexpr int kOutputs = TIOCM_RTS | TIOCM_DTR;
constexpr int kInputs = TIOCM_CTS | TIOCM_DSR;

// A port as the kernel keeps it between opens.
struct Tty {
  int number;  // 1 + its place in FAKE_TTY_DEVICES; 0 for an unused slot
  int opens;
  int outputs;  // TIOCM_RTS and TIOCM_DTR as set
  tcflag_t cflag;
  bool set_up;
  bool exclusive;
};

struct Descriptor {
  Tty* tty;
};

// Zero-initialised, with no constructor to run: the C library may call in
// before this library's own initialisers.
Tty ttys[kMaxTtys];
Descriptor descriptors[kMaxFds];
long calls_on_lines;

// The run of TIOCMGET calls that read the same: the first is logged at
// once, the repeats when the run ends.
struct Reads {
  bool active;
  int inputs;
  long repeats;
};
Reads reads;

// The outputs or the inputs set in `bits`, as "RTS DTR" or "CTS DSR"; "-"
// for none.
constexpr const char* kOutputNames[] = {"-", "DTR", "RTS", "RTS DTR"};
constexpr const char* kInputNames[] = {"-", "DSR", "CTS", "CTS DSR"};

const char* OutputNames(int bits) {
  return kOutputNames[((bits & TIOCM_RTS) ? 2 : 0) |
                      ((bits & TIOCM_DTR) ? 1 : 0)];
}

const char* InputNames(int bits) {
  return kInputNames[((bits & TIOCM_CTS) ? 2 : 0) |
                     ((bits & TIOCM_DSR) ? 1 : 0)];
}

void FlushReads() {
  if (reads.active && reads.repeats > 0)
    Log("TIOCMGET %s again x%ld", InputNames(reads.inputs), reads.repeats);
  reads = Reads{};
}

void Read(int inputs) {
  if (reads.active && reads.inputs == inputs) {
    ++reads.repeats;
    return;
  }
  FlushReads();
  Log("TIOCMGET %s", InputNames(inputs));
  reads = Reads{true, inputs, 0};
}

// Logs one call, after the reads that came before it.
template <typename... Args>
void Note(const char* format, Args... args) {
  FlushReads();
  Log(format, args...);
}

void Note(const char* text) {
  FlushReads();
  Log("%s", text);
}

// 1 + the place of `path` in FAKE_TTY_DEVICES, 0 if it is not there.
int Listed(const char* path) {
  const char* devices = std::getenv("FAKE_TTY_DEVICES");
  if (devices == nullptr) devices = "/dev/ttyFAKE0";
  std::size_t length = std::strlen(path);
  int number = 1;
  for (const char* p = devices; *p != '\0'; ++number) {
    const char* end = std::strchr(p, ',');
    std::size_t size =
        end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (size == length && std::strncmp(p, path, length) == 0) return number;
    if (end == nullptr) break;
    p = end + 1;
  }
  return 0;
}

bool OursByName(const char* path) {
  return std::strncmp(path, kPrefix, sizeof kPrefix - 1) == 0;
}

Tty* TtyFor(int number) {
  for (Tty& t : ttys)
    if (t.number == number) return &t;
  for (Tty& t : ttys) {
    if (t.number == 0) {
      t.number = number;
      return &t;
    }
  }
  return nullptr;
}

// The computer's end of the cable as the outputs leave it: DTR releases
// line A (bit 0), RTS line B (bit 1).
void Drive(const Tty& t) {
  port::VirtualCable* cable = Cable();
  if (cable == nullptr) return;
  cable->OutPort(0,
                 static_cast<std::uint8_t>(((t.outputs & TIOCM_DTR) ? 1 : 0) |
                                           ((t.outputs & TIOCM_RTS) ? 2 : 0)));
}

// What the environment asks of the calls on the lines.
struct LineFaults {
  int get_error;  // FAKE_TTY_GET
  int set_error;  // FAKE_TTY_SET
  long lose;      // FAKE_TTY_LOSE, or -1
  int frozen;     // FAKE_TTY_FROZEN as inputs, or -1
};

const LineFaults& Faults() {
  static const LineFaults faults = [] {
    LineFaults f{ErrnoFrom("FAKE_TTY_GET"), ErrnoFrom("FAKE_TTY_SET"), -1, -1};
    if (const char* lose = std::getenv("FAKE_TTY_LOSE"))
      f.lose = std::strtol(lose, nullptr, 10);
    if (const char* frozen = std::getenv("FAKE_TTY_FROZEN")) {
      if (std::strcmp(frozen, "set") == 0) f.frozen = kInputs;
      if (std::strcmp(frozen, "clear") == 0) f.frozen = 0;
    }
    return f;
  }();
  return faults;
}

int Inputs() {
  if (Faults().frozen >= 0) return Faults().frozen;
  port::VirtualCable* cable = Cable();
  if (cable == nullptr) return kInputs;
  std::uint8_t status = cable->InPort(1);
  return ((status & port::kLineA) ? TIOCM_DSR : 0) |
         ((status & port::kLineB) ? TIOCM_CTS : 0);
}

int GetLines(Tty& t, int* bits) {
  if (int error = Faults().get_error; error != 0) {
    Note("TIOCMGET: %s", NameOf(error));
    return Fail(error);
  }
  int inputs = Inputs();
  *bits = t.outputs | inputs;
  Read(inputs);
  return 0;
}

int SetLines(Tty& t, const char* name, unsigned long request, const int* bits) {
  if (int error = Faults().set_error; error != 0) {
    Note("%s %s: %s", name, OutputNames(*bits), NameOf(error));
    return Fail(error);
  }
  int named = *bits & kOutputs;
  if (request == TIOCMSET)
    t.outputs = named;
  else if (request == TIOCMBIS)
    t.outputs |= named;
  else
    t.outputs &= ~named;
  Note("%s %s", name, OutputNames(*bits));
  Drive(t);
  return 0;
}

const char* LinesRequestName(unsigned long request) {
  switch (request) {
    case TIOCMGET:
      return "TIOCMGET";
    case TIOCMSET:
      return "TIOCMSET";
    case TIOCMBIS:
      return "TIOCMBIS";
    case TIOCMBIC:
      return "TIOCMBIC";
    default:
      return nullptr;
  }
}

// Whether an adapter unplugged after FAKE_TTY_LOSE calls is gone by now.
bool Lost() { return Faults().lose >= 0 && calls_on_lines >= Faults().lose; }

int LinesIoctl(Tty& t, unsigned long request, void* arg) {
  const char* name = LinesRequestName(request);
  if (Lost()) {
    Note("%s: EIO", name);
    return Fail(EIO);
  }
  ++calls_on_lines;
  auto* bits = static_cast<int*>(arg);
  if (request == TIOCMGET) return GetLines(t, bits);
  return SetLines(t, name, request, bits);
}

// The kernel's last close of a port.
void LastClose(Tty& t) {
  t.exclusive = false;
  if ((t.cflag & HUPCL) != 0) {
    t.outputs &= ~kOutputs;
    Drive(t);
    Note("close: hupcl drops RTS DTR");
  } else {
    Note("close");
  }
}

void Release(int fd) {
  Tty& t = *descriptors[fd].tty;
  descriptors[fd] = Descriptor{};
  if (--t.opens == 0)
    LastClose(t);
  else
    Note("close");
}

// A process that exits with a port open has it closed by the kernel.
__attribute__((destructor)) void CloseAtExit() {
  for (int fd = 0; fd < kMaxFds; ++fd) {
    if (descriptors[fd].tty != nullptr) {
      Note("exit with the port open");
      Release(fd);
    }
  }
  FlushReads();
}

}  // namespace

int Open(const char* path, int flags, bool& served) {
  served = OursByName(path);
  if (!served) return -1;
  if (int error = ErrnoFrom("FAKE_TTY_OPEN"); error != 0) {
    Note("open %s: %s", path, NameOf(error));
    return Fail(error);
  }
  int number = Listed(path);
  Tty* t = number != 0 ? TtyFor(number) : nullptr;
  if (t == nullptr) {
    Note("open %s: ENOENT", path);
    return Fail(ENOENT);
  }
  if (t->exclusive) {
    Note("open %s: EBUSY", path);
    return Fail(EBUSY);
  }
  int fd = NewDescriptor();
  if (fd < 0) return -1;
  descriptors[fd].tty = t;
  Note("open %s%s%s", path, (flags & O_NOCTTY) ? " O_NOCTTY" : "",
       (flags & O_NONBLOCK) ? " O_NONBLOCK" : "");
  if (!t->set_up) {
    t->cflag = B9600 | CS8 | CREAD | HUPCL;
    t->set_up = true;
  }
  if (t->opens++ == 0) {
    t->outputs |= kOutputs;
    Drive(*t);
  }
  return fd;
}

bool Serves(int fd) {
  return fd >= 0 && fd < kMaxFds && descriptors[fd].tty != nullptr;
}

int Ioctl(int fd, unsigned long request, void* arg) {
  Tty& t = *descriptors[fd].tty;
  if (LinesRequestName(request) != nullptr) return LinesIoctl(t, request, arg);
  if (request == TIOCEXCL) {
    if (int error = ErrnoFrom("FAKE_TTY_EXCL"); error != 0) {
      Note("TIOCEXCL: %s", NameOf(error));
      return Fail(error);
    }
    t.exclusive = true;
    Note("TIOCEXCL");
    return 0;
  }
  if (request == TIOCNXCL) {
    t.exclusive = false;
    Note("TIOCNXCL");
    return 0;
  }
  Note("ioctl 0x%lX: ENOTTY", request);
  return Fail(ENOTTY);
}

void Closing(int fd) { Release(fd); }

bool Stat(const char* path, struct stat* st, int& result) {
  if (!OursByName(path)) return false;
  int number = Listed(path);
  if (ErrnoFrom("FAKE_TTY_OPEN") == ENOENT || number == 0) {
    result = Fail(ENOENT);
    return true;
  }
  DeviceNode(st, "FAKE_TTY_NODE", "20:0660",
             makedev(4, static_cast<unsigned>(63 + number)));
  result = 0;
  return true;
}

}  // namespace fake

namespace {

using TcgetattrFn = int (*)(int, struct termios*);
using TcsetattrFn = int (*)(int, int, const struct termios*);
using IsattyFn = int (*)(int);

// The errno that FAKE_TTY_<VARIABLE> asks `call` to fail with, logged.
int TermiosFails(const char* call, const char* variable) {
  int error = fake::ErrnoFrom(variable);
  if (error != 0) fake::Note("%s: %s", call, fake::NameOf(error));
  return error;
}

}  // namespace

FAKE_EXPORT int isatty(int fd) noexcept {
  if (fake::Serves(fd)) return 1;
  static IsattyFn real = fake::Real<IsattyFn>("isatty");
  return real(fd);
}

FAKE_EXPORT int tcgetattr(int fd, struct termios* settings) noexcept {
  if (!fake::Serves(fd)) {
    static TcgetattrFn real = fake::Real<TcgetattrFn>("tcgetattr");
    return real(fd, settings);
  }
  if (int error = TermiosFails("tcgetattr", "FAKE_TTY_TCGETATTR"))
    return fake::Fail(error);
  std::memset(settings, 0, sizeof *settings);
  settings->c_cflag = fake::descriptors[fd].tty->cflag;
  settings->c_ispeed = B9600;
  settings->c_ospeed = B9600;
  fake::Note("tcgetattr");
  return 0;
}

FAKE_EXPORT int tcsetattr(int fd, int action,
                          const struct termios* settings) noexcept {
  if (!fake::Serves(fd)) {
    static TcsetattrFn real = fake::Real<TcsetattrFn>("tcsetattr");
    return real(fd, action, settings);
  }
  if (int error = TermiosFails("tcsetattr", "FAKE_TTY_TCSETATTR"))
    return fake::Fail(error);
  fake::descriptors[fd].tty->cflag = settings->c_cflag;
  fake::Note("tcsetattr %s",
             (settings->c_cflag & HUPCL) != 0 ? "hupcl" : "-hupcl");
  return 0;
}
