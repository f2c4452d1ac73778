/*
 * Checks, takes apart and builds variable files held in byte vectors, and moves them to and from
 * disk. Reading goes from Read through ReadFrom, which refuses by file kind, signature and size
 * before it takes in the rest, to Walk, which turns the bytes into entries of offsets and lengths;
 * Extract copies bodies out of that same buffer. A refusal comes back as a verdict with a reason.
 * Writing has two ways to one layout: Build makes the file in memory, while CreateNew,
 * WriteBeginning, WriteBytes and WriteEnd, called in that order, stream it and put the final
 * length in last.
 */
#include "varfile/varfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytes/bytes.h"

namespace varfile {

std::optional<wire::Family> FamilyOf(const std::uint8_t* bytes,
                                     std::size_t size) {
  // A buffer shorter than a signature is turned away before memcmp could read past its end.
  if (size < sizeof kSignature) return std::nullopt;
  for (const wire::FamilyBytes& row : wire::kFamilies)
    if (std::memcmp(bytes, row.signature, sizeof row.signature) == 0)
      return row.family;
  return std::nullopt;
}

bool HasSignature(const std::vector<std::uint8_t>& file) {
  return FamilyOf(file.data(), file.size()).has_value();
}

const char* OtherCalculatorFile(const std::uint8_t* bytes, std::size_t size) {
  static constexpr struct {
    // Nine chars leave room for the literal's terminating zero, which the comparison over the
    // eight bytes of kSignature leaves out.
    char signature[9];
    const char* kind;
  } kOthers[] = {
      {"**TI82**", "a TI-82 file"}, {"**TI85**", "a TI-85 file"},
      {"**TI86**", "a TI-86 file"}, {"**TI73**", "a TI-73 file"},
      {"**TI89**", "a TI-89 file"}, {"**TI92**", "a TI-92 file"},
  };
  if (size < sizeof kSignature) return nullptr;
  for (const auto& other : kOthers)
    if (std::memcmp(bytes, other.signature, sizeof kSignature) == 0)
      return other.kind;
  return nullptr;
}

namespace {

constexpr char kNoSignature[] = "it begins with neither **TI83** nor **TI83F*";

Contents Refused(Verdict verdict, std::string reason) {
  Contents contents;
  contents.verdict = verdict;
  contents.reason = std::move(reason);
  return contents;
}

// Reads the record at `offset`, or says why it does not fit.
bool TakeRecord(const std::vector<std::uint8_t>& file, std::uint32_t offset,
                std::uint32_t max_body, const char* what, Record& record,
                std::string& reason) {
  if (offset + 2u > file.size()) {
    reason = std::string("the length of the ") + what + " at offset " +
             std::to_string(offset) + " lies past the end of the file";
    return false;
  }
  record.offset = offset;
  record.length = wire::ReadLe16(file.data() + offset);
  // The limit is tested before the file's end, so a length of 40000 in an 82-byte file is reported
  // as more than a packet can carry, not as cut short.
  if (record.length > max_body) {
    reason = std::string("the ") + what + " at offset " +
             std::to_string(offset) + " is " + std::to_string(record.length) +
             " bytes long, more than the " + std::to_string(max_body) +
             " bytes a packet can carry";
    return false;
  }
  if (record.end() > file.size()) {
    reason = std::string("the ") + what + " at offset " +
             std::to_string(offset) + " (" + std::to_string(record.length) +
             " bytes) runs past the end of the file";
    return false;
  }
  return true;
}

}  // namespace

Contents Walk(const std::vector<std::uint8_t>& file, std::uint32_t max_body) {
  const std::optional<wire::Family> family = FamilyOf(file.data(), file.size());
  if (!family) return Refused(Verdict::kNotVariableFile, kNoSignature);
  Contents contents;
  contents.family = *family;
  const std::size_t size = file.size();
  if (size < kDataOffset) {
    contents.verdict = Verdict::kDamaged;
    contents.reason = "the file ends after " + std::to_string(size) +
                      " bytes, before its data area at offset " +
                      std::to_string(kDataOffset);
    return contents;
  }
  const std::uint16_t length = wire::ReadLe16(file.data() + kLengthOffset);
  // The stated length is only a lower bound: 27 asks for 82 bytes, and an 84-byte file passes as
  // well. From here on the file's real size decides where the entries end.
  if (size < kDataOffset + length) {
    contents.verdict = Verdict::kDamaged;
    contents.reason = "the file ends after " + std::to_string(size) +
                      " bytes, inside its data area of " +
                      std::to_string(length) + " bytes at offset " +
                      std::to_string(kDataOffset);
    return contents;
  }
  // The entries end at the checksum's place, `flen`; an entry that starts
  // before it is read even if it reaches into the last two bytes.
  const std::int64_t flen = static_cast<std::int64_t>(file.size()) - 2;
  // The size is at least 55 by now. At 55 to 57 bytes `flen` is 53 to 55, so the loop does not run
  // and the result is kOk with no entries.
  std::uint32_t pos = kDataOffset;
  while (static_cast<std::int64_t>(pos) < flen) {
    Entry entry;
    // On damage the entries already finished stay in the result and the one being read is dropped,
    // so the verdict, not an empty list, tells that the walk failed.
    if (!TakeRecord(file, pos, max_body, "variable header", entry.header,
                    contents.reason)) {
      contents.verdict = Verdict::kDamaged;
      return contents;
    }
    // The type byte sits at index kHeaderType of the body, so a header of just that length is one
    // byte too short; the read below would then take a byte of the next record for the type.
    if (entry.header.length <= wire::kHeaderType) {
      contents.verdict = Verdict::kDamaged;
      contents.reason = "the variable header at offset " + std::to_string(pos) +
                        " is " + std::to_string(entry.header.length) +
                        " bytes long and has no type byte";
      return contents;
    }
    entry.type = file[pos + 2 + wire::kHeaderType];
    pos = entry.header.end();
    // The family matters as much as the type: 0x0F takes three parts in a TI-83 file and one in a
    // TI-83 Plus file. With a wrong count the walk would take a header for a part, or a part for a
    // header.
    for (int i = 0; i < wire::PartCount(entry.type, *family); ++i) {
      Record part;
      if (!TakeRecord(file, pos, max_body, "data part", part,
                      contents.reason)) {
        contents.verdict = Verdict::kDamaged;
        return contents;
      }
      entry.parts.push_back(part);
      pos = part.end();
    }
    // An ordinary variable's header begins with the size of its data; a
    // calculator takes the DATA only when it holds that many bytes. A
    // backup's header has a layout of its own and is not compared.
    const std::uint16_t size =
        wire::ReadLe16(file.data() + entry.header.offset + 2);
    // Reading parts[0] relies on PartCount giving an ordinary entry at least one part.
    if (!wire::IsBackup(entry.type, *family) && entry.parts[0].length != size) {
      contents.verdict = Verdict::kDamaged;
      contents.reason = "the variable header at offset " +
                        std::to_string(entry.header.offset) +
                        " gives a data size of " + std::to_string(size) +
                        " bytes, its data part at offset " +
                        std::to_string(entry.parts[0].offset) + " holds " +
                        std::to_string(entry.parts[0].length);
      return contents;
    }
    contents.entries.push_back(std::move(entry));
  }
  return contents;
}

namespace {

// Reads from `fd` until `file` holds `want` bytes or the file ends. The
// buffer grows as the bytes come, so that a file of a hundred bytes does
// not cost a buffer of the largest variable file.
bool ReadUpTo(int fd, std::vector<std::uint8_t>& file, std::size_t want) {
  constexpr std::size_t kFirstRoom = 4096;
  std::size_t have = file.size();
  // The room never exceeds `want`: a call for 8 bytes reads no more than 8, and a later call for
  // 65593 keeps those 8, starts with room for 4096 and doubles from there.
  std::size_t room = std::min(want, std::max(have * 2, kFirstRoom));
  file.resize(room);
  while (have < want) {
    // Room must be made before the read: a request for zero bytes would return 0 and pass for the
    // end of the file.
    if (have == room) {
      room = std::min(want, room * 2);
      file.resize(room);
    }
    const ssize_t got = read(fd, file.data() + have, room - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  file.resize(have);
  return true;
}

Contents TooLarge(std::uint64_t size) {
  return Refused(Verdict::kTooLarge, "the file is " + std::to_string(size) +
                                         " bytes long; a variable file is " +
                                         std::to_string(kMaxFileSize) +
                                         " bytes at most");
}

}  // namespace

Contents ReadFrom(int fd, std::uint32_t max_body,
                  std::vector<std::uint8_t>& file) {
  file.clear();
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return Refused(Verdict::kCannotOpen, std::strerror(errno));
  // This has to precede the first read, which could block on a FIFO.
  if (!S_ISREG(st.st_mode))
    return Refused(Verdict::kCannotOpen, "not a regular file");
  if (!ReadUpTo(fd, file, sizeof kSignature))
    return Refused(Verdict::kCannotOpen, std::strerror(errno));
  if (!HasSignature(file))
    return Refused(Verdict::kNotVariableFile, kNoSignature);
  // The size is judged after the signature, so a large file of another kind is refused as not a
  // variable file instead of as too large.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize)
    return TooLarge(static_cast<std::uint64_t>(st.st_size));
  // One byte more than a variable file can hold shows a file that has
  // grown since its size was taken.
  if (!ReadUpTo(fd, file, kMaxFileSize + 1))
    return Refused(Verdict::kCannotOpen, std::strerror(errno));
  if (file.size() > kMaxFileSize) return TooLarge(file.size());
  return Walk(file, max_body);
}

Contents Read(const std::string& path, std::uint32_t max_body,
              std::vector<std::uint8_t>& file) {
  file.clear();
  const int fd = OpenToRead(path.c_str());
  if (fd < 0) return Refused(Verdict::kCannotOpen, std::strerror(errno));
  Contents contents = ReadFrom(fd, max_body, file);
  close(fd);
  return contents;
}

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& file) {
  file.clear();
  std::FILE* fd = std::fopen(path.c_str(), "rb");
  if (fd == nullptr) return false;
  std::uint8_t chunk[8192];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, fd)) > 0)
    file.insert(file.end(), chunk, chunk + got);
  bool ok = !std::ferror(fd);
  // fclose may change errno, so the read's value is put back after it for the caller.
  int saved = errno;
  std::fclose(fd);
  errno = saved;
  return ok;
}

std::vector<std::uint8_t> Beginning(std::uint16_t length, wire::Family family) {
  std::vector<std::uint8_t> bytes(kBeginningSize, 0);
  std::memcpy(bytes.data(), wire::BytesOf(family).signature, sizeof kSignature);
  std::memcpy(bytes.data() + sizeof kSignature, kSignatureTail,
              sizeof kSignatureTail);
  wire::WriteLe16(bytes.data() + kLengthOffset, length);
  return bytes;
}

namespace {

void AppendRecord(std::vector<std::uint8_t>& out,
                  const std::vector<std::uint8_t>& body) {
  std::uint8_t length[2];
  wire::WriteLe16(length, static_cast<std::uint16_t>(body.size()));
  out.insert(out.end(), length, length + 2);
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::vector<std::uint8_t> Build(const std::vector<EntryBytes>& entries,
                                wire::Family family) {
  // The area is made first because the beginning needs its length and the end its sum. An 11-byte
  // header with 3 bytes of data gives 13 + 5 = 18 bytes, and a file of 55 + 18 + 2 = 75.
  std::vector<std::uint8_t> area;
  for (const EntryBytes& entry : entries) {
    AppendRecord(area, entry.header);
    for (const auto& part : entry.parts) AppendRecord(area, part);
  }
  std::vector<std::uint8_t> file =
      Beginning(static_cast<std::uint16_t>(area.size()), family);
  file.insert(file.end(), area.begin(), area.end());
  std::uint8_t sum[2];
  wire::WriteLe16(sum, wire::Sum(area.data(), area.size()));
  file.insert(file.end(), sum, sum + 2);
  return file;
}

EntryBytes Extract(const std::vector<std::uint8_t>& file, const Entry& entry) {
  // No bounds are checked here: the entry has to come from a walk of these same bytes, where
  // TakeRecord held each record to the file's end. The 2 skips the length prefix.
  auto body = [&](const Record& r) {
    return std::vector<std::uint8_t>(file.begin() + r.offset + 2,
                                     file.begin() + r.end());
  };
  EntryBytes bytes;
  bytes.header = body(entry.header);
  for (const Record& part : entry.parts) bytes.parts.push_back(body(part));
  return bytes;
}

bool WriteBeginning(std::FILE* fd, std::uint16_t provisional_length,
                    wire::Family family) {
  std::vector<std::uint8_t> bytes = Beginning(provisional_length, family);
  return WriteBytes(fd, bytes.data(), bytes.size());
}

std::FILE* CreateNew(const std::string& path, int& err) {
  const int fd = OpenNew(path.c_str());
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    // errno is saved first, since close and unlink may change it. The name was created just above,
    // so unlinking it removes nothing that was there before.
    err = errno;
    close(fd);
    unlink(path.c_str());
  }
  return stream;
}

bool WriteBytes(std::FILE* fd, const std::uint8_t* bytes, std::size_t n) {
  // True means that the stream took the bytes; a failure to put them on disk may show only when it
  // is flushed or closed.
  return std::fwrite(bytes, 1, n, fd) == n;
}

bool WriteEnd(std::FILE* fd, std::uint16_t length, std::uint16_t checksum) {
  std::uint8_t bytes[2];
  wire::WriteLe16(bytes, length);
  // The stream must be seekable and not in append mode, where the length would land at the end.
  // Without the second seek the checksum would overwrite the start of the first entry at offset
  // 55.
  if (std::fseek(fd, kLengthOffset, SEEK_SET) != 0) return false;
  if (!WriteBytes(fd, bytes, 2)) return false;
  if (std::fseek(fd, 0, SEEK_END) != 0) return false;
  wire::WriteLe16(bytes, checksum);
  return WriteBytes(fd, bytes, 2);
}

}  // namespace varfile
