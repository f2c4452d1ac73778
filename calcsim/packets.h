// calcsim's packets on the shared packet layer: the computer's packets
// read and checked, calcsim's own sent, each copy shown on one line, and
// the resending after ERR on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "calcsim/faults.h"
#include "calcsim/format.h"
#include "link/packet.h"

namespace calcsim {

// One of the computer's body packets: the packet's fields and its body.
struct Body {
  wire::Packet packet;
  Bytes bytes;
  bool ok() const { return packet.ChecksumRight(); }
};

// Checks the machine byte of one of the computer's packets: a wrong one
// leaves calcsim unable to frame what follows, and it stops. The TI-83
// Plus's first packet of a conversation chooses its machine byte.
void CheckMachine(std::uint8_t machine);
using wire::kBackupHeaderSize;
// The size of an ordinary variable header in the computer's VAR, REQ and
// RTS: 13 from machine byte 0x23, 11 from the TI-83's 0x02 and 0x03.
std::size_t HeaderSizeDue();
// What is wrong with a header of `size` bytes in the computer's packet
// `name` ("VAR", "RTS") where `due` belong (of a backup's: `backup`), or
// empty when it is the size due.
std::string HeaderSizeFault(const char* name, std::size_t size, std::size_t due,
                            bool backup = false);
// Receives the machine byte and the command byte of the computer's next
// packet. Anything but the computer's machine byte and one of `commands`
// leaves calcsim unable to frame what follows; it stops at the first byte
// that is wrong.
std::uint8_t ReadHead(wire::Packet& packet,
                      std::initializer_list<std::uint8_t> commands);
void ReadBody(Body& body);
std::string Summary(std::size_t size);
std::string Summary(const Body& body);
std::string ChecksumText(const Body& body);
void WatchTheLines(const std::string& why);
void SendErr();
bool Take(Body& body, std::uint8_t command, const std::string& err_step,
          const std::function<void(const Body&, int)>& show);
void ExpectShort(std::uint8_t command, std::uint8_t third, std::uint8_t fourth);
bool ReadAnswer(std::uint8_t third);
void SendShort(std::uint8_t command, std::uint8_t third = 0,
               std::uint8_t fourth = 0);
Bytes SendBodyPacket(std::uint8_t command, const Bytes& body, bool spoil);
bool SendBody(std::uint8_t command, const Bytes& body, const std::string& what,
              std::uint64_t packet, int copy);
void SendTaken(std::uint8_t command, const Bytes& body, const std::string& what,
               const char* answer_at, const std::string& answer,
               std::uint8_t third);
void SendSkip(std::uint8_t reason);

}  // namespace calcsim
