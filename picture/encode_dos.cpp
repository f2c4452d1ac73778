// DOS has no PNG library: the programs there write no PNG files, and say so.
#include <cerrno>
#include <cstdio>

#include "picture/encode.h"

namespace picture {

const char* WhyNoPng() { return "PNG files are not written on DOS"; }

bool Encode(std::FILE*, const Pixels&, unsigned, std::uint8_t*, std::size_t,
            EncodeError& error) {
  error.err = ENOSYS;
  std::snprintf(error.message, sizeof error.message, "%s", WhyNoPng());
  return false;
}

}  // namespace picture
