// The programs started with standard input, output or error closed (`1>&-`
// in the shell): the cable file and the variable files they open must not
// take those descriptors, or the console text goes into them.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

class ClosedDescriptors : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    send = dir / "send";
    back = dir / "back";
    fs::create_directories(send);
    fs::copy_file(ExamplesDir() / "HELLO.83P", send / "HELLO.83P");
  }

  // Each case of a test on a cable, a memory and a receiving directory of
  // its own.
  void Fresh() {
    fs::remove(cable);
    fs::remove_all(memory);
    fs::remove_all(back);
    fs::create_directories(memory);
    fs::create_directories(back);
  }

  // No console text went into the cable file: it still begins with its
  // mark.
  void ExpectCableMarked() {
    Bytes bytes = ReadFile(cable);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VCABLE01");
  }

  static testsupport::ChildLimits Without(std::vector<int> closed) {
    testsupport::ChildLimits limits;
    limits.closed = std::move(closed);
    return limits;
  }

  fs::path send, back;
};

TEST_F(ClosedDescriptors, VarlowAndCalcsimKeepConsoleTextOutOfTheCable) {
  struct Case {
    const char* what;
    std::vector<int> varlow, calcsim;  // the descriptors each starts without
  };
  const Case kCases[] = {
      {"varlow without standard output", {1}, {}},
      {"varlow without any", {0, 1, 2}, {}},
      {"calcsim without standard output", {}, {1}},
  };
  const Bytes hello = ReadFile(send / "HELLO.83P");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Process calc =
        Calculator({"receive", "--dir", memory.string()}, Without(c.calcsim));
    auto [varlow, received] =
        Run(Computer("varlow", {"HELLO.83P"}, send, Without(c.varlow)),
            std::move(calc));
    EXPECT_EQ(varlow.status, 0) << varlow.err;
    EXPECT_EQ(received.status, 0) << received.err;
    ASSERT_EQ(Names(memory).size(), 1u);
    EXPECT_EQ(ReadFile(memory / Names(memory)[0]), hello);
    ExpectCableMarked();
  }
}

TEST_F(ClosedDescriptors, KestrumKeepsConsoleTextOutOfTheCableAndTheFile) {
  const std::vector<int> kClosed[] = {{0, 1}, {1}, {1, 2}};
  for (const std::vector<int>& closed : kClosed) {
    SCOPED_TRACE(testing::PrintToString(closed));
    Fresh();
    auto [kestrum, sent] =
        Run(Computer("kestrum", {}, back, Without(closed)),
            Calculator({"send", (send / "HELLO.83P").string()}));
    EXPECT_EQ(kestrum.status, 0) << kestrum.err;
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(Names(back), std::vector<std::string>{"HELLO.83P"});
    EXPECT_EQ(ReadFile(back / "HELLO.83P"), ReadFile(send / "HELLO.83P"));
    ExpectCableMarked();
  }
}

}  // namespace
}  // namespace e2e
