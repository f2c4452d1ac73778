// The gray serial cable: the cable runs the handshake with the calculator
// itself and carries the packets' bytes over a serial port's data pins at
// 9600 baud, 8 data bits, no parity, 1 stop bit, without flow control. DTR
// and RTS only power it, and stay set while it is in use. It works through
// ordinary USB-serial adapters; no root is needed, only read and write
// access to the device node (group dialout on Debian).
#pragma once

#include <termios.h>

#include <string>

#include "port/byte_cable.h"
#include "port/device.h"

namespace port {

class Gray final : public DeviceBackend, public ByteCable {
 public:
  // Opens the tty `device` without making it the controlling terminal,
  // holds it exclusively (TIOCEXCL), sets it raw at 9600 8N1 without flow
  // control, sets DTR and RTS (a port without modem lines, such as a
  // pseudo-terminal, does without) and drops whatever input it already
  // holds. On failure returns null, has given the port back as it found it
  // and sets `error` to a message that names the call, the reason and what
  // to do. The settings as found come back, the port is no longer held and
  // the device is closed when the back end is deleted or the process
  // exits.
  static Gray* Open(const std::string& device, std::string& error);
  ~Gray() override;

  // No lines to drive or read: the data register's writes go nowhere and
  // the status register shows both lines released.
  void OutPort(std::uint16_t, std::uint8_t) override {}
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override;
  void delay(unsigned ms) override;
  std::uint64_t Idle(unsigned us) override;
  // Ends exclusive use and puts the settings back: calls that are safe in a
  // signal handler.
  void Abandon() override;
  ByteCable* byte_cable() override { return this; }

  std::size_t Write(const std::uint8_t* bytes, std::size_t n,
                    unsigned us) override;
  std::size_t Read(std::uint8_t* bytes, std::size_t n, unsigned us) override;
  std::string Status() override;

  // Puts the settings back and closes the device; later calls do nothing.
  void Release() override;

 private:
  Gray(int fd, std::string device, const termios& found);
  // Waits up to `us` for `events` on the port; false on a time-out or once
  // the port is lost.
  bool Ready(short events, unsigned us);
  void Fail(const char* call);

  int fd_;
  bool broken_ = false;  // a call failed: the port is gone
  std::string device_;
  termios found_;
};

}  // namespace port
