// The calculator's screen and its picture variables as pixels, and pixels
// as a PNG file. The calculator gives one bit a pixel, 1 dark, 12 bytes a
// row, rows from top to bottom, the most significant bit leftmost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "varfile/partial.h"

namespace picture {

inline constexpr unsigned kWidth = 96;
inline constexpr std::size_t kRowBytes = kWidth / 8;
// A screenshot: the whole 96 x 64 screen.
inline constexpr unsigned kScreenHeight = 64;
inline constexpr std::size_t kScreenBytes = kRowBytes * kScreenHeight;
// A picture variable: its size word (always 756), then the graph screen
// without its bottom row, 96 x 63.
inline constexpr unsigned kPictureHeight = 63;
inline constexpr std::size_t kPictureBytes = kRowBytes * kPictureHeight;
inline constexpr std::size_t kPictureDataSize = 2 + kPictureBytes;
// The largest scale: a 6144 x 4096 screenshot.
inline constexpr unsigned kMaxScale = 64;

// Pixels row by row from the top, each row left to right: 1 dark, 0 light.
struct Pixels {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> dark;
  bool Dark(unsigned x, unsigned y) const { return dark[y * width + x] != 0; }
};

// The pixels of `height` rows of `width / 8` bytes each at `bytes`.
Pixels FromRows(const std::uint8_t* bytes, unsigned width, unsigned height);

// The screen from the 768 bytes of a screenshot's DATA; false for a body
// of any other size.
bool ScreenPixels(const std::uint8_t* body, std::size_t n, Pixels& pixels);

// The picture from a picture variable's data part (its size word and 756
// bytes); false with the reason for a part of another size or size word.
bool PicturePixels(const std::uint8_t* data, std::size_t n, Pixels& pixels,
                   std::string& reason);

// Why no PNG file can be written on this platform at all (DOS has no PNG
// library), or nullptr where PNG files can be written.
const char* WhyNoPng();

// What became of a PNG file: its partial file, and when not ok the step
// that failed ("scaling" and the others of varfile::Written) with the
// system's error number (0 when libpng gave up on its own) and libpng's
// message, if any.
using Written = varfile::Written;

// Writes `pixels` as a 1-bit grey PNG of (width * scale) x (height *
// scale), each pixel `scale` x `scale`, dark pixels black and light ones
// white, through a partial file beside `target` as varfile::WriteThrough
// writes one. A scale outside 1 to kMaxScale, or pixels that do not fill
// their width and height, write nothing (the step "scaling", EINVAL).
// `create` makes the partial file (varfile::CreateNew, or a test's),
// `rename` gives it its name (rename(2), or a test's).
Written WritePng(const std::string& target, const Pixels& pixels,
                 unsigned scale, varfile::Create create = varfile::CreateNew,
                 varfile::Rename rename = std::rename);

}  // namespace picture
