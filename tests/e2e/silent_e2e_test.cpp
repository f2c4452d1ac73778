// kestrum's screenshot, listing and fetch by name against the simulated
// calculator at its home screen.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/e2e/harness.h"
#include "tests/support/banner.h"
#include "tests/support/png_decode.h"
#include "tests/support/samples.h"
#include "tests/support/wire_bytes.h"

namespace e2e {
namespace {

using testsupport::Decode;
using testsupport::Decoded;

class Silent : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    out = dir / "out";
    fs::create_directories(out);
    for (const char* file : {"HELLO.83P", "L0.83L", "PIC0.83I", "SECRET.83P"})
      fs::copy_file(testsupport::Sample(file), memory / file);
  }
  // kestrum with `args` against calcsim silent answering `requests`.
  std::pair<Result, Result> Kestrum(std::vector<std::string> args,
                                    int requests) {
    return Run(Computer("kestrum", std::move(args), out),
               Calculator({"silent", "--dir", memory.string(), "--requests",
                           std::to_string(requests)}));
  }
  fs::path out;
};

// calcsim's fixed screen: the top row, every second pixel of the left
// column, and a diagonal from row 0 column 16, dark; each pixel 3 x 3.
TEST_F(Silent, ScreenshotDecodesPixelByPixel) {
  auto [k, calc] = Kestrum({"--screenshot", "screen.png", "--scale", "3"}, 1);
  ASSERT_EQ(k.status, 0) << k.out << k.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(k.out, kKestrumStart + "Wrote screen.png.\n" + kDone);
  const Decoded png = Decode(out / "screen.png");
  ASSERT_EQ(png.width, 288u);
  ASSERT_EQ(png.height, 192u);
  auto dark = [&](unsigned x, unsigned y) {
    // Every one of the 3 x 3 picture pixels of screen pixel (x, y).
    bool all = true, none = true;
    for (unsigned dy = 0; dy < 3; ++dy)
      for (unsigned dx = 0; dx < 3; ++dx) {
        bool d = png.Dark(x * 3 + dx, y * 3 + dy);
        all = all && d;
        none = none && !d;
      }
    EXPECT_TRUE(all || none) << x << "," << y << " is not one colour";
    return all;
  };
  // The corners: top ones dark (the top row), bottom ones light (row 63 is
  // odd, and the diagonal has left the screen by then).
  EXPECT_TRUE(dark(0, 0));
  EXPECT_TRUE(dark(95, 0));
  EXPECT_FALSE(dark(0, 63));
  EXPECT_FALSE(dark(95, 63));
  // Every pixel: a row and a column mixed up, or mirrored, shows here.
  for (unsigned y = 0; y < 64; ++y)
    for (unsigned x = 0; x < 96; ++x)
      EXPECT_EQ(dark(x, y), y == 0 || (x == 0 && y % 2 == 0) || x == y + 16)
          << x << "," << y;
}

TEST_F(Silent, ListsEveryVariableAndTheFreeMemory) {
  auto [k, calc] = Kestrum({"--list"}, 1);
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(k.out, kKestrumStart +
                       "HELLO           program                  12\n"
                       "L1              list                     29\n"
                       "Pic1            picture                 758\n"
                       "SECRET          edit-locked program      11\n"
                       "23398 bytes free\n" +
                       kDone);
}

// A program, a list and a picture, byte for byte the files that the
// calculator's own send of them gives, the PNG of the picture beside it;
// a name the calculator lacks is not done and the rest still come.
TEST_F(Silent, GetsByNameTheFilesAManualTransferGives) {
  auto [k, calc] = Kestrum({"--png", "--get", "HELLO", "--get", "PROG", "--get",
                            "L1", "--get", "Pic1"},
                           4);
  EXPECT_EQ(k.status, 3) << k.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(k.out, kKestrumStart + "Recieving ...\rRecieving HELLO.83P...OK\n" +
                       "PROG: the calculator has no variable of that name.\n" +
                       "Recieving ...\rRecieving L0.83L...OK\n" +
                       "Recieving ...\rRecieving PIC0.83I...OK\n" +
                       "Wrote PIC0.png.\n" + kDone);
  for (const char* file : {"HELLO.83P", "L0.83L", "PIC0.83I"})
    EXPECT_EQ(ReadFile(out / file), ReadFile(testsupport::Sample(file)))
        << file;
  const Decoded png = Decode(out / "PIC0.png");
  EXPECT_EQ(png.width, 96u);
  EXPECT_EQ(png.height, 63u);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"HELLO.83P", "L0.83L",
                                                  "PIC0.83I", "PIC0.png"}));
}

TEST_F(Silent, NoCalculatorTimesOutAndSaysWhatToCheck) {
  own_limit = true;
  Result k = Computer("kestrum", {"--list"}, out).Wait();
  EXPECT_EQ(k.status, 1);
  EXPECT_EQ(k.out, kKestrumStart + "\nTimeout.");
  EXPECT_NE(k.err.find("The listing request (REQ of the directory) waited in "
                       "vain"),
            std::string::npos)
      << k.err;
}

// A TI-83 Plus (calcsim --model 83+) asked with --calc: the two real TI-83
// Plus files of the test data and a real number B kept in its archive.
class PlusSilent : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    out = dir / "out";
    fs::create_directories(out);
    if (!fs::exists(RealWorldDir() / "PRIME.8xp"))
      GTEST_SKIP() << "no real-world test data in " << RealWorldDir();
    for (const char* file : {"PRIME.8xp", "FISH.8xl"})
      fs::copy_file(RealWorldDir() / file, memory / file);
    archived_b = testsupport::FileOf(
        {0x09, 0x00, 0x00, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
        {{0x00, 0x80, 0x20, 0, 0, 0, 0, 0, 0}});
    archived_b[6] = 'F';
    WriteFile(memory / "B.8xn", archived_b);
  }
  // kestrum with `args` against calcsim playing a TI-83 Plus (`model`)
  // answering `requests`.
  std::pair<Result, Result> Kestrum(std::vector<std::string> args, int requests,
                                    const std::string& model = "83+") {
    return Run(Computer("kestrum", std::move(args), out),
               Calculator({"silent", "--model", model, "--dir", memory.string(),
                           "--requests", std::to_string(requests)}));
  }
  fs::path out;
  Bytes archived_b;
};

TEST_F(PlusSilent, ListsWithTheArchivedVariableMarked) {
  auto [k, calc] = Kestrum({"--calc=83+", "--list"}, 1);
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(calc.status, 0) << calc.out << calc.err;
  EXPECT_EQ(k.out, kKestrumStart +
                       "B               real number               9 "
                       "archived\n"
                       "ʟFISH           list                    236\n"
                       "PRIME           program                 425\n"
                       "23398 bytes free\n" +
                       kDone);
}

// Every variable fetched is stored as the TI-83 Plus family's file of it:
// PRIME.8xp byte for byte the file it came from; FISH.8xl the same from its
// data-area length on (its comment and signature tail are another
// program's); the archived B with its flag.
TEST_F(PlusSilent, GetsEveryVariableAsTheFamilysOwnFiles) {
  auto [k, calc] = Kestrum({"--calc=84+", "--get-all"}, 4);
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(calc.status, 0) << calc.out << calc.err;
  EXPECT_EQ(k.out, kKestrumStart + "Recieving ...\rRecieving B.8xn...OK\n" +
                       "Recieving ...\rRecieving FISH.8xl...OK\n" +
                       "Recieving ...\rRecieving PRIME.8xp...OK\n" + kDone);
  EXPECT_EQ(ReadFile(out / "PRIME.8xp"),
            ReadFile(RealWorldDir() / "PRIME.8xp"));
  const Bytes fish = ReadFile(out / "FISH.8xl");
  const Bytes real_fish = ReadFile(RealWorldDir() / "FISH.8xl");
  ASSERT_GT(fish.size(), 53u);
  EXPECT_EQ(Bytes(fish.begin(), fish.begin() + 8),
            Bytes(real_fish.begin(), real_fish.begin() + 8));
  EXPECT_EQ(Bytes(fish.begin() + 53, fish.end()),
            Bytes(real_fish.begin() + 53, real_fish.end()));
  EXPECT_EQ(ReadFile(out / "B.8xn"), archived_b);
  EXPECT_EQ(Names(out),
            (std::vector<std::string>{"B.8xn", "FISH.8xl", "PRIME.8xp"}));
}

// Asked as a TI-83, a TI-83 Plus answers with its own machine byte: kestrum
// says which calculator answered and what to use, and asks nothing more.
TEST_F(PlusSilent, AskedAsATi83ItSaysWhichCalcToUse) {
  Process kestrum = Computer("kestrum", {"--list"}, out);
  Process calc = Calculator({"silent", "--model", "84+", "--dir",
                             memory.string(), "--requests", "1"});
  Result k = kestrum.Wait();
  // calcsim waits for the ACK that is not coming.
  calc.Signal(SIGTERM);
  calc.Wait();
  EXPECT_EQ(k.status, 3) << k.err;
  EXPECT_EQ(k.out, kKestrumStart +
                       "A TI-83 Plus or TI-84 Plus answered (machine byte "
                       "73), not a TI-83: ask it with --calc=83+.\n" +
                       kDone);
  EXPECT_TRUE(Names(out).empty());
}

// A TI-83 takes no packet of machine byte 23: calcsim says so and ends,
// and kestrum, unanswered, times out saying what it asked and that a
// TI-83 is asked with --calc=83.
TEST_F(Silent, ATi83AskedAsATi83PlusLeavesItUnanswered) {
  own_limit = true;
  auto [k, calc] = Kestrum({"--calc=83+", "--list"}, 1);
  EXPECT_EQ(k.status, 1) << k.err;
  EXPECT_EQ(k.out, kKestrumStart + "\nTimeout.");
  EXPECT_NE(k.err.find("The listing request (REQ of the directory) waited in "
                       "vain for "),
            std::string::npos)
      << k.err;
  EXPECT_NE(k.err.find("The request was for a TI-83 Plus or TI-84 Plus; a "
                       "TI-83 is asked with --calc=83."),
            std::string::npos)
      << k.err;
  EXPECT_NE(calc.status, 0);
  EXPECT_NE(calc.err.find("machine byte 23"), std::string::npos) << calc.err;
}

}  // namespace
}  // namespace e2e
