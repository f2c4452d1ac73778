// Packets: machine byte, command byte, 16-bit length field, and for a body
// packet the body and its checksum. Every 16-bit value is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytes/bytes.h"

namespace wire {

// Machine bytes: the computer's, and the TI-83's own.
inline constexpr std::uint8_t kMachineComputer = 0x02;
// A computer with TI-83 data: the machine byte of the requests that the
// calculator answers without anyone at its keys.
inline constexpr std::uint8_t kMachineComputer83 = 0x03;
inline constexpr std::uint8_t kMachineTi83 = 0x83;

// Command codes.
inline constexpr std::uint8_t kVAR = 0x06;   // announces a variable
inline constexpr std::uint8_t kCTS = 0x09;   // clear to send
inline constexpr std::uint8_t kDATA = 0x15;  // one data part
inline constexpr std::uint8_t kSKIP = 0x36;  // variable refused (skip/exit)
inline constexpr std::uint8_t kACK = 0x56;   // acknowledgement
inline constexpr std::uint8_t kERR = 0x5A;   // checksum error: send again
inline constexpr std::uint8_t kSCR = 0x6D;   // request a screenshot
inline constexpr std::uint8_t kEOT = 0x92;   // end of transmission
inline constexpr std::uint8_t kREQ = 0xA2;   // request a variable or the list
inline constexpr std::uint8_t kRTS = 0xC9;   // request to send a variable

// Reasons a SKIP/EXIT packet gives in its one body byte.
inline constexpr std::uint8_t kSkipExit = 0x01;
inline constexpr std::uint8_t kSkipSkip = 0x02;
inline constexpr std::uint8_t kSkipMemory = 0x03;

// The bytes of a conversation on their way to and from the line driver.
// Every packet that a program sends or receives goes through `bytes`: the
// line driver's own calls unless a program puts a stream of its own in
// front of them (calcsim's faults: flipped bytes, spoiled checksums,
// silences), so that the same framing code runs either way.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // A packet's head, or a whole packet without data: each byte with Put82,
  // no pause behind it. On a byte cable each of these calls moves its bytes
  // through CablePut and CableGet instead.
  virtual void PutHead(const std::uint8_t* bytes, std::size_t n);
  // A body packet's length field, body and checksum: PutBytes.
  virtual void Put(const std::uint8_t* bytes, std::size_t n);
  // GetBytes.
  virtual void Get(std::uint8_t* bytes, std::size_t n);
  // The last bytes of a packet: GetLastBytes.
  virtual void GetLast(std::uint8_t* bytes, std::size_t n);
  // The first bytes of an answer a person may be slow to give: GetReply,
  // its wait for the person bounded by `limit_ticks` (0: none).
  virtual void GetReply(std::uint8_t* bytes, std::size_t n, const char* hint,
                        std::uint16_t limit_ticks);
};

// The line driver's calls, as they are; through a cable that carries whole
// bytes (the back end's byte_cable()), that cable's stream in their place.
inline ByteStream line_bytes;
inline ByteStream* bytes = &line_bytes;

// True for the commands whose packet has a body and a checksum behind its
// length field: VAR, DATA, SKIP/EXIT, REQ and RTS. Every other packet is
// four bytes, whatever its length field holds.
inline constexpr bool HasBody(std::uint8_t command) {
  return command == kVAR || command == kDATA || command == kSKIP ||
         command == kREQ || command == kRTS;
}

// Sends a body packet. `record` holds the length field n in bytes 0 and 1
// and the body from byte 2; the checksum is stored in bytes n + 2 and n + 3,
// so `record` must have room for n + 4 bytes.
void SendBodyPacket(std::uint8_t machine, std::uint8_t command,
                    std::uint8_t* record);

// Sends a four-byte packet without data, one byte at a time.
void SendShortPacket(std::uint8_t machine, std::uint8_t command,
                     std::uint8_t third, std::uint8_t fourth);

// A packet as it is received, field by field.
struct Packet {
  std::uint8_t machine = 0;
  std::uint8_t command = 0;
  // The length field; in a packet without data the two bytes in its place
  // (V2's ACK carries 0B 00 there, V4's ACK what the CTS carried).
  std::uint8_t field[2] = {};
  // Of a body packet: the checksum as it came, and the sum of the body as
  // it came.
  std::uint16_t checksum = 0;
  std::uint16_t sum = 0;

  std::uint16_t length() const { return ReadLe16(field); }
  bool ChecksumRight() const { return checksum == sum; }
};

// Receives the machine byte of the next packet, and its command byte.
void ReceiveMachine(Packet& packet);
void ReceiveCommand(Packet& packet);
// Both: the head of the next packet.
void ReceiveHead(Packet& packet);
// The machine byte, or the head, of a packet that a person at the
// calculator may be slow to send: its first bit is waited for as GetReply
// waits, with `hint`, for as long as every wait for a person may last or
// for `limit_ticks` (0: without limit).
void ReceiveMachineReply(Packet& packet, const char* hint);
void ReceiveMachineReply(Packet& packet, const char* hint,
                         std::uint16_t limit_ticks);
void ReceiveReplyHead(Packet& packet, const char* hint);
// The length field, or the two bytes in its place.
void ReceiveField(Packet& packet);
// A whole packet without data, or the head and length field of a body
// packet whose body is read (or not) by its command byte.
void ReceiveShort(Packet& packet);

// How the checksum, the last two bytes of a body packet, is received.
enum class Checksum : std::uint8_t {
  kAsEveryByte,
  // A signal during its last byte ends the program only at the caller's
  // next poll, once the packet is taken (GetLastBytes).
  kLast,
};

// Receives the body of packet.length() bytes into `body`, which must have
// room for them, and its checksum; sets packet.checksum and packet.sum.
void ReceiveBody(Packet& packet, std::uint8_t* body,
                 Checksum last = Checksum::kAsEveryByte);

// What the receive of a body packet, resent after each ERR, came to.
enum class Resent : std::uint8_t {
  kRight,    // a copy whose checksum is right
  kWrong,    // the last copy, its checksum still wrong, kept as it came
  kStopped,  // `copy` stopped at a packet that is not one to take
};

// Receives a body packet that the other end sends again after an ERR:
// `copy` receives copy `n` (from 1) into `packet`, or returns false to stop
// there. A copy whose checksum is wrong is answered with ERR from `machine`,
// after `before_err` where there is one, up to kCopies copies in all.
Resent ReceiveResent(Packet& packet, std::uint8_t machine,
                     const std::function<bool(int n)>& copy,
                     const std::function<void()>& before_err = nullptr);

// Frames packets from bytes handed over one at a time, as they cross the
// cable, for a watcher that must neither block nor read from the cable
// itself: the same fields as the receiving steps fill, the same HasBody
// and the same checksum rule. Of each body it keeps the first `keep`
// bytes and sums them all; a length field over `keep` is still followed
// to the end of its body and checksum.
class PacketAssembler {
 public:
  enum class Step : std::uint8_t {
    kNone,
    kBodyBegins,  // the length field of a body packet with a body is in
    kBodyEnds,    // the last body byte is in
    kPacket,      // a packet is complete
  };

  explicit PacketAssembler(std::size_t keep) : keep_(keep) {
    body_.reserve(keep);
  }

  // Takes the next byte; a byte after a complete packet begins the next.
  Step Feed(std::uint8_t byte);

  // The packet so far: its sum is that of the body bytes in so far, its
  // checksum is set once the packet is complete.
  const Packet& packet() const { return packet_; }
  // The first body bytes, at most `keep`.
  const std::vector<std::uint8_t>& body() const { return body_; }
  // Bytes of the packet, and of its body, that have come.
  std::size_t taken() const { return taken_; }
  std::uint32_t body_done() const;
  // A packet has begun and is not complete.
  bool pending() const { return taken_ > 0 && !complete_; }

 private:
  // Where a packet's body begins: behind its head and length field.
  static constexpr std::size_t kBodyAt = 4;

  std::size_t keep_;
  Packet packet_;
  std::vector<std::uint8_t> body_;
  std::uint8_t checksum_[2] = {};
  std::size_t taken_ = 0;
  bool complete_ = false;
};

// The name of a command code, or null for an unknown one.
const char* CommandName(std::uint8_t command);

// What the reason byte of a SKIP/EXIT says ("transmission cancelled",
// "skipped", "out of memory"), or null for an unknown one.
const char* SkipReasonName(std::uint8_t reason);
// SkipReasonName, or "reason 0xNN" for an unknown one.
std::string SkipReasonText(std::uint8_t reason);
// The same in a word, as the traces show it ("exit", "skip", "out of
// memory"), or null for an unknown one.
const char* SkipReasonWord(std::uint8_t reason);

}  // namespace wire
