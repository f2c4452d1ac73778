// Traces for people debugging a cable or a calculator, asked for with the
// LINK_TRACE environment variable, and the progress line of long bodies.
//
//   LINK_TRACE=packets    every packet that crosses, both ways, decoded on
//                         standard error
//   LINK_TRACE=vcd:FILE   every change of the two lines, time-stamped, as a
//                         Value Change Dump in FILE
//   LINK_TRACE=packets,vcd:FILE   both
//
// The packets are decoded from the byte stream of each direction as the
// line driver moves it (wire::watch), not from what the program thinks it
// reads, so a trace shows what really crossed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "link/line.h"
#include "link/packet.h"

namespace wire {
class ProgressLine;
}

namespace wire::trace {

// What LINK_TRACE asks for.
struct Request {
  bool packets = false;
  std::string vcd;  // the file of the line recording; empty: none
};

// Reads a LINK_TRACE value (null or empty: nothing). An unknown value is
// refused with one line that names it and the forms there are.
bool ParseRequest(const char* value, Request& request, std::string& error);

// Body bytes the trace keeps of a packet: a whole ordinary variable
// header, enough for its type and name.
inline constexpr std::size_t kHeadSize = kHeaderName + kNameSize;

// Frames one direction's byte stream into packets with the packet layer's
// assembler, and knows the single 00 byte that follows an EOT.
class Decoder {
 public:
  enum class Event {
    kNone,
    kBodyBegins,   // the length field of a body packet with a body is in
    kBodyEnds,     // the last body byte is in
    kPacket,       // a packet is complete: packet()
    kClosingByte,  // the single 00 byte that follows an EOT
  };

  Event Feed(std::uint8_t byte);
  // The packet as it crossed, or as far as it crossed, with its first
  // kHeadSize body bytes.
  const PacketAssembler& packet() const { return assembler_; }
  // A packet has begun and is not complete.
  bool pending() const { return assembler_.pending(); }

 private:
  PacketAssembler assembler_{kHeadSize};
  bool after_eot_ = false;
};

// What a packet trace line shows after the direction, for a complete
// packet: "02 VAR  length 11, type 05 (program), name \"HELLO\", checksum
// 0x03A1 ok".
std::string Describe(const PacketAssembler& packet);
// The same for a packet cut off before its end.
std::string DescribeCut(const PacketAssembler& packet);
// "\"HELLO\"" for an ordinary variable's header, "backup" for a backup's.
std::string VariableLabel(const std::vector<std::uint8_t>& header);

// Follows both directions of the cable byte by byte: prints each packet on
// `out` when `packets` is set, and drives `progress` (when there is one)
// while a body of more than ProgressLine::kLeast bytes crosses, looking at
// its clock only every ProgressLine::kStep bytes.
class Tracer {
 public:
  Tracer(std::string program, bool packets, std::FILE* out,
         ProgressLine* progress)
      : program_(std::move(program)),
        packets_(packets),
        out_(out),
        progress_(progress) {}

  void Byte(Crossing way, std::uint8_t byte);
  // The program ends: a packet that was cut off is reported, and a
  // progress line that is drawn stays as it is.
  void Finish();

 private:
  // One direction of the cable.
  struct Side {
    Decoder decoder;
    std::string label = "DATA";  // of the variable the last VAR announced
    bool backup = false;
    int part = 0;                 // DATA packets since that VAR
    std::uint32_t countdown = 0;  // body bytes until the next look
  };
  void Print(Crossing way, const std::string& text);

  std::string program_;
  bool packets_;
  std::FILE* out_;
  ProgressLine* progress_;
  Side sides_[2];
};

// Reads LINK_TRACE and sets up what it asks for, and the progress line when
// standard error is a terminal; `program` names the lines and the dump's
// scope. A VCD file is created here, so that a file that cannot be written
// is refused before anything crosses. Call it once, before the cable is
// attached. On an unknown value or an unusable file returns false with one
// line in `error`; the caller ends with exit status 2.
bool Start(const char* program, std::string& error);

// True if LINK_TRACE asked for a line recording.
bool RecordingLines();

// Puts the line recorder in front of port::current when LINK_TRACE asks for
// it; otherwise nothing changes and nothing costs.
void RecordLines();

// port::SelectComputerEnd followed by RecordLines.
bool SelectComputerEnd(std::uint16_t base, std::string& error);

// Ends the traces: reports a packet that was cut off, writes the dump's last
// time stamp and closes it. Start has this run at exit.
void Finish();

}  // namespace wire::trace
