// The progress line's terminal on a POSIX system: standard error is one,
// and TERM does not say that it cannot move the cursor.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "link/progress.h"

namespace wire {

bool ProgressTerminal() {
  if (isatty(STDERR_FILENO) == 0) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

}  // namespace wire
