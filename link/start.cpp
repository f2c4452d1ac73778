#include "link/start.h"

#include "link/ending.h"
#include "link/line.h"
#include "link/signals.h"
#include "port/port.h"
#include "port/select.h"

namespace wire {

bool StartOnPort(std::uint16_t base, std::string& error) {
  if (!port::UsePort(base, error)) return false;
  lpt_out = base;
  port::OutPort(lpt_out, port::kIdle);
  InstallSignalHandlers();
  signals::IgnoreFileSizeLimit();
  return true;
}

}  // namespace wire
