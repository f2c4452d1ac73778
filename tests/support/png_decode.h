// PNG files read back with libpng, for tests of the pictures the programs
// write. A target that includes this links PNG::PNG.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

#include "tests/support/process.h"

namespace testsupport {

// A PNG read back with libpng: 8-bit grey, 0 black and 255 white, and the
// bit depth and colour type its header gives.
struct Decoded {
  unsigned width = 0;
  unsigned height = 0;
  Bytes grey;
  int bit_depth = 0;
  int colour_type = -1;
  bool Dark(unsigned x, unsigned y) const { return grey[y * width + x] == 0; }
};

inline Decoded Decode(const std::filesystem::path& path) {
  Decoded decoded;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "libpng cannot read " << path << ": " << image.message;
    return decoded;
  }
  image.format = PNG_FORMAT_GRAY;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.grey.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.grey.data(), 0,
                             nullptr)) {
    ADD_FAILURE() << "libpng cannot decode " << path << ": " << image.message;
    png_image_free(&image);
    return decoded;
  }
  // The header: signature, IHDR's length and name, width, height, then
  // the bit depth and colour type.
  const Bytes file = ReadFile(path);
  if (file.size() > 25) {
    decoded.bit_depth = file[24];
    decoded.colour_type = file[25];
  }
  return decoded;
}

}  // namespace testsupport
