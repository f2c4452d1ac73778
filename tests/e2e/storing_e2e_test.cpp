// kestrum --directory and --no-clobber against the simulated calculator:
// a transfer from its link menu and a fetch of every variable both land in
// the directory given, beside the files from before the run, which stay.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/support/banner.h"
#include "tests/support/samples.h"

namespace e2e {
namespace {

// Text that is no variable file, so any overwrite of an older file shows at once.
const Bytes kBefore = {'f', 'r', 'o', 'm', ' ', 'b', 'e', 'f', 'o', 'r', 'e'};

// What kestrum prints for one stored file, carriage return included. The name passed in is the one
// finally chosen, with any ~2 already in it.
std::string Stored(const std::string& name) {
  return "Recieving ...\rRecieving ../store/" + name + "...OK\n";
}

class Storing : public EndToEnd {
 protected:
  void SetUp() override {
    // The base class goes first, because the paths below are built on its dir. The two directories
    // are siblings, which is what makes ../store reach the right one from here.
    EndToEnd::SetUp();
    here = dir / "here";
    store = dir / "store";
    fs::create_directories(here);
    fs::create_directories(store);
  }
  // kestrum in `here`, storing into ../store without replacing anything.
  Process Kestrum(std::vector<std::string> args) {
    // The common options go in front, so a test's own arguments follow them.
    args.insert(args.begin(), {"--no-clobber", "--directory=../store"});
    return Computer("kestrum", args, here);
  }
  fs::path here;
  fs::path store;
};

TEST_F(Storing, TransferFromTheLinkMenu) {
  WriteFile(store / "HELLO.83P", kBefore);
  auto [k, calc] =
      Run(Kestrum({}), Calculator({"send", testsupport::Sample("HELLO.83P"),
                                   testsupport::Sample("L0.83L")}));
  EXPECT_EQ(k.status, 0) << k.out << k.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  // Only the name that is taken gets a number: HELLO.83P becomes HELLO~2.83P, while L0.83L was
  // free and stays as it is.
  EXPECT_EQ(k.out,
            kKestrumStart + Stored("HELLO~2.83P") + Stored("L0.83L") + kDone);
  EXPECT_EQ(ReadFile(store / "HELLO.83P"), kBefore);
  EXPECT_EQ(ReadFile(store / "HELLO~2.83P"),
            ReadFile(testsupport::Sample("HELLO.83P")));
  EXPECT_EQ(ReadFile(store / "L0.83L"),
            ReadFile(testsupport::Sample("L0.83L")));
  // The full list of names also shows that no temporary file is left over.
  EXPECT_EQ(Names(store),
            (std::vector<std::string>{"HELLO.83P", "HELLO~2.83P", "L0.83L"}));
  EXPECT_TRUE(Names(here).empty());
}

TEST_F(Storing, FetchOfEveryVariable) {
  // Three variables in the calculator's memory make four requests, the first being the listing.
  for (const char* file : {"HELLO.83P", "L0.83L", "PIC0.83I"})
    fs::copy_file(testsupport::Sample(file), memory / file);
  WriteFile(store / "L0.83L", kBefore);
  // Only the picture's PNG name is taken; PIC0.83I is free. Both files must still become PIC0~2,
  // so that a variable and its image keep the same stem.
  WriteFile(store / "PIC0.png", kBefore);
  auto [k, calc] =
      Run(Kestrum({"--png", "--get-all"}),
          Calculator({"silent", "--dir", memory.string(), "--requests", "4"}));
  EXPECT_EQ(k.status, 0) << k.out << k.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(k.out, kKestrumStart + Stored("HELLO.83P") + Stored("L0~2.83L") +
                       Stored("PIC0~2.83I") + "Wrote ../store/PIC0~2.png.\n" +
                       kDone);
  EXPECT_EQ(ReadFile(store / "L0.83L"), kBefore);
  EXPECT_EQ(ReadFile(store / "PIC0.png"), kBefore);
  EXPECT_EQ(ReadFile(store / "L0~2.83L"),
            ReadFile(testsupport::Sample("L0.83L")));
  EXPECT_EQ(ReadFile(store / "PIC0~2.83I"),
            ReadFile(testsupport::Sample("PIC0.83I")));
  EXPECT_EQ(Names(store),
            (std::vector<std::string>{"HELLO.83P", "L0.83L", "L0~2.83L",
                                      "PIC0.png", "PIC0~2.83I", "PIC0~2.png"}));
  // The current directory stays empty, so the PNG follows --directory as well.
  EXPECT_TRUE(Names(here).empty());
}

}  // namespace
}  // namespace e2e
