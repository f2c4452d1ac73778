// Fuzz target: the variable-file reader and checker that the sender runs on
// every file before it sends any of it. Whatever the bytes, it must either
// refuse the file or return entries that lie wholly inside it and fit a
// packet, from a file that holds the whole data area its length gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bytes/bytes.h"
#include "varfile/varfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  constexpr std::uint32_t kMaxBody = 31996;
  varfile::Contents contents = varfile::Walk(file, kMaxBody);
  if (contents.verdict != varfile::Verdict::kOk) {
    if (contents.verdict == varfile::Verdict::kDamaged &&
        contents.reason.empty())
      std::abort();
    return 0;
  }
  if (size < varfile::kDataOffset ||
      size < varfile::kDataOffset + (data[53] | data[54] << 8))
    std::abort();
  for (const varfile::Entry& entry : contents.entries) {
    if (entry.header.end() > size || entry.header.length > kMaxBody ||
        entry.header.length < 3)
      std::abort();
    if (entry.parts.size() != (wire::IsBackup(entry.type) ? 3u : 1u))
      std::abort();
    for (const varfile::Record& part : entry.parts)
      if (part.end() > size || part.length > kMaxBody) std::abort();
    varfile::Extract(file, entry);
  }
  return 0;
}
