// The gray cable's back end. The kernel's rules that shape it:
// - O_NOCTTY keeps the port from becoming the controlling terminal of a
//   program started without one; O_NONBLOCK keeps the open from waiting for
//   a carrier on DCD, and every read and write from blocking: each waits in
//   poll() for a slice the caller gives, so that the packet layer keeps its
//   limits and answers Ctrl-C.
// - With TIOCEXCL set, every further open fails with EBUSY, except root's;
//   it ends with the last close only, so every ending ends it (TIOCNXCL).
// - A pseudo-terminal has no modem lines: TIOCMBIS fails there with ENOTTY
//   or EINVAL, which is no error for a cable that needs them only for its
//   power.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port/clock.h"
#include "port/gray.h"
#include "port/serial.h"

namespace port {
namespace {

constexpr char kExample[] = "gray:/dev/ttyUSB0";

std::string Failed(const char* call, const std::string& device, int error) {
  return std::string(call) + " on " + device + ": " + std::strerror(error);
}

// Raw bytes at 9600 baud, 8N1, no flow control of any kind, the receiver
// on and the modem lines' status ignored.
termios RawSettings(const termios& found) {
  termios settings = found;
  cfmakeraw(&settings);
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  settings.c_cflag &=
      ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return settings;
}

// Everything between the open and the first packet; on failure the port
// is as the open found it and the caller closes `fd`.
bool Prepare(int fd, const std::string& device, termios& found,
             std::string& error) {
  if (tcgetattr(fd, &found) != 0) {
    error = TtyAttributesError(device, errno, kExample);
    return false;
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    error = Failed("ioctl(TIOCEXCL)", device, errno) +
            " — the port cannot be held for this program alone";
    return false;
  }
  const termios settings = RawSettings(found);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    error = Failed("tcsetattr", device, errno) +
            " — the port cannot be set to 9600 baud, 8 data bits, no "
            "parity, 1 stop bit, without flow control";
    ioctl(fd, TIOCNXCL);
    return false;
  }
  int power = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIS, &power) != 0 && errno != ENOTTY && errno != EINVAL) {
    error = Failed("ioctl(TIOCMBIS)", device, errno) +
            " — DTR and RTS, which power the cable, cannot be set";
    tcsetattr(fd, TCSANOW, &found);
    ioctl(fd, TIOCNXCL);
    return false;
  }
  tcflush(fd, TCIFLUSH);
  return true;
}

}  // namespace

Gray* Gray::Open(const std::string& device, std::string& error) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = TtyOpenError(device, errno);
    return nullptr;
  }
  termios found{};
  if (!Prepare(fd, device, found, error)) {
    close(fd);
    return nullptr;
  }
  auto* port = new Gray(fd, device, found);
  port->ReleaseAtExit();
  return port;
}

Gray::Gray(int fd, std::string device, const termios& found)
    : fd_(fd), device_(std::move(device)), found_(found) {}

Gray::~Gray() { Release(); }

void Gray::Release() {
  if (fd_ < 0) return;
  Abandon();
  close(fd_);
  fd_ = -1;
  Released();
}

void Gray::Abandon() {
  if (fd_ < 0) return;
  tcsetattr(fd_, TCSANOW, &found_);
  ioctl(fd_, TIOCNXCL);
}

void Gray::Fail(const char* call) {
  // Reached only if the port goes away under a running program (an adapter
  // unplugged). The program's own ending still runs.
  if (broken_) return;
  broken_ = true;
  ReportLostCall(call, device_, errno, "its adapter is");
}

bool Gray::Ready(short events, unsigned us) {
  if (broken_) return false;
  pollfd entry = {fd_, events, 0};
  const int ms = static_cast<int>((us + 999) / 1000);
  const int count = poll(&entry, 1, ms);
  if (count < 0) {
    if (errno != EINTR) Fail("poll");
    return false;
  }
  if (count == 0) return false;
  if ((entry.revents & (POLLERR | POLLNVAL)) != 0) {
    errno = EIO;
    Fail("poll");
    return false;
  }
  return true;
}

std::size_t Gray::Write(const std::uint8_t* bytes, std::size_t n, unsigned us) {
  if (!Ready(POLLOUT, us)) return 0;
  const ssize_t written = write(fd_, bytes, n);
  if (written >= 0) return static_cast<std::size_t>(written);
  if (errno != EAGAIN && errno != EINTR) Fail("write");
  return 0;
}

std::size_t Gray::Read(std::uint8_t* bytes, std::size_t n, unsigned us) {
  if (!Ready(POLLIN, us)) return 0;
  const ssize_t got = read(fd_, bytes, n);
  if (got >= 0) return static_cast<std::size_t>(got);
  if (errno != EAGAIN && errno != EINTR) Fail("read");
  return 0;
}

std::string Gray::Status() {
  std::string text = device_ +
                     " is open and set to 9600 baud, 8 data bits, "
                     "no parity, 1 stop bit, without flow control; ";
  int modem = 0;
  if (ioctl(fd_, TIOCMGET, &modem) != 0)
    return text + "it has no modem lines to read (DSR, CTS).";
  return text + "DSR is " + ((modem & TIOCM_DSR) != 0 ? "set" : "clear") +
         ", CTS is " + ((modem & TIOCM_CTS) != 0 ? "set" : "clear") + ".";
}

std::uint8_t Gray::InPort(std::uint16_t) { return StatusFor(kIdle); }

std::uint16_t Gray::TickWord() { return MonotonicTickWord(); }

void Gray::delay(unsigned ms) { SleepMilliseconds(ms); }

std::uint64_t Gray::Idle(unsigned us) { return IdleMicroseconds(us); }

}  // namespace port
