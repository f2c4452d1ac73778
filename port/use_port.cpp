// The start on the port, the same on every platform: the line that names
// the port, then the platform's own choice of back end.
#include <cstdio>

#include "port/select.h"

namespace port {

bool UsePort(std::uint16_t base, std::string& error) {
  std::printf("Using Port 0x%X.\n", base);
  return select_computer_end(base, error);
}

}  // namespace port
