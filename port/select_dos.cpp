// On DOS the program reaches the parallel port itself, at the base address
// that the port argument gives; there is no device to choose and no virtual
// cable, so LINK_CABLE means nothing here.
#include "port/direct_dos.h"
#include "port/select.h"

namespace port {

bool SelectComputerEnd(std::uint16_t, std::string&) {
  static Direct direct;
  current = &direct;
  return true;
}

}  // namespace port
