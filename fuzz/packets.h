// The packets in what one end sent, framed by their command byte: those
// that carry a body and its checksum (wire::HasBody), and every other
// command in four bytes. Built into the harness, so that checking a run's bytes
// costs no coverage tracing and no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

struct Packet {
  std::uint8_t machine = 0;
  std::uint8_t command = 0;
  std::uint16_t length = 0;  // the length field
  bool body = false;
  std::uint16_t sum = 0;       // of the body
  std::uint16_t checksum = 0;  // as the packet carries it
};

class Packets {
 public:
  explicit Packets(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  // The next whole packet; false once the bytes left make none.
  bool Next(Packet& packet);
  // Bytes after the last whole packet: a packet cut off where the run
  // ended, or after an EOT the closing byte.
  std::size_t left() const { return bytes_.size() - at_; }
  std::uint8_t next_byte() const { return bytes_[at_]; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

}  // namespace fuzz
