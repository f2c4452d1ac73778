// The SilverLink's back end, through libusb-1.0's synchronous calls. What
// the cable asks of its host:
// - Both endpoints may be left halted by an earlier host, and the cable may
//   still hold bytes of an earlier conversation: before the first packet
//   the halts are cleared and whatever comes in is read and dropped.
// - A bulk IN transfer takes one whole USB packet; the bytes of it that a
//   shorter request has no room for are lost. Every read asks for 32 and
//   keeps what the caller does not take yet.
// - A bulk IN transfer may bring no bytes and no error; the caller simply
//   reads again.
// - A bulk OUT transfer takes 1 to 32 bytes.
// - A device unplugged in the middle of a run answers every call with
//   LIBUSB_ERROR_NO_DEVICE.
// A timeout of 0 would make libusb wait without end, so every transfer waits
// at least a millisecond.
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bytes/console.h"
#include "port/clock.h"
#include "port/silverlink.h"

namespace port {
namespace {

constexpr std::uint16_t kVendor = 0x0451;
constexpr std::uint16_t kProduct = 0xE001;
constexpr unsigned char kOut = 0x02;
constexpr unsigned char kIn = 0x81;
constexpr int kInterface = 0;
constexpr int kConfiguration = 1;

// The drain of what the cable still holds: each read waits this long for a
// packet (what the cable holds comes at once), and after this many the
// program goes on whatever still comes, so that a cable that never falls
// silent cannot hold it.
constexpr unsigned kDrainMs = 5;
constexpr int kDrainPackets = 64;
// The pause after an empty transfer before the next.
constexpr unsigned kEmptyPauseUs = 1000;

constexpr char kUnplugged[] =
    "the cable was unplugged; plug it in again and run the program once "
    "more";
constexpr char kReplug[] =
    "unplug the cable, plug it in again and run the program once more";
constexpr char kNoneAttached[] =
    "no SilverLink is attached: lsusb should show it in a line with "
    "\"ID 0451:e001\"; check that the cable is plugged in all the way, or "
    "try another USB port (the cable needs no driver)";
constexpr char kAccess[] =
    "this user may not use the cable: the package's udev rule "
    "/usr/lib/udev/rules.d/60-silverlink.rules gives it to the user at the "
    "machine and to group plugdev; after cmake --install, copy the rule "
    "from PREFIX/lib/udev/rules.d to /etc/udev/rules.d, reload the rules "
    "(sudo udevadm control --reload-rules && sudo udevadm trigger) and "
    "plug the cable in again; or join group plugdev (sudo adduser $USER "
    "plugdev) and log in again";
constexpr char kBusy[] =
    "another program has the cable (another varlow, kestrum or linkprobe, "
    "or another program that talks to a calculator); end it and try again";

std::string NameOf(const UsbPlace& place) {
  char name[32];
  std::snprintf(name, sizeof name, "silverlink:%03d:%03d", place.bus,
                place.address);
  return name;
}

std::string WhereOf(const UsbPlace& place) {
  char where[40];
  std::snprintf(where, sizeof where, "bus %03d device %03d", place.bus,
                place.address);
  return where;
}

// bcdDevice as the version it encodes: 0x0103 is 1.03.
std::string Firmware(std::uint16_t bcd) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u%u",
                ((bcd >> 12) & 0xF) * 10 + ((bcd >> 8) & 0xF), (bcd >> 4) & 0xF,
                bcd & 0xF);
  return text;
}

std::string Failed(const char* call, const std::string& name, int code) {
  return std::string(call) + " on " + name + ": " + libusb_strerror(code) +
         " (" + libusb_error_name(code) + ")";
}

// An error of `call` while the cable is being opened, with `advice`
// unless the cable went away.
std::string OpenFailed(const char* call, const std::string& name, int code,
                       const char* advice = kReplug) {
  return Failed(call, name, code) + " — " +
         (code == LIBUSB_ERROR_NO_DEVICE ? kUnplugged : advice);
}

unsigned Milliseconds(unsigned us) { return std::max(1u, (us + 999) / 1000); }

struct Attached {
  libusb_device* device;
  UsbPlace place;
  libusb_device_descriptor descriptor;
  bool silverlink() const {
    return descriptor.idVendor == kVendor && descriptor.idProduct == kProduct;
  }
};

// "silverlink:001:005 (firmware 2.08), ..." for the SilverLinks among
// `devices`.
std::string Names(const std::vector<Attached>& devices) {
  std::string text;
  for (const Attached& d : devices) {
    if (!d.silverlink()) continue;
    text += (text.empty() ? "" : ", ") + NameOf(d.place) + " (firmware " +
            Firmware(d.descriptor.bcdDevice) + ")";
  }
  return text;
}

// The SilverLinks attached, or why there is none.
std::string Listing(const std::vector<Attached>& devices) {
  const std::string names = Names(devices);
  return names.empty() ? kNoneAttached : "the SilverLinks attached: " + names;
}

// The SilverLink that `place` names, or the one attached; null with
// `error` set when there is none or, without `place`, several.
const Attached* Choose(const std::vector<Attached>& devices,
                       const std::optional<UsbPlace>& place,
                       std::string& error) {
  if (place) {
    for (const Attached& d : devices) {
      if (d.place.bus != place->bus || d.place.address != place->address)
        continue;
      if (d.silverlink()) return &d;
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04x:%04x", d.descriptor.idVendor,
                    d.descriptor.idProduct);
      error = "the USB device at " + WhereOf(*place) +
              " (LINK_CABLE=" + NameOf(*place) + ") is " + ids +
              ", not a SilverLink (0451:e001); " + Listing(devices);
      return nullptr;
    }
    error = "there is no USB device at " + WhereOf(*place) +
            " (LINK_CABLE=" + NameOf(*place) + "); " + Listing(devices) +
            " (a cable's device number changes each time it is plugged in)";
    return nullptr;
  }
  std::vector<const Attached*> links;
  for (const Attached& d : devices)
    if (d.silverlink()) links.push_back(&d);
  if (links.size() == 1) return links.front();
  if (links.empty()) {
    error = kNoneAttached;
  } else {
    error = std::to_string(links.size()) + " SilverLinks are attached, " +
            Names(devices) +
            "; pick one, as LINK_CABLE=" + NameOf(links.front()->place);
  }
  return nullptr;
}

// Interface 0 with the endpoints 0x02 OUT and 0x81 IN. The cable's
// interface is of class 0xFF and both endpoints are bulk endpoints; those
// are not asked, as nothing else has the cable's numbers.
bool KnownInterface(const libusb_config_descriptor& config) {
  if (config.bNumInterfaces < 1 || config.interface == nullptr ||
      config.interface[0].num_altsetting < 1)
    return false;
  const libusb_interface_descriptor& setting =
      config.interface[0].altsetting[0];
  if (setting.bInterfaceNumber != kInterface) return false;
  bool out = false, in = false;
  for (int e = 0; e < setting.bNumEndpoints; ++e) {
    out = out || setting.endpoint[e].bEndpointAddress == kOut;
    in = in || setting.endpoint[e].bEndpointAddress == kIn;
  }
  return out && in;
}

// What an open has taken so far, given back in the reverse order unless
// the back end takes it over.
struct Taken {
  libusb_context* context = nullptr;
  libusb_device** list = nullptr;
  libusb_device_handle* handle = nullptr;
  bool detached = false;
  bool claimed = false;
  ~Taken() {
    if (claimed) libusb_release_interface(handle, kInterface);
    if (detached) libusb_attach_kernel_driver(handle, kInterface);
    if (handle != nullptr) libusb_close(handle);
    if (list != nullptr) libusb_free_device_list(list, 1);
    if (context != nullptr) libusb_exit(context);
  }
};

// Configuration 1, interface 0 as this program knows it, claimed, the
// halts cleared and the cable's stale bytes dropped.
bool Prepare(Taken& taken, libusb_device* device, const std::string& name,
             std::string& error) {
  libusb_device_handle* handle = taken.handle;
  // The configuration and the descriptor only confirm what the cable's
  // numbers already say: where they cannot be read, the open goes on.
  int configuration = kConfiguration;
  int code = libusb_get_configuration(handle, &configuration);
  if (code == LIBUSB_ERROR_NO_DEVICE) {
    error = OpenFailed("libusb_get_configuration", name, code);
    return false;
  }
  if (code == 0 && configuration != kConfiguration &&
      (code = libusb_set_configuration(handle, kConfiguration)) != 0) {
    error = OpenFailed("libusb_set_configuration", name, code,
                       code == LIBUSB_ERROR_BUSY ? kBusy : kReplug);
    return false;
  }
  libusb_config_descriptor* config = nullptr;
  code = libusb_get_config_descriptor(device, 0, &config);
  if (code == LIBUSB_ERROR_NO_DEVICE) {
    error = OpenFailed("libusb_get_config_descriptor", name, code);
    return false;
  }
  if (code == 0) {
    const bool known = KnownInterface(*config);
    libusb_free_config_descriptor(config);
    if (!known) {
      error = name +
              " has no interface 0 with the endpoints 0x02 OUT and 0x81 IN: "
              "it is not the cable this program knows";
      return false;
    }
  }
  // A kernel driver on the interface is detached for the run: by libusb
  // itself where it can, else here, and given back at the end. Where
  // neither can be asked, the claim says whether the interface is free.
  code = libusb_set_auto_detach_kernel_driver(handle, 1);
  if (code == LIBUSB_ERROR_NO_DEVICE) {
    error = OpenFailed("libusb_set_auto_detach_kernel_driver", name, code);
    return false;
  }
  if (code != 0) {
    code = libusb_kernel_driver_active(handle, kInterface);
    if (code == 1) {
      code = libusb_detach_kernel_driver(handle, kInterface);
      if (code != 0) {
        error = OpenFailed("libusb_detach_kernel_driver", name, code);
        return false;
      }
      taken.detached = true;
    } else if (code == LIBUSB_ERROR_NO_DEVICE) {
      error = OpenFailed("libusb_kernel_driver_active", name, code);
      return false;
    }
  }
  code = libusb_claim_interface(handle, kInterface);
  if (code != 0) {
    error = OpenFailed("libusb_claim_interface", name, code,
                       code == LIBUSB_ERROR_BUSY ? kBusy : kReplug);
    return false;
  }
  taken.claimed = true;
  // Both pipes reset before any transfer, then whatever the cable still
  // holds read and dropped: packets, full or not, and empty transfers, until
  // a read finds it silent.
  for (const unsigned char endpoint : {kIn, kOut}) {
    if ((code = libusb_clear_halt(handle, endpoint)) != 0) {
      error = OpenFailed("libusb_clear_halt", name, code);
      return false;
    }
  }
  unsigned char stale[Silverlink::kPacket];
  for (int packet = 0; packet < kDrainPackets; ++packet) {
    int got = 0;
    code =
        libusb_bulk_transfer(handle, kIn, stale, sizeof stale, &got, kDrainMs);
    if (code == LIBUSB_ERROR_TIMEOUT) break;
    if (code != 0) {
      error = OpenFailed("libusb_bulk_transfer", name, code);
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseUsbPlace(const char* text, UsbPlace& place) {
  int* parts[] = {&place.bus, &place.address};
  for (int part = 0; part < 2; ++part) {
    int value = 0, digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text, ++digits)
      value = value * 10 + (*text - '0');
    if (digits < 1 || digits > 3 || value < 1 || value > 255) return false;
    if (*text != (part == 0 ? ':' : '\0')) return false;
    if (part == 0) ++text;
    *parts[part] = value;
  }
  return true;
}

Silverlink* Silverlink::Open(const std::optional<UsbPlace>& place,
                             std::string& error) {
  Taken taken;
  int code = libusb_init(&taken.context);
  if (code != 0) {
    taken.context = nullptr;
    error = std::string("libusb_init: ") + libusb_strerror(code) + " (" +
            libusb_error_name(code) + ") — USB devices cannot be reached here";
    return nullptr;
  }
  const ssize_t count = libusb_get_device_list(taken.context, &taken.list);
  if (count < 0) {
    taken.list = nullptr;
    error = std::string("libusb_get_device_list: ") +
            libusb_strerror(static_cast<int>(count)) + " (" +
            libusb_error_name(static_cast<int>(count)) +
            ") — the USB devices cannot be listed";
    return nullptr;
  }
  std::vector<Attached> devices;
  for (ssize_t i = 0; i < count; ++i) {
    Attached d{taken.list[i],
               {libusb_get_bus_number(taken.list[i]),
                libusb_get_device_address(taken.list[i])},
               {}};
    if (libusb_get_device_descriptor(d.device, &d.descriptor) == 0)
      devices.push_back(d);
  }
  const Attached* chosen = Choose(devices, place, error);
  if (chosen == nullptr) return nullptr;
  const std::string name = NameOf(chosen->place);
  code = libusb_open(chosen->device, &taken.handle);
  if (code != 0) {
    taken.handle = nullptr;
    error = OpenFailed("libusb_open", name, code,
                       code == LIBUSB_ERROR_ACCESS ? kAccess : kReplug);
    return nullptr;
  }
  if (!Prepare(taken, chosen->device, name, error)) return nullptr;

  std::string about = "firmware " + Firmware(chosen->descriptor.bcdDevice);
  // The product string as the device gives it, cut at its length and with
  // what is not printable escaped before it reaches the console.
  unsigned char product[128];
  const int length = chosen->descriptor.iProduct == 0
                         ? 0
                         : libusb_get_string_descriptor_ascii(
                               taken.handle, chosen->descriptor.iProduct,
                               product, sizeof product);
  if (length > 0) {
    const std::string_view text(
        reinterpret_cast<const char*>(product),
        std::min(static_cast<std::size_t>(length), sizeof product - 1));
    about = wire::Printable(text.substr(0, text.find('\0'))) + (", " + about);
  }
  auto* port = new Silverlink(taken.context, taken.handle,
                              WhereOf(chosen->place), taken.detached);
  port->about_ = about;
  port->name_ = name;
  taken.context = nullptr;
  taken.handle = nullptr;
  taken.claimed = taken.detached = false;
  port->ReleaseAtExit();
  return port;
}

Silverlink::Silverlink(libusb_context* context, libusb_device_handle* handle,
                       std::string where, bool reattach)
    : context_(context),
      handle_(handle),
      where_(std::move(where)),
      reattach_(reattach) {}

Silverlink::~Silverlink() { Release(); }

void Silverlink::Release() {
  if (handle_ == nullptr) return;
  // A cable that is gone answers these with LIBUSB_ERROR_NO_DEVICE; what
  // is left of it is given back all the same.
  libusb_release_interface(handle_, kInterface);
  if (reattach_) libusb_attach_kernel_driver(handle_, kInterface);
  libusb_close(handle_);
  handle_ = nullptr;
  libusb_exit(context_);
  context_ = nullptr;
  Released();
}

void Silverlink::Fail(const char* call, int code) {
  if (broken_) return;
  broken_ = true;
  ReportLost(Failed(call, name_, code) + " — " +
             (code == LIBUSB_ERROR_NO_DEVICE
                  ? kUnplugged
                  : "the cable stopped answering; unplug it, plug it in "
                    "again and run the program once more"));
}

std::size_t Silverlink::Write(const std::uint8_t* bytes, std::size_t n,
                              unsigned us) {
  if (broken_ || handle_ == nullptr || n == 0) return 0;
  int done = 0;
  const int code = libusb_bulk_transfer(
      handle_, kOut, const_cast<unsigned char*>(bytes),
      static_cast<int>(std::min(n, kPacket)), &done, Milliseconds(us));
  if (code != 0 && code != LIBUSB_ERROR_TIMEOUT &&
      code != LIBUSB_ERROR_INTERRUPTED) {
    Fail("libusb_bulk_transfer", code);
    return 0;
  }
  // Never more than was asked, whatever the library says.
  return std::min(static_cast<std::size_t>(std::max(done, 0)),
                  std::min(n, kPacket));
}

std::size_t Silverlink::Read(std::uint8_t* bytes, std::size_t n, unsigned us) {
  if (broken_ || handle_ == nullptr) return 0;
  // An empty transfer may come back at once, and again and again: the
  // slice is waited out through them, a millisecond's pause after each, so
  // that a cable that answers so does not make the program spin.
  const std::int64_t end = MonotonicNs() + std::int64_t{us} * 1000;
  while (kept_at_ == kept_end_) {
    int got = 0;
    const int code =
        libusb_bulk_transfer(handle_, kIn, packet_, static_cast<int>(kPacket),
                             &got, Milliseconds(us));
    if (code != 0 && code != LIBUSB_ERROR_TIMEOUT &&
        code != LIBUSB_ERROR_INTERRUPTED) {
      Fail("libusb_bulk_transfer", code);
      return 0;
    }
    kept_at_ = 0;
    kept_end_ = std::min(static_cast<std::size_t>(std::max(got, 0)), kPacket);
    if (got != 0 || code != 0) break;
    IdleMicroseconds(kEmptyPauseUs);
    const std::int64_t left = end - MonotonicNs();
    if (left <= 0) break;
    us = static_cast<unsigned>(left / 1000);
  }
  const std::size_t count = std::min(n, kept_end_ - kept_at_);
  std::memcpy(bytes, packet_ + kept_at_, count);
  kept_at_ += count;
  return count;
}

std::string Silverlink::Status() {
  return "The SilverLink at " + where_ + " (" + about_ + ") is open and " +
         "its interface claimed; LINK_CABLE=" + name_ + " names it.";
}

std::uint8_t Silverlink::InPort(std::uint16_t) { return StatusFor(kIdle); }

std::uint16_t Silverlink::TickWord() { return MonotonicTickWord(); }

void Silverlink::delay(unsigned ms) { SleepMilliseconds(ms); }

std::uint64_t Silverlink::Idle(unsigned us) { return IdleMicroseconds(us); }

}  // namespace port
