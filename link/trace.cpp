#include "link/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/packet.h"
#include "link/progress.h"
#include "link/variables.h"
#include "link/vcd.h"
#include "port/clock.h"
#include "port/select.h"

namespace wire::trace {
namespace {

// Body bytes kept of a packet: a whole ordinary variable header.
constexpr std::size_t kHeadSize = kHeaderName + kNameSize;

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
  if (column.size() < 4) column.resize(4, ' ');
  return text + column;
}

// What a body says: the type and name of a VAR, the reason of a SKIP/EXIT.
std::string BodyText(const Packet& packet) {
  std::string text;
  if ((packet.command == kVAR || packet.command == kREQ ||
       packet.command == kRTS) &&
      packet.head.size() > kHeaderType) {
    std::uint8_t type = packet.head[kHeaderType];
    text += ", type " + Hex2(type);
    if (const char* kind = TypeName(type))
      text += std::string(" (") + kind + ")";
    if (!IsBackup(type) && packet.head.size() > kHeaderName)
      text += ", name " + QuotedName(packet.head.data(), packet.head.size());
  } else if (packet.command == kSKIP && !packet.head.empty()) {
    text += ", reason " + Hex2(packet.head[0]);
    if (const char* why = SkipReasonWord(packet.head[0]))
      text += std::string(" (") + why + ")";
  }
  return text;
}

struct State {
  Tracer* tracer = nullptr;
  LineRecorder* recorder = nullptr;
  bool recording = false;
};

State* state = nullptr;

void Watch(Crossing way, std::uint8_t byte) { state->tracer->Byte(way, byte); }

}  // namespace

bool ParseRequest(const char* value, Request& request, std::string& error) {
  request = Request{};
  if (value == nullptr) return true;
  const std::string all = value;
  std::size_t at = 0;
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
  switch (state_) {
    case State::kMachine:
      if (after_eot_ && byte == 0) {
        after_eot_ = false;
        packet_ = Packet{};
        return Event::kClosingByte;
      }
      after_eot_ = false;
      packet_ = Packet{};
      complete_ = false;
      packet_.machine = byte;
      packet_.bytes = 1;
      state_ = State::kCommand;
      return Event::kNone;
    case State::kCommand:
      packet_.command = byte;
      packet_.body = HasBody(byte);
      ++packet_.bytes;
      state_ = State::kLength0;
      return Event::kNone;
    case State::kLength0:
      packet_.length = byte;
      ++packet_.bytes;
      state_ = State::kLength1;
      return Event::kNone;
    case State::kLength1:
      packet_.length = static_cast<std::uint16_t>(packet_.length | byte << 8);
      ++packet_.bytes;
      if (!packet_.body) break;
      if (packet_.length == 0) {
        state_ = State::kCheck0;
        return Event::kNone;
      }
      state_ = State::kBody;
      return Event::kBodyBegins;
    case State::kBody:
      ++packet_.bytes;
      if (packet_.head.size() < kHeadSize) packet_.head.push_back(byte);
      packet_.sum = static_cast<std::uint16_t>(packet_.sum + byte);
      if (++packet_.body_done < packet_.length) return Event::kNone;
      state_ = State::kCheck0;
      return Event::kBodyEnds;
    case State::kCheck0:
      packet_.checksum = byte;
      ++packet_.bytes;
      state_ = State::kCheck1;
      return Event::kNone;
    case State::kCheck1:
      packet_.checksum =
          static_cast<std::uint16_t>(packet_.checksum | byte << 8);
      ++packet_.bytes;
      break;
  }
  complete_ = true;
  state_ = State::kMachine;
  after_eot_ = packet_.command == kEOT;
  return Event::kPacket;
}

std::string Describe(const Packet& packet) {
  std::string text = HeadText(packet) + " length " +
                     std::to_string(packet.length) + BodyText(packet);
  if (!packet.body) {
    if (CommandName(packet.command) == nullptr)
      text += " (an unknown command, read as a four-byte packet)";
    return text;
  }
  text += ", checksum " + Hex4(packet.checksum);
  if (packet.checksum == packet.sum)
    text += " ok";
  else
    text += " BAD, the body sums to " + Hex4(packet.sum);
  return text;
}

std::string DescribeCut(const Packet& packet) {
  if (packet.bytes < 4) {
    std::string text = Hex2(packet.machine);
    if (packet.bytes > 1) text = HeadText(packet);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + ", cut off after " + std::to_string(packet.bytes) +
           " of its first 4 bytes";
  }
  std::string text = HeadText(packet) + " length " +
                     std::to_string(packet.length) + BodyText(packet);
  if (packet.body_done < packet.length)
    return text + ", cut off after " + std::to_string(packet.body_done) +
           " of " + std::to_string(packet.length) + " body bytes";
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
    if (side.countdown != 0 && --side.countdown == 0) {
      progress_->Update(side.decoder.packet().body_done);
      side.countdown = ProgressLine::kStep;
    }
    return;
  }
  const Packet& packet = side.decoder.packet();
  switch (event) {
    case Decoder::Event::kBodyBegins:
      if (packet.command == kDATA) ++side.part;
      if (progress_ != nullptr && packet.length > ProgressLine::kLeast) {
        std::string label = side.label;
        if (side.backup && packet.command == kDATA)
          label += " part " + std::to_string(side.part) + " of 3";
        progress_->Begin(label, packet.length);
        side.countdown = ProgressLine::kStep;
      }
      break;
    case Decoder::Event::kBodyEnds:
      if (side.countdown != 0) {
        side.countdown = 0;
        progress_->End();
      }
      break;
    case Decoder::Event::kPacket:
      if (packet.command == kVAR) {
        side.label = VariableLabel(packet.head);
        side.backup = packet.head.size() > kHeaderType &&
                      IsBackup(packet.head[kHeaderType]);
        side.part = 0;
      }
      if (packets_) Print(way, Describe(packet));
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
  if (!request.packets && request.vcd.empty() && !progress) return true;
  std::FILE* vcd = nullptr;
  if (!request.vcd.empty()) {
    vcd = std::fopen(request.vcd.c_str(), "w");
    if (vcd == nullptr) {
      error = "LINK_TRACE=vcd:" + request.vcd + ": fopen on " + request.vcd +
              ": " + std::strerror(errno);
      return false;
    }
  }
  state = new State;
  ProgressLine* line =
      progress ? new ProgressLine(stderr, port::MonotonicNs) : nullptr;
  state->tracer = new Tracer(program, request.packets, stderr, line);
  if (vcd != nullptr)
    state->recorder = new LineRecorder(vcd, program, port::MonotonicNs);
  if (request.packets || progress) watch = Watch;
  std::atexit(Finish);
  return true;
}

bool RecordingLines() { return state != nullptr && state->recorder != nullptr; }

void RecordLines() {
  if (!RecordingLines() || state->recording || port::current == nullptr) return;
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
  if (state == nullptr) return;
  state->tracer->Finish();
  if (state->recorder != nullptr) state->recorder->Finish();
}

}  // namespace wire::trace
