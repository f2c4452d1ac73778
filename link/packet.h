// Packets: machine byte, command byte, 16-bit length field, and for a body
// packet the body and its checksum. Every 16-bit value is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes/bytes.h"

namespace wire {

// Machine bytes: the computer's, and the TI-83's own.
inline constexpr std::uint8_t kMachineComputer = 0x02;
inline constexpr std::uint8_t kMachineTi83 = 0x83;

// Command codes.
inline constexpr std::uint8_t kVAR = 0x06;   // announces a variable
inline constexpr std::uint8_t kCTS = 0x09;   // clear to send
inline constexpr std::uint8_t kDATA = 0x15;  // one data part
inline constexpr std::uint8_t kSKIP = 0x36;  // variable refused (skip/exit)
inline constexpr std::uint8_t kACK = 0x56;   // acknowledgement
inline constexpr std::uint8_t kERR = 0x5A;   // checksum error: send again
inline constexpr std::uint8_t kEOT = 0x92;   // end of transmission

// Reasons a SKIP/EXIT packet gives in its one body byte.
inline constexpr std::uint8_t kSkipExit = 0x01;
inline constexpr std::uint8_t kSkipSkip = 0x02;
inline constexpr std::uint8_t kSkipMemory = 0x03;

// Sends a body packet. `record` holds the length field n in bytes 0 and 1
// and the body from byte 2; the checksum is stored in bytes n + 2 and n + 3,
// so `record` must have room for n + 4 bytes.
void SendBodyPacket(std::uint8_t machine, std::uint8_t command,
                    std::uint8_t* record);

// Sends a four-byte packet with four single Put82 calls.
void SendShortPacket(std::uint8_t machine, std::uint8_t command,
                     std::uint8_t third, std::uint8_t fourth);

// The name of a command code, or null for an unknown one.
const char* CommandName(std::uint8_t command);

// What the reason byte of a SKIP/EXIT says ("transmission cancelled",
// "skipped", "out of memory"), or null for an unknown one.
const char* SkipReasonName(std::uint8_t reason);

// The kind of variable a type byte announces ("list", "program", ...), or
// null for a type the programs give no name of its own.
const char* TypeName(std::uint8_t type);

}  // namespace wire
