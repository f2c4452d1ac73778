// Fuzz target: the variable-file reader and checker that the sender runs on
// every file before it sends any of it, and calcsim on every file it sends
// or holds. The fuzzer's bytes are a file in memory, read through the
// reader itself. Whatever the bytes, it must either refuse the file or
// return entries that lie wholly inside it and fit a packet, from a file
// that holds the whole data area its length gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes/bytes.h"
#include "varfile/varfile.h"

namespace {

// The file the reader reads: made once, filled anew with every input.
int file = -1;

void Fill(const std::uint8_t* data, std::size_t size) {
  if (file < 0) file = memfd_create("varfile_fuzz", MFD_CLOEXEC);
  if (file < 0 || ftruncate(file, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote =
        pwrite(file, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) std::abort();
    done += static_cast<std::size_t>(wrote);
  }
  if (lseek(file, 0, SEEK_SET) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Fill(data, size);
  std::vector<std::uint8_t> read;
  constexpr std::uint32_t kMaxBody = 31996;
  varfile::Contents contents = varfile::ReadFrom(file, kMaxBody, read);
  switch (contents.verdict) {
    case varfile::Verdict::kOk:
      break;
    case varfile::Verdict::kCannotOpen:
      std::abort();  // a file in memory always reads
    case varfile::Verdict::kNotVariableFile:
      // Refused on its first eight bytes, with nothing more read.
      if (read.size() > sizeof varfile::kSignature ||
          varfile::FamilyOf(data, size).has_value())
        std::abort();
      return 0;
    case varfile::Verdict::kTooLarge:
      if (size <= varfile::kMaxFileSize) std::abort();
      return 0;
    case varfile::Verdict::kDamaged:
      if (contents.reason.empty()) std::abort();
      return 0;
  }
  if (read != std::vector<std::uint8_t>(data, data + size)) std::abort();
  if (size < varfile::kDataOffset ||
      size < varfile::kDataOffset + (data[53] | data[54] << 8))
    std::abort();
  for (const varfile::Entry& entry : contents.entries) {
    if (entry.header.end() > size || entry.header.length > kMaxBody ||
        entry.header.length < 3)
      std::abort();
    if (entry.parts.size() !=
        (wire::IsBackup(entry.type, contents.family) ? 3u : 1u))
      std::abort();
    for (const varfile::Record& part : entry.parts)
      if (part.end() > size || part.length > kMaxBody) std::abort();
    varfile::Extract(read, entry);
  }
  return 0;
}
