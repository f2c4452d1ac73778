/*
 * Unpacks the calculator's one-bit rows into one byte a pixel and writes such pixels as a PNG.
 * Sizes are checked before a byte is read, and the scale before a file is made. The encoder runs
 * as a callback of varfile::WriteThrough, which owns the partial file and its renaming.
 */
#include "picture/picture.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "bytes/bytes.h"
#include "picture/encode.h"
#include "varfile/partial.h"

namespace picture {
namespace {}  // namespace

// Pixel x = 9 is in byte 1 of its row, shifted down by 6. The caller vouches for the buffer's
// length, and the width has to be a multiple of 8.
Pixels FromRows(const std::uint8_t* bytes, unsigned width, unsigned height) {
  Pixels pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.dark.resize(static_cast<std::size_t>(width) * height);
  const std::size_t row_bytes = width / 8;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      pixels.dark[y * width + x] =
          (bytes[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
  return pixels;
}

bool ScreenPixels(const std::uint8_t* body, std::size_t n, Pixels& pixels) {
  if (n != kScreenBytes) return false;
  pixels = FromRows(body, kWidth, kScreenHeight);
  return true;
}

bool PicturePixels(const std::uint8_t* data, std::size_t n, Pixels& pixels,
                   std::string& reason) {
  if (n != kPictureDataSize) {
    reason = "the picture's data is " + std::to_string(n) + " bytes, not " +
             std::to_string(kPictureDataSize);
    return false;
  }
  // Low byte first: F4 02 reads as 756.
  const std::uint16_t size = wire::ReadLe16(data);
  if (size != kPictureBytes) {
    reason = "the picture's size word says " + std::to_string(size) + ", not " +
             std::to_string(kPictureBytes);
    return false;
  }
  pixels = FromRows(data + 2, kWidth, kPictureHeight);
  return true;
}

// Dividing the limit by the scale, already known not to be 0, keeps width * scale from
// overflowing.
Written WritePng(const std::string& target, const Pixels& pixels,
                 unsigned scale, varfile::Create create,
                 varfile::Rename rename) {
  // A PNG is at most 2^31 - 1 pixels wide and high.
  if (scale < 1 || scale > kMaxScale || pixels.width == 0 ||
      pixels.height == 0 || pixels.width > kMaxPngSide / scale ||
      pixels.height > kMaxPngSide / scale ||
      pixels.dark.size() !=
          static_cast<std::size_t>(pixels.width) * pixels.height) {
    Written written;
    written.failed = "scaling";
    written.err = EINVAL;
    return written;
  }
  // Rounded up to whole bytes: 10 pixels need 2.
  const std::size_t row_bytes = (pixels.width * scale + 7) / 8;
  // Allocated here because Encode may be left by longjmp, which would skip a destructor there.
  std::vector<std::uint8_t> row(row_bytes);
  return varfile::WriteThrough(
      target,
      [&](std::FILE* fd, Written& written) {
        EncodeError error{};
        if (Encode(fd, pixels, scale, row.data(), row_bytes, error))
          return true;
        written.err = error.err;
        written.message = error.message;
        return false;
      },
      create, rename);
}

}  // namespace picture
