/*
 * Checks the self-test from the inside out. Fixed tables of readings go first through the
 * functions that judge and describe them, with no cable at all. Then the measuring runs against a
 * fake back end that turns the last written data value into status bits and logs each call. Last,
 * the whole program runs on a virtual cable kept in a file, found through an environment variable.
 * The back end in use is a global pointer, port::current, so the tests that set it clear it
 * afterwards, and one test checks that the program leaves it null too.
 */
#include "linkprobe/probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "port/port.h"
#include "port/serial.h"
#include "port/virtual_cable.h"
#include "tests/support/banner.h"
#include "tests/support/temp_dir.h"

namespace linkprobe {
namespace {

namespace fs = std::filesystem;

using V = Verdict;

// Status line bits as the driver sees them: 0x30 both released, 0x10 line A
// asserted, 0x20 line B asserted, 0x00 both asserted.
struct Case {
  // Printed when a check fails, since the loop over the table does not otherwise tell which row it
  // was.
  const char* what;
  // In the order of the steps: idle, A driven, B driven, idle again.
  Readings readings;
  // The verdicts expected for line A and for line B from the same readings.
  Verdict a, b;
};

// A clear bit means asserted, so 0x10 has bit 5 clear (A asserted) and bit 4 set (B released). The
// rows also fix which verdict wins. With B held by the other end, B shows while A is driven, yet
// it counts as stuck, not crossed, because it is asserted at idle as well. The row held from the
// third step on starts with a good idle of 0x30 and is given away by the last reading, 0x10, so
// both idle readings matter. In the last row A never shows, hence stuck released, while B shows
// during A's step, hence crossed.
const Case kCases[] = {
    {"good cable", {0x30, 0x10, 0x20, 0x30}, V::kWorks, V::kWorks},
    {"A held by the other end",
     {0x10, 0x10, 0x00, 0x10},
     V::kStuckAsserted,
     V::kWorks},
    {"B held by the other end",
     {0x20, 0x00, 0x20, 0x20},
     V::kWorks,
     V::kStuckAsserted},
    {"both held",
     {0x00, 0x00, 0x00, 0x00},
     V::kStuckAsserted,
     V::kStuckAsserted},
    {"A held from the third step on",
     {0x30, 0x10, 0x00, 0x10},
     V::kStuckAsserted,
     V::kWorks},
    {"A broken", {0x30, 0x30, 0x20, 0x30}, V::kStuckReleased, V::kWorks},
    {"B broken", {0x30, 0x10, 0x30, 0x30}, V::kWorks, V::kStuckReleased},
    {"nothing connected",
     {0x30, 0x30, 0x30, 0x30},
     V::kStuckReleased,
     V::kStuckReleased},
    {"wires swapped", {0x30, 0x20, 0x10, 0x30}, V::kCrossed, V::kCrossed},
    {"wires touching", {0x30, 0x00, 0x00, 0x30}, V::kCrossed, V::kCrossed},
    {"pin 2 wired to pin 13 too, pin 12 open",
     {0x30, 0x20, 0x20, 0x30},
     V::kStuckReleased,
     V::kCrossed},
};

TEST(Judge, TellsEachLineFromTheReadings) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Judge(c.readings, Line::kA), c.a) << c.what;
    EXPECT_EQ(Judge(c.readings, Line::kB), c.b) << c.what;
  }
}

TEST(Closing, BlamesTheCalculatorBeingOnOnlyWhereItCanCauseTheReading) {
  // Only the row in which both lines go down together, 0x00 in both driven steps, may mention the
  // calculator. Swapped wires are also crossed, but there each step moves a single line, so the
  // cable alone is blamed.
  const std::pair<Readings, const char*> kClosings[] = {
      {{0x30, 0x10, 0x20, 0x30}, "Both lines work."},
      {{0x30, 0x30, 0x20, 0x30}, "The cable does not work; see above."},
      {{0x10, 0x10, 0x00, 0x10}, "The cable does not work; see above."},
      {{0x30, 0x00, 0x00, 0x30},
       "The cable does not work, or the calculator is on; see above."},
      {{0x30, 0x20, 0x10, 0x30}, "The cable does not work; see above."},
  };
  for (const auto& [readings, closing] : kClosings)
    EXPECT_EQ(Closing(readings), closing);
}

TEST(Describe, SaysWhatIsWrongInPlainWords) {
  // The whole sentence is compared, so a change of wording in Describe has to be made here too.
  struct Text {
    Readings readings;
    Line line;
    const char* text;
  };
  const Text kTexts[] = {
      {{0x30, 0x10, 0x20, 0x30},
       Line::kA,
       "Line A (data pin 2, status pin 12): works."},
      {{0x30, 0x10, 0x20, 0x30},
       Line::kB,
       "Line B (data pin 3, status pin 13): works."},
      {{0x10, 0x10, 0x00, 0x10},
       Line::kA,
       "Line A (data pin 2, status pin 12): stuck asserted: it reads "
       "asserted while nothing drives it. Unplug the calculator or turn it "
       "off; if it still fails, pin 12 touches ground."},
      {{0x30, 0x10, 0x30, 0x30},
       Line::kB,
       "Line B (data pin 3, status pin 13): stuck released: asserting it "
       "does not show on pin 13. A wire is broken or not connected, or the "
       "plug is loose."},
      {{0x30, 0x20, 0x10, 0x30},
       Line::kA,
       "Line A (data pin 2, status pin 12): crossed with line B: asserting "
       "it shows on pin 13 instead of pin 12. The wires of the two lines "
       "are swapped."},
      // Touching wires, or a calculator that answers each assertion.
      {{0x30, 0x00, 0x00, 0x30},
       Line::kB,
       "Line B (data pin 3, status pin 13): crossed with line A: asserting "
       "line A shows on pin 13 as well. A calculator that is on and "
       "attached, or in the middle of a transfer, makes this reading: run "
       "linkprobe again with the calculator off or unplugged. If it still "
       "reads so, the wires of the two lines touch."},
  };
  for (const Text& t : kTexts) EXPECT_EQ(Describe(t.readings, t.line), t.text);
}

TEST(Describe, NamesThePinsOfTheConnectorInUse) {
  // The same bits with other pin names: the status values do not depend on the connector, only the
  // words do. In the first check B's own assertion reads 0x10, line A, so the text must name A's
  // pin 6 instead of B's pin 8.
  const port::Connector& serial = port::kSerialConnector;
  EXPECT_EQ(Describe({0x30, 0x20, 0x10, 0x30}, Line::kB, serial),
            "Line B (RTS pin 7, CTS pin 8): crossed with line A: asserting "
            "it shows on pin 6 instead of pin 8. The wires of the two lines "
            "are swapped.");
  EXPECT_EQ(Describe({0x30, 0x30, 0x20, 0x30}, Line::kA, serial),
            "Line A (DTR pin 4, DSR pin 6): stuck released: asserting it "
            "does not show on pin 6. A wire is broken or not connected, or "
            "the plug is loose.");
}

TEST(PortAdvice, SpeaksOfTheSerialPortOnlyWhenNoLineEverMoved) {
  const port::Connector& serial = port::kSerialConnector;
  // Hides the Case of the enclosing namespace, as the table below hides its kCases.
  struct Case {
    Readings readings;
    // A reference is enough, because the connectors named in the table outlive it.
    const port::Connector& connector;
    bool advice;
  };
  // What counts is whether the four readings are equal, not which value they have: 0x10 four times
  // gives advice, while 0x10, 0x10, 0x00, 0x10 does not, since line B moved in the third step. The
  // parallel connector gets none even when nothing moves.
  const Case kCases[] = {
      {{0x00, 0x00, 0x00, 0x00}, serial, true},   // CTS and DSR always clear
      {{0x30, 0x30, 0x30, 0x30}, serial, true},   // always set
      {{0x10, 0x10, 0x10, 0x10}, serial, true},   // one of each, never moving
      {{0x30, 0x10, 0x20, 0x30}, serial, false},  // a good cable
      {{0x30, 0x30, 0x20, 0x30}, serial, false},  // line A broken
      {{0x10, 0x10, 0x00, 0x10}, serial, false},  // A held by the other end
      {{0x30, 0x30, 0x30, 0x30}, port::kParallelConnector, false},
      {{0x00, 0x00, 0x00, 0x00}, port::kParallelConnector, false},
  };
  for (const Case& c : kCases) {
    // Advice is recognised by not being empty. Of its wording just one phrase is checked, so the
    // rest can change freely.
    std::string advice = PortAdvice(c.readings, c.connector);
    EXPECT_EQ(!advice.empty(), c.advice)
        << int(c.readings.idle) << " " << int(c.readings.a) << " "
        << int(c.readings.b) << " " << advice;
    if (c.advice) {
      EXPECT_NE(advice.find("USB-to-serial adapters"), std::string::npos);
    }
  }
}

// A cable as a function from the data register to the status lines.
class Wiring final : public port::Backend {
 public:
  // Takes a plain function pointer, so the lambdas passed in must capture nothing.
  explicit Wiring(std::uint8_t (*lines)(std::uint8_t data)) : lines_(lines) {}
  void OutPort(std::uint16_t address, std::uint8_t value) override {
    // Addresses are logged in decimal: 0x278 appears as 632.
    events.push_back("out " + std::to_string(address) + " " +
                     std::to_string(value));
    data_ = value;
  }
  std::uint8_t InPort(std::uint16_t address) override {
    // The value returned has bits 1, 3 and 7 set besides the two line bits, so a good idle of 0x30
    // arrives as 0xBA and the caller has to mask it.
    events.push_back("in " + std::to_string(address));
    // The other six bits come as a real port may show them: anything.
    return static_cast<std::uint8_t>(lines_(data_) | 0x8A);
  }
  // Not logged, and the clock stands still: code that waited for the tick to change would never
  // return.
  std::uint16_t TickWord() override { return 0; }
  void delay(unsigned ms) override {
    events.push_back("delay " + std::to_string(ms));
  }
  // Logged although the expected sequence has none, so that a wait made this way instead of by
  // delay would show up as a difference.
  std::uint64_t Idle(unsigned us) override {
    events.push_back("idle " + std::to_string(us));
    return 0;
  }
  std::vector<std::string> events;

 private:
  std::uint8_t (*lines_)(std::uint8_t);
  // Both line bits set, so a read before the first write would find the lines released.
  std::uint8_t data_ = 0xFF;
};

class MeasureTest : public ::testing::Test {
 protected:
  // The cable is a local of the test body and is gone by now, so the pointer must not be left
  // aimed at it.
  void TearDown() override { port::current = nullptr; }
};

TEST_F(MeasureTest, DrivesIdleAThenBThenIdleAndReadsAfterEach) {
  // Straight through: data bit 0 to status bit 5, data bit 1 to bit 4.
  Wiring cable([](std::uint8_t d) -> std::uint8_t {
    // Data 3 gives 0x30, 2 gives 0x10 (A asserted) and 1 gives 0x20 (B asserted).
    return ((d & 1) ? 0x20 : 0) | ((d & 2) ? 0x10 : 0);
  });
  port::current = &cable;
  Readings r = Measure(0x278);
  // The full log pins down the order: write, pause, then read from the address after the base,
  // four times. A read before its pause could catch a line that has not settled. The last write is
  // 3, which leaves both lines released.
  EXPECT_EQ(cable.events, (std::vector<std::string>{
                              "out 632 3", "delay 10", "in 633", "out 632 2",
                              "delay 10", "in 633", "out 632 1", "delay 10",
                              "in 633", "out 632 3", "delay 10", "in 633"}));
  // Exact values, so the 0x8A mixed in by InPort must have been removed from each reading.
  EXPECT_EQ(r.idle, 0x30);
  EXPECT_EQ(r.a, 0x10);
  EXPECT_EQ(r.b, 0x20);
  EXPECT_EQ(r.idle_again, 0x30);
}

TEST_F(MeasureTest, SwappedWiresShowAsCrossed) {
  Wiring cable([](std::uint8_t d) -> std::uint8_t {
    // Data 2, meant for A, now gives 0x20, which is B asserted, and data 1 gives 0x10, which is A.
    return ((d & 1) ? 0x10 : 0) | ((d & 2) ? 0x20 : 0);
  });
  port::current = &cable;
  Readings r = Measure(0x378);
  EXPECT_EQ(Judge(r, Line::kA), V::kCrossed);
  EXPECT_EQ(Judge(r, Line::kB), V::kCrossed);
}

// The whole program on the computer's end of a virtual cable, with the
// calculator's byte (offset 9) set by the test as a calculator that holds a
// line would leave it.
class RunOnVirtualCable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::FreshTestDirectory("linkprobe");
    cable_ = dir_ / "cable";
    // The last argument replaces a value the variable may already have, so the tests do not depend
    // on the caller's environment.
    setenv("LINK_CABLE", ("virtual:" + cable_.string()).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LINK_CABLE");
    testsupport::RemoveUnlessFailed(dir_);
  }

  // Creates the cable file with the calculator's end at `calculator`.
  void Plug(std::uint8_t calculator) {
    // The attached end lasts only until this function returns. The byte it wrote stays in the
    // file, where the program finds it afterwards.
    std::string error;
    std::unique_ptr<port::VirtualCable> end(port::VirtualCable::Attach(
        cable_.string(), port::CableEnd::kCalculator, error));
    ASSERT_TRUE(end) << error;
    end->OutPort(0, calculator);
  }

  // The arguments are taken by value because argv needs writable strings, and the copies live
  // until Run has returned. The text goes to `out` and the exit status is returned, so a test can
  // check both.
  int Probe(std::vector<std::string> args, std::string& out) {
    std::vector<char*> argv;
    static char name[] = "linkprobe";
    argv.push_back(name);
    for (auto& a : args) argv.push_back(a.data());
    ::testing::internal::CaptureStdout();
    int status = linkprobe::Run(static_cast<int>(argv.size()), argv.data());
    out = ::testing::internal::GetCapturedStdout();
    return status;
  }

  std::vector<char> CableBytes() {
    // Binary, so that the offsets used by the tests are those in the file.
    std::ifstream in(cable_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_, cable_;
};

const std::string kHead = testsupport::ProbeBannerOnPort() +
                          "The calculator must be unplugged or off: this "
                          "test drives both lines.\n\n";

TEST_F(RunOnVirtualCable, AGoodCablePasses) {
  std::string out;
  // No port is given and Plug is not called, so the program must make the cable file itself, with
  // the calculator's end released.
  EXPECT_EQ(Probe({}, out), 0);
  EXPECT_EQ(out, kHead +
                     "Line A (data pin 2, status pin 12): works.\n"
                     "Line B (data pin 3, status pin 13): works.\n"
                     "\nBoth lines work.\n");
  // The program must not leave a back end behind when it ends.
  EXPECT_EQ(port::current, nullptr);
  // The computer's end is left released.
  EXPECT_EQ(CableBytes()[8], 3);
}

TEST_F(RunOnVirtualCable, ALineHeldByTheOtherEndIsStuckAsserted) {
  struct Held {
    std::uint8_t calculator;
    const char* a;
    const char* b;
  };
  // In the last row the calculator's byte is 0, which asserts both lines at once, so neither is
  // ever seen released.
  const Held kHeld[] = {
      {port::kAssertA, "stuck asserted", "works."},
      {port::kAssertB, "works.", "stuck asserted"},
      {0, "stuck asserted", "stuck asserted"},
  };
  for (const Held& h : kHeld) {
    // Each round starts from a new file, so nothing of the previous round's bytes remains.
    fs::remove(cable_);
    Plug(h.calculator);
    std::string out;
    EXPECT_EQ(Probe({"0x378"}, out), 1) << out;
    EXPECT_NE(out.find(std::string("status pin 12): ") + h.a),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(std::string("status pin 13): ") + h.b),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nThe cable does not work; see above.\n"),
              std::string::npos)
        << out;
    // Even after a failed test the computer's end is released, and the calculator's byte is as
    // Plug left it: the program writes its own end only.
    std::vector<char> bytes = CableBytes();
    EXPECT_EQ(bytes[8], 3);
    EXPECT_EQ(bytes[9], h.calculator);
  }
}

TEST_F(RunOnVirtualCable, UsageAndCablesItCannotHaveGiveTwo) {
  std::string out;
  // Three ways to the same status: one argument too many, a name that is not accepted as a port,
  // and a serial device that does not exist.
  EXPECT_EQ(Probe({"0x378", "0x278"}, out), 2);
  EXPECT_NE(out.find("Usage: linkprobe [port].\n"), std::string::npos) << out;
  EXPECT_EQ(Probe({"lpt1"}, out), 2);
  setenv("LINK_CABLE", ("serial:" + (dir_ / "no-tty").string()).c_str(), 1);
  EXPECT_EQ(Probe({}, out), 2);
  // The run must stop before it reports on a line.
  EXPECT_EQ(out.find("Line A"), std::string::npos) << out;
  // Nothing was attached, so no cable file was made.
  EXPECT_FALSE(fs::exists(cable_));
}

}  // namespace
}  // namespace linkprobe
