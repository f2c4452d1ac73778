#include "port/virtual_cable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "port/clock.h"
#include "port/exit_status.h"

namespace port {
namespace {

constexpr char kMagic[8] = {'V', 'C', 'A', 'B', 'L', 'E', '0', '1'};

// A wait that sleeps checks the file's size after this much sleeping (a
// fiftieth of a second: a cut file is still noticed at once by a person's
// measure), not after every sleep, whose wake-ups are what a long wait
// costs.
constexpr unsigned kIdleBetweenChecksUs = 20000;

// The mappings of the cable files attached in this process. A file cut to
// nothing under its mapping turns the next access into a bus error; the
// handler puts a blank page in the file's place, so that the access
// completes, and marks the mapping, and the cable then ends the program
// with its message (VirtualCable::Cut). The marks are read in the
// interrupted access's own thread, after it.
struct Mapping {
  std::atomic<std::uint8_t*> map{nullptr};
  volatile std::sig_atomic_t faulted = 0;
};
Mapping mappings[8];
struct sigaction bus_error_before {};
bool bus_error_caught = false;

void OnBusError(int, siginfo_t* info, void*) {
  auto* address = static_cast<std::uint8_t*>(info->si_addr);
  for (Mapping& mapping : mappings) {
    std::uint8_t* map = mapping.map.load(std::memory_order_acquire);
    if (map != nullptr && address >= map && address < map + kCableFileSize) {
      mmap(map, kCableFileSize, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      mapping.faulted = 1;
      return;
    }
  }
  // Any other bus error keeps the action it had: a faulting access runs
  // again under it, a SIGBUS that was sent comes again once this returns.
  sigaction(SIGBUS, &bus_error_before, nullptr);
  if (info->si_code <= 0) raise(SIGBUS);
}

// The slot of `map` in `mappings`, or -1 when all are taken (the mapping
// is then unguarded: a cut to nothing ends the process with SIGBUS).
int Guard(std::uint8_t* map) {
  if (!bus_error_caught) {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    bus_error_caught = sigaction(SIGBUS, &action, &bus_error_before) == 0;
  }
  for (int slot = 0; slot < static_cast<int>(std::size(mappings)); ++slot) {
    std::uint8_t* none = nullptr;
    if (mappings[slot].map.compare_exchange_strong(none, map)) {
      mappings[slot].faulted = 0;
      return slot;
    }
  }
  return -1;
}

void Unguard(int slot) {
  if (slot >= 0) mappings[slot].map.store(nullptr, std::memory_order_release);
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
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (!Create(path, error)) return nullptr;
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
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
  // One calculator at a time: the calculator's end holds a lock on the file
  // for as long as it is attached, which the system drops when it ends
  // however it ends, and which leaves the file's bytes as they are. Two
  // calculator ends on one cable would each take the other's bits for the
  // computer's. A file system that takes no such locks (ENOLCK, EOPNOTSUPP,
  // EINVAL: some network and FUSE ones) leaves the cable unguarded rather
  // than of no use.
  if (end == CableEnd::kCalculator && flock(fd, LOCK_EX | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    error = path +
            " already has a calculator end attached (another calcsim is "
            "running on it); end that one first, or use another cable file";
    close(fd);
    return nullptr;
  }
  void* map =
      mmap(nullptr, kCableFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    error = Describe("mmap", path);
    close(fd);
    return nullptr;
  }
  auto* bytes = static_cast<std::uint8_t*>(map);
  // The file stays open, so that its size can be checked.
  auto* cable = new VirtualCable(bytes, fd, path, end);
  // A file cut meanwhile reads as zeros here.
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    error =
        path + " is not a virtual cable file: it does not begin with VCABLE01";
    delete cable;
    return nullptr;
  }
  // The pauses and the short sleeps of a wait must not be stretched by the
  // default 50 us of timer slack.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  cable->OutPort(0, kIdle);
  return cable;
}

VirtualCable::VirtualCable(std::uint8_t* map, int fd, const std::string& path,
                           CableEnd end)
    : map_(map),
      fd_(fd),
      path_(path),
      slot_(Guard(map)),
      own_(map +
           (end == CableEnd::kComputer ? kComputerByte : kCalculatorByte)),
      other_(map +
             (end == CableEnd::kComputer ? kCalculatorByte : kComputerByte)) {}

VirtualCable::~VirtualCable() {
  Unguard(slot_);
  munmap(map_, kCableFileSize);
  close(fd_);
}

bool VirtualCable::SizeChanged() {
  struct stat st {};
  return fstat(fd_, &st) == 0 &&
         st.st_size != static_cast<off_t>(kCableFileSize);
}

bool VirtualCable::Intact() {
  if (cut_) return false;
  if (check_due_ || ++accesses_ >= kAccessesBetweenChecks) {
    check_due_ = false;
    accesses_ = 0;
    if (SizeChanged()) Cut();
  }
  return !cut_;
}

void VirtualCable::Cut() {
  if (cut_) return;
  cut_ = true;
  struct stat st {};
  std::string holds;
  const char* what = "was cut short";
  if (fstat(fd_, &st) == 0) {
    holds = " (it holds " + std::to_string(st.st_size) + " bytes, not " +
            std::to_string(kCableFileSize) + ")";
    if (st.st_size > static_cast<off_t>(kCableFileSize)) what = "grew";
  }
  std::fflush(stdout);
  std::fprintf(stderr,
               "\n%s: the virtual cable file %s %s%s; this end stops and "
               "writes nothing more to it, so its lines are not released "
               "there; start both ends again on a fresh cable file\n",
               program_invocation_short_name, path_.c_str(), what,
               holds.c_str());
  lost = kExitSetUp;
}

void VirtualCable::OutPort(std::uint16_t, std::uint8_t value) {
  if (!Intact()) return;
  written_ = value & kIdle;
  std::atomic_ref<std::uint8_t>(*own_).store(written_,
                                             std::memory_order_release);
  if (slot_ >= 0 && mappings[slot_].faulted) Cut();
}

std::uint8_t VirtualCable::InPort(std::uint16_t) {
  if (!Intact()) return last_status_;
  const std::uint8_t own =
      std::atomic_ref<std::uint8_t>(*own_).load(std::memory_order_acquire);
  const std::uint8_t other =
      std::atomic_ref<std::uint8_t>(*other_).load(std::memory_order_acquire);
  // A file cut to fewer bytes than the line bytes reads zeros there: this
  // end's byte then differs from what it wrote, or the other end seems to
  // assert both lines, which neither program does. Either has the size
  // checked before the lines are believed.
  if ((slot_ >= 0 && mappings[slot_].faulted) ||
      ((own != written_ || other == 0) && SizeChanged())) {
    Cut();
    return last_status_;
  }
  const std::uint8_t status = StatusFor(own & other);
  last_status_ = status;
  return status;
}

std::uint16_t VirtualCable::TickWord() { return MonotonicTickWord(); }

void VirtualCable::delay(unsigned ms) {
  SleepMilliseconds(ms);
  check_due_ = true;
}

std::uint64_t VirtualCable::Idle(unsigned us) {
  idled_us_ += us;
  if (idled_us_ >= kIdleBetweenChecksUs) {
    idled_us_ = 0;
    check_due_ = true;
  }
  return IdleMicroseconds(us);
}

}  // namespace port
