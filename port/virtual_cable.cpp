#include "port/virtual_cable.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "port/clock.h"

namespace port {
namespace {

constexpr char kMagic[8] = {'V', 'C', 'A', 'B', 'L', 'E', '0', '1'};

// After this many reads that show no change, each further read gives the
// processor away, so that the other end gets to run when both share a core.
constexpr std::uint32_t kSpinsBeforeYield = 64;

// A wait that has seen no change for a millisecond is a peer that is not
// answering yet (a user who has not set the calculator to receive, a
// receiver waiting for the first packet): it sleeps between reads. For the
// first 100 ms of silence the sleeps are short enough that a handshake that
// resumes is answered within about 100 us; after that, when the peer is
// plainly not there yet, within about 200 us, so that a long wait costs a
// few percent of a core (each wake-up costs several microseconds).
constexpr std::uint32_t kReadsBetweenClockChecks = 64;
struct BackOffStep {
  std::int64_t idle_ns;
  long sleep_ns;
};
constexpr BackOffStep kBackOff[] = {
    {100000000, 190000}, {10000000, 90000}, {1000000, 50000}};

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool BackOffWanted() {
  const char* value = std::getenv("VCABLE_BACKOFF");
  return value == nullptr || std::strcmp(value, "off") != 0;
}

std::string Describe(const char* call, const std::string& path) {
  return std::string(call) + " on " + path + ": " + std::strerror(errno);
}

// Writes a fresh cable file under a temporary name and links it into place;
// link(2) fails if another end created `path` meanwhile, and then that file
// is used.
bool Create(const std::string& path, std::string& error) {
  std::string temp = path + ".new." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    error = Describe("open", temp);
    return false;
  }
  std::uint8_t image[kCableFileSize] = {};
  std::memcpy(image, kMagic, sizeof kMagic);
  image[kComputerByte] = kIdle;
  image[kCalculatorByte] = kIdle;
  bool ok =
      write(fd, image, sizeof image) == static_cast<ssize_t>(sizeof image);
  if (!ok) error = Describe("write", temp);
  if (close(fd) != 0 && ok) {
    error = Describe("close", temp);
    ok = false;
  }
  if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    error = Describe("link", path);
    ok = false;
  }
  unlink(temp.c_str());
  return ok;
}

}  // namespace

VirtualCable* VirtualCable::Attach(const std::string& path, CableEnd end,
                                   std::string& error) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    if (!Create(path, error)) return nullptr;
    fd = open(path.c_str(), O_RDWR);
  }
  if (fd < 0) {
    error = Describe("open", path);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = Describe("fstat", path);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || st.st_size != kCableFileSize) {
    error = path +
            " is not a virtual cable file: it must be a regular file of " +
            std::to_string(kCableFileSize) + " bytes";
    close(fd);
    return nullptr;
  }
  void* map =
      mmap(nullptr, kCableFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) {
    error = Describe("mmap", path);
    return nullptr;
  }
  auto* bytes = static_cast<std::uint8_t*>(map);
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    error =
        path + " is not a virtual cable file: it does not begin with VCABLE01";
    munmap(map, kCableFileSize);
    return nullptr;
  }
  auto* cable = new VirtualCable(bytes, end);
  cable->back_off_ = BackOffWanted();
  // The back-off's short sleeps must not be stretched by the default 50 us
  // of timer slack.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  cable->OutPort(0, kIdle);
  return cable;
}

VirtualCable::VirtualCable(std::uint8_t* map, CableEnd end)
    : map_(map),
      own_(map +
           (end == CableEnd::kComputer ? kComputerByte : kCalculatorByte)),
      other_(map +
             (end == CableEnd::kComputer ? kCalculatorByte : kComputerByte)) {}

VirtualCable::~VirtualCable() { munmap(map_, kCableFileSize); }

void VirtualCable::OutPort(std::uint16_t, std::uint8_t value) {
  std::atomic_ref<std::uint8_t>(*own_).store(value & kIdle,
                                             std::memory_order_release);
}

std::uint8_t VirtualCable::InPort(std::uint16_t) {
  std::uint8_t wired =
      std::atomic_ref<std::uint8_t>(*own_).load(std::memory_order_acquire) &
      std::atomic_ref<std::uint8_t>(*other_).load(std::memory_order_acquire);
  // Line A (bit 0) shows on status bit 5, line B (bit 1) on bit 4; the
  // unused bits read 1.
  std::uint8_t status = static_cast<std::uint8_t>(
      ~kLines | ((wired & 1) ? kLineA : 0) | ((wired & 2) ? kLineB : 0));
  if (status != last_status_) {
    last_status_ = status;
    unchanged_reads_ = 0;
    idle_since_ns_ = 0;
    sleep_ns_ = 0;
    return status;
  }
  if (++unchanged_reads_ <= kSpinsBeforeYield) return status;
  if (back_off_ && unchanged_reads_ % kReadsBetweenClockChecks == 0) {
    std::int64_t now = NowNs();
    if (idle_since_ns_ == 0) idle_since_ns_ = now;
    std::int64_t idle = now - idle_since_ns_;
    sleep_ns_ = 0;
    for (const BackOffStep& step : kBackOff) {
      if (idle > step.idle_ns) {
        sleep_ns_ = step.sleep_ns;
        break;
      }
    }
  }
  if (sleep_ns_ != 0) {
    timespec pause{0, sleep_ns_};
    nanosleep(&pause, nullptr);
  } else {
    sched_yield();
  }
  return status;
}

std::uint16_t VirtualCable::TickWord() { return MonotonicTickWord(); }

void VirtualCable::delay(unsigned ms) { SleepMilliseconds(ms); }

}  // namespace port
