// The encoder behind WritePng, one file per platform: libpng where there
// is one, and on DOS none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "picture/picture.h"

namespace picture {

// The widest and highest a PNG can be.
inline constexpr unsigned kMaxPngSide = 0x7FFFFFFF;

// What the encoder said when it gave up, and the system's error then (a
// write that fell short).
struct EncodeError {
  char message[160];
  int err;
};

// Encodes `pixels`, each `scale` x `scale`, as a PNG into `fd`; `row` has
// room for one row of the scaled picture (`row_bytes`).
bool Encode(std::FILE* fd, const Pixels& pixels, unsigned scale,
            std::uint8_t* row, std::size_t row_bytes, EncodeError& error);

}  // namespace picture
