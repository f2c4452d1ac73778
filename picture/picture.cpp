#include "picture/picture.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "bytes/bytes.h"
#include "varfile/partial.h"

namespace picture {
namespace {

// What libpng said when it gave up, and the system's error then (a write
// that fell short).
struct PngError {
  char message[160];
  int err;
};

void OnError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  error->err = errno;
  std::snprintf(error->message, sizeof error->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Encodes the PNG into `fd`. libpng leaves this frame by longjmp on an
// error, so nothing here has a destructor; `row` has room for one row of
// the scaled picture.
bool Encode(std::FILE* fd, const Pixels& pixels, unsigned scale,
            std::uint8_t* row, std::size_t row_bytes, PngError& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error,
                                            OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error.err = ENOMEM;
    std::snprintf(error.message, sizeof error.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, fd);
  // One bit of grey a pixel: 0 black, 1 white.
  png_set_IHDR(png, info, pixels.width * scale, pixels.height * scale, 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < pixels.height; ++y) {
    std::memset(row, 0, row_bytes);
    for (unsigned x = 0; x < pixels.width; ++x) {
      if (pixels.Dark(x, y)) continue;
      for (unsigned bit = x * scale; bit < (x + 1) * scale; ++bit)
        row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
    for (unsigned copy = 0; copy < scale; ++copy) png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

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
  const std::uint16_t size = wire::ReadLe16(data);
  if (size != kPictureBytes) {
    reason = "the picture's size word says " + std::to_string(size) + ", not " +
             std::to_string(kPictureBytes);
    return false;
  }
  pixels = FromRows(data + 2, kWidth, kPictureHeight);
  return true;
}

Written WritePng(const std::string& target, const Pixels& pixels,
                 unsigned scale,
                 std::FILE* (*create)(const std::string& path, int& err)) {
  Written written;
  // A PNG is at most 2^31 - 1 pixels wide and high.
  if (scale < 1 || scale > kMaxScale || pixels.width == 0 ||
      pixels.height == 0 || pixels.width > PNG_UINT_31_MAX / scale ||
      pixels.height > PNG_UINT_31_MAX / scale ||
      pixels.dark.size() !=
          static_cast<std::size_t>(pixels.width) * pixels.height) {
    written.failed = "scaling";
    written.err = EINVAL;
    return written;
  }
  std::FILE* fd =
      varfile::CreatePartial(target, written.partial, written.err, create);
  if (fd == nullptr) {
    written.failed = "creating";
    return written;
  }
  const std::size_t row_bytes = (pixels.width * scale + 7) / 8;
  std::vector<std::uint8_t> row(row_bytes);
  PngError error{};
  errno = 0;
  const bool encoded = Encode(fd, pixels, scale, row.data(), row_bytes, error);
  int err = 0;
  const char* closing = varfile::CloseSynced(fd, err);
  if (!encoded) {
    written.failed = "writing";
    written.err = error.err;
    written.message = error.message;
  } else if (closing != nullptr) {
    written.failed = closing;
    written.err = err;
  } else if (std::rename(written.partial.c_str(), target.c_str()) != 0) {
    written.failed = "renaming";
    written.err = errno;
  } else {
    written.ok = true;
  }
  return written;
}

}  // namespace picture
