// The SilverLink's back end inside the real programs, with the fake libusb
// preloaded: every refusal of a cable that cannot be had, the cable
// unplugged in the middle of a run, the cable's quirks (halted endpoints,
// empty reads, stale bytes of more than one USB packet) on a real file each
// way, linkprobe, and the LINK_CABLE forms that name no cable. The fake's
// bulk data go through the simulated gray cable's terminal to calcsim.
#include <signal.h>

#include <optional>

#include "tests/support/banner.h"
#include "tests/support/device_test.h"
#include "tests/support/samples.h"

namespace devicetest {
namespace {

class Silverlink : public FakeDeviceTest {
 protected:
  Silverlink()
      : FakeDeviceTest("FAKE_SILVERLINK_", SILVERLINK_FAKE_LIB,
                       {{"LINK_CABLE", "silverlink"}}) {}
  void SetUp() override {
    FakeDeviceTest::SetUp();
    tty = dir / "tty";
  }

  // The simulated cable between the fake's terminal and calcsim on
  // `cable`, holding `stale` bytes of an earlier run.
  void StartRelay(int stale = 0) {
    std::vector<std::string> argv = {GRAY_CABLE_BIN, cable.string(),
                                     tty.string()};
    if (stale > 0) argv.insert(argv.end(), {"--stale", std::to_string(stale)});
    relay.emplace(argv, dir, Env{}, logs);
    ASSERT_TRUE(relay->WaitForOutput("gray_cable: ready")) << relay->ErrSoFar();
  }

  // The fake on the relay's terminal with `options`.
  Env Through(const std::string& options) const {
    return {{"FAKE_SILVERLINK_TTY", tty.string()},
            {"FAKE_SILVERLINK", options}};
  }

  // `program` started as Start starts it, once it has opened the cable
  // (or has ended): a calculator that sends first must not send into the
  // drain of the cable's stale bytes.
  Process Opened(const std::string& program, std::vector<std::string> args,
                 const Env& extra, const fs::path& cwd) {
    fs::remove(log);
    Process started = Start(program, std::move(args), extra, cwd);
    started.WaitForFile(log, "quiet 0x81\n");
    return started;
  }

  fs::path tty;
  std::optional<Process> relay;
};

// What every ending leaves of a cable that was opened: the interface
// released, the device closed, libusb ended.
const CallList kGivenBack = {"release 0", "close", "exit"};
const CallList kOpened = {
    "init",      "open 1:5", "claim 0", "clear_halt 0x81", "clear_halt 0x02",
    "quiet 0x81"};

TEST_F(Silverlink, ACableThatCannotBeHadIsRefusedWithWhatToDo) {
  const std::string kNone =
      "no SilverLink is attached: lsusb should show it in a line with \"ID "
      "0451:e001\"; check that the cable is plugged in all the way, or try "
      "another USB port (the cable needs no driver)";
  const std::string kOne =
      "the SilverLinks attached: silverlink:001:005 (firmware 2.08)";
  struct Case {
    const char* what;
    std::string link_cable, options, message;
    CallList calls;
  };
  const std::vector<Case> kCases = {
      {"none attached", "silverlink", "devices=0", kNone, {"init", "exit"}},
      {"two attached",
       "silverlink",
       "devices=2",
       "2 SilverLinks are attached, silverlink:001:005 (firmware 2.08), "
       "silverlink:001:006 (firmware 2.08); pick one, as "
       "LINK_CABLE=silverlink:001:005",
       {"init", "exit"}},
      {"no device at that place",
       "silverlink:001:009",
       "",
       "there is no USB device at bus 001 device 009 "
       "(LINK_CABLE=silverlink:001:009); " +
           kOne +
           " (a cable's device number changes each time it is plugged in)",
       {"init", "exit"}},
      {"no device at that place, and no SilverLink",
       "silverlink:002:005",
       "devices=0",
       "there is no USB device at bus 002 device 005 "
       "(LINK_CABLE=silverlink:002:005); " +
           kNone +
           " (a cable's device number changes each time it is plugged in)",
       {"init", "exit"}},
      {"the hub",
       "silverlink:001:001",
       "",
       "the USB device at bus 001 device 001 (LINK_CABLE=silverlink:001:001) "
       "is 1d6b:0002, not a SilverLink (0451:e001); " +
           kOne,
       {"init", "exit"}},
      {"access denied",
       "silverlink",
       "deny",
       "libusb_open on silverlink:001:005: Access denied (insufficient "
       "permissions) (LIBUSB_ERROR_ACCESS) — this user may not use the "
       "cable: the package's udev rule "
       "/usr/lib/udev/rules.d/60-silverlink.rules gives it to the user at "
       "the machine and to group plugdev; after cmake --install, copy the "
       "rule from PREFIX/lib/udev/rules.d to /etc/udev/rules.d, reload the "
       "rules (sudo udevadm control --reload-rules && sudo udevadm trigger) "
       "and plug the cable in again; or join group plugdev (sudo adduser "
       "$USER plugdev) and log in again",
       {"init", "open 1:5", "exit"}},
      {"busy",
       "silverlink:001:005",
       "busy",
       "libusb_claim_interface on silverlink:001:005: Resource busy "
       "(LIBUSB_ERROR_BUSY) — another program has the cable (another varlow, "
       "kestrum or linkprobe, or another program that talks to a "
       "calculator); end it and try again",
       {"init", "open 1:5", "claim 0", "close", "exit"}},
  };
  const fs::path work = WorkWith({"HELLO.83P"});
  // The fake's bulk data go into a plain file in place of a terminal:
  // whatever a program sent stays there.
  const fs::path sent = dir / "sent";
  for (const Case& c : kCases) {
    testsupport::WriteFile(sent, Bytes{});
    fs::remove(log);
    Result r = Start("varlow", {"HELLO.83P"},
                     {{"LINK_CABLE", c.link_cable},
                      {"FAKE_SILVERLINK_TTY", sent.string()},
                      {"FAKE_SILVERLINK", c.options}},
                     work)
                   .Wait();
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.out, testsupport::BannerOnPort("Varlow")) << c.what;
    EXPECT_EQ(r.err, "varlow: " + c.message + "\n") << c.what;
    EXPECT_EQ(Calls(), c.calls) << c.what;
    EXPECT_EQ(ReadFile(sent), Bytes{}) << c.what;
  }
}

TEST_F(Silverlink, UnpluggedWhileKestrumReceivesKeepsAndNamesThePartialFile) {
  StartRelay();
  const fs::path work = WorkWith({});
  // HELLO's packets take 51 bytes both ways, SECRET's VAR, ACK, CTS and
  // ACK 29 more: the cable goes 8 bytes into SECRET's DATA.
  Process kestrum = Opened("kestrum", {}, Through("unplug=88"), work);
  Process calc = Calculator({"send", testsupport::Sample("HELLO.83P").string(),
                             testsupport::Sample("SECRET.83P").string()});
  Result r = kestrum.Wait();
  calc.Signal(SIGKILL);
  calc.Wait();
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.err,
            "\nkestrum: libusb_bulk_transfer on silverlink:001:005: No such "
            "device (it may have been disconnected) (LIBUSB_ERROR_NO_DEVICE) "
            "— the cable was unplugged; plug it in again and run the program "
            "once more\n");
  EXPECT_NE(r.out.find("Recieving SECRET.83P...The incomplete variable is "
                       "kept in SECRET.83P.partial.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Names(work),
            (std::vector<std::string>{"HELLO.83P", "SECRET.83P.partial"}));
  EXPECT_EQ(ReadFile(work / "HELLO.83P"),
            ReadFile(testsupport::Sample("HELLO.83P")));
  EXPECT_EQ(Calls(), Join(kOpened, kGivenBack));
}

// A cable that answers every read at once with an empty packet: the
// program waits out its time between them (about a thousand a second), and
// does not ask again and again as fast as the cable answers.
TEST_F(Silverlink, EmptyReadsAtOnceAreWaitedOutNotSpunOn) {
  const fs::path reads = dir / "reads";
  Result r = Start("kestrum", {"--wait=1"},
                   {{"FAKE_SILVERLINK", "empty=1"},
                    {"FAKE_SILVERLINK_READS", reads.string()}})
                 .Wait();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const Bytes text = ReadFile(reads);
  const long count = std::stol(std::string(text.begin(), text.end()));
  EXPECT_GT(count, 64);
  EXPECT_LT(count, 20000);
}

TEST_F(Silverlink, UnpluggedWhileVarlowSendsEndsWithTwo) {
  StartRelay();
  const fs::path work = WorkWith({"HELLO.83P"});
  const fs::path memory = dir / "memory";
  fs::create_directories(memory);
  Process calc = Calculator({"receive", "--dir", memory.string()});
  Result r = Start("varlow", {"HELLO.83P"}, Through("unplug=20"), work).Wait();
  calc.Signal(SIGKILL);
  calc.Wait();
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(
      r.out.rfind(testsupport::BannerOnPort("Varlow") + "Sending HELLO.83P ...",
                  0),
      0u)
      << r.out;
  EXPECT_EQ(r.err,
            "\nvarlow: libusb_bulk_transfer on silverlink:001:005: No such "
            "device (it may have been disconnected) (LIBUSB_ERROR_NO_DEVICE) "
            "— the cable was unplugged; plug it in again and run the program "
            "once more\n");
  EXPECT_EQ(Calls(), Join(kOpened, kGivenBack));
}

// Endpoints halted from an earlier host, every second read empty, and 40
// stale bytes in the cable (more than a USB packet): a real calculator's
// file crosses whole both ways, its packets longer than a USB packet.
TEST_F(Silverlink, ARealFileCrossesWholeEachWayThroughTheCablesQuirks) {
  const fs::path real = testsupport::RealWorldDir() / "DEVPIC.83P";
  if (!fs::exists(real)) GTEST_SKIP() << "no " << real;
  const Bytes want = ReadFile(real);
  const Env quirks = Through("halted,empty=2");

  StartRelay(40);
  const fs::path work = WorkWith({});
  fs::copy_file(real, work / "DEVPIC.83P");
  const fs::path memory = dir / "memory";
  fs::create_directories(memory);
  Process calc = Calculator({"receive", "--dir", memory.string()});
  Result varlow = Start("varlow", {"DEVPIC.83P"}, quirks, work).Wait();
  // A calculator left waiting for a packet would wait out its silence.
  if (varlow.status != 0) calc.Signal(SIGKILL);
  EXPECT_EQ(calc.Wait().status, 0);
  EXPECT_EQ(varlow.status, 0) << varlow.err;
  const std::vector<std::string> stored = Names(memory);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(ReadFile(memory / stored[0]), want);

  relay.reset();
  StartRelay(40);
  const fs::path received = dir / "received";
  fs::create_directories(received);
  Process kestrum = Opened("kestrum", {}, quirks, received);
  Process sending = Calculator({"send", real.string()});
  Result r = kestrum.Wait();
  if (r.status != 0) sending.Signal(SIGKILL);
  Result sent = sending.Wait();
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(received / "DEVPIC.83P"), want);
}

TEST_F(Silverlink, LinkprobeSaysItCannotSeeTheLinesAndReportsTheCable) {
  const std::pair<const char*, const char*> kFirmware[] = {
      {"", "2.08"}, {"firmware=0x0103", "1.03"}};
  for (const auto& [options, firmware] : kFirmware) {
    fs::remove(log);
    Result r = Start("linkprobe", {}, {{"FAKE_SILVERLINK", options}}).Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testsupport::ProbeBannerOnPort() +
                         "This cable carries whole bytes and runs the lines "
                         "itself: the computer cannot see them, so they "
                         "cannot be tested.\nThe SilverLink at bus 001 "
                         "device 005 (TI-GRAPH LINK USB, firmware " +
                         firmware +
                         ") is open and its interface claimed; "
                         "LINK_CABLE=silverlink:001:005 names it.\n");
    EXPECT_EQ(Calls(), Join(kOpened, kGivenBack));
  }
  // A device's own string reaches the console with its controls escaped.
  Result r =
      Start("linkprobe", {}, {{"FAKE_SILVERLINK_PRODUCT", "LINK\x1b[2J\tUSB"}})
          .Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(LINK\\x1B[2J\\x09USB, firmware 2.08)"),
            std::string::npos)
      << r.out;
}

TEST_F(Silverlink, TheFormsOfLinkCable) {
  // One to three digits each, as lsusb's or without its zeros.
  for (const char* named : {"silverlink:001:005", "silverlink:1:5"}) {
    fs::remove(log);
    Result r = Start("linkprobe", {}, {{"LINK_CABLE", named}}).Wait();
    EXPECT_EQ(r.status, 0) << named << r.err;
    EXPECT_EQ(Calls(), Join(kOpened, kGivenBack)) << named;
  }
  for (const char* bad :
       {"silverlink:", "silverlink:1", "silverlink:abc:005",
        "silverlink:001:", "silverlink:001:005:1", "silverlink:0:5",
        "silverlink:001:256", "silverlink:0001:005", "silverlinks"}) {
    fs::remove(log);
    Result r = Start("linkprobe", {}, {{"LINK_CABLE", bad}}).Wait();
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(Calls(), CallList{}) << bad;
    if (std::string(bad) != "silverlinks") {
      EXPECT_EQ(r.err, std::string("linkprobe: LINK_CABLE=") + bad +
                           " names no place of a USB device: after "
                           "silverlink: come the bus and the device number "
                           "as lsusb shows them, each 1 to 255 "
                           "(silverlink:001:005); or use silverlink for the "
                           "one SilverLink attached\n");
      continue;
    }
    EXPECT_EQ(r.err.rfind(std::string("linkprobe: LINK_CABLE=") + bad +
                              " is not a cable this program knows; use ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(", gray:TTY for the gray serial cable on the serial "
                         "port whose device is TTY, silverlink for the one "
                         "SilverLink USB cable attached or "
                         "silverlink:BUS:DEVICE for the one at that bus and "
                         "device as lsusb shows them (silverlink:001:005), "),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace devicetest
