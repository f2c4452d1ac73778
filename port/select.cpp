#include "port/select.h"

#include <cstdlib>
#include <cstring>

#include "port/virtual_cable.h"

namespace port {

bool SelectComputerEnd(std::uint16_t, std::string& error) {
  const char* value = std::getenv("LINK_CABLE");
  if (value == nullptr || *value == '\0') {
    error =
        "this build cannot drive a real parallel port yet; set "
        "LINK_CABLE=virtual:PATH to use a virtual cable";
    return false;
  }
  static constexpr char kVirtual[] = "virtual:";
  if (std::strncmp(value, kVirtual, sizeof kVirtual - 1) == 0 &&
      value[sizeof kVirtual - 1] != '\0') {
    VirtualCable* cable = VirtualCable::Attach(value + sizeof kVirtual - 1,
                                               CableEnd::kComputer, error);
    if (cable == nullptr) return false;
    current = cable;
    return true;
  }
  error = std::string("LINK_CABLE=") + value +
          " is not a cable this program knows; use virtual:PATH for a "
          "virtual cable, or leave LINK_CABLE unset for the parallel port";
  return false;
}

}  // namespace port
