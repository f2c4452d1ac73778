// Whole transfers through the ppdev back end: varlow and kestrum with
// LINK_CABLE unset drive the fake /dev/parport0, whose registers are the
// computer's end of a virtual cable, and calcsim plays the calculator on
// the other end.
#include "tests/support/device_test.h"

namespace devicetest {
namespace {

class Transfer : public PpdevTest {
 protected:
  // The end of the call log: the program's own last write, then the
  // release of the port on the way out.
  void ExpectReleased() {
    std::vector<std::string> calls = Calls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"open /dev/parport0", "PPEXCL",
                                        "PPCLAIM", "PPWDATA 03"}));
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"PPWDATA 03", "PPRELEASE", "close"}));
    // Only the three values of the line driver ever reach the data register.
    for (const std::string& call : calls) {
      if (call.rfind("PPWDATA", 0) == 0) {
        ASSERT_TRUE(call == "PPWDATA 01" || call == "PPWDATA 02" ||
                    call == "PPWDATA 03")
            << call;
      }
    }
    EXPECT_EQ(LinesOf(port::CableEnd::kComputer), port::kIdle);
    EXPECT_EQ(LinesOf(port::CableEnd::kCalculator), port::kIdle);
  }
};

TEST_F(Transfer, VarlowSendsThroughTheParallelPort) {
  ExpectVarlowSends({"HELLO.83P", "L0.83L", "PIC0.83I"}, {"0x378"});
  ExpectReleased();
}

TEST_F(Transfer, KestrumReceivesThroughTheParallelPort) {
  ExpectKestrumReceives({"HELLO.83P", "GDB0.83G"}, {"0x378"});
  ExpectReleased();
}

}  // namespace
}  // namespace devicetest
