/*
 * Turns the bytes crossing the cable into packet lines and a progress display, and puts a recorder
 * of line changes in front of the port. Start parses the request and fills one shared State; the
 * watch hook then feeds bytes to the Tracer, which keeps a separate decoder for each direction and
 * acts on the events it returns. Start has to come before SelectComputerEnd, because RecordLines
 * does nothing until State holds a recorder. Finish runs at exit and reports what was left
 * incomplete.
 */
#include "link/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes/types.h"
#include "link/packet.h"
#include "link/progress.h"
#include "link/variables.h"
#include "link/vcd.h"
#include "port/clock.h"
#include "port/select.h"

namespace wire::trace {
namespace {

constexpr char kForms[] = "use packets, vcd:FILE, or both as packets,vcd:FILE";

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

// "02 VAR " or "02 command 3F": the first two fields.
std::string HeadText(const Packet& packet) {
  std::string text = Hex2(packet.machine) + " ";
  const char* name = CommandName(packet.command);
  if (name == nullptr) return text + "command " + Hex2(packet.command);
  std::string column = name;
  // Pads a three-letter name so that the fields after it line up: VAR plus one space, then the
  // space before the length, gives the two spaces in a trace line.
  if (column.size() < 4) column.resize(4, ' ');
  return text + column;
}

// What a body says: the type and name of a VAR, the reason of a SKIP/EXIT.
std::string BodyText(const PacketAssembler& packet) {
  const std::uint8_t command = packet.packet().command;
  const std::vector<std::uint8_t>& head = packet.body();
  std::string text;
  if ((command == kVAR || command == kREQ || command == kRTS) &&
      head.size() > kHeaderType) {
    std::uint8_t type = head[kHeaderType];
    text += ", type " + Hex2(type);
    if (const char* kind = KindName(type, Where::kFile))
      text += std::string(" (") + kind + ")";
    if (!IsBackup(type) && head.size() > kHeaderName)
      text += ", name " + QuotedName(head.data(), head.size());
  } else if (command == kSKIP && !head.empty()) {
    text += ", reason " + Hex2(head[0]);
    if (const char* why = SkipReasonWord(head[0]))
      text += std::string(" (") + why + ")";
  }
  return text;
}

// The head, the length field and what the body says.
std::string FieldsText(const PacketAssembler& packet) {
  return HeadText(packet.packet()) + " length " +
         std::to_string(packet.packet().length()) + BodyText(packet);
}

struct State {
  const char* program = nullptr;
  Tracer* tracer = nullptr;
  LineRecorder* recorder = nullptr;
  // Set once RecordLines has acted, so that a second call neither attaches the recorder to itself
  // nor repeats the byte-cable notice.
  bool recording = false;
};

State* state = nullptr;

// Needs no null check, since Start installs it only after state and its tracer exist.
void Watch(Crossing way, std::uint8_t byte) { state->tracer->Byte(way, byte); }

}  // namespace

bool ParseRequest(const char* value, Request& request, std::string& error) {
  request = Request{};
  if (value == nullptr) return true;
  const std::string all = value;
  std::size_t at = 0;
  // The last item ends at the string's size, which puts `at` one past it and stops the loop: for
  // packets,vcd:a it goes 0, 8, 14 against a size of 13.
  while (at <= all.size()) {
    std::size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    const std::string item = all.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) continue;
    if (item == "packets") {
      request.packets = true;
    } else if (item.compare(0, 4, "vcd:") == 0 && item.size() > 4 &&
               request.vcd.empty()) {
      // A comma always splits items, so a file name cannot hold one: vcd:a,b is refused at b.
      request.vcd = item.substr(4);
    } else {
      error = "LINK_TRACE=" + all + " is not a trace this program knows";
      if (item != all) error += " (" + item + ")";
      if (item == "vcd:" || item == "vcd")
        error += "; vcd: needs a file name";
      else if (item.compare(0, 4, "vcd:") == 0)
        error += "; give one vcd:FILE";
      error += std::string("; ") + kForms;
      return false;
    }
  }
  return true;
}

Decoder::Event Decoder::Feed(std::uint8_t byte) {
  // Only the first byte after an EOT can be the closing byte. The flag is cleared either way, and
  // a nonzero byte goes on to the assembler as the start of the next packet.
  if (!assembler_.pending() && after_eot_) {
    after_eot_ = false;
    if (byte == 0) return Event::kClosingByte;
  }
  switch (assembler_.Feed(byte)) {
    case PacketAssembler::Step::kNone:
      return Event::kNone;
    case PacketAssembler::Step::kBodyBegins:
      return Event::kBodyBegins;
    case PacketAssembler::Step::kBodyEnds:
      return Event::kBodyEnds;
    case PacketAssembler::Step::kPacket:
      after_eot_ = assembler_.packet().command == kEOT;
      return Event::kPacket;
  }
  return Event::kNone;
}

std::string Describe(const PacketAssembler& packet) {
  const Packet& fields = packet.packet();
  std::string text = FieldsText(packet);
  if (!HasBody(fields.command)) {
    if (CommandName(fields.command) == nullptr)
      text += " (an unknown command, read as a four-byte packet)";
    return text;
  }
  text += ", checksum " + Hex4(fields.checksum);
  if (fields.ChecksumRight())
    text += " ok";
  else
    text += " BAD, the body sums to " + Hex4(fields.sum);
  return text;
}

std::string DescribeCut(const PacketAssembler& packet) {
  const Packet& fields = packet.packet();
  // The length field is not complete yet, so it is not shown. With one byte in, only the machine
  // is known; with two, HeadText's padding is trimmed and the line reads 02 VAR, cut off after 2
  // of its first 4 bytes.
  if (packet.taken() < 4) {
    std::string text = Hex2(fields.machine);
    if (packet.taken() > 1) text = HeadText(fields);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + ", cut off after " + std::to_string(packet.taken()) +
           " of its first 4 bytes";
  }
  const std::string text = FieldsText(packet);
  if (packet.body_done() < fields.length())
    return text + ", cut off after " + std::to_string(packet.body_done()) +
           " of " + std::to_string(fields.length()) + " body bytes";
  return text + ", cut off before the end of its checksum";
}

std::string VariableLabel(const std::vector<std::uint8_t>& header) {
  if (header.size() > kHeaderType && IsBackup(header[kHeaderType]))
    return "backup";
  return QuotedName(header.data(), header.size());
}

void Tracer::Print(Crossing way, const std::string& text) {
  if (progress_ != nullptr && progress_->running()) progress_->End();
  std::fprintf(out_, "%s: packet %-4s %s\n", program_.c_str(),
               way == Crossing::kSent ? "sent" : "got", text.c_str());
}

void Tracer::Byte(Crossing way, std::uint8_t byte) {
  Side& side = sides_[way == Crossing::kSent ? 0 : 1];
  const Decoder::Event event = side.decoder.Feed(byte);
  if (event == Decoder::Event::kNone) {
    // Nonzero only while this side's body has a progress line, which is why progress_ is used here
    // without a null check.
    if (side.countdown != 0 && --side.countdown == 0) {
      progress_->Update(side.decoder.packet().body_done());
      side.countdown = ProgressLine::kStep;
    }
    return;
  }
  const PacketAssembler& assembled = side.decoder.packet();
  const Packet& packet = assembled.packet();
  switch (event) {
    case Decoder::Event::kBodyBegins:
      if (packet.command == kDATA) ++side.part;
      if (progress_ != nullptr && packet.length() > ProgressLine::kLeast) {
        std::string label = side.label;
        // After a backup's VAR resets part to 0, its first DATA body counts to 1 and is labelled
        // backup part 1 of 3.
        if (side.backup && packet.command == kDATA)
          label += " part " + std::to_string(side.part) + " of 3";
        progress_->Begin(label, packet.length());
        side.countdown = ProgressLine::kStep;
      }
      break;
    case Decoder::Event::kBodyEnds:
      // Here the countdown serves as a flag: it is nonzero just when this body began a progress
      // line, so short bodies end nothing.
      if (side.countdown != 0) {
        side.countdown = 0;
        progress_->End();
      }
      break;
    case Decoder::Event::kPacket:
      if (packet.command == kVAR) {
        const std::vector<std::uint8_t>& header = assembled.body();
        side.label = VariableLabel(header);
        side.backup =
            header.size() > kHeaderType && IsBackup(header[kHeaderType]);
        side.part = 0;
      }
      if (packets_) Print(way, Describe(assembled));
      break;
    case Decoder::Event::kClosingByte:
      if (packets_)
        Print(way, "00, the single byte that closes the transmission");
      break;
    case Decoder::Event::kNone:
      break;
  }
}

void Tracer::Finish() {
  if (progress_ != nullptr) progress_->Leave();
  // A packet cut off is reported only when packets are traced; with the progress line alone it
  // passes in silence.
  if (packets_) {
    for (Crossing way : {Crossing::kSent, Crossing::kReceived}) {
      const Decoder& decoder = sides_[way == Crossing::kSent ? 0 : 1].decoder;
      if (decoder.pending()) Print(way, DescribeCut(decoder.packet()));
    }
  }
  std::fflush(out_);
}

bool Start(const char* program, std::string& error) {
  Request request;
  if (!ParseRequest(std::getenv("LINK_TRACE"), request, error)) return false;
  const bool progress = ProgressTerminal();
  // Nothing to do: state stays null, bytes are not watched and no exit handler is registered.
  if (!request.packets && request.vcd.empty() && !progress) return true;
  std::FILE* vcd = nullptr;
  // Opening comes before state is allocated, so a failure leaves nothing set up. An existing file
  // is emptied.
  if (!request.vcd.empty()) {
    vcd = std::fopen(request.vcd.c_str(), "w");
    if (vcd == nullptr) {
      error = "LINK_TRACE=vcd:" + request.vcd + ": fopen on " + request.vcd +
              ": " + std::strerror(errno);
      return false;
    }
  }
  state = new State;
  state->program = program;
  ProgressLine* line =
      progress ? new ProgressLine(stderr, port::MonotonicNs) : nullptr;
  state->tracer = new Tracer(program, request.packets, stderr, line);
  if (vcd != nullptr)
    state->recorder = new LineRecorder(vcd, program, port::MonotonicNs);
  // A request for vcd alone leaves the bytes unwatched, as the tracer would have nothing to show.
  if (request.packets || progress) watch = Watch;
  std::atexit(Finish);
  return true;
}

bool RecordingLines() { return state != nullptr && state->recorder != nullptr; }

void RecordLines() {
  // With no port yet, recording stays false, so a later call can still attach.
  if (!RecordingLines() || state->recording || port::current == nullptr) return;
  if (port::current->byte_cable() != nullptr) {
    // The packets' bytes go past the line driver, and the cable's own
    // handshake is out of sight: the dump gets its header only.
    std::fprintf(stderr,
                 "%s: LINK_TRACE=vcd: this cable carries bytes, not lines; "
                 "there are no line changes to record\n",
                 state->program);
    state->recording = true;
    return;
  }
  // The recorder takes the real port before it becomes current; the other way round it would be
  // attached to itself.
  state->recorder->Attach(port::current);
  port::current = state->recorder;
  state->recording = true;
}

bool SelectComputerEnd(std::uint16_t base, std::string& error) {
  if (!port::SelectComputerEnd(base, error)) return false;
  RecordLines();
  return true;
}

void Finish() {
  // Also covers a call when Start set nothing up.
  if (state == nullptr) return;
  state->tracer->Finish();
  if (state->recorder != nullptr) state->recorder->Finish();
}

}  // namespace wire::trace
