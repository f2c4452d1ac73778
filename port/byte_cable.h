// A cable that carries whole bytes: the cable itself runs the two-wire
// handshake with the calculator, and the computer only writes and reads the
// packets' bytes. Its back end has no lines to drive or read; the packet
// layer moves its bytes through this instead of the line driver, and keeps
// the limits of a conversation by time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace port {

class ByteCable {
 public:
  virtual ~ByteCable() = default;
  // Writes what of the `n` bytes the cable takes within `us` microseconds
  // of waiting for room, and returns how many; 0 as well once the port is
  // lost (the back end has said why and set `lost`).
  virtual std::size_t Write(const std::uint8_t* bytes, std::size_t n,
                            unsigned us) = 0;
  // Reads up to `n` bytes that have come, waiting at most `us`
  // microseconds for the first, and returns how many; 0 as well once the
  // port is lost.
  virtual std::size_t Read(std::uint8_t* bytes, std::size_t n, unsigned us) = 0;
  // What the back end can tell of the cable without its lines, in one
  // sentence: the port opened and set, its inputs where it has them.
  virtual std::string Status() = 0;
};

}  // namespace port
