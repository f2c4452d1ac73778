// DOS has no PNG library: the programs there write no PNG files, and say so.
#include <cerrno>
#include <cstdio>

#include "picture/encode.h"

namespace picture {

bool Encode(std::FILE*, const Pixels&, unsigned, std::uint8_t*, std::size_t,
            EncodeError& error) {
  error.err = ENOSYS;
  std::snprintf(error.message, sizeof error.message,
                "PNG files are not written on DOS");
  return false;
}

}  // namespace picture
