// The virtual link cable: one 4096-byte file mapped shared by both ends.
// Byte 8 holds the lines that the computer's end drives, byte 9 those of the
// calculator's end, each in the data register's encoding (bit 0 line A,
// bit 1 line B, 1 = released). A line is asserted while either end asserts
// it.
#pragma once

#include <cstdint>
#include <string>

#include "port/port.h"

namespace port {

enum class CableEnd { kComputer, kCalculator };

inline constexpr std::size_t kCableFileSize = 4096;
inline constexpr std::size_t kComputerByte = 8;
inline constexpr std::size_t kCalculatorByte = 9;

class VirtualCable final : public Backend {
 public:
  // Attaches to the cable file at `path`, creating it if it is missing, and
  // releases this end's lines. On failure returns null and sets `error` to a
  // message that names the file.
  static VirtualCable* Attach(const std::string& path, CableEnd end,
                              std::string& error);
  ~VirtualCable() override;

  void OutPort(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override;
  void delay(unsigned ms) override;

 private:
  VirtualCable(std::uint8_t* map, CableEnd end);

  std::uint8_t* map_;
  std::uint8_t* own_;
  std::uint8_t* other_;
  std::uint8_t last_status_ = 0;
  std::uint32_t unchanged_reads_ = 0;
  // Back-off of a wait that sees no change; VCABLE_BACKOFF=off disables it
  // for measurements.
  bool back_off_ = true;
  std::int64_t idle_since_ns_ = 0;
  long sleep_ns_ = 0;
};

}  // namespace port
