/*
 * Sets up each end-to-end test's directory, starts the computer's program and calcsim on the two
 * ends of one cable, and checks afterwards that the cable was let go. E2E_CABLE picks the route of
 * the computer's end: ComputerEnd turns it into environment variables, Computer also starts a
 * relay process for gray and silverlink, and ExpectReleased looks for the evidence that route
 * leaves. The relay and the terminal settings saved in gray_found pass from Computer to
 * ExpectReleased through the fixture, so a check concerns the program started last.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace e2e {

// The cable file is only named here, not created, while the memory directory has to exist before
// calcsim is pointed at it.
void EndToEnd::SetUp() {
  dir = testsupport::FreshTestDirectory("e2e");
  fs::create_directories(dir / "logs");
  cable = dir / "cable";
  memory = dir / "memory";
  fs::create_directories(memory);
}

// The relay goes first, as its terminal and its logs lie in the directory that is then removed.
void EndToEnd::TearDown() {
  StopGrayCable();
  testsupport::RemoveUnlessFailed(dir);
}

// Does nothing without a relay, so Computer can call it before its first start and TearDown after
// any test. The wait comes before the reset so that the old relay is gone when the next one takes
// the same terminal path.
void EndToEnd::StopGrayCable() {
  if (!gray_cable) return;
  gray_cable->Signal(SIGKILL);
  gray_cable->Wait();
  gray_cable.reset();
}

namespace {

// The E2E_CABLE of this run.
std::string Via() {
  const char* via = std::getenv("E2E_CABLE");
  return via != nullptr ? via : "";
}

}  // namespace

fs::path GrayTerminal(const fs::path& cable) {
  return cable.parent_path() / "gray-tty";
}

fs::path SilverlinkCalls(const fs::path& cable) {
  return cable.parent_path() / "silverlink-calls";
}

// An unset, empty or unknown mode falls through to the virtual cable.
testsupport::Env ComputerEnd(const fs::path& cable) {
  const std::string mode = Via();
  if (mode == "ppdev")
    return {{"LD_PRELOAD", testsupport::Preload(PPDEV_FAKE_LIB)},
            {"FAKE_PPDEV_PORTS", "0:0x378"},
            {"FAKE_PPDEV_CABLE", cable.string()}};
  if (mode == "serial")
    return {{"LD_PRELOAD", testsupport::Preload(TTY_FAKE_LIB)},
            {"LINK_CABLE", "serial:/dev/ttyFAKE0"},
            {"FAKE_TTY_CABLE", cable.string()}};
  if (mode == "gray")
    return {{"LINK_CABLE", "gray:" + GrayTerminal(cable).string()}};
  if (mode == "silverlink")
    return {{"LD_PRELOAD", testsupport::Preload(SILVERLINK_FAKE_LIB)},
            {"LINK_CABLE", "silverlink"},
            {"FAKE_SILVERLINK_TTY", GrayTerminal(cable).string()},
            {"FAKE_SILVERLINK", "halted,empty=3"},
            {"FAKE_SILVERLINK_LOG", SilverlinkCalls(cable).string()}};
  return {{"LINK_CABLE", "virtual:" + cable.string()}};
}

Process EndToEnd::Computer(const std::string& program,
                           std::vector<std::string> args, const fs::path& cwd,
                           const testsupport::ChildLimits& limits) {
  args.insert(args.begin(), Program(program));
  if (Via() == "gray" || Via() == "silverlink") {
    // A fresh cable for each program, as a test may make the cable file
    // anew between two programs, holding bytes from an earlier run that
    // the program must drop before its first packet: for the SilverLink
    // more than one USB packet of them.
    StopGrayCable();
    std::vector<std::string> relay = {GRAY_CABLE_BIN, cable.string(),
                                      GrayTerminal(cable).string(), "--stale",
                                      Via() == "gray" ? "16" : "40"};
    relay.insert(relay.end(), gray_options.begin(), gray_options.end());
    if (Via() == "silverlink") {
      // The calls' log is begun anew for each program; the calculator's
      // bytes wait for its open to have drained the cable.
      fs::remove(SilverlinkCalls(cable));
      relay.insert(relay.end(),
                   {"--drained-when", SilverlinkCalls(cable).string()});
    }
    gray_cable.emplace(relay, dir, testsupport::Env{}, dir / "logs");
    EXPECT_TRUE(gray_cable->WaitForOutput("gray_cable: ready"))
        << gray_cable->ErrSoFar();
    // Notes the terminal's settings before the program can change them; ExpectReleased compares
    // against these. O_NOCTTY keeps the terminal from becoming the test's controlling one.
    const int terminal =
        open(GrayTerminal(cable).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal, 0) << std::strerror(errno);
    EXPECT_EQ(tcgetattr(terminal, &gray_found), 0);
    close(terminal);
  }
  testsupport::Env env = ComputerEnd(cable);
  if (own_limit) env.insert(testsupport::kOwnLimit);
  return Process(args, cwd, env, dir / "logs", limits);
}

// calcsim's mode word stays first and the cable goes right after it: {"receive", "--dir", m}
// becomes calcsim receive --cable <cable> --dir m.
Process EndToEnd::Calculator(std::vector<std::string> args,
                             const testsupport::ChildLimits& limits) {
  std::vector<std::string> argv = {Program("calcsim")};
  if (!args.empty()) {
    argv.push_back(args[0]);
    args.erase(args.begin());
  }
  argv.insert(argv.end(), {"--cable", cable.string()});
  argv.insert(argv.end(), args.begin(), args.end());
  return Process(argv, dir, {}, dir / "logs", limits);
}

std::pair<Result, Result> EndToEnd::Run(Process computer, Process calculator) {
  Result c = computer.Wait();
  Result s = calculator.Wait();
  return {c, s};
}

// The output is searched before the signal goes out. A calcsim that has ever announced a hang gets
// SIGKILL, even if the hang is over by now, so its result then shows a kill and not an exit of its
// own.
Result EndToEnd::Stop(Process& calculator) {
  const bool hanging =
      calculator.OutSoFar().find("calcsim: hanging ") != std::string::npos;
  calculator.Signal(hanging ? SIGKILL : SIGTERM);
  return calculator.Wait();
}

std::pair<Result, Result> EndToEnd::RunThenStop(Process computer,
                                                Process calculator) {
  Result c = computer.Wait();
  Result s = Stop(calculator);
  return {c, s};
}

void EndToEnd::ExpectReleased() {
  if (Via() == "silverlink") {
    if (left_at_once) return;
    const Bytes bytes = ReadFile(SilverlinkCalls(cable));
    const std::string calls(bytes.begin(), bytes.end());
    // Searching from the last claim keeps a release that belongs to an earlier claim from
    // counting.
    const std::size_t claim = calls.rfind("claim 0\n");
    ASSERT_NE(claim, std::string::npos) << calls;
    EXPECT_NE(calls.find("release 0\nclose\nexit\n", claim), std::string::npos)
        << calls;
    return;
  }
  if (Via() != "gray") {
    EXPECT_EQ(Lines(cable), std::make_pair(3, 3));
    return;
  }
  // Opened only once it is no longer held: a program that holds it still
  // would refuse the open (with EBUSY, though not to root).
  const int terminal =
      open(GrayTerminal(cable).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  // Starts at -1 so that a failed ioctl cannot pass for "not exclusive".
  int exclusive = -1;
  EXPECT_EQ(ioctl(terminal, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "still held exclusively";
  termios left{};
  EXPECT_EQ(tcgetattr(terminal, &left), 0);
  close(terminal);
  EXPECT_EQ(left.c_iflag, gray_found.c_iflag);
  EXPECT_EQ(left.c_oflag, gray_found.c_oflag);
  EXPECT_EQ(left.c_cflag, gray_found.c_cflag);
  EXPECT_EQ(left.c_lflag, gray_found.c_lflag);
  EXPECT_EQ(cfgetospeed(&left), cfgetospeed(&gray_found));
}

// The two line bytes follow the 8-byte mark. A file too short to hold them gives -1, which no byte
// can equal, so a comparison with real line states fails.
std::pair<int, int> Lines(const fs::path& cable) {
  Bytes bytes = ReadFile(cable);
  if (bytes.size() < 10) return {-1, -1};
  return {bytes[8], bytes[9]};
}

// Works on its own copy, which must hold at least 57 bytes. The little-endian count at 55 and 56
// plus 2 goes into 53 and 54: a count of 300 (0x2C, 0x01) gives 302, stored as 0x2E, 0x01.
Bytes Provisional(Bytes file) {
  std::uint16_t header = static_cast<std::uint16_t>(file[55] | file[56] << 8);
  std::uint16_t length = static_cast<std::uint16_t>(2 + header);
  file[53] = static_cast<std::uint8_t>(length & 0xFF);
  file[54] = static_cast<std::uint8_t>(length >> 8);
  return file;
}

// Everything up to and including the count at 55 and 56 is 57 bytes, and the counted bytes follow:
// a count of 300 gives 357. Provisional leaves that count alone, so the size is the same before
// and after it.
std::size_t BeginningSize(const Bytes& file) {
  return 57u + static_cast<std::size_t>(file[55] | file[56] << 8);
}

}  // namespace e2e
