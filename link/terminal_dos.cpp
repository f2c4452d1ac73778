// The progress line's terminal on DOS: the console shows the line's cursor
// controls as stray characters, so the line is never drawn.
#include "link/progress.h"

namespace wire {

bool ProgressTerminal() { return false; }

}  // namespace wire
