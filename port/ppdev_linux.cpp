// The ppdev back end. The kernel's rules that shape it:
// - The device node /dev/parportN exists only while the ppdev module is
//   loaded (ENOENT otherwise), and on Debian belongs to group lp, mode 0660
//   (EACCES for anybody outside the group).
// - PPEXCL must come before the first PPCLAIM, and with it the claim fails
//   with ENXIO whenever another driver, such as lp, is registered on the
//   port; the flag then stays on the descriptor, so the shared claim needs a
//   fresh one.
// - A shared claim sleeps while the other driver uses the port (lp while it
//   prints); ENXIO from it means that somebody holds the port exclusively.
// - PPRSTATUS hands over the status register as the connector shows it:
//   pins 12 (paper end, bit 5) and 13 (select, bit 4) are not inverted, so
//   the lines need no translation. Only the busy bit 7 is inverted, and it
//   is not used.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "port/clock.h"
#include "port/device.h"
#include "port/ppdev.h"

namespace port {
namespace {

// The kernel numbers its ports from 0 to 15 (PARPORT_MAX).
constexpr int kMaxPorts = 16;

// A shared claim that sleeps longer than this is waiting for another driver.
constexpr std::chrono::milliseconds kClaimPatience{1000};

std::string Reason(int error) { return std::strerror(error); }

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

bool ReadBase(int number, std::uint32_t& base) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/sys/dev/parport/parport%d/base-addr",
                number);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The file holds the base and the upper base in decimal: "888\t1912\n".
  char text[64];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  errno = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || errno != 0 || value > 0xFFFFFFFFul) return false;
  base = static_cast<std::uint32_t>(value);
  return true;
}

// The number N of "/dev/parportN", or -1 for any other name.
int DeviceNumber(const std::string& device) {
  static constexpr char kPrefix[] = "/dev/parport";
  constexpr std::size_t kLength = sizeof kPrefix - 1;
  if (device.compare(0, kLength, kPrefix) != 0 || device.size() == kLength ||
      device.size() > kLength + 2)
    return -1;
  int number = 0;
  for (std::size_t i = kLength; i < device.size(); ++i) {
    if (device[i] < '0' || device[i] > '9') return -1;
    number = number * 10 + (device[i] - '0');
  }
  return number;
}

std::string MissingAdvice(const std::string& device) {
  int number = DeviceNumber(device);
  std::vector<ParallelPort> ports = ListParallelPorts();
  bool listed = false;
  for (const ParallelPort& p : ports) listed = listed || p.number == number;
  if (number >= 0 && !ports.empty() && !listed)
    return "the kernel has no port parport" + std::to_string(number) +
           "; the ports here are " + DescribePorts(ports);
  return "load the ppdev module: sudo modprobe ppdev (add ppdev to "
         "/etc/modules to load it at every start)";
}

int OpenDevice(const std::string& device, std::string& error) {
  int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) return fd;
  int saved = errno;
  error = "open " + device + ": " + Reason(saved);
  switch (saved) {
    case ENOENT:
      error += " — " + MissingAdvice(device);
      break;
    case EACCES:
    case EPERM:
      error += " — " + AccessAdvice(device, "lp");
      break;
    case ENXIO:
    case ENODEV:
      error += " — no parallel port is behind this device";
      break;
    default:
      break;
  }
  return -1;
}

// The shared claim, with a watchdog that says so once when the claim sleeps
// because another driver is using the port.
bool ClaimShared(int fd, const std::string& device, std::string& error) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, kClaimPatience, [&] { return done; })) {
      std::fprintf(stderr,
                   "%s: %s is in use by another driver (is a printer job "
                   "running?); waiting until it is free (Ctrl-C to give up)\n",
                   program_invocation_short_name, device.c_str());
    }
  });
  int rc = ioctl(fd, PPCLAIM);
  int saved = errno;
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  if (rc == 0) return true;
  error = "ioctl(PPCLAIM) on " + device + ": " + Reason(saved);
  if (saved == ENXIO || saved == EBUSY)
    error +=
        " — the port is busy: another program or driver holds it (another "
        "varlow, kestrum or linkprobe, or a driver such as lp); end that "
        "program, or unload the driver with sudo rmmod lp, and try again";
  return false;
}

}  // namespace

std::vector<ParallelPort> ListParallelPorts() {
  std::vector<ParallelPort> ports;
  for (int number = 0; number < kMaxPorts; ++number) {
    std::uint32_t base = 0;
    if (ReadBase(number, base)) ports.push_back({number, base});
  }
  return ports;
}

std::string DescribePorts(const std::vector<ParallelPort>& ports) {
  std::string text;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) text += i + 1 == ports.size() ? " and " : ", ";
    text += "parport" + std::to_string(ports[i].number) + " at " +
            Hex(ports[i].base);
  }
  return text;
}

bool DeviceForBase(std::uint16_t base, std::string& device,
                   std::string& error) {
  std::vector<ParallelPort> ports = ListParallelPorts();
  for (const ParallelPort& p : ports) {
    if (p.base == base) {
      device = "/dev/parport" + std::to_string(p.number);
      return true;
    }
  }
  error = "no parallel port at " + Hex(base);
  if (ports.empty()) {
    error +=
        ": the kernel lists none (nothing under /proc/sys/dev/parport); load "
        "its drivers with sudo modprobe parport_pc ppdev, and check that the "
        "port is enabled in the firmware set-up";
  } else {
    error += ": the ports here are " + DescribePorts(ports) +
             "; give the address of the one the cable is on as the port "
             "argument, or name its device with LINK_CABLE=/dev/parportN";
  }
  return false;
}

Ppdev* Ppdev::Open(const std::string& device, std::string& error) {
  int fd = OpenDevice(device, error);
  if (fd < 0) return nullptr;
  // Exclusive first, so that no other driver touches the lines between two
  // bits; with another driver registered, shared on a fresh descriptor.
  if (ioctl(fd, PPEXCL) != 0 || ioctl(fd, PPCLAIM) != 0) {
    close(fd);
    fd = OpenDevice(device, error);
    if (fd < 0) return nullptr;
    if (!ClaimShared(fd, device, error)) {
      close(fd);
      return nullptr;
    }
  }
  auto* port = new Ppdev(fd, device);
  port->ReleaseAtExit();
  return port;
}

Ppdev::Ppdev(int fd, std::string device)
    : fd_(fd), device_(std::move(device)) {}

Ppdev::~Ppdev() { Release(); }

void Ppdev::Release() {
  if (fd_ < 0) return;
  unsigned char idle = kIdle;
  ioctl(fd_, PPWDATA, &idle);
  ioctl(fd_, PPRELEASE);
  close(fd_);
  fd_ = -1;
  Released();
}

void Ppdev::Fail(const char* request) {
  // Reached only if the port goes away under a running program (a card
  // pulled, a module unloaded). The program's own ending still runs (it
  // keeps and names a partial file); the port is not touched again.
  if (broken_) return;
  broken_ = true;
  ReportLostPort(request, device_, errno, "its card and driver are");
}

void Ppdev::OutPort(std::uint16_t, std::uint8_t value) {
  unsigned char data = value;
  if (!broken_ && ioctl(fd_, PPWDATA, &data) != 0) Fail("PPWDATA");
}

std::uint8_t Ppdev::InPort(std::uint16_t) {
  unsigned char status = 0xFF;
  if (!broken_ && ioctl(fd_, PPRSTATUS, &status) != 0) Fail("PPRSTATUS");
  // The two lines as they stand; the six other bits read 1, as the driver
  // ignores them.
  return static_cast<std::uint8_t>((status & kLines) | ~kLines);
}

std::uint16_t Ppdev::TickWord() { return MonotonicTickWord(); }

void Ppdev::delay(unsigned ms) { SleepMilliseconds(ms); }

}  // namespace port
