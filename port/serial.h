// A serial link cable on a serial port's control lines, through the tty
// driver's modem-control calls: DTR drives line A (the ring) and DSR senses
// it, RTS drives line B (the tip) and CTS senses it. The serial port's data
// pins are not used. No root is needed, only read and write access to the
// device node (group dialout on Debian).
#pragma once

#include <string>

#include "port/clock.h"
#include "port/device.h"

namespace port {

// The 9-pin connector: line A on DTR (pin 4) and DSR (pin 6), line B on RTS
// (pin 7) and CTS (pin 8); ground on pin 5.
inline constexpr Connector kSerialConnector = {
    PortKind::kSerial, {{"DTR", 4}, {"DSR", 6}}, {{"RTS", 7}, {"CTS", 8}}};

// The message for an open of the tty `device` that failed with `error`: the
// call, the reason and what to do (no such device, permission and the
// dialout group, busy, no port behind the node).
std::string TtyOpenError(const std::string& device, int error);
// The same for its tcgetattr: not a terminal (`example` is the LINK_CABLE
// value to show instead), no port behind the node.
std::string TtyAttributesError(const std::string& device, int error,
                               const char* example);

class Serial final : public DeviceBackend {
 public:
  // Opens the tty `device` and makes it the cable's: HUPCL cleared, so that
  // no close drops RTS and DTR (which would hold both lines asserted and
  // leave a cable that draws its power from them unpowered); held
  // exclusively (TIOCEXCL); its lines read once and set to idle, both
  // released. On failure returns null, has asserted no line, has given the
  // port back as it found it (not held, HUPCL as it was), and sets `error`
  // to a message that names the call, the reason and what to do. The lines
  // go back to idle, the port is no longer held and the device is closed
  // when the back end is deleted or the process exits; HUPCL stays
  // cleared.
  static Serial* Open(const std::string& device, std::string& error);
  ~Serial() override;

  void OutPort(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override;
  void delay(unsigned ms) override;
  std::uint64_t Idle(unsigned us) override { return IdleMicroseconds(us); }
  const Connector& connector() const override;
  // Ends exclusive use (TIOCNXCL): one ioctl, safe in a signal handler.
  void Abandon() override;

  // Sets both lines to idle and closes the device; later calls do nothing.
  void Release() override;

 private:
  Serial(int fd, std::string device);
  void Fail(const char* request);

  int fd_;
  int set_;              // the outputs (TIOCM_RTS, TIOCM_DTR) last set
  bool broken_ = false;  // a call on the lines failed: the port is gone
  std::string device_;
};

}  // namespace port
