// kestrum's screenshot, listing and fetch by name against the simulated
// calculator at its home screen.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/support/banner.h"
#include "tests/support/png_decode.h"
#include "tests/support/samples.h"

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

}  // namespace
}  // namespace e2e
