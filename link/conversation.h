// What both ends of a transfer agree on beyond the packets themselves.
#pragma once

#include <cstdint>

namespace wire {

// Copies of one body packet that cross at most: the first, and three more
// after an ERR each. The receiver takes the last copy whatever its
// checksum; the sender ends the run after a fourth ERR.
inline constexpr int kCopies = 4;

// The length field of the ACK that answers a VAR (V2): the calculator has
// always had 0B 00 there, whatever the header's length.
inline constexpr std::uint8_t kVarAckLength = 0x0B;

// The steps of the conversation: V1 to V6 for each variable (VAR, its ACK,
// CTS, its ACK, DATA, its ACK), E1 to E3 at its end (EOT, its ACK, the
// closing 00 byte).
inline constexpr const char* kSteps[] = {"V1", "V2", "V3", "V4", "V5",
                                         "V6", "E1", "E2", "E3"};

}  // namespace wire
