// The standard descriptors on DOS: the command interpreter starts every
// program with its handles 0 to 4 open (the console, AUX and PRN) and has
// no way to start one without them, so none is ever free for a file.
#include "link/start.h"

namespace wire {

void OpenClosedStandardDescriptors(const char*) {}

}  // namespace wire
