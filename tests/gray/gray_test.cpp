// The gray cable's back end inside the real programs: every refusal of a
// port that cannot be had (the fake serial port driver plays the kernel's
// refusals), and on a real pseudo-terminal how a program sets the port up
// while it runs and gives it back when it ends.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/support/device_test.h"

namespace devicetest {
namespace {

using Gray = SerialTest;

const Env kGray = {{"LINK_CABLE", "gray:/dev/ttyFAKE0"}};

Env GrayOn(const std::string& device) {
  return {{"LINK_CABLE", "gray:" + device}};
}

Env With(Env env, const Env& more) {
  env.insert(more.begin(), more.end());
  return env;
}

TEST_F(Gray, APortThatCannotBeHadIsRefusedWithWhatToDo) {
  fs::path file = dir / "notes.txt";
  std::ofstream(file) << "not a port\n";
  const std::vector<Refusal> kRefusals = {
      {"no such device",
       GrayOn("/dev/ttyFAKE9"),
       "open /dev/ttyFAKE9: No such file or directory — there is no such "
       "device: serial ports are /dev/ttyS0, /dev/ttyS1 and so on (sudo "
       "dmesg | grep tty lists the ones the kernel found), USB adapters "
       "/dev/ttyUSB0 or /dev/ttyACM0",
       {"open /dev/ttyFAKE9: ENOENT"}},
      {"a plain file",
       GrayOn(file.string()),
       "tcgetattr on " + file.string() + ": Inappropriate ioctl for device — " +
           file.string() +
           " is not a terminal device, so no serial port; name the device "
           "of the serial port that the cable is on, as "
           "LINK_CABLE=gray:/dev/ttyUSB0",
       {}},
      {"node of group root, mode 0600",
       With(kGray, {{"FAKE_TTY_OPEN", "EACCES"}, {"FAKE_TTY_NODE", "0:0600"}}),
       "open /dev/ttyFAKE0: Permission denied — the device has mode 0600 "
       "and group " +
           GroupOf(0) +
           ", which gives the group no read and write access; ask the "
           "administrator for a udev rule that gives it mode 0660 and group "
           "dialout, then join that group",
       {"open /dev/ttyFAKE0: EACCES"}},
      {"held exclusively by another program",
       With(kGray, {{"FAKE_TTY_OPEN", "EBUSY"}}),
       "open /dev/ttyFAKE0: Device or resource busy — the port is busy: "
       "another program holds it exclusively (another varlow, kestrum or "
       "linkprobe, or a terminal or modem program); end that program and "
       "try again",
       {"open /dev/ttyFAKE0: EBUSY"}},
      {"a device node with no port behind it",
       With(kGray, {{"FAKE_TTY_OPEN", "EIO"}}),
       "open /dev/ttyFAKE0: Input/output error — no serial port is behind "
       "this device (the kernel makes /dev/ttyS0 to /dev/ttyS3 whether or "
       "not there are ports; sudo dmesg | grep tty lists the ones it found)",
       {"open /dev/ttyFAKE0: EIO"}},
  };
  for (const Refusal& c : kRefusals) ExpectRefused(c);
}

TEST_F(Gray, PermissionDeniedNamesTheDialoutGroup) {
  ExpectJoinAdvice(20, With(kGray, {{"FAKE_TTY_OPEN", "EACCES"}}),
                   "/dev/ttyFAKE0");
}

TEST_F(Gray, TheProgramsPrintTheRefusalAndEndWithTwo) {
  const fs::path work = WorkWith({"HELLO.83P"});
  for (const char* program : {"varlow", "kestrum"}) {
    std::vector<std::string> args;
    if (std::string(program) == "varlow") args = {"*.83?"};
    Result r =
        Start(program, args, With(kGray, {{"FAKE_TTY_OPEN", "EBUSY"}}), work)
            .Wait();
    EXPECT_EQ(r.status, 2) << program;
    EXPECT_NE(r.err.find(std::string(program) +
                         ": open /dev/ttyFAKE0: Device or resource busy — "
                         "the port is busy"),
              std::string::npos)
        << r.err;
  }
}

// A real pseudo-terminal pair whose both ends this test holds, so that the
// terminal outlives the program's close, as a port does that another
// program has open: what the program leaves set stays to be seen.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0) << std::strerror(errno);
    grantpt(master_);
    unlockpt(master_);
    path_ = ptsname(master_);
    fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd_, 0) << path_ << ": " << std::strerror(errno);
  }
  ~Terminal() {
    close(fd_);
    close(master_);
  }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  int master() const { return master_; }
  termios Settings() const {
    termios t{};
    tcgetattr(fd_, &t);
    return t;
  }
  bool Exclusive() const {
    int exclusive = -1;
    ioctl(fd_, TIOCGEXCL, &exclusive);
    return exclusive == 1;
  }
  int Waiting() const {
    int count = -1;
    ioctl(fd_, FIONREAD, &count);
    return count;
  }

 private:
  int master_ = -1, fd_ = -1;
  std::string path_;
};

// Whether process `pid` has a handler of its own for `signo` (SigCgt in its
// /proc status): the programs set theirs just after the port is set, and a
// signal before that ends them as the default does, with nothing given
// back.
bool Catches(pid_t pid, int signo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (signo - 1) & 1) != 0;
  }
  return false;
}

TEST_F(Gray, APseudoTerminalIsSetRawAndGivenBackAsItWasFound) {
  // Ended by a signal, or (0) by its own time-out: nothing arrives.
  const std::pair<const char*, int> kEndings[] = {
      {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"time-out", 0}};
  for (const auto& [name, signo] : kEndings) {
    Terminal t;
    // Cooked, with echo and software flow control, at another speed; and
    // bytes already in its input, as a cable holds from an earlier run.
    termios found = t.Settings();
    cfsetispeed(&found, B38400);
    cfsetospeed(&found, B38400);
    found.c_iflag |= IXON | IXOFF;
    found.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(t.fd(), TCSANOW, &found), 0);
    found = t.Settings();
    const char stale[] = "stale\n";
    ASSERT_EQ(write(t.master(), stale, 6), 6);
    ASSERT_TRUE(Eventually([&] { return t.Waiting() == 6; }));

    Env env = GrayOn(t.path());
    if (signo == 0) env.insert(testsupport::kOwnLimit);
    Process kestrum = Start("kestrum", {}, env);
    ASSERT_TRUE(Eventually([&] {
      const termios now = t.Settings();
      return t.Exclusive() && cfgetospeed(&now) == B9600 && t.Waiting() == 0 &&
             Catches(kestrum.pid(), SIGINT);
    })) << name;
    const termios set = t.Settings();
    EXPECT_EQ(cfgetispeed(&set), B9600);
    EXPECT_EQ(set.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), CS8);
    EXPECT_NE(set.c_cflag & CREAD, 0u);
    EXPECT_EQ(set.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(set.c_oflag & OPOST, 0u);
    EXPECT_EQ(set.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    if (signo != 0) kestrum.Signal(signo);
    Result r = kestrum.Wait();
    EXPECT_EQ(r.status, signo != 0 ? 128 + signo : 1) << name << r.out;
    EXPECT_FALSE(t.Exclusive()) << name;
    const termios left = t.Settings();
    EXPECT_EQ(left.c_cflag, found.c_cflag) << name;
    EXPECT_EQ(left.c_iflag, found.c_iflag) << name;
    EXPECT_EQ(left.c_oflag, found.c_oflag) << name;
    EXPECT_EQ(left.c_lflag, found.c_lflag) << name;
    EXPECT_EQ(cfgetospeed(&left), B38400) << name;
  }
}

TEST_F(Gray, LinkprobeSaysItCannotSeeTheLinesAndReportsThePort) {
  Terminal t;
  Result r = Start("linkprobe", {}, GrayOn(t.path())).Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("This cable carries whole bytes and runs the lines "
                       "itself: the computer cannot see them, so they cannot "
                       "be tested.\n" +
                       t.path() +
                       " is open and set to 9600 baud, 8 data bits, no "
                       "parity, 1 stop bit, without flow control; it has no "
                       "modem lines to read (DSR, CTS).\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Line A"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace devicetest
