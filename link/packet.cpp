#include "link/packet.h"

#include "link/line.h"

namespace wire {

void ByteStream::PutHead(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t a = 0; a < n; ++a) Put82(static_cast<char>(bytes[a]));
}

void ByteStream::Put(const std::uint8_t* bytes, std::size_t n) {
  PutBytes(bytes, static_cast<std::int32_t>(n));
}

void ByteStream::Get(std::uint8_t* bytes, std::size_t n) {
  GetBytes(bytes, static_cast<std::int32_t>(n));
}

void ByteStream::GetLast(std::uint8_t* bytes, std::size_t n) {
  GetLastBytes(bytes, static_cast<std::int32_t>(n));
}

void ByteStream::GetReply(std::uint8_t* bytes, std::size_t n,
                          const char* hint) {
  wire::GetReply(bytes, static_cast<std::int32_t>(n), hint);
}

void SendBodyPacket(std::uint8_t machine, std::uint8_t command,
                    std::uint8_t* record) {
  std::uint16_t n = ReadLe16(record);
  WriteLe16(record + 2 + n, Sum(record + 2, n));
  const std::uint8_t head[2] = {machine, command};
  bytes->PutHead(head, 2);
  bytes->Put(record, n + 4u);
}

void SendShortPacket(std::uint8_t machine, std::uint8_t command,
                     std::uint8_t third, std::uint8_t fourth) {
  const std::uint8_t packet[4] = {machine, command, third, fourth};
  bytes->PutHead(packet, 4);
}

void ReceiveMachine(Packet& packet) { bytes->Get(&packet.machine, 1); }

void ReceiveCommand(Packet& packet) { bytes->Get(&packet.command, 1); }

void ReceiveHead(Packet& packet) {
  ReceiveMachine(packet);
  ReceiveCommand(packet);
}

void ReceiveMachineReply(Packet& packet, const char* hint) {
  bytes->GetReply(&packet.machine, 1, hint);
}

void ReceiveReplyHead(Packet& packet, const char* hint) {
  ReceiveMachineReply(packet, hint);
  ReceiveCommand(packet);
}

void ReceiveField(Packet& packet) { bytes->Get(packet.field, 2); }

void ReceiveShort(Packet& packet) {
  ReceiveHead(packet);
  ReceiveField(packet);
}

void ReceiveBody(Packet& packet, std::uint8_t* body, Checksum last) {
  const std::uint16_t n = packet.length();
  if (n != 0) bytes->Get(body, n);
  std::uint8_t checksum[2];
  if (last == Checksum::kLast)
    bytes->GetLast(checksum, 2);
  else
    bytes->Get(checksum, 2);
  packet.checksum = ReadLe16(checksum);
  packet.sum = Sum(body, n);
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

namespace {

// What each reason of a SKIP/EXIT says, in a phrase and in a word.
struct SkipReason {
  std::uint8_t reason;
  const char* name;
  const char* word;
};

constexpr SkipReason kSkipReasons[] = {
    {kSkipExit, "transmission cancelled", "exit"},
    {kSkipSkip, "skipped", "skip"},
    {kSkipMemory, "out of memory", "out of memory"},
};

const SkipReason* SkipReasonOf(std::uint8_t reason) {
  for (const SkipReason& row : kSkipReasons)
    if (row.reason == reason) return &row;
  return nullptr;
}

}  // namespace

const char* SkipReasonName(std::uint8_t reason) {
  const SkipReason* row = SkipReasonOf(reason);
  return row != nullptr ? row->name : nullptr;
}

const char* SkipReasonWord(std::uint8_t reason) {
  const SkipReason* row = SkipReasonOf(reason);
  return row != nullptr ? row->word : nullptr;
}

}  // namespace wire
