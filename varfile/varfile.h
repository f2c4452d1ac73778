// Variable files of the TI-83 ("**TI83**") and of the TI-83 Plus family
// ("**TI83F*"), one layout: the signature, the tail 1A 0A 00, a 42-byte
// comment, the 16-bit data-area length, the data area of entries (each a
// header record and one data-part record, three for a backup, every record
// a 16-bit length and its bytes) and the 16-bit sum of the data area. An
// entry's header is as long as its record says: 11 bytes on the TI-83, 13
// (with version and flag) or 11 in a TI-83 Plus file, 9 for a backup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bytes/family.h"

namespace varfile {

// The TI-83's signature; the TI-83 Plus family's is "**TI83F*".
inline constexpr char kSignature[8] = {'*', '*', 'T', 'I', '8', '3', '*', '*'};
inline constexpr std::uint8_t kSignatureTail[3] = {0x1A, 0x0A, 0x00};
inline constexpr std::size_t kCommentSize = 42;
inline constexpr std::size_t kLengthOffset = 53;  // data-area length
inline constexpr std::size_t kDataOffset = 55;    // first entry
// Bytes of a file before its data area, and the checksum after it.
inline constexpr std::size_t kBeginningSize = kDataOffset;
inline constexpr std::size_t kChecksumSize = 2;
// The largest variable file: a data area of 65535 bytes, the most that its
// 16-bit length can give, between the beginning and the checksum.
inline constexpr std::size_t kMaxFileSize =
    kBeginningSize + 0xFFFF + kChecksumSize;
// The longest header or data part that a record's 16-bit length can give,
// for a reader that takes any.
inline constexpr std::uint32_t kMaxRecord = 0xFFFF;

// A length-prefixed record inside a file: the 2-byte length at `offset`,
// then `length` bytes.
struct Record {
  std::uint32_t offset = 0;
  std::uint16_t length = 0;
  std::uint32_t end() const { return offset + 2u + length; }
};

struct Entry {
  Record header;
  std::uint8_t type = 0;
  std::vector<Record> parts;
};

enum class Verdict {
  kOk,               // entries walked, every one whole
  kCannotOpen,       // not opened, not a regular file, or a read failed
  kNotVariableFile,  // the first eight bytes are neither "**TI83**" nor
                     // "**TI83F*"
  kTooLarge,         // larger than any variable file can be
  kDamaged,          // cut short, an entry runs past the end or will not
                     // fit a packet, or a data part of another size than
                     // its header gives
};

struct Contents {
  Verdict verdict = Verdict::kOk;
  // Whose file it is, by its signature (when not kNotVariableFile).
  wire::Family family = wire::Family::kTi83;
  // Unless kOk, why, in a few words: the system's reason a file could not
  // be read, what is wrong with it.
  std::string reason;
  std::vector<Entry> entries;
};

// True when the file begins with either family's signature.
bool HasSignature(const std::vector<std::uint8_t>& file);
// The family whose signature the first eight of `size` bytes are, if any.
std::optional<wire::Family> FamilyOf(const std::uint8_t* bytes,
                                     std::size_t size);

// What a file that is not a variable file of this family is, from its
// first eight bytes, when it is the variable file of another calculator
// ("a TI-82 file", "a TI-86 file" ...); nullptr otherwise.
const char* OtherCalculatorFile(const std::uint8_t* bytes, std::size_t size);

// Checks that the file holds its beginning and the whole data area that
// its data-area length gives; a file cut shorter is damaged. Then walks the
// entries from offset 55 while an entry starts before the checksum's place
// (two bytes before the end, so a file without a checksum is read whole),
// each with the part count of its own type byte as its family reads it
// (0x0F a backup in a TI-83 file, window settings in a TI-83 Plus one). Every
// entry must end within the file, every header must reach its type byte, no
// header or part may be longer than `max_body` bytes, and the data part of an
// ordinary variable must be as long as the data size in its header.
Contents Walk(const std::vector<std::uint8_t>& file, std::uint32_t max_body);

// Reads the variable file `path` into `file` and walks it as Walk does.
// Only a regular file is read, and of it first its eight bytes of
// signature; the rest only when they are the signature and the file is no
// larger than a variable file can be, so that a disk image that a wildcard
// matches is refused without being read, and a FIFO or a device put in a
// file's place is refused without a wait. `file` holds what was read.
Contents Read(const std::string& path, std::uint32_t max_body,
              std::vector<std::uint8_t>& file);
// The same for the file open at `fd`, from where it stands; `fd` stays
// open.
Contents ReadFrom(int fd, std::uint32_t max_body,
                  std::vector<std::uint8_t>& file);

// Reads a whole file, whatever it holds; false (with errno set) if it
// cannot be read.
bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& file);

// The 55 bytes before the data area of a file of `family`, with `length`
// as the data-area length.
std::vector<std::uint8_t> Beginning(std::uint16_t length,
                                    wire::Family family = wire::Family::kTi83);

// One entry's contents: the variable header and its data parts.
struct EntryBytes {
  std::vector<std::uint8_t> header;
  std::vector<std::vector<std::uint8_t>> parts;
};

// A whole variable file holding `entries`, with its data-area length
// (modulo 65536) and checksum.
std::vector<std::uint8_t> Build(const std::vector<EntryBytes>& entries,
                                wire::Family family = wire::Family::kTi83);

// The bytes of an entry of `file` as the header and its parts.
EntryBytes Extract(const std::vector<std::uint8_t>& file, const Entry& entry);

// Writing a file step by step, as a receiver does while the packets come
// in. Every call reports whether the stream took the bytes.
bool WriteBeginning(std::FILE* fd, std::uint16_t provisional_length,
                    wire::Family family = wire::Family::kTi83);

// Creates `path` as a new, empty regular file for writing byte for byte.
// Whatever already has that name (a file, a link, a FIFO) is left alone:
// the result is null and `err` is EEXIST then, or the reason it failed.
std::FILE* CreateNew(const std::string& path, int& err);
// The open of CreateNew, as the platform has it: a new file, never what is
// there. The file descriptor, or -1 with errno set.
int OpenNew(const char* path);
bool WriteBytes(std::FILE* fd, const std::uint8_t* bytes, std::size_t n);
// Opens the existing file `path` to read its bytes as they are; a FIFO is
// not waited on, nor does a terminal become the controlling one. The file
// descriptor, or -1 with errno set.
int OpenToRead(const char* path);
// Seeks to offset 53 and writes the final data-area length, then seeks to
// the end and writes the checksum.
bool WriteEnd(std::FILE* fd, std::uint16_t length, std::uint16_t checksum);

}  // namespace varfile
