// TI's gray USB cable, the SilverLink (TI-GRAPH LINK USB, USB 0451:E001):
// the cable runs the handshake with the calculator itself and carries the
// packets' bytes as bulk data, out on endpoint 0x02 and in on 0x81, in USB
// packets of up to 32 bytes. It is reached through libusb-1.0 on the
// device's usbfs node; no driver and no root are needed, only access to the
// node, which the package's udev rule gives to the user at the machine and
// to group plugdev.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "port/byte_cable.h"
#include "port/device.h"

struct libusb_context;
struct libusb_device_handle;

namespace port {

// Where a USB device sits, as lsusb shows it: "Bus 001 Device 005".
struct UsbPlace {
  int bus = 0;
  int address = 0;
};

// "BUS:DEVICE", each of one to three decimal digits from 1 to 255, as
// lsusb shows them ("001:005"); false for anything else.
bool ParseUsbPlace(const char* text, UsbPlace& place);

class Silverlink final : public DeviceBackend, public ByteCable {
 public:
  // Opens the SilverLink at `place`, or without it the one SilverLink
  // attached: its configuration 1 set, interface 0 claimed (any kernel
  // driver detached), the IN endpoint's halt cleared, whatever the cable
  // still holds from an earlier run read and dropped, and last the OUT
  // endpoint's halt cleared. On failure returns
  // null, has given back what it took and sets `error` to a message that
  // names the call, the reason and what to do. The interface is released,
  // the device closed and libusb ended when the back end is deleted or the
  // process exits.
  static Silverlink* Open(const std::optional<UsbPlace>& place,
                          std::string& error);
  ~Silverlink() override;

  // No lines to drive or read, as on the gray serial cable.
  void OutPort(std::uint16_t, std::uint8_t) override {}
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override;
  void delay(unsigned ms) override;
  std::uint64_t Idle(unsigned us) override;
  // Nothing: no libusb call is safe in a signal handler, and the kernel
  // releases the interface and closes the node when the process ends.
  void Abandon() override {}
  ByteCable* byte_cable() override { return this; }

  // One bulk OUT transfer of up to 32 bytes.
  std::size_t Write(const std::uint8_t* bytes, std::size_t n,
                    unsigned us) override;
  // What an earlier USB packet left over, or else one bulk IN transfer of
  // a whole packet, of which what the caller does not take yet is kept.
  std::size_t Read(std::uint8_t* bytes, std::size_t n, unsigned us) override;
  std::string Status() override;

  // Releases the interface, closes the device and ends libusb; later calls
  // do nothing.
  void Release() override;

  // A USB packet of the cable's bulk endpoints.
  static constexpr std::size_t kPacket = 32;

 private:
  Silverlink(libusb_context* context, libusb_device_handle* handle,
             std::string where, bool reattach);
  // Reports the failure of `call` with libusb's `code` in the middle of a
  // run, once, and makes the port lost.
  void Fail(const char* call, int code);

  libusb_context* context_;
  libusb_device_handle* handle_;
  std::string where_;  // "bus 001 device 005"
  std::string name_;   // "silverlink:001:005"
  std::string about_;  // "TI-GRAPH LINK USB, firmware 2.08"
  bool reattach_;      // a kernel driver was detached by hand: attach it again
  bool broken_ = false;
  std::uint8_t packet_[kPacket] = {};
  std::size_t kept_at_ = 0, kept_end_ = 0;  // packet_'s bytes not yet read
};

}  // namespace port
