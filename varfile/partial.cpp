/*
 * Makes a partial file under the first free one of a run of names, and flushes, syncs and closes a
 * stream while keeping its first error.
 */
#include "varfile/partial.h"

#include <unistd.h>

#include <cerrno>

namespace varfile {

std::FILE* CreatePartial(const std::string& target, std::string& partial,
                         int& err,
                         std::FILE* (*create)(const std::string& path,
                                              int& err)) {
  for (int k = 1; k <= kPartialNames; ++k) {
    partial = target + kPartialSuffix;
    if (k > 1) partial += "~" + std::to_string(k);
    std::FILE* fd = create(partial, err);
    // Only EEXIST moves on to the next name, so `create` must set `err` whenever it returns null.
    if (fd != nullptr || err != EEXIST) return fd;
  }
  return nullptr;
}

const char* CloseSynced(std::FILE* fd, int& err) {
  const char* failed = nullptr;
  auto fail = [&](const char* step) {
    // A later failure must not replace the first step or its errno.
    if (failed == nullptr) {
      failed = step;
      err = errno;
    }
  };
  errno = 0;
  if (std::fflush(fd) != 0) fail("writing");
  // A file kind that cannot be synced (EINVAL) is no failure of the data.
  const int descriptor = fileno(fd);
  errno = 0;
  if (descriptor >= 0 && fsync(descriptor) != 0 && errno != EINVAL)
    fail("writing");
  errno = 0;
  if (std::fclose(fd) != 0) fail("closing");
  return failed;
}

}  // namespace varfile
