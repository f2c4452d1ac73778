// Whole transfers through the ppdev back end: varlow and kestrum with
// LINK_CABLE unset drive the fake /dev/parport0, whose registers are the
// computer's end of a virtual cable, and calcsim plays the calculator on
// the other end.
#include <algorithm>

#include "tests/support/device_test.h"

namespace devicetest {
namespace {

class Transfer : public PpdevTest {
 protected:
  void SetUp() override {
    PpdevTest::SetUp();
    work = dir / "work";
    memory = dir / "memory";
    fs::create_directories(work);
    fs::create_directories(memory);
  }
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
    Bytes bytes = ReadFile(cable);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[8], 3);
    EXPECT_EQ(bytes[9], 3);
  }
  fs::path work, memory;
};

TEST_F(Transfer, VarlowSendsThroughTheParallelPort) {
  const std::vector<std::string> files = {"HELLO.83P", "L0.83L", "PIC0.83I"};
  for (const auto& f : files) fs::copy_file(ExamplesDir() / f, work / f);
  Process calc = Calculator({"receive", "--dir", memory.string()});
  Result varlow = Start("varlow", {"*.83?", "0x378"}, {}, work).Wait();
  Result calculator = calc.Wait();
  EXPECT_EQ(varlow.status, 0) << varlow.err;
  EXPECT_EQ(calculator.status, 0) << calculator.err;
  std::string lines;
  for (const auto& f : files) lines += "Sending " + f + " ...OK\n";
  EXPECT_EQ(varlow.out,
            "Varlow v0.2 by the varlow and kestrum developers\n\n"
            "Using Port 0x378.\n" +
                lines + "\n Done.\n\n");
  // calcsim stores each one-entry file with the same writer: each comes
  // back whole.
  std::vector<Bytes> got, want;
  for (const auto& name : Names(memory)) got.push_back(ReadFile(memory / name));
  for (const auto& f : files) want.push_back(ReadFile(ExamplesDir() / f));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  ExpectReleased();
}

TEST_F(Transfer, KestrumReceivesThroughTheParallelPort) {
  const std::vector<std::string> files = {"HELLO.83P", "GDB0.83G"};
  Process kestrum = Start("kestrum", {"0x378"}, {}, work);
  std::vector<std::string> args = {"send"};
  for (const auto& f : files) args.push_back((ExamplesDir() / f).string());
  Result calculator = Calculator(args).Wait();
  Result r = kestrum.Wait();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(calculator.status, 0) << calculator.err;
  std::string lines;
  for (const auto& f : files)
    lines += "Recieving ...\rRecieving " + f + "...OK\n";
  EXPECT_EQ(r.out,
            "Kestrum v0.2 by the varlow and kestrum developers\n\n"
            "Using Port 0x378.\n" +
                lines + "\n Done.\n\n");
  std::vector<std::string> want = files;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(work), want);
  for (const auto& f : files)
    EXPECT_EQ(ReadFile(work / f), ReadFile(ExamplesDir() / f)) << f;
  ExpectReleased();
}

}  // namespace
}  // namespace devicetest
