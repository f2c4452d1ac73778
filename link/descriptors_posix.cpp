// The standard descriptors on a POSIX system: one that the program was
// started without is free, and open() hands out the lowest free descriptor,
// so the first file the program opened would become its standard input,
// output or error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/start.h"
#include "port/exit_status.h"

namespace wire {

void OpenClosedStandardDescriptors(const char* program) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below `fd` are open by now, so this open takes `fd`.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0) {
      std::fprintf(stderr, "%s: open /dev/null: %s\n", program,
                   std::strerror(errno));
      std::exit(port::kExitSetUp);
    }
  }
}

}  // namespace wire
