// The serial back end. The kernel's rules that shape it:
// - TIOCMGET reads the modem lines in one call (TIOCM_CTS and TIOCM_DSR
//   among them); TIOCMBIS and TIOCMBIC set and clear the outputs named in
//   their argument and leave every other one as it is.
// - An open raises RTS and DTR by itself (both lines released); with HUPCL
//   set, as it is by default, the last close drops them again, and every
//   ending closes, an _exit or a kill included. So HUPCL is cleared before
//   anything else, and stays cleared after a run, as the lines stay
//   released; a refusal, which has driven no line, sets it again.
// - O_NONBLOCK keeps the open from waiting for a carrier on DCD; O_NOCTTY
//   keeps the port from becoming the controlling terminal of a program
//   started without one.
// - With TIOCEXCL set, every further open fails with EBUSY, except root's.
//   It ends with the last close only: while another process has the port
//   open (root's shell, a program that had it before; the other side of a
//   pseudo-terminal), it stays set after the program unless TIOCNXCL ends
//   it. So every ending, a refusal included, ends it.
// - On Debian the device nodes belong to group dialout, mode 0660 (EACCES
//   for anybody outside the group). /dev/ttyS0 to /dev/ttyS3 exist whether
//   or not a port is behind them; on one without, the first call on the
//   lines fails with EIO.
// - Each call is a system call; through a USB adapter each one also crosses
//   the bus, about a millisecond, if the adapter passes the lines at all.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/clock.h"
#include "port/device.h"
#include "port/serial.h"

namespace port {
namespace {

// Each line of the cable on the 9-pin connector: the data register bit that
// releases it, the status bit that shows it released, and the control
// lines that carry it. A set output (positive voltage) releases the line,
// a set input shows it released.
struct ControlLine {
  std::uint8_t data_bit;
  std::uint8_t status_bit;
  int output;
  int input;
};

constexpr ControlLine kControlLines[] = {
    {0x01, kLineA, TIOCM_DTR, TIOCM_DSR},
    {0x02, kLineB, TIOCM_RTS, TIOCM_CTS},
};

constexpr int kOutputs = TIOCM_DTR | TIOCM_RTS;

// The outputs that are set while the data register holds `value`.
int OutputsFor(std::uint8_t value) {
  int outputs = 0;
  for (const ControlLine& line : kControlLines)
    if ((value & line.data_bit) != 0) outputs |= line.output;
  return outputs;
}

std::uint8_t StatusFrom(int modem) {
  // The six bits that are not lines read 1, as the driver ignores them.
  auto status = static_cast<std::uint8_t>(~kLines);
  for (const ControlLine& line : kControlLines)
    if ((modem & line.input) != 0) status |= line.status_bit;
  return status;
}

std::string Failed(const char* call, const std::string& device, int error) {
  return std::string(call) + " on " + device + ": " + std::strerror(error);
}

constexpr char kNoPort[] =
    "no serial port is behind this device (the kernel makes /dev/ttyS0 to "
    "/dev/ttyS3 whether or not there are ports; sudo dmesg | grep tty "
    "lists the ones it found)";

constexpr char kNoControlLines[] =
    "this device has no control lines that a program can drive and read "
    "one by one (a pseudo-terminal has none, most USB-to-serial adapters "
    "do not pass them through); the cable needs a serial port with RTS, "
    "DTR, CTS and DSR, on the motherboard or on a PCI or PCIe card";

std::string LinesError(const char* call, const std::string& device, int error,
                       const char* what) {
  return Failed(call, device, error) + " — the lines cannot be " + what + ": " +
         (error == EIO ? kNoPort : kNoControlLines);
}

// A refusal after TIOCEXCL: the port is given back as the open found it,
// exclusive use ended and its settings (hupcl among them) as they were.
// No line has been driven, so the close may drop RTS and DTR where hupcl
// was set, as any program's close does.
void GiveBack(int fd, const termios& found, bool exclusive) {
  if (exclusive) ioctl(fd, TIOCNXCL);
  if ((found.c_cflag & HUPCL) != 0) tcsetattr(fd, TCSANOW, &found);
}

// Everything between the open and the first write of the driver; on
// failure the port is as the open found it, the caller closes `fd`, and no
// line has been asserted.
bool Prepare(int fd, const std::string& device, std::string& error) {
  termios found{};
  if (tcgetattr(fd, &found) != 0) {
    error = TtyAttributesError(device, errno, "serial:/dev/ttyS0");
    return false;
  }
  if ((found.c_cflag & HUPCL) != 0) {
    termios settings = found;
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
      error = Failed("tcsetattr", device, errno) +
              " — the port cannot be told to keep RTS and DTR set when it "
              "is closed (hupcl), and every ending would then leave both "
              "lines asserted";
      return false;
    }
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    error = Failed("ioctl(TIOCEXCL)", device, errno) +
            " — the port cannot be held for this program alone";
    GiveBack(fd, found, false);
    return false;
  }
  int modem = 0;
  if (ioctl(fd, TIOCMGET, &modem) != 0) {
    error = LinesError("ioctl(TIOCMGET)", device, errno, "read");
    GiveBack(fd, found, true);
    return false;
  }
  int idle = kOutputs;
  if (ioctl(fd, TIOCMBIS, &idle) != 0) {
    error = LinesError("ioctl(TIOCMBIS)", device, errno, "set");
    GiveBack(fd, found, true);
    return false;
  }
  return true;
}

}  // namespace

std::string TtyOpenError(const std::string& device, int error) {
  std::string text = "open " + device + ": " + std::strerror(error);
  switch (error) {
    case ENOENT:
      return text +
             " — there is no such device: serial ports are /dev/ttyS0, "
             "/dev/ttyS1 and so on (sudo dmesg | grep tty lists the ones the "
             "kernel found), USB adapters /dev/ttyUSB0 or /dev/ttyACM0";
    case EACCES:
    case EPERM:
      return text + " — " + AccessAdvice(device, "dialout");
    case EBUSY:
      return text +
             " — the port is busy: another program holds it exclusively "
             "(another varlow, kestrum or linkprobe, or a terminal or modem "
             "program); end that program and try again";
    case EIO:
    case ENXIO:
    case ENODEV:
      return text + " — " + kNoPort;
    default:
      return text;
  }
}

std::string TtyAttributesError(const std::string& device, int error,
                               const char* example) {
  std::string text = Failed("tcgetattr", device, error);
  if (error == ENOTTY)
    return text + " — " + device +
           " is not a terminal device, so no serial port; name the device "
           "of the serial port that the cable is on, as LINK_CABLE=" +
           example;
  if (error == EIO) return text + " — " + kNoPort;
  return text;
}

Serial* Serial::Open(const std::string& device, std::string& error) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = TtyOpenError(device, errno);
    return nullptr;
  }
  if (!Prepare(fd, device, error)) {
    close(fd);
    return nullptr;
  }
  auto* port = new Serial(fd, device);
  port->ReleaseAtExit();
  return port;
}

Serial::Serial(int fd, std::string device)
    : fd_(fd), set_(kOutputs), device_(std::move(device)) {}

Serial::~Serial() { Release(); }

void Serial::Release() {
  if (fd_ < 0) return;
  int idle = kOutputs;
  ioctl(fd_, TIOCMBIS, &idle);
  // Exclusive use ends, hupcl stays cleared: after the close the port is
  // open to other programs and the lines stay released.
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  fd_ = -1;
  Released();
}

void Serial::Abandon() {
  if (fd_ >= 0) ioctl(fd_, TIOCNXCL);
}

void Serial::Fail(const char* request) {
  // Reached only if the port goes away under a running program (an adapter
  // unplugged, a card gone). The program's own ending still runs (it keeps
  // and names a partial file); the lines are not touched again.
  if (broken_) return;
  broken_ = true;
  ReportLostPort(request, device_, errno, "its card or adapter is");
}

void Serial::OutPort(std::uint16_t, std::uint8_t value) {
  if (broken_) return;
  // One call for each write of the line driver, which asserts one line from
  // idle or releases it again. The idle value sets both outputs whatever
  // came before, as it must when a signal handler writes it in the middle
  // of another write.
  const int want = OutputsFor(value);
  const int clear = kOutputs & ~want;
  if (clear != 0 && ioctl(fd_, TIOCMBIC, &clear) != 0) return Fail("TIOCMBIC");
  int set = clear == 0 ? want : want & ~set_;
  if (set != 0 && ioctl(fd_, TIOCMBIS, &set) != 0) return Fail("TIOCMBIS");
  set_ = want;
}

std::uint8_t Serial::InPort(std::uint16_t) {
  int modem = TIOCM_CTS | TIOCM_DSR;
  if (!broken_ && ioctl(fd_, TIOCMGET, &modem) != 0) Fail("TIOCMGET");
  return StatusFrom(modem);
}

std::uint16_t Serial::TickWord() { return MonotonicTickWord(); }

void Serial::delay(unsigned ms) { SleepMilliseconds(ms); }

const Connector& Serial::connector() const { return kSerialConnector; }

}  // namespace port
