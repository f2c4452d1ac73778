#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "picture/encode.h"

namespace picture {
namespace {

void OnError(png_structp png, png_const_charp message) {
  auto* error = static_cast<EncodeError*>(png_get_error_ptr(png));
  error->err = errno;
  std::snprintf(error->message, sizeof error->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

}  // namespace

const char* WhyNoPng() { return nullptr; }

// Encodes the PNG into `fd`. libpng leaves this frame by longjmp on an
// error, so nothing here has a destructor; `row` has room for one row of
// the scaled picture.
bool Encode(std::FILE* fd, const Pixels& pixels, unsigned scale,
            std::uint8_t* row, std::size_t row_bytes, EncodeError& error) {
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

}  // namespace picture
