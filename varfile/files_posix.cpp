// Opening variable files on a POSIX system.
#include <fcntl.h>

#include "varfile/varfile.h"

namespace varfile {

int OpenNew(const char* path) {
  // O_EXCL never opens what is there: not a link (nor what it points to),
  // not another name of an existing file, not a FIFO or a device, whose
  // open could block or whose writes go elsewhere.
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int OpenToRead(const char* path) {
  // Without blocking, so that a FIFO that took a file's place is refused
  // rather than waited on.
  return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace varfile
