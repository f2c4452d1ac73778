// The real parallel port on DOS: the registers reached directly with the
// processor's port instructions, the BIOS timer tick word and DOS's own
// pause. A DJGPP program runs in protected mode with port access allowed,
// so nothing is opened or claimed first.
#pragma once

#include <cstdint>

#include "port/port.h"

namespace port {

class Direct final : public Backend {
 public:
  void OutPort(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override;
  void delay(unsigned ms) override;
  std::uint64_t Idle(unsigned us) override;
};

}  // namespace port
