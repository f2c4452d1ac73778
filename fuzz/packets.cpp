/*
 * Cuts a byte sequence into packets, stepping past one only when it is whole.
 */
#include "fuzz/packets.h"

#include "link/packet.h"

namespace fuzz {

bool Packets::Next(Packet& packet) {
  if (left() < 4) return false;
  const std::uint8_t* head = bytes_.data() + at_;
  packet.machine = head[0];
  packet.command = head[1];
  packet.length = wire::ReadLe16(head + 2);
  packet.body = wire::HasBody(packet.command);
  std::size_t size = 4;
  if (packet.body) {
    size += packet.length + 2u;
    // at_ has not moved, so left() still counts the cut-off packet from its machine byte.
    if (left() < size) return false;
    packet.sum = wire::Sum(head + 4, packet.length);
    packet.checksum = wire::ReadLe16(head + 4 + packet.length);
  }
  at_ += size;
  return true;
}

}  // namespace fuzz
