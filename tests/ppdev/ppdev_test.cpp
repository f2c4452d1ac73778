// The ppdev back end inside the real programs, on the fake driver: the
// choice of the device, the claim, the release on every way out, and every
// message for a port that cannot be had.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "tests/support/banner.h"
#include "tests/support/device_test.h"

namespace devicetest {
namespace {

// The two parts together are the probe's whole standard output on a good run, and three tests
// compare it for equality, so a change of wording in linkprobe must be made here too.
const std::string kProbeHead = testsupport::ProbeBannerOnPort();
const std::string kProbeGood =
    "The calculator must be unplugged or off: this test drives both "
    "lines.\n\n"
    "Line A (data pin 2, status pin 12): works.\n"
    "Line B (data pin 3, status pin 13): works.\n"
    "\nBoth lines work.\n";

// The probe's writes: idle, A, B, idle; then the release writes idle.
const CallList kProbeWrites = {"PPWDATA 03", "PPRSTATUS",  "PPWDATA 02",
                               "PPWDATA 01", "PPWDATA 03", "PPWDATA 03",
                               "PPRELEASE",  "close"};

// Whether a write to the data register was tried. The search starts at position 0 and so matches
// nothing but a prefix: "PPWDATA 03" counts, and so does a failed "PPWDATA 03: EIO".
bool Wrote(const CallList& calls) {
  return std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
    return c.rfind("PPWDATA", 0) == 0;
  });
}

using Through = PpdevTest;

TEST_F(Through, TheFakeIsInUse) {
  // Without it the tests below would drive whatever this machine has.
  ExpectTheFakeInUse();
}

// The fake lists the default address 0x378 last, as port 2, so a program that took the first port,
// or /dev/parport0 by habit, would open the wrong device and fail here.
TEST_F(Through, ThePortArgumentChoosesTheDeviceByItsBaseAddress) {
  struct Choice {
    std::string arg;
    std::string device;
  };
  // An address may be hexadecimal or decimal: 888 is 3 * 256 + 7 * 16 + 8, which is 0x378, and so
  // must lead to the same device as the default.
  const Choice kChoices[] = {
      {"", "/dev/parport2"},  // the default, 0x378
      {"0x3bc", "/dev/parport0"},
      {"888", "/dev/parport2"},
      {"53264", "/dev/parport1"},  // 0xD010, a PCIe card
  };
  for (const Choice& c : kChoices) {
    // The calls are compared as a whole list below, so the lines of the run before must be gone.
    fs::remove(log);
    std::vector<std::string> args;
    // The empty entry stands for no argument at all, not for an empty string passed to the
    // program.
    if (!c.arg.empty()) args.push_back(c.arg);
    Result r = Start("linkprobe", args,
                     {{"FAKE_PPDEV_PORTS", "0:0x3bc,1:0xd010,2:0x378"}})
                   .Wait();
    EXPECT_EQ(r.status, 0) << c.arg << r.err;
    EXPECT_EQ(r.err, "") << c.arg;
    // The fake logs a status read only the first time on a descriptor, so the single PPRSTATUS in
    // the expected list does not say how often the probe read the lines.
    EXPECT_EQ(Calls(),
              Join({"open " + c.device, "PPEXCL", "PPCLAIM"}, kProbeWrites))
        << c.arg;
  }
}

// The two choices conflict on purpose: the argument 0x378 alone would lead to parport0, while
// LINK_CABLE names parport1, whose address is 0x278. The log must show parport1 and no open of the
// other.
TEST_F(Through, LinkCableNamesTheDeviceAndOverridesTheAddress) {
  Result r = Start("linkprobe", {"0x378"},
                   {{"FAKE_PPDEV_PORTS", "0:0x378,1:0x278"},
                    {"LINK_CABLE", "/dev/parport1"}})
                 .Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kProbeHead + kProbeGood);
  EXPECT_EQ(Calls(),
            Join({"open /dev/parport1", "PPEXCL", "PPCLAIM"}, kProbeWrites));
}

TEST_F(Through, ALineHeldByTheOtherEndFailsTheProbe) {
  Plug(2);  // the calculator's end holds line A
  Result r = Start("linkprobe", {}).Wait();
  // A line that fails its test gives status 1; status 2 is kept for a port that cannot be had or
  // stops answering.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Line A (data pin 2, status pin 12): stuck asserted"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Line B (data pin 3, status pin 13): works."),
            std::string::npos)
      << r.out;
  // The calls are the same as on a good cable: a stuck line A does not cut the probe short, and
  // the lines are still set idle and the port released.
  EXPECT_EQ(Calls(),
            Join({"open /dev/parport0", "PPEXCL", "PPCLAIM"}, kProbeWrites));
}

TEST_F(Through, WithAnotherDriverOnThePortItClaimsSharedOnAFreshDescriptor) {
  // lp registers on every port it finds, and then an exclusive claim fails.
  Result r = Start("linkprobe", {}, {{"FAKE_PPDEV_EXCLUSIVE", "ENXIO"}}).Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kProbeHead + kProbeGood);
  // The close between the two claims matters. The exclusive flag stays on a descriptor once PPEXCL
  // has set it, so a second claim on the same one would be exclusive again and fail with ENXIO
  // again; the shared claim needs a new open without PPEXCL.
  EXPECT_EQ(Calls(), Join({"open /dev/parport0", "PPEXCL", "PPCLAIM: ENXIO",
                           "close", "open /dev/parport0", "PPCLAIM"},
                          kProbeWrites));
}

// The fake's shared claim sleeps until the file `free` exists, which plays a printer job that ends
// when the test chooses.
TEST_F(Through, AClaimThatHasToWaitSaysSoAndGoesOnOnceThePortIsFree) {
  fs::path free = dir / "printer-done";
  Process probe = Start("linkprobe", {},
                        {{"FAKE_PPDEV_EXCLUSIVE", "ENXIO"},
                         {"FAKE_PPDEV_SHARED", "wait:" + free.string()}});
  const std::string waiting =
      "linkprobe: /dev/parport0 is in use by another driver (is a printer "
      "job running?); waiting until it is free (Ctrl-C to give up)\n";
  // The claim cannot return before the file is made further down, so a message seen here was
  // printed before the program blocked, not after.
  ASSERT_TRUE(Eventually([&] { return probe.ErrSoFar() == waiting; }));
  // Nothing has touched the lines while it waits.
  EXPECT_FALSE(Wrote(Calls()));
  // The file's existence is what ends the claim's sleep, which looks for it every 10 ms; the
  // content does not matter. The temporary stream closes at the end of the statement.
  std::ofstream(free).put('\n');
  Result r = probe.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared once more after the end: the message came once, and getting the port added nothing to
  // it.
  EXPECT_EQ(r.err, waiting);
  EXPECT_EQ(r.out, kProbeHead + kProbeGood);
  // The last two claim lines come from one call: the fake logs "PPCLAIM sleeps" before it waits
  // and "PPCLAIM" once the claim is granted.
  EXPECT_EQ(Calls(),
            Join({"open /dev/parport0", "PPEXCL", "PPCLAIM: ENXIO", "close",
                  "open /dev/parport0", "PPCLAIM sleeps", "PPCLAIM"},
                 kProbeWrites));
}

// A port that cannot be had: the message, exit status 2, and nothing
// written to any port.
TEST_F(Through, APortThatCannotBeHadIsRefusedWithWhatToDo) {
  const std::string ppdev =
      "load the ppdev module: sudo modprobe ppdev (add ppdev to "
      "/etc/modules to load it at every start)";
  // Shared by the ENXIO and EBUSY rows: both errors from a claim mean to the user that somebody
  // else holds the port.
  const std::string busy =
      "the port is busy: another program or driver holds it (another "
      "varlow, kestrum or linkprobe, or a driver such as lp); end that "
      "program, or unload the driver with sudo rmmod lp, and try again";
  // Each row gives a name for failure output, the environment, the message, the expected calls on
  // the device and, where needed, the program's arguments. An empty call list means that the
  // refusal comes before any device is opened, as when no listed port has the address.
  const std::vector<Refusal> kRefusals = {
      {"no port at that address",
       {{"FAKE_PPDEV_PORTS", "0:0x378,1:0xd010"}},
       "no parallel port at 0x278: the ports here are parport0 at 0x378 and "
       "parport1 at 0xD010; give the address of the one the cable is on as "
       "the port argument, or name its device with LINK_CABLE=/dev/parportN",
       {},
       {"0x278"}},
      {"no port at all",
       {{"FAKE_PPDEV_PORTS", ""}},
       "no parallel port at 0x378: the kernel lists none (nothing under "
       "/proc/sys/dev/parport); load its drivers with sudo modprobe "
       "parport_pc ppdev, and check that the port is enabled in the firmware "
       "set-up",
       {}},
      {"ppdev not loaded",
       {{"FAKE_PPDEV_OPEN", "ENOENT"}},
       "open /dev/parport0: No such file or directory — " + ppdev,
       {"open /dev/parport0: ENOENT"}},
      {"a device of no port",
       {{"LINK_CABLE", "/dev/parport3"}, {"FAKE_PPDEV_PORTS", "0:0x378"}},
       "open /dev/parport3: No such file or directory — the kernel has no "
       "port parport3; the ports here are parport0 at 0x378",
       {"open /dev/parport3: ENOENT"}},
      {"node of group root, mode 0600",
       {{"FAKE_PPDEV_OPEN", "EACCES"}, {"FAKE_PPDEV_NODE", "0:0600"}},
       "open /dev/parport0: Permission denied — the device has mode 0600 and "
       "group " +
           GroupOf(0) +
           ", which gives the group no read and write access; ask the "
           "administrator for a udev rule that gives it mode 0660 and group "
           "lp, then join that group",
       {"open /dev/parport0: EACCES"}},
      {"a device without a port behind it",
       {{"FAKE_PPDEV_OPEN", "ENXIO"}},
       "open /dev/parport0: No such device or address — no parallel port is "
       "behind this device",
       {"open /dev/parport0: ENXIO"}},
      {"held exclusively by another program",
       {{"FAKE_PPDEV_EXCLUSIVE", "ENXIO"}, {"FAKE_PPDEV_SHARED", "ENXIO"}},
       "ioctl(PPCLAIM) on /dev/parport0: No such device or address — " + busy,
       {"open /dev/parport0", "PPEXCL", "PPCLAIM: ENXIO", "close",
        "open /dev/parport0", "PPCLAIM: ENXIO", "close"}},
      {"busy",
       {{"FAKE_PPDEV_EXCLUSIVE", "EBUSY"}, {"FAKE_PPDEV_SHARED", "EBUSY"}},
       "ioctl(PPCLAIM) on /dev/parport0: Device or resource busy — " + busy,
       {"open /dev/parport0", "PPEXCL", "PPCLAIM: EBUSY", "close",
        "open /dev/parport0", "PPCLAIM: EBUSY", "close"}},
      {"a cable of no known form",
       {{"LINK_CABLE", "/dev/lp0"}},
       "LINK_CABLE=/dev/lp0 is not a cable this program knows; use "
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
    ExpectRefused(c);
    // The fake makes the cable file at the first write or read of a
    // register: there was none.
    EXPECT_FALSE(fs::exists(cable)) << c.what;
  }
}

// The group number given to the check and the GID in FAKE_PPDEV_NODE must agree, here 7. Mode 0660
// lets the group read and write, so joining it is the right advice, unlike the 0600 row above.
TEST_F(Through, PermissionDeniedNamesTheGroupToJoin) {
  // lp on Debian.
  ExpectJoinAdvice(
      7, {{"FAKE_PPDEV_OPEN", "EACCES"}, {"FAKE_PPDEV_NODE", "7:0660"}},
      "/dev/parport0");
}

// Covers two points of refusal: varlow finds its port but may not open the device, and kestrum
// finds no port at its address and so has no device to open.
TEST_F(Through, TheProgramsPrintTheRefusalAndEndWithTwo) {
  const fs::path send = WorkWith({"HELLO.83P"});
  Result varlow =
      Start("varlow", {"HELLO.83P", "0x378"},
            {{"FAKE_PPDEV_OPEN", "EACCES"}, {"FAKE_PPDEV_NODE", "0:0600"}},
            send)
          .Wait();
  EXPECT_EQ(varlow.status, 2);
  // Standard output holds the banner and nothing else; the refusal goes to standard error.
  EXPECT_EQ(varlow.out, testsupport::BannerOnPort("Varlow"));
  // Compares just the start of the message, program name included; the refusal table above covers
  // the advice that follows.
  EXPECT_EQ(varlow.err.rfind("varlow: open /dev/parport0: Permission denied — "
                             "the device has mode 0600",
                             0),
            0u)
      << varlow.err;

  Result kestrum =
      Start("kestrum", {"0x278"}, {{"FAKE_PPDEV_PORTS", "0:0x3bc"}}).Wait();
  EXPECT_EQ(kestrum.status, 2);
  // The kernel's listing gives base addresses in decimal, here 956, so the program itself turns
  // them into hexadecimal with capital digits: 0x3bc in the fake's setting comes back as 0x3BC.
  EXPECT_EQ(
      kestrum.err,
      "kestrum: no parallel port at 0x278: the ports here are parport0 "
      "at 0x3BC; give the address of the one the cable is on as the "
      "port argument, or name its device with LINK_CABLE=/dev/parportN\n");
  // The log is not removed between the two runs, so this one line also shows that kestrum opened
  // no device.
  EXPECT_EQ(Calls(), CallList{"open /dev/parport0: EACCES"});
  EXPECT_FALSE(fs::exists(cable));
}

TEST_F(Through, APortThatStopsAnsweringEndsTheProgramWithTwo) {
  // Opening and claiming still succeed; the first register access is what fails.
  Result r = Start("linkprobe", {}, {{"FAKE_PPDEV_REGISTERS", "EIO"}}).Wait();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "\nlinkprobe: ioctl(PPWDATA) on /dev/parport0: Input/output error "
            "— the port stopped answering; check that its card and driver "
            "are still there and run the program again\n");
  // The claim is given back on the way out all the same.
  EXPECT_EQ(Calls(), (CallList{"open /dev/parport0", "PPEXCL", "PPCLAIM",
                               "PPWDATA 03: EIO", "PPWDATA 03: EIO",
                               "PPRELEASE", "close"}));
}

// Just the two ends of the log are fixed: the set-up up to the first status read, and the release.
TEST_F(Through, ATimeOutReleasesThePort) {
  CallList calls = KestrumTimesOut();
  // Five calls at the start and three at the end are compared, so with eight the two ranges cannot
  // overlap or run past the list.
  ASSERT_GE(calls.size(), 8u);
  EXPECT_EQ(CallList(calls.begin(), calls.begin() + 5),
            (CallList{"open /dev/parport0", "PPEXCL", "PPCLAIM", "PPWDATA 03",
                      "PPRSTATUS"}));
  EXPECT_EQ(CallList(calls.end() - 3, calls.end()),
            (CallList{"PPWDATA 03", "PPRELEASE", "close"}));
  // The kernel would drop a claim left held at close, so a missing release would otherwise go
  // unseen; the fake logs such a close under this other name.
  EXPECT_FALSE(Contains(calls, "close while claimed"));
}

TEST_F(Through, ASignalReleasesThePort) {
  Process kestrum = Start("kestrum", {});
  // At its first read of the status kestrum has its signal handlers and
  // waits for the first byte.
  ASSERT_TRUE(Eventually([&] { return Contains(Calls(), "PPRSTATUS"); }));
  // Without a handler SIGTERM would end the process at once, with no idle write and no PPRELEASE
  // in the log.
  kestrum.Signal(SIGTERM);
  Result r = kestrum.Wait();
  // 128 plus the signal's number, as a shell reports it: 128 + 15 for SIGTERM.
  EXPECT_EQ(r.status, 143) << r.err;
  // Read after the process has ended, so that the calls of its way out are in the log.
  CallList calls = Calls();
  // Stops the test before end() - 3 could point ahead of the list's start.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(CallList(calls.end() - 3, calls.end()),
            (CallList{"PPWDATA 03", "PPRELEASE", "close"}));
  EXPECT_FALSE(Contains(calls, "close while claimed"));
}

}  // namespace
}  // namespace devicetest
