// The virtual link cable: one 4096-byte file mapped shared by both ends.
// Byte 8 holds the lines that the computer's end drives, byte 9 those of the
// calculator's end, each in the data register's encoding (bit 0 line A,
// bit 1 line B, 1 = released). A line is asserted while either end asserts
// it.
//
// The file must keep its 4096 bytes while an end is attached. An end that
// finds it cut short (or grown) says so, sets port::lost to 2 for the
// driver to end the program, and touches the file no more: its lines cannot be
// released through a file that is no cable.
#pragma once

#include <cstdint>
#include <string>

#include "port/port.h"

namespace port {

enum class CableEnd { kComputer, kCalculator };

inline constexpr std::size_t kCableFileSize = 4096;
inline constexpr std::size_t kComputerByte = 8;
inline constexpr std::size_t kCalculatorByte = 9;
inline constexpr std::uint32_t kAccessesBetweenChecks = 1024;

class VirtualCable final : public Backend {
 public:
  // Attaches to the cable file at `path`, creating it if it is missing, and
  // releases this end's lines. On failure returns null and sets `error` to a
  // message that names the file.
  //
  // From then on the file's size is checked every kAccessesBetweenChecks
  // reads and writes, before the first access after a pause, and every 20
  // milliseconds of a wait that sleeps; a file cut to nothing under the
  // mapping is caught at the first access, through SIGBUS.
  static VirtualCable* Attach(const std::string& path, CableEnd end,
                              std::string& error);
  ~VirtualCable() override;

  void OutPort(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override;
  void delay(unsigned ms) override;
  std::uint64_t Idle(unsigned us) override;

 private:
  VirtualCable(std::uint8_t* map, int fd, const std::string& path,
               CableEnd end);

  // True if the file no longer holds kCableFileSize bytes.
  bool SizeChanged();
  // False once the file is found cut; checks its size first when a check
  // is due.
  bool Intact();
  // Says that the file was cut short (or changed size) and sets
  // port::lost to 2; the file is not touched again.
  void Cut();

  std::uint8_t* map_;
  int fd_;
  std::string path_;
  int slot_ = -1;  // in the table of mappings that a bus error may hit
  bool cut_ = false;
  bool check_due_ = false;
  std::uint32_t accesses_ = 0;
  std::uint8_t written_ = kIdle;  // what this end last wrote to its byte
  std::uint8_t* own_;
  std::uint8_t* other_;
  std::uint8_t last_status_ = 0;
  unsigned idled_us_ = 0;  // slept in waits since the last size check
};

}  // namespace port
