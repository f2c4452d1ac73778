/*
 * Moves packets between the program and the calculator: two head bytes, a two-byte field and, for
 * commands with a body, the body and its checksum. Senders and receivers go through `bytes`, whose
 * ByteStream methods choose at each call between a cable that carries whole bytes and the line
 * driver. The Receive functions fill one Packet in wire order, so the field must be in before the
 * body it measures. PacketAssembler builds the same packet from bytes handed to it singly. The
 * lookups at the end turn command and reason codes into text.
 */
#include "link/packet.h"

#include <algorithm>
#include <cstdio>

#include "link/cable_bytes.h"
#include "link/conversation.h"
#include "link/line.h"
#include "port/port.h"

namespace wire {

namespace {

// The byte stream of the cable in use where it carries whole bytes; null
// where the line driver moves them.
port::ByteCable* Cable() {
  return port::current != nullptr ? port::current->byte_cable() : nullptr;
}

}  // namespace

// On the line driver the head goes out by Put82 directly, so the send pause that PutBytes makes
// after each byte does not apply to it.
void ByteStream::PutHead(const std::uint8_t* bytes, std::size_t n) {
  if (port::ByteCable* cable = Cable()) return CablePut(*cable, bytes, n);
  for (std::size_t a = 0; a < n; ++a) Put82(static_cast<char>(bytes[a]));
}

void ByteStream::Put(const std::uint8_t* bytes, std::size_t n) {
  if (port::ByteCable* cable = Cable()) return CablePut(*cable, bytes, n);
  PutBytes(bytes, static_cast<std::int32_t>(n));
}

void ByteStream::Get(std::uint8_t* bytes, std::size_t n) {
  if (port::ByteCable* cable = Cable())
    return CableGet(*cable, bytes, n, CableRead{});
  GetBytes(bytes, static_cast<std::int32_t>(n));
}

void ByteStream::GetLast(std::uint8_t* bytes, std::size_t n) {
  if (port::ByteCable* cable = Cable()) {
    CableRead how;
    how.hold_last = true;
    return CableGet(*cable, bytes, n, how);
  }
  GetLastBytes(bytes, static_cast<std::int32_t>(n));
}

void ByteStream::GetReply(std::uint8_t* bytes, std::size_t n, const char* hint,
                          std::uint16_t limit_ticks) {
  if (port::ByteCable* cable = Cable())
    return CableGet(*cable, bytes, n, CableRead{true, hint, limit_ticks});
  // The qualifier is needed: inside this member the plain name would find ByteStream::GetReply,
  // not the line driver's function.
  wire::GetReply(bytes, static_cast<std::int32_t>(n), hint, limit_ticks);
}

// `record` holds the length word, then the body, and must have two spare bytes after it, because
// the checksum is written there. The sum leaves out the length word. With a length of 3 the
// checksum lands at record + 5 and 7 bytes follow the head.
void SendBodyPacket(std::uint8_t machine, std::uint8_t command,
                    std::uint8_t* record) {
  std::uint16_t n = ReadLe16(record);
  const std::uint16_t chksum = Sum(record + 2, n);
  WriteLe16(record + 2 + n, chksum);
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
  ReceiveMachineReply(packet, hint, settings.first_send_wait_ticks);
}

// Only this first byte waits as for a person; what follows is read under the ordinary receive
// limit.
void ReceiveMachineReply(Packet& packet, const char* hint,
                         std::uint16_t limit_ticks) {
  bytes->GetReply(&packet.machine, 1, hint, limit_ticks);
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

// The field must already be received, and `body` must have room for the length it gives. An empty
// body still has a checksum on the wire. Both sums are only stored here; comparing them is left to
// the caller.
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

// `copy` receives the nth copy, counted from 1, into `packet`; false stops without an answer. A
// right nth copy means n - 1 ERR packets were sent.
Resent ReceiveResent(Packet& packet, std::uint8_t machine,
                     const std::function<bool(int n)>& copy,
                     const std::function<void()>& before_err) {
  for (int n = 1;; ++n) {
    if (!copy(n)) return Resent::kStopped;
    if (packet.ChecksumRight()) return Resent::kRight;
    // Tested before the ERR, so that no further copy is requested once the last one allowed has
    // failed.
    if (n == kCopies) return Resent::kWrong;
    if (before_err) before_err();
    SendShortPacket(machine, kERR, 0, 0);
  }
}

PacketAssembler::Step PacketAssembler::Feed(std::uint8_t byte) {
  // The reset waits for the next byte, which leaves a finished packet readable between calls.
  if (complete_) {
    packet_ = Packet{};
    body_.clear();
    taken_ = 0;
    complete_ = false;
  }
  const std::size_t at = taken_++;
  if (at == 0) {
    packet_.machine = byte;
    return Step::kNone;
  }
  if (at == 1) {
    packet_.command = byte;
    return Step::kNone;
  }
  if (at < kBodyAt) {
    packet_.field[at - 2] = byte;
    if (at + 1 < kBodyAt) return Step::kNone;
    if (!HasBody(packet_.command)) {
      complete_ = true;
      return Step::kPacket;
    }
    // With an empty body neither body step is reported; the next byte is already the checksum's
    // first.
    return packet_.length() == 0 ? Step::kNone : Step::kBodyBegins;
  }
  const std::size_t n = packet_.length();
  if (at < kBodyAt + n) {
    // Bytes beyond `keep_` are dropped but still summed, so the checksum can be checked for a body
    // kept only in part.
    if (body_.size() < keep_) body_.push_back(byte);
    packet_.sum = Sum(&byte, 1, packet_.sum);
    return at + 1 == kBodyAt + n ? Step::kBodyEnds : Step::kNone;
  }
  // With kBodyAt 4 and a length of 3, the body is bytes 4 to 6 and the checksum bytes 7 and 8,
  // stored at 0 and 1.
  checksum_[at - kBodyAt - n] = byte;
  if (at == kBodyAt + n) return Step::kNone;
  packet_.checksum = ReadLe16(checksum_);
  complete_ = true;
  return Step::kPacket;
}

// `taken_` also counts checksum bytes, hence the cap: 8 bytes taken with a length of 3 give 3, not
// 4. The early return also keeps the subtraction from wrapping.
std::uint32_t PacketAssembler::body_done() const {
  if (taken_ <= kBodyAt || !HasBody(packet_.command)) return 0;
  const std::size_t in = taken_ - kBodyAt;
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(in, packet_.length()));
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
    case kSCR:
      return "SCR";
    case kEOT:
      return "EOT";
    case kREQ:
      return "REQ";
    case kRTS:
      return "RTS";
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

// Unlike the two lookups that return null for an unlisted reason, this always gives text, falling
// back to the code in hex.
std::string SkipReasonText(std::uint8_t reason) {
  if (const char* name = SkipReasonName(reason)) return name;
  char text[16];
  std::snprintf(text, sizeof text, "reason 0x%02X", reason);
  return text;
}

const char* SkipReasonWord(std::uint8_t reason) {
  const SkipReason* row = SkipReasonOf(reason);
  return row != nullptr ? row->word : nullptr;
}

}  // namespace wire
