#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "varfile/varfile.h"

namespace varfile {

std::FILE* CreateNew(const std::string& path, int& err) {
  // O_EXCL never opens what is there: not a link (nor what it points to),
  // not another name of an existing file, not a FIFO or a device, whose
  // open could block or whose writes go elsewhere.
  const int fd = open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    err = errno;
    close(fd);
    unlink(path.c_str());
  }
  return stream;
}

}  // namespace varfile
