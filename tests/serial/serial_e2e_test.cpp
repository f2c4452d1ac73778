// Whole transfers through the serial back end: varlow and kestrum with
// LINK_CABLE=serial:/dev/ttyFAKE0 drive the fake serial port, whose control
// lines are the computer's end of a virtual cable, and calcsim plays the
// calculator on the other end. The call log shows every call on the lines.
#include "tests/support/device_test.h"

namespace devicetest {
namespace {

bool IsWrite(const std::string& call) {
  return call.rfind("TIOCMBIS", 0) == 0 || call.rfind("TIOCMBIC", 0) == 0 ||
         call.rfind("TIOCMSET", 0) == 0;
}

class Transfer : public SerialTest {
 protected:
  // The open, the program's idle write, its transfer and the release (the
  // port no longer held, then closed): each write of the line driver one
  // call, and every read of the lines one that the driver acts on.
  void ExpectCalls() {
    CallList calls = Calls();
    // The lines as the open finds them: a calculator that sends may have
    // begun its first bit already.
    ASSERT_GT(calls.size(), 9u);
    EXPECT_EQ(calls[4].rfind("TIOCMGET ", 0), 0u) << calls[4];
    calls[4] = "TIOCMGET";
    const CallList opening = {"open /dev/ttyFAKE0 O_NOCTTY O_NONBLOCK",
                              "tcgetattr",
                              "tcsetattr -hupcl",
                              "TIOCEXCL",
                              "TIOCMGET",
                              "TIOCMBIS RTS DTR",
                              "TIOCMBIS RTS DTR"};
    EXPECT_EQ(CallList(calls.begin(), calls.begin() + opening.size()), opening);
    EXPECT_EQ(CallList(calls.end() - 3, calls.end()),
              (CallList{"TIOCMBIS RTS DTR", "TIOCNXCL", "close"}));
    std::string last_write = "TIOCMBIS RTS DTR";
    for (std::size_t i = opening.size(); i + 3 < calls.size(); ++i) {
      const std::string& call = calls[i];
      if (!IsWrite(call)) {
        ASSERT_EQ(call.rfind("TIOCMGET ", 0), 0u) << i << ": " << call;
        continue;
      }
      // The driver asserts one line from idle and releases it again: one
      // TIOCMBIC, then one TIOCMBIS of both outputs.
      const bool releases = last_write != "TIOCMBIS RTS DTR";
      if (releases)
        ASSERT_EQ(call, "TIOCMBIS RTS DTR") << i;
      else
        ASSERT_TRUE(call == "TIOCMBIC DTR" || call == "TIOCMBIC RTS")
            << i << ": " << call;
      // The read before a write is the one that showed the other end's
      // step, never a repeat of it: the wait reads the lines once per
      // round, and acts on the read that ends it.
      ASSERT_EQ(calls[i - 1].find(" again x"), std::string::npos)
          << i << ": " << calls[i - 1];
      last_write = call;
    }
    EXPECT_EQ(LinesOf(port::CableEnd::kComputer), port::kIdle);
    EXPECT_EQ(LinesOf(port::CableEnd::kCalculator), port::kIdle);
  }
};

TEST_F(Transfer, VarlowSendsThroughTheSerialPort) {
  ExpectVarlowSends({"HELLO.83P", "L0.83L", "PIC0.83I"}, {});
  ExpectCalls();
}

TEST_F(Transfer, KestrumReceivesThroughTheSerialPort) {
  ExpectKestrumReceives({"HELLO.83P", "GDB0.83G"}, {});
  ExpectCalls();
}

}  // namespace
}  // namespace devicetest
