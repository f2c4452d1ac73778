// silverlink_fake: a stand-in for libusb-1.0, preloaded in front of a
// program, that plays SilverLink USB cables without the hardware. It defines
// the libusb calls the SilverLink's back end makes; a device's bulk data go
// to and from the terminal end of a simulated cable (tests/gray/gray_cable,
// which relays them to a calculator on a virtual cable), and the device
// behaves as the real cable does:
// - a bulk IN transfer takes one USB packet: what comes within the timeout,
//   up to 32 bytes, gathered while the bytes follow one another closely;
//   the caller gets as many as it asked for and the rest of the packet is
//   lost, as with the real cable;
// - a bulk OUT transfer takes 1 to 32 bytes;
// - a transfer needs the interface claimed, and, where the endpoints start
//   halted, the endpoint's halt cleared.
//
// Environment, read at the first call:
//   FAKE_SILVERLINK_TTY  the simulated cable's terminal; without it a device
//                        carries nothing (reads time out, writes vanish)
//   FAKE_SILVERLINK      options, comma-separated:
//     devices=N     SilverLinks attached (default 1), on bus 1 at address
//                   5, 6, ...; a hub (1D6B:0002) at address 1 is always
//                   listed first
//     firmware=BCD  the SilverLinks' bcdDevice (default 0x0208)
//     deny          libusb_open fails with LIBUSB_ERROR_ACCESS
//     busy          libusb_claim_interface fails with LIBUSB_ERROR_BUSY
//     halted        both endpoints start halted (LIBUSB_ERROR_PIPE until
//                   libusb_clear_halt)
//     empty=K       every K-th bulk IN transfer brings 0 bytes and success
//     unplug=N      once N bytes of bulk data have crossed (both ways), the
//                   device is gone: LIBUSB_ERROR_NO_DEVICE at every call on
//                   it, and no longer in a device list
//   FAKE_SILVERLINK_LOG  a file that gets a line for each call other than a
//                        transfer ("open 1:5", "claim 0", "close", "exit"),
//                        and "quiet 0x81" for the first bulk IN transfer
//                        that found the cable silent
//   FAKE_SILVERLINK_PRODUCT  the SilverLinks' product string in place of
//                            "TI-GRAPH LINK USB"
//   FAKE_SILVERLINK_READS  a file that libusb_exit writes the number of bulk
//                          IN transfers to
#include <fcntl.h>
#include <libusb.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct libusb_context {
  int unused;
};

struct libusb_device {
  std::uint8_t bus;
  std::uint8_t address;
  std::uint8_t port;
  std::uint16_t vendor;
  std::uint16_t product;
  std::uint16_t firmware;
  bool gone;
  int refs;
};

struct libusb_device_handle {
  libusb_device* device;
  int tty;
  bool claimed;
  bool halted_out;
  bool halted_in;
};

namespace {

constexpr std::uint16_t kVendor = 0x0451;
constexpr std::uint16_t kProduct = 0xE001;
constexpr unsigned char kOut = 0x02;
constexpr unsigned char kIn = 0x81;
constexpr int kPacket = 32;
// The gap after which a packet being gathered is sent as it is.
constexpr int kGatherMs = 5;

struct Options {
  int devices = 1;
  std::uint16_t firmware = 0x0208;
  bool deny = false;
  bool busy = false;
  bool halted = false;
  long empty = 0;
  long unplug = -1;
};

Options options;
std::vector<libusb_device> devices;
long crossed = 0;
long reads = 0;
bool quiet = false;

void Log(const char* format, ...) {
  const char* path = std::getenv("FAKE_SILVERLINK_LOG");
  if (path == nullptr) return;
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  std::strcat(line, "\n");
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, std::strlen(line)) < 0) {
  }
  close(fd);
}

void ReadOptions() {
  const char* value = std::getenv("FAKE_SILVERLINK");
  std::string text = value != nullptr ? value : "";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    const std::size_t equals = item.find('=');
    const std::string key = item.substr(0, equals);
    const long number =
        equals == std::string::npos
            ? 0
            : std::strtol(item.c_str() + equals + 1, nullptr, 0);
    if (key == "devices") options.devices = static_cast<int>(number);
    if (key == "firmware")
      options.firmware = static_cast<std::uint16_t>(number);
    if (key == "deny") options.deny = true;
    if (key == "busy") options.busy = true;
    if (key == "halted") options.halted = true;
    if (key == "empty") options.empty = number;
    if (key == "unplug") options.unplug = number;
    at = end + 1;
  }
}

// The hub, then the SilverLinks; made once, for every list.
void Attach() {
  if (!devices.empty()) return;
  ReadOptions();
  devices.reserve(static_cast<std::size_t>(options.devices) + 1);
  devices.push_back({1, 1, 0, 0x1D6B, 0x0002, 0x0606, false, 0});
  for (int k = 0; k < options.devices; ++k)
    devices.push_back({1, static_cast<std::uint8_t>(5 + k),
                       static_cast<std::uint8_t>(1 + k), kVendor, kProduct,
                       options.firmware, false, 0});
}

bool IsSilverlink(const libusb_device* device) {
  return device->vendor == kVendor && device->product == kProduct;
}

long Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// How many of `wanted` bytes may still cross before an unplugging; the
// device is gone once none may.
int Allowed(libusb_device* device, int wanted) {
  if (options.unplug < 0) return wanted;
  const long left = options.unplug - crossed;
  if (left <= 0) {
    device->gone = true;
    return 0;
  }
  return static_cast<int>(left < wanted ? left : wanted);
}

void Crossed(libusb_device* device, int count) {
  crossed += count;
  if (options.unplug >= 0 && crossed >= options.unplug) device->gone = true;
}

// Waits up to `ms` (0: without end) for the terminal to be ready for
// `events`.
bool Ready(int fd, short events, int ms) {
  pollfd entry = {fd, events, 0};
  return poll(&entry, 1, ms == 0 ? -1 : ms) > 0 &&
         (entry.revents & events) != 0;
}

// A bulk IN transfer that found nothing to read.
int Silent() {
  if (!quiet) Log("quiet 0x81");
  quiet = true;
  return LIBUSB_ERROR_TIMEOUT;
}

int BulkIn(libusb_device_handle* handle, unsigned char* data, int length,
           int* transferred, unsigned timeout) {
  ++reads;
  if (options.empty > 0 && reads % options.empty == 0) return LIBUSB_SUCCESS;
  if (handle->tty < 0) {
    if (timeout != 0) usleep(timeout * 1000);
    return Silent();
  }
  const int limit = Allowed(handle->device, kPacket);
  if (limit == 0) return LIBUSB_ERROR_NO_DEVICE;
  unsigned char packet[kPacket];
  int got = 0;
  const long began = Now();
  while (got < limit) {
    int wait = static_cast<int>(timeout);
    if (got > 0) {
      wait = kGatherMs;
    } else if (timeout != 0) {
      wait = static_cast<int>(timeout - (Now() - began));
      if (wait <= 0) break;
    }
    if (!Ready(handle->tty, POLLIN, wait)) break;
    const ssize_t count = read(handle->tty, packet + got, limit - got);
    if (count > 0) {
      got += static_cast<int>(count);
    } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
      return LIBUSB_ERROR_IO;
    }
  }
  if (got == 0) return Silent();
  Crossed(handle->device, got);
  // What the caller did not ask for is lost with the packet.
  *transferred = got < length ? got : length;
  std::memcpy(data, packet, static_cast<std::size_t>(*transferred));
  return LIBUSB_SUCCESS;
}

int BulkOut(libusb_device_handle* handle, const unsigned char* data, int length,
            int* transferred, unsigned timeout) {
  if (length < 1 || length > kPacket) return LIBUSB_ERROR_INVALID_PARAM;
  const int limit = Allowed(handle->device, length);
  if (limit == 0) return LIBUSB_ERROR_NO_DEVICE;
  int done = 0;
  while (handle->tty >= 0 && done < limit) {
    if (!Ready(handle->tty, POLLOUT, static_cast<int>(timeout))) break;
    const ssize_t count = write(handle->tty, data + done, limit - done);
    if (count > 0) {
      done += static_cast<int>(count);
    } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
      return LIBUSB_ERROR_IO;
    }
  }
  if (handle->tty < 0) done = limit;
  Crossed(handle->device, done);
  *transferred = done;
  return done < length ? LIBUSB_ERROR_TIMEOUT : LIBUSB_SUCCESS;
}

libusb_config_descriptor* Configuration() {
  auto* endpoints = new libusb_endpoint_descriptor[2]{};
  endpoints[0] = {7,       LIBUSB_DT_ENDPOINT,
                  kOut,    LIBUSB_TRANSFER_TYPE_BULK,
                  kPacket, 0,
                  0,       0,
                  nullptr, 0};
  endpoints[1] = {7,       LIBUSB_DT_ENDPOINT,
                  kIn,     LIBUSB_TRANSFER_TYPE_BULK,
                  kPacket, 0,
                  0,       0,
                  nullptr, 0};
  auto* setting = new libusb_interface_descriptor{};
  *setting = {9, LIBUSB_DT_INTERFACE, 0,       0, 2, 0xFF, 0, 0,
              0, endpoints,           nullptr, 0};
  auto* interface = new libusb_interface{setting, 1};
  auto* config = new libusb_config_descriptor{};
  config->bLength = 9;
  config->bDescriptorType = LIBUSB_DT_CONFIG;
  config->wTotalLength = 32;
  config->bNumInterfaces = 1;
  config->bConfigurationValue = 1;
  config->bmAttributes = 0x80;
  config->MaxPower = 50;
  config->interface = interface;
  return config;
}

}  // namespace

FAKE_EXPORT int libusb_init(libusb_context** context) {
  Attach();
  Log("init");
  if (context != nullptr) *context = new libusb_context{0};
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT void libusb_exit(libusb_context* context) {
  Log("exit");
  if (const char* path = std::getenv("FAKE_SILVERLINK_READS")) {
    if (std::FILE* file = std::fopen(path, "w")) {
      std::fprintf(file, "%ld\n", reads);
      std::fclose(file);
    }
  }
  delete context;
}

FAKE_EXPORT int libusb_set_option(libusb_context*, enum libusb_option, ...) {
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT ssize_t libusb_get_device_list(libusb_context*,
                                           libusb_device*** list) {
  Attach();
  auto** entries = new libusb_device*[devices.size() + 1];
  std::size_t count = 0;
  for (libusb_device& device : devices) {
    if (device.gone) continue;
    ++device.refs;
    entries[count++] = &device;
  }
  entries[count] = nullptr;
  *list = entries;
  return static_cast<ssize_t>(count);
}

FAKE_EXPORT void libusb_free_device_list(libusb_device** list, int unref) {
  if (list == nullptr) return;
  if (unref != 0)
    for (libusb_device** entry = list; *entry != nullptr; ++entry)
      --(*entry)->refs;
  delete[] list;
}

FAKE_EXPORT libusb_device* libusb_ref_device(libusb_device* device) {
  ++device->refs;
  return device;
}

FAKE_EXPORT void libusb_unref_device(libusb_device* device) { --device->refs; }

FAKE_EXPORT int libusb_get_device_descriptor(
    libusb_device* device, struct libusb_device_descriptor* descriptor) {
  *descriptor = {};
  descriptor->bLength = 18;
  descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
  descriptor->bcdUSB = 0x0110;
  descriptor->bMaxPacketSize0 = 8;
  descriptor->idVendor = device->vendor;
  descriptor->idProduct = device->product;
  descriptor->bcdDevice = device->firmware;
  descriptor->iManufacturer = IsSilverlink(device) ? 1 : 0;
  descriptor->iProduct = IsSilverlink(device) ? 2 : 0;
  descriptor->bNumConfigurations = 1;
  if (!IsSilverlink(device)) descriptor->bDeviceClass = LIBUSB_CLASS_HUB;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_get_config_descriptor(
    libusb_device* device, std::uint8_t index,
    struct libusb_config_descriptor** config) {
  if (device->gone) return LIBUSB_ERROR_NO_DEVICE;
  if (index != 0 || !IsSilverlink(device)) return LIBUSB_ERROR_NOT_FOUND;
  *config = Configuration();
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT void libusb_free_config_descriptor(
    struct libusb_config_descriptor* config) {
  if (config == nullptr) return;
  const libusb_interface* interface = config->interface;
  delete[] interface->altsetting->endpoint;
  delete interface->altsetting;
  delete interface;
  delete config;
}

FAKE_EXPORT std::uint8_t libusb_get_bus_number(libusb_device* device) {
  return device->bus;
}

FAKE_EXPORT std::uint8_t libusb_get_device_address(libusb_device* device) {
  return device->address;
}

FAKE_EXPORT std::uint8_t libusb_get_port_number(libusb_device* device) {
  return device->port;
}

FAKE_EXPORT int libusb_open(libusb_device* device,
                            libusb_device_handle** handle) {
  Log("open %u:%u", device->bus, device->address);
  if (device->gone) return LIBUSB_ERROR_NO_DEVICE;
  if (options.deny) return LIBUSB_ERROR_ACCESS;
  int tty = -1;
  const char* path = std::getenv("FAKE_SILVERLINK_TTY");
  if (path != nullptr && IsSilverlink(device)) {
    tty = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty < 0) return LIBUSB_ERROR_IO;
    termios raw{};
    if (tcgetattr(tty, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(tty, TCSANOW, &raw);
    }
  }
  ++device->refs;
  *handle = new libusb_device_handle{device, tty, false, options.halted,
                                     options.halted};
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT void libusb_close(libusb_device_handle* handle) {
  if (handle == nullptr) return;
  Log("close");
  if (handle->tty >= 0) close(handle->tty);
  --handle->device->refs;
  delete handle;
}

FAKE_EXPORT libusb_device* libusb_get_device(libusb_device_handle* handle) {
  return handle->device;
}

FAKE_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* handle,
                                                   std::uint8_t index,
                                                   unsigned char* data,
                                                   int length) {
  if (handle->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  const char* text = nullptr;
  if (IsSilverlink(handle->device) && index == 1) text = "Texas Instruments";
  if (IsSilverlink(handle->device) && index == 2) {
    text = std::getenv("FAKE_SILVERLINK_PRODUCT");
    if (text == nullptr) text = "TI-GRAPH LINK USB";
  }
  if (text == nullptr || length < 1) return LIBUSB_ERROR_INVALID_PARAM;
  int count = static_cast<int>(std::strlen(text));
  if (count > length - 1) count = length - 1;
  std::memcpy(data, text, static_cast<std::size_t>(count));
  data[count] = '\0';
  return count;
}

FAKE_EXPORT int libusb_get_configuration(libusb_device_handle* handle,
                                         int* configuration) {
  if (handle->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  *configuration = 1;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_set_configuration(libusb_device_handle* handle,
                                         int configuration) {
  Log("set_configuration %d", configuration);
  if (handle->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  return configuration == 1 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

FAKE_EXPORT int libusb_kernel_driver_active(libusb_device_handle* handle, int) {
  return handle->device->gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

FAKE_EXPORT int libusb_detach_kernel_driver(libusb_device_handle* handle, int) {
  return handle->device->gone ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_NOT_FOUND;
}

FAKE_EXPORT int libusb_attach_kernel_driver(libusb_device_handle* handle, int) {
  return handle->device->gone ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_NOT_FOUND;
}

FAKE_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle*,
                                                     int) {
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_claim_interface(libusb_device_handle* handle,
                                       int number) {
  Log("claim %d", number);
  if (handle->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  if (number != 0) return LIBUSB_ERROR_NOT_FOUND;
  if (options.busy) return LIBUSB_ERROR_BUSY;
  handle->claimed = true;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_release_interface(libusb_device_handle* handle,
                                         int number) {
  Log("release %d", number);
  if (handle->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  if (number != 0 || !handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
  handle->claimed = false;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_clear_halt(libusb_device_handle* handle,
                                  unsigned char endpoint) {
  Log("clear_halt 0x%02x", endpoint);
  if (handle->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  if (endpoint == kOut) {
    handle->halted_out = false;
  } else if (endpoint == kIn) {
    handle->halted_in = false;
  } else {
    return LIBUSB_ERROR_NOT_FOUND;
  }
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_reset_device(libusb_device_handle* handle) {
  Log("reset");
  if (handle->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  handle->claimed = false;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_bulk_transfer(libusb_device_handle* handle,
                                     unsigned char endpoint,
                                     unsigned char* data, int length,
                                     int* transferred, unsigned timeout) {
  *transferred = 0;
  if (handle->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  if (endpoint != kOut && endpoint != kIn) return LIBUSB_ERROR_INVALID_PARAM;
  if (!handle->claimed) return LIBUSB_ERROR_IO;
  if (endpoint == kIn) {
    if (handle->halted_in) return LIBUSB_ERROR_PIPE;
    return BulkIn(handle, data, length, transferred, timeout);
  }
  if (handle->halted_out) return LIBUSB_ERROR_PIPE;
  return BulkOut(handle, data, length, transferred, timeout);
}

FAKE_EXPORT const char* libusb_error_name(int code) {
  switch (code) {
    case LIBUSB_SUCCESS:
      return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
      return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
      return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
      return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
      return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
      return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
      return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_PIPE:
      return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "LIBUSB_ERROR_NOT_SUPPORTED";
    default:
      return "LIBUSB_ERROR_OTHER";
  }
}

FAKE_EXPORT const char* libusb_strerror(int code) {
  switch (code) {
    case LIBUSB_SUCCESS:
      return "Success";
    case LIBUSB_ERROR_IO:
      return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
      return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
      return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
      return "Entity not found";
    case LIBUSB_ERROR_BUSY:
      return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
      return "Operation timed out";
    case LIBUSB_ERROR_PIPE:
      return "Pipe error";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "Operation not supported or unimplemented on this platform";
    default:
      return "Other error";
  }
}
