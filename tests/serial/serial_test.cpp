// The serial back end inside the real programs, on the fake serial port
// driver: the calls on the port and their order, linkprobe's verdicts with
// the serial connector's pins, the lines left released and the port no
// longer held on every way out, and every message for a port that cannot be
// had.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/support/banner.h"
#include "tests/support/device_test.h"

namespace devicetest {
namespace {

// SerialTest puts the same path into LINK_CABLE, and the expected messages below spell it out, so
// all of them have to change together.
const std::string kDevice = "/dev/ttyFAKE0";

const std::string kOpen = "open " + kDevice + " O_NOCTTY O_NONBLOCK";

// The open, then HUPCL cleared before anything else; then the port held
// exclusively.
const CallList kSetUp = {kOpen, "tcgetattr", "tcsetattr -hupcl"};
const CallList kHeld = Join(kSetUp, {"TIOCEXCL"});

// From the open to the lines set idle: the port held, the lines read once.
const CallList kOpened = Join(kHeld, {"TIOCMGET CTS DSR", "TIOCMBIS RTS DTR"});

// The probe's writes, idle, A, B, idle, each followed by its one read; then
// the release sets both outputs, ends exclusive use and closes.
const CallList kProbed = {
    "TIOCMBIS RTS DTR", "TIOCMGET CTS DSR", "TIOCMBIC DTR", "TIOCMGET CTS",
    "TIOCMBIC RTS",     "TIOCMBIS DTR",     "TIOCMGET DSR", "TIOCMBIS RTS DTR",
    "TIOCMGET CTS DSR", "TIOCMBIS RTS DTR", "TIOCNXCL",     "close"};

// How every ending leaves the port: both outputs set, exclusive use ended,
// closed with hupcl still cleared.
const CallList kReleased = {"TIOCMBIS RTS DTR", "TIOCNXCL", "close"};

// A refusal once the port is held: exclusive use ended, the settings as
// they were found (hupcl set), and the close that drops RTS and DTR again.
const CallList kGivenBack = {"TIOCNXCL", "tcsetattr hupcl",
                             "close: hupcl drops RTS DTR"};

const std::string kDrivesBoth =
    "The calculator must be unplugged or off: this test drives both "
    "lines.\n\n";
const std::string kHead = testsupport::ProbeBannerOnPort() + kDrivesBoth;

// Expected only where neither line changes at all, as in the two FAKE_TTY_FROZEN cases. When the
// calculator holds just one line, the other still works and this paragraph must be absent.
const std::string kUnmoved =
    "Neither line followed the port at all: the cable is not plugged into "
    "this port, or the port does not pass its control lines through, as "
    "most USB-to-serial adapters do not; a serial cable needs a serial port "
    "on the motherboard or on a PCI or PCIe card.\n";

using Serial = SerialTest;

TEST_F(Serial, TheFakeIsInUse) {
  // Without it the tests below would reach whatever this machine has.
  ExpectTheFakeInUse();
}

TEST_F(Serial, LinkprobeDrivesRtsAndDtrAndReadsCtsAndDsr) {
  Result r = Start("linkprobe", {"0x278"}).Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, testsupport::ProbeBannerOnPort("0x278") + kDrivesBoth +
                       "Line A (DTR pin 4, DSR pin 6): works.\n"
                       "Line B (RTS pin 7, CTS pin 8): works.\n"
                       "\nBoth lines work.\n");
  EXPECT_EQ(Calls(), Join(kOpened, kProbed));
  EXPECT_EQ(LinesOf(port::CableEnd::kComputer), port::kIdle);
}

TEST_F(Serial, LinkprobeJudgesEachLineOnTheSerialPins) {
  struct Case {
    const char* what;
    std::uint8_t calculator;  // the lines the calculator's end drives
    Env env;
    std::string lines;  // what follows the head
  };
  const Case kCases[] = {
      {"the calculator holds line A",
       2,
       {},
       "Line A (DTR pin 4, DSR pin 6): stuck asserted: it reads asserted "
       "while nothing drives it. Unplug the calculator or turn it off; if "
       "it still fails, pin 6 touches ground.\n"
       "Line B (RTS pin 7, CTS pin 8): works.\n"},
      {"the calculator holds line B",
       1,
       {},
       "Line A (DTR pin 4, DSR pin 6): works.\n"
       "Line B (RTS pin 7, CTS pin 8): stuck asserted: it reads asserted "
       "while nothing drives it. Unplug the calculator or turn it off; if "
       "it still fails, pin 8 touches ground.\n"},
      {"CTS and DSR always clear: no cable, or an adapter",
       3,
       {{"FAKE_TTY_FROZEN", "clear"}},
       "Line A (DTR pin 4, DSR pin 6): stuck asserted: it reads asserted "
       "while nothing drives it. Unplug the calculator or turn it off; if "
       "it still fails, pin 6 touches ground.\n"
       "Line B (RTS pin 7, CTS pin 8): stuck asserted: it reads asserted "
       "while nothing drives it. Unplug the calculator or turn it off; if "
       "it still fails, pin 8 touches ground.\n" +
           kUnmoved},
      {"CTS and DSR always set: an adapter that does not pass them",
       3,
       {{"FAKE_TTY_FROZEN", "set"}},
       "Line A (DTR pin 4, DSR pin 6): stuck released: asserting it does "
       "not show on pin 6. A wire is broken or not connected, or the plug "
       "is loose.\n"
       "Line B (RTS pin 7, CTS pin 8): stuck released: asserting it does "
       "not show on pin 8. A wire is broken or not connected, or the plug "
       "is loose.\n" +
           kUnmoved},
  };
  for (const Case& c : kCases) {
    fs::remove(cable);
    fs::remove(log);
    Plug(c.calculator);
    Result r = Start("linkprobe", {}, c.env).Wait();
    EXPECT_EQ(r.status, 1) << c.what << r.err;
    EXPECT_EQ(r.out,
              kHead + c.lines + "\nThe cable does not work; see above.\n")
        << c.what;
    CallList calls = Calls();
    ASSERT_FALSE(calls.empty()) << c.what;
    EXPECT_EQ(calls.back(), "close") << c.what;
    EXPECT_EQ(LinesOf(port::CableEnd::kComputer), port::kIdle) << c.what;
  }
}

// The advice for EIO while the port is being opened, whether it comes from open, tcgetattr or the
// first TIOCMGET. EIO later on gets another message, that the port stopped answering.
const std::string kNoPort =
    "no serial port is behind this device (the kernel makes /dev/ttyS0 to "
    "/dev/ttyS3 whether or not there are ports; sudo dmesg | grep tty "
    "lists the ones it found)";
// Expected after TIOCMGET fails with EINVAL and after TIOCMBIS fails with ENOTTY: the device
// opened, but its lines cannot be used.
const std::string kNoControlLines =
    "this device has no control lines that a program can drive and read "
    "one by one (a pseudo-terminal has none, most USB-to-serial adapters "
    "do not pass them through); the cable needs a serial port with RTS, "
    "DTR, CTS and DSR, on the motherboard or on a PCI or PCIe card";

// A port that cannot be had: the message, exit status 2, and no line
// asserted.
TEST_F(Serial, APortThatCannotBeHadIsRefusedWithWhatToDo) {
  fs::path file = dir / "notes.txt";
  std::ofstream(file) << "not a port\n";
  const std::vector<Refusal> kRefusals = {
      {"no such device",
       {{"LINK_CABLE", "serial:/dev/ttyFAKE9"}},
       "open /dev/ttyFAKE9: No such file or directory — there is no such "
       "device: serial ports are /dev/ttyS0, /dev/ttyS1 and so on (sudo "
       "dmesg | grep tty lists the ones the kernel found), USB adapters "
       "/dev/ttyUSB0 or /dev/ttyACM0",
       {"open /dev/ttyFAKE9: ENOENT"}},
      {"a plain file",
       {{"LINK_CABLE", "serial:" + file.string()}},
       "tcgetattr on " + file.string() + ": Inappropriate ioctl for device — " +
           file.string() +
           " is not a terminal device, so no serial port; name the device "
           "of the serial port that the cable is on, as "
           "LINK_CABLE=serial:/dev/ttyS0",
       {}},
      {"a directory",
       {{"LINK_CABLE", "serial:" + dir.string()}},
       "open " + dir.string() + ": Is a directory",
       {}},
      {"node of group root, mode 0600",
       {{"FAKE_TTY_OPEN", "EACCES"}, {"FAKE_TTY_NODE", "0:0600"}},
       "open /dev/ttyFAKE0: Permission denied — the device has mode 0600 "
       "and group " +
           GroupOf(0) +
           ", which gives the group no read and write access; ask the "
           "administrator for a udev rule that gives it mode 0660 and group "
           "dialout, then join that group",
       {"open /dev/ttyFAKE0: EACCES"}},
      {"held exclusively by another program",
       {{"FAKE_TTY_OPEN", "EBUSY"}},
       "open /dev/ttyFAKE0: Device or resource busy — the port is busy: "
       "another program holds it exclusively (another varlow, kestrum or "
       "linkprobe, or a terminal or modem program); end that program and "
       "try again",
       {"open /dev/ttyFAKE0: EBUSY"}},
      {"a device node with no port behind it",
       {{"FAKE_TTY_OPEN", "EIO"}},
       "open /dev/ttyFAKE0: Input/output error — " + kNoPort,
       {"open /dev/ttyFAKE0: EIO"}},
      {"exclusive use refused",
       {{"FAKE_TTY_EXCL", "EINVAL"}},
       "ioctl(TIOCEXCL) on /dev/ttyFAKE0: Invalid argument — the port "
       "cannot be held for this program alone",
       Join(kSetUp, {"TIOCEXCL: EINVAL", "tcsetattr hupcl",
                     "close: hupcl drops RTS DTR"})},
      {"lines that cannot be read",
       {{"FAKE_TTY_GET", "EINVAL"}},
       "ioctl(TIOCMGET) on /dev/ttyFAKE0: Invalid argument — the lines "
       "cannot be read: " +
           kNoControlLines,
       Join(Join(kHeld, {"TIOCMGET: EINVAL"}), kGivenBack)},
      {"lines that cannot be read, no port",
       {{"FAKE_TTY_GET", "EIO"}},
       "ioctl(TIOCMGET) on /dev/ttyFAKE0: Input/output error — the lines "
       "cannot be read: " +
           kNoPort,
       Join(Join(kHeld, {"TIOCMGET: EIO"}), kGivenBack)},
      {"lines that cannot be set",
       {{"FAKE_TTY_SET", "ENOTTY"}},
       "ioctl(TIOCMBIS) on /dev/ttyFAKE0: Inappropriate ioctl for device — "
       "the lines cannot be set: " +
           kNoControlLines,
       Join(Join(kHeld, {"TIOCMGET CTS DSR", "TIOCMBIS RTS DTR: ENOTTY"}),
            kGivenBack)},
      {"serial: without a path",
       {{"LINK_CABLE", "serial:"}},
       "LINK_CABLE=serial: is not a cable this program knows; use "
       "/dev/parportN for a parallel port's device, serial:PATH for a "
       "serial cable on the serial port whose device is PATH, gray:TTY for "
       "the gray serial cable on the serial port whose device is TTY, "
       "silverlink for the one SilverLink USB cable attached or "
       "silverlink:BUS:DEVICE for the one at that bus and device as lsusb "
       "shows them (silverlink:001:005), virtual:PATH for a virtual cable, "
       "or leave LINK_CABLE unset for the parallel port at the port "
       "argument's address",
       {}},
  };
  for (const Refusal& c : kRefusals) {
    fs::remove(cable);
    ExpectRefused(c);
    // The open raises RTS and DTR, and only the close of a port given back
    // with hupcl set drops them again: the cable file, if the open made it,
    // shows what that close left.
    if (fs::exists(cable)) {
      const bool dropped = c.calls.back() == "close: hupcl drops RTS DTR";
      EXPECT_EQ(LinesOf(port::CableEnd::kComputer), dropped ? 0 : port::kIdle)
          << c.what;
    }
  }
}

TEST_F(Serial, SettingsThatCannotBeChangedAreRefused) {
  // With HUPCL still set the close drops RTS and DTR: on such a port no
  // program can leave the lines released, and it is refused before it
  // drives anything.
  const Refusal kRefusals[] = {
      {"settings that cannot be read",
       {{"FAKE_TTY_TCGETATTR", "EIO"}},
       "tcgetattr on /dev/ttyFAKE0: Input/output error — " + kNoPort,
       {kOpen, "tcgetattr: EIO", "close: hupcl drops RTS DTR"}},
      {"settings that cannot be changed",
       {{"FAKE_TTY_TCSETATTR", "EINVAL"}},
       "tcsetattr on /dev/ttyFAKE0: Invalid argument — the port cannot be "
       "told to keep RTS and DTR set when it is closed (hupcl), and every "
       "ending would then leave both lines asserted",
       {kOpen, "tcgetattr", "tcsetattr: EINVAL", "close: hupcl drops RTS DTR"}},
      {"settings that cannot be read, for another reason",
       {{"FAKE_TTY_TCGETATTR", "EINVAL"}},
       "tcgetattr on /dev/ttyFAKE0: Invalid argument",
       {kOpen, "tcgetattr: EINVAL", "close: hupcl drops RTS DTR"}},
  };
  for (const Refusal& c : kRefusals) ExpectRefused(c);
}

// FAKE_TTY_NODE is not set here, so 20 has to be the group that the fake reports for its node by
// itself.
TEST_F(Serial, PermissionDeniedNamesTheDialoutGroup) {
  // dialout on Debian.
  ExpectJoinAdvice(20, {{"FAKE_TTY_OPEN", "EACCES"}}, "/dev/ttyFAKE0");
}

TEST_F(Serial, TheProgramsPrintTheRefusalAndEndWithTwo) {
  const fs::path send = WorkWith({"HELLO.83P"});
  Result varlow =
      Start("varlow", {"HELLO.83P"}, {{"FAKE_TTY_OPEN", "EBUSY"}}, send).Wait();
  EXPECT_EQ(varlow.status, 2);
  EXPECT_EQ(varlow.out, testsupport::BannerOnPort("Varlow"));
  EXPECT_EQ(varlow.err,
            "varlow: open /dev/ttyFAKE0: Device or resource busy — the port "
            "is busy: another program holds it exclusively (another varlow, "
            "kestrum or linkprobe, or a terminal or modem program); end that "
            "program and try again\n");

  Result kestrum =
      Start("kestrum", {"0x3bc"}, {{"LINK_CABLE", "serial:/dev/ttyFAKE1"}})
          .Wait();
  EXPECT_EQ(kestrum.status, 2);
  EXPECT_EQ(kestrum.out, testsupport::BannerOnPort("Kestrum", "0x3BC"));
  EXPECT_EQ(kestrum.err.rfind("kestrum: open /dev/ttyFAKE1: No such file or "
                              "directory — there is no such device",
                              0),
            0u)
      << kestrum.err;
  EXPECT_EQ(Calls(), (CallList{"open /dev/ttyFAKE0: EBUSY",
                               "open /dev/ttyFAKE1: ENOENT"}));
  EXPECT_FALSE(fs::exists(cable));
}

TEST_F(Serial, APortThatStopsAnsweringEndsTheProgramWithTwo) {
  // The adapter goes after the calls of the open and the first write: the
  // next read fails, and the lines are set idle all the same on the way
  // out (in vain, the port is gone), then the port is closed.
  for (const char* program : {"linkprobe", "kestrum"}) {
    fs::remove(log);
    Result r = Start(program, {}, {{"FAKE_TTY_LOSE", "3"}}).Wait();
    EXPECT_EQ(r.status, 2) << program;
    EXPECT_EQ(r.err, std::string("\n") + program +
                         ": ioctl(TIOCMGET) on /dev/ttyFAKE0: Input/output "
                         "error — the port stopped answering; check that its "
                         "card or adapter is still there and run the program "
                         "again\n")
        << program;
    EXPECT_EQ(Calls(), Join(kOpened, {"TIOCMBIS RTS DTR", "TIOCMGET: EIO",
                                      "TIOCMBIS: EIO", "TIOCNXCL", "close"}))
        << program;
  }
}

TEST_F(Serial, LinkprobeWithoutStandardOutputAndErrorKeepsTheCableWhole) {
  // Started so, the port's descriptor and the cable file would become 1
  // and 2, and the message on the lost port would go into the cable. The
  // fake keeps no log here, which would take descriptor 2 before the cable.
  testsupport::ChildLimits closed;
  closed.closed = {1, 2};
  Result r = Start("linkprobe", {},
                   {{"FAKE_TTY_LOSE", "3"}, {"FAKE_TTY_LOG", ""}}, {}, closed)
                 .Wait();
  EXPECT_EQ(r.status, 2);
  Bytes bytes = ReadFile(cable);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VCABLE01");
}

TEST_F(Serial, ATimeOutLeavesTheLinesReleased) {
  CallList calls = KestrumTimesOut();
  ASSERT_GE(calls.size(), 12u);
  EXPECT_EQ(CallList(calls.begin(), calls.begin() + 7),
            Join(kOpened, {"TIOCMBIS RTS DTR"}));
  // One run of reads while it waits, then the ending's idle write and the
  // release.
  EXPECT_EQ(calls[7], "TIOCMGET CTS DSR");
  EXPECT_EQ(calls[8].rfind("TIOCMGET CTS DSR again x", 0), 0u) << calls[8];
  EXPECT_EQ(CallList(calls.begin() + 9, calls.end()),
            Join({"TIOCMBIS RTS DTR"}, kReleased));
}

TEST_F(Serial, ASignalLeavesTheLinesReleased) {
  // Ctrl-C as well as kill: the port is left free for the next program.
  for (int signo : {SIGINT, SIGTERM}) {
    fs::remove(log);
    // --wait: no limit on the wait for the first byte, so that a slow
    // machine cannot end the run by its time-out before the signal comes.
    Process kestrum = Start("kestrum", {"--wait"});
    // At its first read of the lines kestrum has its signal handlers and
    // waits for the first byte.
    ASSERT_TRUE(
        Eventually([&] { return Calls().size() > kOpened.size() + 1; }));
    kestrum.Signal(signo);
    Result r = kestrum.Wait();
    EXPECT_EQ(r.status, 128 + signo) << r.err;
    CallList calls = Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(CallList(calls.end() - 4, calls.end()),
              Join({"TIOCMBIS RTS DTR"}, kReleased))
        << signo;
    EXPECT_EQ(LinesOf(port::CableEnd::kComputer), port::kIdle) << signo;
  }
}

TEST_F(Serial, AThirdSignalThatEndsAtOnceStillEndsExclusiveUse) {
  Process kestrum = Start("kestrum", {"--wait"});
  ASSERT_TRUE(Eventually([&] { return Calls().size() > kOpened.size() + 1; }));
  // All three before kestrum runs again: the third ends it from inside its
  // signal handler, before its ending starts.
  kestrum.Signal(SIGSTOP);
  for (int signo : {SIGHUP, SIGINT, SIGTERM}) kestrum.Signal(signo);
  kestrum.Signal(SIGCONT);
  Result r = kestrum.Wait();
  EXPECT_EQ(r.status, 128 + SIGHUP) << r.err;
  EXPECT_EQ(r.out.find("Interrupted."), std::string::npos) << r.out;
  CallList calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(CallList(calls.end() - 2, calls.end()),
            CallList({"TIOCMBIS RTS DTR", "TIOCNXCL"}));
  EXPECT_EQ(LinesOf(port::CableEnd::kComputer), port::kIdle);
}

TEST_F(Serial, APseudoTerminalIsRefusedAndLeftAsItWasFound) {
  // A real pseudo-terminal, which has no control lines. This test keeps
  // both of its ends open, so the terminal outlives linkprobe's close, as a
  // serial port does that another program has open: what linkprobe leaves
  // set stays set.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string pts = ptsname(master);
  int terminal = open(pts.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0) << pts << ": " << std::strerror(errno);
  // A pseudo-terminal starts without hupcl, a serial port with it.
  termios found{};
  ASSERT_EQ(tcgetattr(terminal, &found), 0);
  found.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &found), 0);
  ASSERT_EQ(tcgetattr(terminal, &found), 0);

  Result r = Start("linkprobe", {}, {{"LINK_CABLE", "serial:" + pts}}).Wait();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "linkprobe: ioctl(TIOCMGET) on " + pts +
                       ": Inappropriate ioctl for device — the lines cannot "
                       "be read: " +
                       kNoControlLines + "\n");

  // Not held exclusively: any program may open it again (root, as this
  // test may run, could all along).
  int exclusive = -1;
  ASSERT_EQ(ioctl(terminal, TIOCGEXCL, &exclusive), 0) << std::strerror(errno);
  EXPECT_EQ(exclusive, 0);
  termios left{};
  ASSERT_EQ(tcgetattr(terminal, &left), 0);
  EXPECT_NE(left.c_cflag & HUPCL, 0u);
  EXPECT_EQ(left.c_cflag, found.c_cflag);
  EXPECT_EQ(left.c_iflag, found.c_iflag);
  EXPECT_EQ(left.c_oflag, found.c_oflag);
  EXPECT_EQ(left.c_lflag, found.c_lflag);
  close(terminal);
  close(master);
}

}  // namespace
}  // namespace devicetest
