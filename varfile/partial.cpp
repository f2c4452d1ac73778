#include "varfile/partial.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bytes/bytes.h"

namespace varfile {
namespace {

constexpr char kRenaming[] = "renaming";

// Hands a record to the system at once, unless a step failed before.
void WriteRecord(std::FILE* fd, const std::uint8_t* record, std::size_t n,
                 Failure& failure) {
  if (failure) return;
  errno = 0;
  if (!WriteBytes(fd, record, n) || std::fflush(fd) != 0)
    failure.Note("writing", errno);
}

// Syncs and closes `fd`, then, unless a step failed, gives the partial
// file its name.
void Finish(std::FILE* fd, const std::string& partial,
            const std::string& target, Rename rename, Failure& failure) {
  int err = 0;
  if (const char* step = CloseSynced(fd, err)) failure.Note(step, err);
  if (!failure && rename(partial.c_str(), target.c_str()) != 0)
    failure.Note(kRenaming, errno);
}

}  // namespace

std::FILE* CreatePartial(const std::string& target, std::string& partial,
                         int& err, Create create) {
  for (int k = 1; k <= kPartialNames; ++k) {
    partial = PartialName(target, k);
    std::FILE* fd = create(partial, err);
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
  // A file kind that cannot be synced (EINVAL), or a stream without a
  // descriptor of its own, is no failure of the data.
  const int descriptor = fileno(fd);
  errno = 0;
  if (descriptor >= 0 && fsync(descriptor) != 0 && errno != EINVAL)
    fail("writing");
  errno = 0;
  if (std::fclose(fd) != 0) fail("closing");
  return failed;
}

void Failure::Note(const char* what, int error) {
  if (step != nullptr) return;
  step = what;
  err = error;
}

void Begin(std::FILE* fd, const std::uint8_t* record, std::size_t n,
           std::uint32_t& length, std::uint16_t& checksum, Failure& failure,
           wire::Family family) {
  errno = 0;
  if (!failure && !WriteBeginning(fd, static_cast<std::uint16_t>(n), family))
    failure.Note("writing", errno);
  length = 0;
  checksum = 0;
  Append(fd, record, n, length, checksum, failure);
}

void Append(std::FILE* fd, const std::uint8_t* record, std::size_t n,
            std::uint32_t& length, std::uint16_t& checksum, Failure& failure) {
  WriteRecord(fd, record, n, failure);
  length += static_cast<std::uint32_t>(n);
  checksum = wire::Sum(record, n, checksum);
}

void Complete(std::FILE* fd, std::uint32_t length, std::uint16_t checksum,
              const std::string& partial, const std::string& target,
              Rename rename, Failure& failure) {
  errno = 0;
  if (!failure && !WriteEnd(fd, static_cast<std::uint16_t>(length), checksum))
    failure.Note("writing", errno);
  Finish(fd, partial, target, rename, failure);
}

Written WriteThrough(const std::string& target,
                     const std::function<bool(std::FILE*, Written&)>& fill,
                     Create create, Rename rename) {
  Written written;
  std::FILE* fd = CreatePartial(target, written.partial, written.err, create);
  if (fd == nullptr) {
    written.failed = "creating";
    return written;
  }
  errno = 0;
  Failure failure;
  if (!fill(fd, written)) failure.Note("writing", written.err);
  Finish(fd, written.partial, target, rename, failure);
  if (!failure) {
    written.ok = true;
    return written;
  }
  written.failed = failure.step;
  written.err = failure.err;
  // The whole file stays when only its name could not be given; half a
  // file is of no use to anyone, and on a full disk it holds space.
  written.kept = std::strcmp(failure.step, kRenaming) == 0 ||
                 std::remove(written.partial.c_str()) != 0;
  return written;
}

Written WriteFile(const std::string& target,
                  const std::vector<EntryBytes>& entries, Create create,
                  Rename rename, wire::Family family) {
  const std::vector<std::uint8_t> file = Build(entries, family);
  return WriteThrough(
      target,
      [&file](std::FILE* fd, Written& written) {
        if (WriteBytes(fd, file.data(), file.size())) return true;
        written.err = errno;
        return false;
      },
      create, rename);
}

}  // namespace varfile
