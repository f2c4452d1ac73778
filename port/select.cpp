/*
 * Turns the LINK_CABLE value into one opened back end and leaves it in `current`, through which
 * the line driver reaches the machine. SelectComputerEnd tries the forms in turn with small
 * parsers that only inspect the text. The virtual, serial, gray and silverlink forms open their
 * own back end and return at once, while an unset value and a /dev/parportN name only settle a
 * device path and share the Ppdev open at the end. `current` changes only after an open has
 * succeeded, so a failure leaves it as it was.
 */
#include "port/select.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "port/gray.h"
#include "port/ppdev.h"
#include "port/serial.h"
#include "port/silverlink.h"
#include "port/virtual_cable.h"

namespace port {
namespace {

constexpr char kVirtual[] = "virtual:";
constexpr char kSerial[] = "serial:";
constexpr char kGray[] = "gray:";
constexpr char kSilverlink[] = "silverlink";
constexpr char kDevice[] = "/dev/parport";

// What follows `prefix` in `value`; null unless `value` begins with it and
// has at least one character more.
const char* After(const char* value, const char* prefix) {
  std::size_t length = std::strlen(prefix);
  // The prefix match comes first: it proves that `value` has at least `length` characters, so
  // reading value[length] stays within the string. "gray:" alone gives null; "gray:/dev/ttyUSB0"
  // gives a pointer to "/dev/ttyUSB0" inside `value`, not a copy.
  if (std::strncmp(value, prefix, length) != 0 || value[length] == '\0')
    return nullptr;
  return value + length;
}

// "/dev/parport" and one or two digits: a ppdev device named directly.
bool IsParportDevice(const char* value) {
  if (std::strncmp(value, kDevice, sizeof kDevice - 1) != 0) return false;
  const char* digits = value + sizeof kDevice - 1;
  std::size_t count = std::strlen(digits);
  // Accepts /dev/parport0 and even /dev/parport99; whether the port exists shows only when it is
  // opened.
  if (count == 0 || count > 2) return false;
  for (const char* c = digits; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// "silverlink": the one SilverLink attached, an empty place;
// "silverlink:BUS:DEVICE": the one there. Nothing for any other value.
std::optional<std::optional<UsbPlace>> SilverlinkChoice(const char* value) {
  const std::size_t length = sizeof kSilverlink - 1;
  if (std::strncmp(value, kSilverlink, length) != 0) return std::nullopt;
  // The type is spelled out because std::nullopt here would empty the outer optional, which means
  // that the value is no SilverLink choice at all.
  if (value[length] == '\0') return std::optional<UsbPlace>();
  UsbPlace place;
  if (value[length] != ':' || !ParseUsbPlace(value + length + 1, place))
    return std::nullopt;
  return std::optional<UsbPlace>(place);
}

}  // namespace

const char* VirtualCablePath(const char* value) {
  return value == nullptr ? nullptr : After(value, kVirtual);
}

bool SelectComputerEnd(std::uint16_t base, std::string& error) {
  const char* value = std::getenv("LINK_CABLE");
  std::string device;
  if (value == nullptr || *value == '\0') {
    if (!DeviceForBase(base, device, error)) return false;
  } else if (const char* path = VirtualCablePath(value)) {
    VirtualCable* cable =
        VirtualCable::Attach(path, CableEnd::kComputer, error);
    if (cable == nullptr) return false;
    current = cable;
    return true;
  } else if (const char* tty = After(value, kSerial)) {
    Serial* port = Serial::Open(tty, error);
    if (port == nullptr) return false;
    current = port;
    return true;
  } else if (const char* tty = After(value, kGray)) {
    Gray* port = Gray::Open(tty, error);
    if (port == nullptr) return false;
    current = port;
    return true;
  } else if (std::optional<std::optional<UsbPlace>> place =
                 SilverlinkChoice(value)) {
    // The condition tested the outer optional; `*place` is the inner one, still empty for plain
    // "silverlink".
    Silverlink* port = Silverlink::Open(*place, error);
    if (port == nullptr) return false;
    current = port;
    return true;
  } else if (IsParportDevice(value)) {
    device = value;
  } else if (std::strncmp(value, kSilverlink, sizeof kSilverlink - 1) == 0 &&
             value[sizeof kSilverlink - 1] == ':') {
    // SilverlinkChoice has already taken every well-formed place, so only a malformed one gets
    // here. "silverlinks", without the colon, gets the general message below.
    error = std::string("LINK_CABLE=") + value +
            " names no place of a USB device: after silverlink: come the "
            "bus and the device number as lsusb shows them, each 1 to 255 "
            "(silverlink:001:005); or use silverlink for the one SilverLink "
            "attached";
    return false;
  } else {
    error = std::string("LINK_CABLE=") + value +
            " is not a cable this program knows; use /dev/parportN for a "
            "parallel port's device, serial:PATH for a serial cable on the "
            "serial port whose device is PATH, gray:TTY for the gray serial "
            "cable on the serial port whose device is TTY, silverlink for "
            "the one SilverLink USB cable attached or silverlink:BUS:DEVICE "
            "for the one at that bus and device as lsusb shows them "
            "(silverlink:001:005), virtual:PATH for a virtual cable, or "
            "leave LINK_CABLE unset for the parallel port at the port "
            "argument's address";
    return false;
  }
  // With LINK_CABLE unset and base 0x378, a port listed at 888 as parport0 arrives here as
  // /dev/parport0.
  Ppdev* port = Ppdev::Open(device, error);
  if (port == nullptr) return false;
  current = port;
  return true;
}

}  // namespace port
