/*
 * Checks the unpacking of the calculator's pixels and the PNG files made from them. A known
 * pattern is packed into the calculator's format, unpacked by the code under test, written at
 * several scales, then decoded again and compared pixel by pixel with the pattern. The other tests
 * are about the file itself: names already taken beside the target, a full disk, and the step
 * reported when a write fails. Each test that writes gets its own fresh directory.
 */
#include "picture/picture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/png_decode.h"
#include "tests/support/process.h"

namespace picture {
namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::Names;
using testsupport::ReadFile;

using testsupport::Decode;
using testsupport::Decoded;

// Rows of 12 bytes, 1 dark, the most significant bit leftmost.
Bytes Packed(unsigned height,
             const std::function<bool(unsigned, unsigned)>& dark) {
  // Starts out all zero, that is light, so just the dark pixels need setting. For x = 9 this is
  // bit 0x40 of the row's byte 1.
  Bytes bytes(kRowBytes * height);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < kWidth; ++x)
      if (dark(x, y)) bytes[y * kRowBytes + x / 8] |= 0x80 >> (x % 8);
  return bytes;
}

// Tells rows and columns and both ends apart: the top-left and
// bottom-right pixels, row 5, column 7 and a slanted pattern.
bool Pattern(unsigned x, unsigned y) {
  // The bottom-right pixel needs its own term, as 95 + 2 * 63 = 221 leaves 1 when divided by 11.
  // The top-right and bottom-left corners stay light (remainders 7 and 5), which the scale test
  // relies on to notice a mirrored picture. In a picture of 63 rows the term for the last screen
  // row never applies.
  return (x == 0 && y == 0) || (x == kWidth - 1 && y == kScreenHeight - 1) ||
         y == 5 || x == 7 || (x + 2 * y) % 11 == 0;
}

// A picture variable's data part: its size word, 756, and the pattern.
Bytes PictureData() {
  // The size word, low byte first: 0x02F4 is 756.
  Bytes data = {0xF4, 0x02};
  const Bytes rows = Packed(kPictureHeight, Pattern);
  data.insert(data.end(), rows.begin(), rows.end());
  return data;
}

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = testsupport::FreshTestDirectory("picture"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST(PixelsTest, TheScreenIsRowsFromTheTopMostSignificantBitLeftmost) {
  // All light, so each bit set below must appear as exactly one dark pixel. Offset 767 is the last
  // byte: 63 * 12 + 11.
  Bytes screen(kScreenBytes);
  screen[0] = 0x80;    // top left
  screen[11] = 0x01;   // top right
  screen[12] = 0x40;   // second row, second pixel
  screen[767] = 0x01;  // bottom right
  Pixels pixels;
  ASSERT_TRUE(ScreenPixels(screen.data(), screen.size(), pixels));
  ASSERT_EQ(pixels.width, 96u);
  ASSERT_EQ(pixels.height, 64u);
  for (unsigned y = 0; y < 64; ++y)
    for (unsigned x = 0; x < 96; ++x)
      EXPECT_EQ(pixels.Dark(x, y), (x == 0 && y == 0) || (x == 95 && y == 0) ||
                                       (x == 1 && y == 1) ||
                                       (x == 95 && y == 63))
          << x << "," << y;
  EXPECT_FALSE(ScreenPixels(screen.data(), 767, pixels));
  // 756 bytes is the size of a picture's rows, which must not pass for a screen.
  EXPECT_FALSE(ScreenPixels(screen.data(), 756, pixels));
}

TEST(PixelsTest, APictureIsItsSizeWordAnd63Rows) {
  Bytes data = PictureData();
  Pixels pixels;
  std::string reason;
  ASSERT_TRUE(PicturePixels(data.data(), data.size(), pixels, reason))
      << reason;
  ASSERT_EQ(pixels.width, 96u);
  ASSERT_EQ(pixels.height, 63u);
  for (unsigned y = 0; y < 63; ++y)
    for (unsigned x = 0; x < 96; ++x)
      ASSERT_EQ(pixels.Dark(x, y), Pattern(x, y)) << x << "," << y;

  // One byte short, with the size word still right, so it is the length check that must refuse it.
  Bytes short_data(data.begin(), data.end() - 1);
  EXPECT_FALSE(
      PicturePixels(short_data.data(), short_data.size(), pixels, reason));
  EXPECT_EQ(reason, "the picture's data is 757 bytes, not 758");
  // Now the length is right and the size word is wrong: 0x02F5 is 757.
  data[0] = 0xF5;
  EXPECT_FALSE(PicturePixels(data.data(), data.size(), pixels, reason));
  EXPECT_EQ(reason, "the picture's size word says 757, not 756");
}

TEST_F(PictureTest, DarkPixelsAreBlackAtEveryScale) {
  const Bytes screen = Packed(kScreenHeight, Pattern);
  Pixels pixels;
  ASSERT_TRUE(ScreenPixels(screen.data(), screen.size(), pixels));
  // At 1 a byte of the PNG row holds eight pixels, at 8 it holds one, and at 3 the pixels straddle
  // the byte boundaries.
  for (unsigned scale : {1u, 3u, 8u}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const fs::path target = dir / ("screen" + std::to_string(scale) + ".png");
    const Written written = WritePng(target, pixels, scale);
    ASSERT_TRUE(written.ok) << written.failed << ": " << written.message;
    EXPECT_EQ(written.partial, target.string() + ".partial");
    // The name is reported even after success, but the file has been renamed to the target.
    EXPECT_FALSE(fs::exists(written.partial));
    const Decoded png = Decode(target);
    ASSERT_EQ(png.width, 96 * scale);
    ASSERT_EQ(png.height, 64 * scale);
    EXPECT_EQ(png.bit_depth, 1);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_GRAY);
    for (unsigned y = 0; y < png.height; ++y)
      for (unsigned x = 0; x < png.width; ++x) {
        // The one-bit samples are expected to decode to full black or full white, with nothing in
        // between.
        ASSERT_TRUE(png.grey[y * png.width + x] == 0 ||
                    png.grey[y * png.width + x] == 255);
        // Each source pixel covers a square: at scale 3, columns 21 to 23 all come from column 7.
        ASSERT_EQ(png.Dark(x, y), Pattern(x / scale, y / scale))
            << x << "," << y;
      }
    // The corners, row 5 and column 7, spelled out.
    EXPECT_TRUE(png.Dark(0, 0));
    EXPECT_TRUE(png.Dark(png.width - 1, png.height - 1));
    // These two corners are light in the pattern, so a picture flipped in either direction fails
    // here.
    EXPECT_FALSE(png.Dark(png.width - 1, 0));
    EXPECT_FALSE(png.Dark(0, png.height - 1));
    for (unsigned x = 0; x < png.width; ++x)
      EXPECT_TRUE(png.Dark(x, 5 * scale));
    for (unsigned y = 0; y < png.height; ++y)
      EXPECT_TRUE(png.Dark(7 * scale, y));
  }
}

TEST_F(PictureTest, APictureIs96By63) {
  Bytes data = PictureData();
  Pixels pixels;
  std::string reason;
  ASSERT_TRUE(PicturePixels(data.data(), data.size(), pixels, reason));
  ASSERT_TRUE(WritePng(dir / "PIC0.png", pixels, 2).ok);
  const Decoded png = Decode(dir / "PIC0.png");
  // Twice 96 by 63: the size word must not have been taken for pixels, nor a 64th row added.
  ASSERT_EQ(png.width, 192u);
  ASSERT_EQ(png.height, 126u);
  for (unsigned y = 0; y < png.height; ++y)
    for (unsigned x = 0; x < png.width; ++x)
      ASSERT_EQ(png.Dark(x, y), Pattern(x / 2, y / 2)) << x << "," << y;
}

// Whatever has a partial file's name stays as it was; the target is
// replaced only by the rename, so a link there is replaced, not followed.
TEST_F(PictureTest, PlantedNamesAreLeftAlone) {
  std::ofstream(dir / "outside") << "outside";
  std::ofstream(dir / "elsewhere") << "elsewhere";
  const fs::path target = dir / "screen.png";
  // The first two names for the partial file are taken, one by a link to a real file and one by a
  // link to nothing. The second is the harder case: a check that follows links would call that
  // name free, and opening it for writing would create "nowhere".
  fs::create_symlink(dir / "outside", target.string() + ".partial");
  fs::create_symlink(dir / "nowhere", target.string() + ".partial~2");
  fs::create_symlink(dir / "elsewhere", target);
  const Bytes screen = Packed(kScreenHeight, Pattern);
  Pixels pixels;
  ASSERT_TRUE(ScreenPixels(screen.data(), screen.size(), pixels));
  const Written written = WritePng(target, pixels, 1);
  ASSERT_TRUE(written.ok) << written.failed;
  // The third name is the first one free.
  EXPECT_EQ(written.partial, target.string() + ".partial~3");
  EXPECT_EQ(fs::read_symlink(target.string() + ".partial"), dir / "outside");
  EXPECT_EQ(fs::read_symlink(target.string() + ".partial~2"), dir / "nowhere");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(ReadFile(dir / "outside"),
            Bytes({'o', 'u', 't', 's', 'i', 'd', 'e'}));
  // Still the nine letters of "elsewhere": the rename replaced the link at the target and did not
  // write through it.
  EXPECT_EQ(ReadFile(dir / "elsewhere").size(), 9u);
  // symlink_status does not follow links, so this looks at the target's own entry.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(Decode(target).width, 96u);
}

// Ignores the path it is given, so no partial file comes into being. The error number is set only
// on failure.
std::FILE* OpenFull(const std::string&, int& err) {
  std::FILE* fd = std::fopen("/dev/full", "wb");
  if (fd == nullptr) err = errno;
  return fd;
}

// A full disk: the partial file is made where it belongs, and every write
// into it fails.
std::FILE* CreateOnAFullDisk(const std::string& path, int& err) {
  // The real file is made first, so that there is something to clean up; the stream handed back
  // goes to /dev/full instead of into it.
  std::FILE* made = varfile::CreateNew(path, err);
  if (made == nullptr) return nullptr;
  std::fclose(made);
  return OpenFull(path, err);
}

// A picture that could not be written whole leaves no partial file.
TEST_F(PictureTest, AFailedWriteLeavesNoPartialFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The temporary bytes live until the end of this statement, which is enough because FromRows
  // unpacks them into its own vector.
  Pixels pixels = FromRows(Bytes(kScreenBytes).data(), kWidth, kScreenHeight);
  const fs::path target = dir / "full.png";
  Written written = WritePng(target, pixels, 1, CreateOnAFullDisk);
  EXPECT_STREQ(written.failed, "writing");
  EXPECT_EQ(written.err, ENOSPC);
  EXPECT_EQ(written.partial, target.string() + ".partial");
  EXPECT_FALSE(written.kept);
  // Neither the partial file nor the target is left in the directory.
  EXPECT_EQ(Names(dir), std::vector<std::string>{});
}

TEST_F(PictureTest, EachFailingStepIsNamed) {
  Pixels pixels = FromRows(Bytes(kScreenBytes).data(), kWidth, kScreenHeight);

  // The directory "no" does not exist, so not even the partial file can be made.
  Written written = WritePng(dir / "no" / "such.png", pixels, 1);
  EXPECT_FALSE(written.ok);
  EXPECT_STREQ(written.failed, "creating");
  EXPECT_EQ(written.err, ENOENT);
  EXPECT_EQ(written.partial, (dir / "no" / "such.png").string() + ".partial");

  // A directory in the target's place: the picture stays in its partial
  // file.
  fs::create_directories(dir / "taken.png" / "inside");
  // Here the picture was written whole and only the rename failed, so the partial file is kept,
  // and decoding it shows that it is complete.
  written = WritePng(dir / "taken.png", pixels, 1);
  EXPECT_FALSE(written.ok);
  EXPECT_STREQ(written.failed, "renaming");
  EXPECT_EQ(written.err, EISDIR);
  EXPECT_TRUE(written.kept);
  EXPECT_EQ(Decode(written.partial).width, 96u);

  if (fs::exists("/dev/full")) {
    // With OpenFull the write fails without a partial file on the disk. The target's name must not
    // appear either.
    written = WritePng(dir / "full.png", pixels, 1, OpenFull);
    EXPECT_FALSE(written.ok);
    EXPECT_STREQ(written.failed, "writing");
    EXPECT_EQ(written.err, ENOSPC);
    EXPECT_FALSE(fs::exists(dir / "full.png"));
  }

  // The values just outside the allowed range, 0 and 65. They are refused before a partial file is
  // made.
  for (unsigned scale : {0u, kMaxScale + 1}) {
    written = WritePng(dir / "scaled.png", pixels, scale);
    EXPECT_FALSE(written.ok);
    EXPECT_STREQ(written.failed, "scaling");
    EXPECT_FALSE(fs::exists(dir / "scaled.png.partial"));
  }
  // 6143 pixels for a size of 96 by 64, which needs 6144.
  Pixels unfilled = pixels;
  unfilled.dark.pop_back();
  written = WritePng(dir / "unfilled.png", unfilled, 1);
  EXPECT_STREQ(written.failed, "scaling");
  EXPECT_FALSE(fs::exists(dir / "unfilled.png.partial"));
  // The limit itself is allowed and gives a width of 6144.
  EXPECT_TRUE(WritePng(dir / "largest.png", pixels, kMaxScale).ok);
  EXPECT_EQ(Decode(dir / "largest.png").width, 96 * kMaxScale);
}

}  // namespace
}  // namespace picture
