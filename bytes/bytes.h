// The bytes that the cable and the variable file share: the little-endian
// 16-bit values, the 16-bit checksum and the layout of a variable header.
// Nothing here reaches a port or a file; link/ and varfile/ both build on
// it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes/family.h"

namespace wire {

// Offset of the type byte and the name in a variable header.
inline constexpr std::size_t kHeaderType = 2;
inline constexpr std::size_t kHeaderName = 3;
inline constexpr std::size_t kNameSize = 8;
// A backup: 0x0F as the TI-83's variable files mark it, 0x13 as the
// calculator itself marks the one it sends (its 9-byte header: the first
// part's size, the type, the sizes of the second and third parts, an
// address). On the TI-83 Plus family, in its files as on the cable, only
// 0x13 is a backup: 0x0F is its window settings.
inline constexpr std::uint8_t kBackupType = 0x0F;
inline constexpr std::uint8_t kTi83BackupType = 0x13;
// A backup's header on both families: the sizes of its three parts, its
// type and an address.
inline constexpr std::size_t kBackupHeaderSize = 9;

inline constexpr bool IsBackup(std::uint8_t type,
                               Family family = Family::kTi83) {
  return type == kTi83BackupType ||
         (type == kBackupType && family == Family::kTi83);
}

// Data parts that follow a variable header of this type.
inline constexpr int PartCount(std::uint8_t type,
                               Family family = Family::kTi83) {
  return IsBackup(type, family) ? 3 : 1;
}

inline std::uint16_t ReadLe16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline void WriteLe16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

// 16-bit sum of the bytes, modulo 65536, continuing from `sum`.
inline std::uint16_t Sum(const std::uint8_t* bytes, std::size_t n,
                         std::uint16_t sum = 0) {
  for (std::size_t a = 0; a < n; ++a)
    sum = static_cast<std::uint16_t>(sum + bytes[a]);
  return sum;
}

}  // namespace wire
