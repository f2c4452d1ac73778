#include "link/packet.h"

#include "link/line.h"

namespace wire {

void SendBodyPacket(std::uint8_t machine, std::uint8_t command,
                    std::uint8_t* record) {
  std::uint16_t n = ReadLe16(record);
  WriteLe16(record + 2 + n, Sum(record + 2, n));
  Put82(static_cast<char>(machine));
  Put82(static_cast<char>(command));
  PutBytes(record, static_cast<std::int32_t>(n) + 4);
}

void SendShortPacket(std::uint8_t machine, std::uint8_t command,
                     std::uint8_t third, std::uint8_t fourth) {
  Put82(static_cast<char>(machine));
  Put82(static_cast<char>(command));
  Put82(static_cast<char>(third));
  Put82(static_cast<char>(fourth));
}

const char* CommandName(std::uint8_t command) {
  switch (command) {
    case kVAR:
      return "VAR";
    case kCTS:
      return "CTS";
    case kDATA:
      return "DATA";
    case kSKIP:
      return "SKIP/EXIT";
    case kACK:
      return "ACK";
    case kERR:
      return "ERR";
    case kEOT:
      return "EOT";
    default:
      return nullptr;
  }
}

const char* SkipReasonName(std::uint8_t reason) {
  switch (reason) {
    case kSkipExit:
      return "transmission cancelled";
    case kSkipSkip:
      return "skipped";
    case kSkipMemory:
      return "out of memory";
    default:
      return nullptr;
  }
}

const char* TypeName(std::uint8_t type) {
  switch (type) {
    case 0x01:
      return "list";
    case 0x05:
      return "program";
    case 0x06:
      return "protected program";
    case 0x07:
      return "picture";
    case 0x08:
      return "graph database";
    case kBackupType:
    case kTi83BackupType:
      return "backup";
    default:
      return nullptr;
  }
}

}  // namespace wire
