#include "calcsim/calcsim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>

#include "link/conversation.h"
#include "link/ending.h"
#include "link/line.h"
#include "link/packet.h"
#include "link/variables.h"
#include "port/port.h"
#include "port/virtual_cable.h"
#include "varfile/varfile.h"

namespace calcsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The longest header or data part a 16-bit length field can give.
constexpr std::uint32_t kMaxBody = 0xFFFF;

// The state of one run, set up by Begin.
Options run;
// Bytes that crossed the cable so far, in both directions, and each way.
std::uint64_t crossed = 0;
std::uint64_t sent = 0;
std::uint64_t received = 0;
// Body packets sent (send) or received (receive) so far, each counted once
// however often it came again.
std::uint64_t body_packets = 0;
// Received bytes that --flip-in has changed so far.
std::uint64_t flipped_in = 0;
// Set by a receive, cleared by a send: the next send waits the turnaround.
bool just_received = false;
int deviations = 0;
// Where in the conversation calcsim is, for the messages, and the step's
// label with the number of times each label has been reached.
std::string step;
std::string label;
std::map<std::string, unsigned> reached;

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += digits;
  }
  return text;
}

std::string Hex(std::uint8_t byte) { return Hex(&byte, 1); }

std::string Hex16(std::uint16_t value) {
  return Hex(static_cast<std::uint8_t>(value & 0xFF)) + " " +
         Hex(static_cast<std::uint8_t>(value >> 8));
}

// "09 (CTS)", or "3F" for a code that has no name.
std::string Command(std::uint8_t command) {
  const char* name = wire::CommandName(command);
  return name == nullptr ? Hex(command) : Hex(command) + " (" + name + ")";
}

// "CTS", or "3F" for a code that has no name.
std::string ShortName(std::uint8_t command) {
  const char* name = wire::CommandName(command);
  return name == nullptr ? Hex(command) : std::string(name);
}

// A command name padded to the width of the console's column.
std::string Column(const std::string& text) {
  std::string column = text;
  if (column.size() < 4) column.resize(4, ' ');
  return column + " ";
}

std::uint8_t HeaderByte(const Bytes& header, std::size_t at) {
  return at < header.size() ? header[at] : 0;
}

// The variable name up to its first zero byte.
std::string NameOf(const Bytes& header) {
  std::string name;
  for (std::size_t i = 0; i < wire::kNameSize; ++i) {
    std::uint8_t c = HeaderByte(header, wire::kHeaderName + i);
    if (c == 0) break;
    name += static_cast<char>(c);
  }
  return name;
}

// "type 05 program "HELLO"": what a variable header announces.
std::string Describe(const Bytes& header) {
  std::uint8_t type = HeaderByte(header, wire::kHeaderType);
  std::string text = "type " + Hex(type);
  if (const char* kind = wire::TypeName(type)) text += std::string(" ") + kind;
  if (!wire::IsBackup(type))
    text += " " + wire::QuotedName(header.data(), header.size());
  return text;
}

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "the second copy": the copies of one packet, as the messages name them.
std::string CopyName(int copy) {
  static const char* const kOrdinals[] = {"first", "second", "third", "fourth"};
  return std::string("the ") +
         (copy >= 1 && copy <= wire::kCopies ? kOrdinals[copy - 1]
                                             : std::to_string(copy).c_str()) +
         " copy";
}

// One line of what crossed the cable: "got" from the computer, "sent" by
// calcsim.
void Line(const char* direction, const std::string& what) {
  std::printf("calcsim: %-4s %s\n", direction, what.c_str());
}

void Deviation(const std::string& what) {
  ++deviations;
  std::fprintf(stderr, "calcsim: deviation: at %s: %s\n", step.c_str(),
               what.c_str());
}

// A deviation after which calcsim cannot know where the conversation
// stands: it releases the lines and ends at once.
[[noreturn]] void OutOfStep(const std::string& what) {
  Deviation(what + "; the conversation is out of step, calcsim stops");
  wire::End(kStatusDeviation);
}

[[noreturn]] void Silence() {
  std::fprintf(stderr, "calcsim: no answer from the computer for %g s at %s\n",
               run.silence_seconds, step.c_str());
  wire::End(kStatusSilence);
}

// Releases the lines and answers nothing more, as a calculator that was
// switched off or unplugged; `where` says when, `option` what asked for it.
[[noreturn]] void GoSilent(const std::string& where, const char* option) {
  port::OutPort(wire::lpt_out, port::kIdle);
  std::printf(
      "calcsim: silent %s, as %s asks; the lines stay released for %g s\n",
      where.c_str(), option, run.silent_ms / 1000.0);
  std::fflush(stdout);
  port::delay(run.silent_ms);
  wire::End(kStatusOk);
}

// calcsim's end of the cable as a slow or failing calculator drives it. It
// stands in front of the cable (or the tests' fake port) while a fault asks
// for it. Every assertion that follows the idle value begins one bit of
// calcsim's part of the handshake: a bit that it sends, or its
// acknowledgement of a bit that it receives. Before that assertion it may
// pause, or fall silent.
class FaultyLines final : public port::Backend {
 public:
  void Attach(port::Backend* inner) {
    inner_ = inner;
    last_ = port::kIdle;
    Arm(0, 0);
  }

  // For the byte about to cross: a pause of `pause_ms` spread over its
  // eight bits, and silence before its bit `silent_before` (2 to 8; 0:
  // none), that is, once the bits before it have crossed.
  void Arm(unsigned pause_ms, unsigned silent_before) {
    pause_ms_ = pause_ms;
    silent_before_ = silent_before;
    bit_ = 0;
  }

  void OutPort(std::uint16_t address, std::uint8_t value) override {
    if (value != port::kIdle && last_ == port::kIdle) BeforeBit();
    last_ = value;
    inner_->OutPort(address, value);
  }
  std::uint8_t InPort(std::uint16_t address) override {
    return inner_->InPort(address);
  }
  std::uint16_t TickWord() override { return inner_->TickWord(); }
  void delay(unsigned ms) override { inner_->delay(ms); }

 private:
  void BeforeBit() {
    ++bit_;
    if (silent_before_ != 0 && bit_ == silent_before_) {
      silent_before_ = 0;
      GoSilent("after " + std::to_string(crossed) + " bytes and " +
                   Count(bit_ - 1, "bit", "bits"),
               "--go-silent-after");
    }
    if (pause_ms_ != 0 && bit_ <= 8)
      inner_->delay(pause_ms_ * bit_ / 8 - pause_ms_ * (bit_ - 1) / 8);
  }

  port::Backend* inner_ = nullptr;
  std::uint8_t last_ = port::kIdle;
  unsigned pause_ms_ = 0;
  unsigned silent_before_ = 0;
  unsigned bit_ = 0;
};

FaultyLines faulty_lines;
bool lines_faulty = false;

// Enters a step of the conversation (`at` is its label, "V3"); `what`
// names it in the messages. Falls silent there when --silent-at names this
// step and this time.
void Enter(const char* at, const std::string& what) {
  step = what;
  label = at;
  unsigned times = ++reached[label];
  if (run.silent_at.label == label && run.silent_at.occurrence == times)
    GoSilent("at " + what, "--silent-at");
}

// The command byte that goes out at the step at hand in place of
// `command`: another one when --wrong-packet asks for it.
std::uint8_t CommandAt(std::uint8_t command) {
  for (const WrongPacket& wrong : run.wrong_packets)
    if (wrong.at.label == label && wrong.at.occurrence == reached[label])
      return wrong.command;
  return command;
}

// What a line shows behind a packet that went out with another command
// byte than the step's.
std::string InPlaceOf(std::uint8_t command, std::uint8_t expected) {
  if (command == expected) return std::string();
  return " in place of the " + ShortName(expected) + " (--wrong-packet)";
}

std::uint8_t MaskOf(const std::vector<Flip>& flips, std::uint64_t byte) {
  std::uint8_t mask = 0;
  for (const Flip& flip : flips)
    if (flip.byte == byte) mask ^= flip.mask;
  return mask;
}

unsigned SlownessOf(std::uint64_t byte) {
  unsigned ms = 0;
  for (const SlowBytes& slow : run.slow)
    if (byte >= slow.first && byte <= slow.last) ms = std::max(ms, slow.ms);
  return ms;
}

// True if copy `copy` of body packet `packet` is to carry a wrong checksum.
bool BadCopy(std::uint64_t packet, int copy) {
  for (const BadChecksum& bad : run.bad_checksums)
    if (bad.packet == packet && copy <= static_cast<int>(bad.copies))
      return true;
  return false;
}

// Before each byte: falls silent when --go-silent-after says so, at once
// or (the result, for FaultyLines) before one of the byte's bits.
unsigned SilenceBeforeByte() {
  if (run.go_silent_after < 0 ||
      crossed != static_cast<std::uint64_t>(run.go_silent_after))
    return 0;
  if (run.go_silent_bits == 0)
    GoSilent("after " + std::to_string(crossed) + " bytes",
             "--go-silent-after");
  return run.go_silent_bits + 1;
}

void In(std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned silent_before = SilenceBeforeByte();
    if (lines_faulty) faulty_lines.Arm(0, silent_before);
    wire::GetBytes(bytes + i, 1);
    just_received = true;
    ++crossed;
    ++received;
    if (std::uint8_t mask = MaskOf(run.flips_in, received)) {
      std::uint8_t flipped = bytes[i] ^ mask;
      std::printf(
          "calcsim: noise on byte %llu received: %s taken as %s "
          "(--flip-in)\n",
          static_cast<unsigned long long>(received), Hex(bytes[i]).c_str(),
          Hex(flipped).c_str());
      bytes[i] = flipped;
      ++flipped_in;
    }
  }
  if (lines_faulty) faulty_lines.Arm(0, 0);
}

void Out(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned silent_before = SilenceBeforeByte();
    if (just_received) {
      // The computer may not yet have seen the release of calcsim's last
      // acknowledgement; asserting a line at once could leave both ends
      // waiting on each other.
      if (run.turnaround_ms != 0) port::delay(run.turnaround_ms);
      just_received = false;
    }
    ++sent;
    std::uint8_t byte = bytes[i];
    if (std::uint8_t mask = MaskOf(run.flips, sent)) {
      std::printf(
          "calcsim: noise on byte %llu sent: %s goes out as %s "
          "(--flip)\n",
          static_cast<unsigned long long>(sent), Hex(byte).c_str(),
          Hex(static_cast<std::uint8_t>(byte ^ mask)).c_str());
      byte ^= mask;
    }
    if (lines_faulty) faulty_lines.Arm(SlownessOf(sent), silent_before);
    wire::PutBytes(&byte, 1);
    ++crossed;
  }
  if (lines_faulty) faulty_lines.Arm(0, 0);
}

// The packet layer's bytes as calcsim moves them: every byte one at a
// time through In and Out, where the faults sit. With `spoil_checksum` set
// the next body packet goes out with its checksum inverted.
class FaultyBytes final : public wire::ByteStream {
 public:
  void PutHead(const std::uint8_t* bytes, std::size_t n) override {
    Out(bytes, n);
  }
  void Put(const std::uint8_t* bytes, std::size_t n) override {
    if (!spoil_checksum || n < 2) return Out(bytes, n);
    spoil_checksum = false;
    Bytes spoiled(bytes, bytes + n);
    spoiled[n - 2] ^= 0xFF;
    spoiled[n - 1] ^= 0xFF;
    Out(spoiled.data(), n);
  }
  void Get(std::uint8_t* bytes, std::size_t n) override { In(bytes, n); }
  void GetLast(std::uint8_t* bytes, std::size_t n) override { In(bytes, n); }
  void GetReply(std::uint8_t* bytes, std::size_t n, const char*) override {
    In(bytes, n);
  }

  bool spoil_checksum = false;
};

FaultyBytes faulty_bytes;

// Receives the machine byte and the command byte of the computer's next
// packet. Anything but 0x02 and one of `commands` leaves calcsim unable to
// frame what follows; it stops at the first byte that is wrong.
std::uint8_t ReadHead(wire::Packet& packet,
                      std::initializer_list<std::uint8_t> commands) {
  wire::ReceiveMachine(packet);
  if (packet.machine != wire::kMachineComputer)
    OutOfStep("machine byte " + Hex(packet.machine) + " where the computer's " +
              Hex(wire::kMachineComputer) + " belongs");
  wire::ReceiveCommand(packet);
  if (std::find(commands.begin(), commands.end(), packet.command) ==
      commands.end()) {
    std::string wanted;
    for (std::uint8_t command : commands)
      wanted += (wanted.empty() ? "" : " or ") + Command(command);
    OutOfStep("command " + Command(packet.command) + " where " + wanted +
              " belongs");
  }
  return packet.command;
}

// One of the computer's body packets: the packet's fields and its body.
struct Body {
  wire::Packet packet;
  Bytes bytes;
  bool ok() const { return packet.ChecksumRight(); }
};

// The length field, body and checksum of a body packet whose head is in.
void ReadBody(Body& body) {
  wire::ReceiveField(body.packet);
  body.bytes.resize(body.packet.length());
  wire::ReceiveBody(body.packet, body.bytes.data());
}

std::string Summary(const Body& body) {
  return Count(body.bytes.size(), "byte", "bytes");
}

std::string ChecksumText(const Body& body) {
  return body.ok() ? "checksum ok" : "checksum BAD";
}

// After the ERR that answered the fourth copy of a packet, or after an
// EXIT, the transmission is over: the computer must leave both lines
// alone. `why` says what the computer should have known.
void WatchTheLines(const std::string& why) {
  const auto status = static_cast<std::uint16_t>(wire::lpt_out + 1);
  for (unsigned ms = 0; ms < kWatchAfterExitMs; ++ms) {
    wire::Poll();
    if ((port::InPort(status) & port::kLines) != port::kLines) {
      Deviation("the computer drove a line after " + why);
      return;
    }
    port::delay(1);
  }
}

void SendErr() {
  wire::SendShortPacket(wire::kMachineTi83, wire::kERR, 0, 0);
  const std::uint8_t packet[4] = {wire::kMachineTi83, wire::kERR, 0, 0};
  Line("sent", Column("ERR") + Hex(packet, 4));
}

// Takes the rest of one of the computer's body packets, its head read.
// A copy whose checksum is wrong is answered with ERR in place of the ACK
// (at `err_step`) and read again, machine and command byte first; so at
// most three times. `show` prints each copy as it came. Returns false when
// the fourth copy was wrong as well: calcsim has answered it with ERR too,
// and the computer, which sends a packet at most four times, must give up
// the transmission. That is a deviation unless calcsim itself damaged all
// four copies (--flip-in, --bad-checksum).
bool Take(Body& body, std::uint8_t command, const std::string& err_step,
          const std::function<void(const Body&, int)>& show) {
  const std::uint64_t packet = ++body_packets;
  const std::string read_step = step;
  for (int copy = 1;; ++copy) {
    const std::uint64_t flips_before = flipped_in;
    ReadBody(body);
    bool damaged_here = flipped_in != flips_before;
    if (BadCopy(packet, copy)) {
      body.packet.checksum = static_cast<std::uint16_t>(~body.packet.checksum);
      damaged_here = true;
    }
    show(body, copy);
    if (body.ok()) return true;
    if (copy == wire::kCopies && !damaged_here)
      Deviation("the " + ShortName(command) + " carries the checksum " +
                Hex16(body.packet.checksum) + " but its body sums to " +
                Hex16(body.packet.sum) + ", in the fourth copy too");
    step = err_step;
    SendErr();
    if (copy == wire::kCopies) {
      step = "the watch after the fourth ERR";
      WatchTheLines(
          "the fourth ERR; a packet is sent at most four times, then the "
          "transmission is given up");
      return false;
    }
    step = read_step + ", " + CopyName(copy + 1);
    ReadHead(body.packet, {command});
  }
}

// Reads a four-byte packet that must be exactly 02 `command` `third`
// `fourth`. A wrong machine or command byte stops calcsim; wrong length
// bytes are a deviation that the conversation survives.
void ExpectShort(std::uint8_t command, std::uint8_t third,
                 std::uint8_t fourth) {
  wire::Packet got;
  ReadHead(got, {command});
  wire::ReceiveField(got);
  const std::uint8_t packet[4] = {got.machine, got.command, got.field[0],
                                  got.field[1]};
  Line("got", Column(wire::CommandName(command)) + Hex(packet, 4));
  if (packet[2] != third || packet[3] != fourth) {
    std::uint8_t want[4] = {wire::kMachineComputer, command, third, fourth};
    Deviation(std::string("the ") + wire::CommandName(command) + " should be " +
              Hex(want, 4) + ", got " + Hex(packet, 4));
  }
}

// Reads the computer's answer to a body packet: its ACK, 02 56 `third` 00,
// or ERR, 02 5A 00 00, for a copy whose checksum arrived wrong. Returns
// true for ERR.
bool ReadAnswer(std::uint8_t third) {
  wire::Packet got;
  const std::uint8_t command = ReadHead(got, {wire::kACK, wire::kERR});
  wire::ReceiveField(got);
  const std::uint8_t packet[4] = {got.machine, got.command, got.field[0],
                                  got.field[1]};
  Line("got", Column(wire::CommandName(command)) + Hex(packet, 4));
  std::uint8_t want[4] = {wire::kMachineComputer, command,
                          command == wire::kACK ? third : std::uint8_t{0}, 0};
  if (packet[2] != want[2] || packet[3] != want[3])
    Deviation(std::string("the ") + wire::CommandName(command) + " should be " +
              Hex(want, 4) + ", got " + Hex(packet, 4));
  return command == wire::kERR;
}

void SendShort(std::uint8_t command, std::uint8_t third = 0,
               std::uint8_t fourth = 0) {
  const std::uint8_t actual = CommandAt(command);
  wire::SendShortPacket(wire::kMachineTi83, actual, third, fourth);
  const std::uint8_t packet[4] = {wire::kMachineTi83, actual, third, fourth};
  Line("sent",
       Column(ShortName(actual)) + Hex(packet, 4) + InPlaceOf(actual, command));
}

// Sends a body packet of calcsim's, its checksum inverted with `spoil`.
// Returns the record that went out: length field, body, checksum as it
// should be.
Bytes SendBodyPacket(std::uint8_t command, const Bytes& body, bool spoil) {
  Bytes record(2 + body.size() + 2);
  wire::WriteLe16(record.data(), static_cast<std::uint16_t>(body.size()));
  std::copy(body.begin(), body.end(), record.begin() + 2);
  faulty_bytes.spoil_checksum = spoil;
  wire::SendBodyPacket(wire::kMachineTi83, command, record.data());
  return record;
}

// Sends copy `copy` of calcsim's body packet number `packet`. Returns true
// if that copy goes out damaged, so that the computer must find its
// checksum wrong: a checksum made wrong, or a flipped bit in the body or
// the checksum.
bool SendBody(std::uint8_t command, const Bytes& body, const std::string& what,
              std::uint64_t packet, int copy) {
  const std::uint8_t actual = CommandAt(command);
  const bool bad = BadCopy(packet, copy);
  // A flip in the body or the checksum makes the checksum wrong on the
  // line; one in the head or the length field does not.
  bool flipped = false;
  for (std::uint64_t at = sent + 5; at <= sent + 6 + body.size(); ++at)
    if (MaskOf(run.flips, at) != 0) flipped = true;
  SendBodyPacket(actual, body, bad);
  std::string line =
      Column(ShortName(actual)) + Count(body.size(), "byte", "bytes") + what;
  if (copy > 1) line += ", " + CopyName(copy);
  if (bad) line += ", checksum made wrong (--bad-checksum)";
  Line("sent", line + InPlaceOf(actual, command));
  return bad || flipped;
}

// Sends one of calcsim's body packets until the computer takes it with its
// ACK (02 56 `third` 00) at the step `answer` (labelled `answer_at`). An
// ERR there asks for the packet again; the computer may ask three times,
// and must take the fourth copy as it is.
void SendTaken(std::uint8_t command, const Bytes& body, const std::string& what,
               const char* answer_at, const std::string& answer,
               std::uint8_t third) {
  const std::uint64_t packet = ++body_packets;
  const std::string send_step = step;
  const std::string name = ShortName(command);
  for (int copy = 1;; ++copy) {
    if (copy > 1) step = send_step + ", " + CopyName(copy);
    bool damaged = SendBody(command, body, what, packet, copy);
    if (copy == 1)
      Enter(answer_at, answer);
    else
      step = answer + ", " + CopyName(copy);
    if (!ReadAnswer(third)) {
      if (damaged && copy < wire::kCopies)
        Deviation("the computer acknowledged " + CopyName(copy) + " of the " +
                  name +
                  ", whose checksum arrived wrong; it should have answered "
                  "ERR");
      return;
    }
    if (!damaged)
      Deviation("the computer answered ERR to " + CopyName(copy) + " of the " +
                name + ", which went out right");
    if (copy == wire::kCopies)
      OutOfStep("the computer answered ERR to the fourth copy of the " + name +
                "; it must take the fourth copy as it is");
  }
}

void SendSkip(std::uint8_t reason) {
  const std::uint8_t actual = CommandAt(wire::kSKIP);
  Bytes packet = {wire::kMachineTi83, actual};
  const Bytes record = SendBodyPacket(actual, {reason}, false);
  packet.insert(packet.end(), record.begin(), record.end());
  const char* why = reason == wire::kSkipExit   ? "exit"
                    : reason == wire::kSkipSkip ? "skip"
                                                : "out of memory";
  Line("sent", Column(ShortName(actual)) + Hex(packet.data(), packet.size()) +
                   " (" + why + ")" + InPlaceOf(actual, wire::kSKIP));
}

unsigned SlowestMs(const Options& options) {
  unsigned ms = 0;
  for (const SlowBytes& slow : options.slow) ms = std::max(ms, slow.ms);
  return ms;
}

void Begin(const Options& options) {
  run = options;
  crossed = 0;
  sent = 0;
  received = 0;
  body_packets = 0;
  flipped_in = 0;
  just_received = false;
  deviations = 0;
  step = "the start";
  label.clear();
  reached.clear();
  lines_faulty = false;
  wire::settings = wire::Settings{};
  wire::settings.receive_pause_ms = 0;
  wire::settings.send_pause_ms = 0;
  // A slow byte's own pauses must not count as the computer's silence.
  wire::settings.limit_ticks =
      SilenceTicks(options.silence_seconds + SlowestMs(options) / 1000.0);
  wire::settings.first_send_wait_ticks = wire::settings.limit_ticks;
  wire::settings.hint = nullptr;
  wire::settings.on_timeout = Silence;
  faulty_bytes.spoil_checksum = false;
  wire::bytes = &faulty_bytes;
}

bool Attach(const Options& options) {
  if (options.cable.empty()) {
    if (port::current == nullptr) {
      std::fputs("calcsim: no cable to attach to\n", stderr);
      return false;
    }
  } else {
    std::string error;
    port::VirtualCable* cable = port::VirtualCable::Attach(
        options.cable, port::CableEnd::kCalculator, error);
    if (cable == nullptr) {
      std::fprintf(stderr, "calcsim: %s\n", error.c_str());
      return false;
    }
    port::current = cable;
  }
  if ((options.go_silent_bits != 0 || !options.slow.empty()) &&
      port::current != &faulty_lines) {
    faulty_lines.Attach(port::current);
    port::current = &faulty_lines;
  }
  lines_faulty = port::current == &faulty_lines;
  return true;
}

// Writes the variable into the memory directory as a one-entry variable
// file, replacing an earlier copy of the same variable whole.
bool Store(const std::string& dir, const varfile::EntryBytes& entry) {
  std::string name = MemoryFileName(entry.header);
  std::string path = dir + "/" + name;
  std::string temp = path + ".new";
  Bytes file = varfile::Build({entry});
  const char* failed = nullptr;
  std::FILE* fd = std::fopen(temp.c_str(), "wb");
  if (fd == nullptr) {
    failed = "fopen";
  } else {
    bool written = std::fwrite(file.data(), 1, file.size(), fd) == file.size();
    if (std::fclose(fd) != 0 || !written) failed = "write";
  }
  if (failed == nullptr && std::rename(temp.c_str(), path.c_str()) != 0)
    failed = "rename";
  if (failed != nullptr) {
    std::fprintf(stderr, "calcsim: cannot store %s: %s: %s\n", path.c_str(),
                 failed, std::strerror(errno));
    std::remove(temp.c_str());
    return false;
  }
  std::printf("calcsim: stored %s (%s)\n", name.c_str(),
              Describe(entry.header).c_str());
  return true;
}

const Refusal* RefusalOf(const Options& options, const Bytes& header) {
  std::string name = NameOf(header);
  for (const Refusal& refusal : options.refuse)
    if (refusal.name == name) return &refusal;
  return nullptr;
}

// E1 after its head, E2 and E3.
void EndOfTransmission() {
  Enter("E1", "E1 (the computer's EOT)");
  wire::Packet eot;
  eot.machine = wire::kMachineComputer;
  eot.command = wire::kEOT;
  wire::ReceiveField(eot);
  const std::uint8_t packet[4] = {eot.machine, eot.command, eot.field[0],
                                  eot.field[1]};
  Line("got", Column("EOT") + Hex(packet, 4));
  if (packet[2] != 0 || packet[3] != 0)
    Deviation("the EOT should be 02 92 00 00, got " + Hex(packet, 4));
  Enter("E2", "E2 (the ACK of the EOT)");
  SendShort(wire::kACK);
  Enter("E3", "E3 (the computer's closing 00 byte)");
  std::uint8_t last = 0;
  wire::bytes->Get(&last, 1);
  Line("got", Column(Hex(last)) + "the closing byte");
  if (last != 0) Deviation("the closing byte should be 00, got " + Hex(last));
}

bool ParseUnsigned(const std::string& text, std::uint64_t max,
                   std::uint64_t& value) {
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value <= max;
}

// A number as C's %i reads it: 0x1F, 31 or 037.
bool ParseNumber(const std::string& text, std::uint64_t max,
                 std::uint64_t& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || number > max)
    return false;
  value = number;
  return true;
}

bool ParseSeconds(const std::string& text, double& seconds) {
  char* end = nullptr;
  seconds = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && std::isfinite(seconds);
}

// The steps each side plays, and of them the ones at which calcsim sends.
bool StepExists(const std::string& at, bool receive) {
  if (!receive && at == "E3") return false;  // kestrum sends no closing byte
  return std::find(std::begin(wire::kSteps), std::end(wire::kSteps), at) !=
         std::end(wire::kSteps);
}

bool CalcsimSends(const std::string& at, bool receive) {
  static const char* const kReceiving[] = {"V2", "V3", "V6", "E2"};
  static const char* const kSending[] = {"V1", "V4", "V5", "E1"};
  if (receive)
    return std::find(std::begin(kReceiving), std::end(kReceiving), at) !=
           std::end(kReceiving);
  return std::find(std::begin(kSending), std::end(kSending), at) !=
         std::end(kSending);
}

// "V3" or "V3:2".
bool ParseStep(const std::string& text, bool receive, StepAt& at) {
  std::size_t colon = text.find(':');
  at.label = text.substr(0, colon);
  for (char& c : at.label) c = static_cast<char>(std::toupper(c));
  at.occurrence = 1;
  if (colon != std::string::npos) {
    std::uint64_t k = 0;
    if (!ParseUnsigned(text.substr(colon + 1), 1000000, k) || k == 0)
      return false;
    at.occurrence = static_cast<unsigned>(k);
  }
  return StepExists(at.label, receive);
}

// "N:MASK".
bool ParseFlip(const std::string& text, Flip& flip) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::uint64_t byte = 0, mask = 0;
  if (!ParseUnsigned(text.substr(0, colon), 1ULL << 40, byte) || byte == 0 ||
      !ParseNumber(text.substr(colon + 1), 0xFF, mask) || mask == 0)
    return false;
  flip.byte = byte;
  flip.mask = static_cast<std::uint8_t>(mask);
  return true;
}

bool ParseCommand(std::string text, std::uint8_t& command) {
  for (char& c : text) c = static_cast<char>(std::toupper(c));
  static const std::uint8_t kCodes[] = {wire::kVAR,  wire::kCTS, wire::kDATA,
                                        wire::kSKIP, wire::kACK, wire::kERR,
                                        wire::kEOT};
  for (std::uint8_t code : kCodes) {
    if (text == wire::CommandName(code) ||
        (code == wire::kSKIP && (text == "SKIP" || text == "EXIT"))) {
      command = code;
      return true;
    }
  }
  std::uint64_t number = 0;
  if (text.size() < 3 || text.compare(0, 2, "0X") != 0 ||
      !ParseNumber("0x" + text.substr(2), 0xFF, number))
    return false;
  command = static_cast<std::uint8_t>(number);
  return true;
}

bool ParseName(const std::string& text, Bytes& name) {
  if (text.size() % 2 != 0 || text.size() > 2 * wire::kNameSize) return false;
  name.assign(wire::kNameSize, 0);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint64_t byte = 0;
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !ParseNumber("0x" + text.substr(i, 2), 0xFF, byte))
      return false;
    name[i / 2] = static_cast<std::uint8_t>(byte);
  }
  return true;
}

// Reads the value of one fault option into `options`; false with `error`
// set when the value is no good.
bool ParseFault(const std::string& name, const std::string& value, bool receive,
                Options& options, std::string& error) {
  std::uint64_t number = 0;
  if (name == "--go-silent-after") {
    std::size_t dot = value.find('.');
    std::uint64_t bits = 0;
    if (!ParseUnsigned(value.substr(0, dot), 1ULL << 40, number) ||
        (dot != std::string::npos &&
         (!ParseUnsigned(value.substr(dot + 1), 7, bits) || bits == 0))) {
      error = "--go-silent-after " + value +
              ": give a number of bytes, and .B for B bits (1 to 7) more";
      return false;
    }
    options.go_silent_after = static_cast<std::int64_t>(number);
    options.go_silent_bits = static_cast<unsigned>(bits);
  } else if (name == "--silent-at") {
    if (!ParseStep(value, receive, options.silent_at)) {
      error = "--silent-at " + value + ": give a step, V1 to V6 or E1 to " +
              (receive ? "E3" : "E2") + ", and :K for its K-th time";
      return false;
    }
  } else if (name == "--silent-for") {
    double seconds = 0;
    if (!ParseSeconds(value, seconds) || seconds < 0 || seconds > 3600) {
      error = "--silent-for " + value + ": give a number of seconds, 0 to 3600";
      return false;
    }
    options.silent_ms = static_cast<unsigned>(std::lround(seconds * 1000));
  } else if (name == "--flip" || name == "--flip-in") {
    Flip flip;
    if (!ParseFlip(value, flip)) {
      error = name + " " + value +
              ": give N:MASK, the byte N from 1 and the bits MASK, 0x01 to "
              "0xFF";
      return false;
    }
    (name == "--flip" ? options.flips : options.flips_in).push_back(flip);
  } else if (name == "--bad-checksum") {
    std::size_t colon = value.find(':');
    std::uint64_t copies = 1;
    if (!ParseUnsigned(value.substr(0, colon), 1ULL << 40, number) ||
        number == 0 ||
        (colon != std::string::npos &&
         (!ParseUnsigned(value.substr(colon + 1), wire::kCopies, copies) ||
          copies == 0))) {
      error = "--bad-checksum " + value +
              ": give the packet K from 1, and :C for its first C copies (1 "
              "to 4)";
      return false;
    }
    options.bad_checksums.push_back({number, static_cast<unsigned>(copies)});
  } else if (name == "--slow-bytes") {
    std::size_t colon = value.find(':');
    SlowBytes slow;
    bool good =
        ParseUnsigned(value.substr(0, colon), 60000, number) && number != 0;
    slow.ms = static_cast<unsigned>(number);
    if (good && colon != std::string::npos) {
      std::string range = value.substr(colon + 1);
      std::size_t dash = range.find('-');
      good = ParseUnsigned(range.substr(0, dash), 1ULL << 40, slow.first) &&
             slow.first != 0;
      slow.last = slow.first;
      if (good && dash != std::string::npos)
        good = ParseUnsigned(range.substr(dash + 1), 1ULL << 40, slow.last) &&
               slow.last >= slow.first;
    }
    if (!good) {
      error = "--slow-bytes " + value +
              ": give MS (1 to 60000), and :N or :N-M for those bytes only";
      return false;
    }
    options.slow.push_back(slow);
  } else if (name == "--wrong-packet") {
    std::size_t eq = value.find('=');
    WrongPacket wrong;
    if (eq == std::string::npos ||
        !ParseStep(value.substr(0, eq), receive, wrong.at) ||
        !CalcsimSends(wrong.at.label, receive) ||
        !ParseCommand(value.substr(eq + 1), wrong.command)) {
      error = "--wrong-packet " + value + ": give STEP[:K]=COMMAND, a step " +
              "at which calcsim " + (receive ? "receive" : "send") +
              " sends (" + (receive ? "V2, V3, V6, E2" : "V1, V4, V5, E1") +
              ") and VAR, CTS, DATA, SKIP, ACK, ERR, EOT or 0xNN";
      return false;
    }
    options.wrong_packets.push_back(wrong);
  } else {  // --name
    Bytes bytes;
    if (!ParseName(value, bytes)) {
      error = "--name " + value +
              ": give up to 8 bytes in hexadecimal, two digits each";
      return false;
    }
    options.names.push_back(bytes);
  }
  return true;
}

bool IsFault(const std::string& name, bool receive) {
  static const char* const kFaults[] = {
      "--go-silent-after", "--silent-at",    "--silent-for", "--flip",
      "--flip-in",         "--bad-checksum", "--slow-bytes", "--wrong-packet"};
  return std::find(std::begin(kFaults), std::end(kFaults), name) !=
             std::end(kFaults) ||
         (!receive && name == "--name");
}

}  // namespace

std::uint16_t SilenceTicks(double seconds) {
  double ticks = std::floor(seconds * 1193182.0 / 65536.0);
  if (!(ticks >= 1)) return 1;
  if (ticks > 65535) return 65535;
  return static_cast<std::uint16_t>(ticks);
}

std::string MemoryFileName(const std::vector<std::uint8_t>& header) {
  std::string name = Hex(HeaderByte(header, wire::kHeaderType)) + "-";
  for (std::size_t i = 0; i < wire::kNameSize; ++i)
    name += Hex(HeaderByte(header, wire::kHeaderName + i));
  return name + ".83v";
}

bool ParseCommandLine(int argc, char** argv, Mode& mode, Options& options,
                      std::string& error) {
  options = Options{};
  if (argc < 2) {
    error = "say what to play: receive or send";
    return false;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    mode = Mode::kHelp;
    return true;
  }
  if (command == "receive") {
    mode = Mode::kReceive;
  } else if (command == "send") {
    mode = Mode::kSend;
  } else {
    error = "unknown command " + command + ": say receive or send";
    return false;
  }
  const bool receive = mode == Mode::kReceive;
  bool only_files = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (only_files || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (receive) {
        error = "calcsim receive takes no file: " + arg;
        return false;
      }
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    std::string name = arg, value;
    bool has_value = false;
    if (std::size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "--help") {
      mode = Mode::kHelp;
      return true;
    }
    bool fault = IsFault(name, receive);
    bool known = fault || name == "--cable" || name == "--silence" ||
                 name == "--turnaround" ||
                 (receive && (name == "--dir" || name == "--refuse"));
    if (!known) {
      error = "unknown option " + name + " for calcsim " + command;
      return false;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    std::uint64_t number = 0;
    if (fault) {
      if (!ParseFault(name, value, receive, options, error)) return false;
    } else if (name == "--cable") {
      if (value.empty()) {
        error = "--cable needs a file name";
        return false;
      }
      options.cable = value;
    } else if (name == "--dir") {
      if (value.empty()) {
        error = "--dir needs a directory";
        return false;
      }
      options.dir = value;
    } else if (name == "--silence") {
      double seconds = 0;
      if (!ParseSeconds(value, seconds) || seconds <= 0) {
        error = "--silence " + value + ": give a number of seconds above 0";
        return false;
      }
      options.silence_seconds = seconds;
    } else if (name == "--turnaround") {
      if (!ParseUnsigned(value, 60000, number)) {
        error = "--turnaround " + value +
                ": give a number of milliseconds from 0 to 60000";
        return false;
      }
      options.turnaround_ms = static_cast<unsigned>(number);
    } else {  // --refuse
      std::size_t eq = value.rfind('=');
      std::string why = eq == std::string::npos ? "" : value.substr(eq + 1);
      Refusal refusal;
      refusal.name = eq == std::string::npos ? value : value.substr(0, eq);
      refusal.reason = why == "exit"     ? wire::kSkipExit
                       : why == "skip"   ? wire::kSkipSkip
                       : why == "memory" ? wire::kSkipMemory
                                         : 0;
      if (refusal.reason == 0) {
        error = "--refuse " + value + ": give NAME=skip, NAME=exit or " +
                "NAME=memory";
        return false;
      }
      if (refusal.name.size() > wire::kNameSize) {
        error = "--refuse " + value + ": a variable name has at most 8 bytes";
        return false;
      }
      options.refuse.push_back(refusal);
    }
  }
  if (!receive && options.files.empty()) {
    error = "calcsim send needs at least one FILE";
    return false;
  }
  if (options.cable.empty()) {
    const char* value = std::getenv("LINK_CABLE");
    static constexpr char kVirtual[] = "virtual:";
    if (value == nullptr || *value == '\0') {
      error = "no cable: give --cable PATH or set LINK_CABLE=virtual:PATH";
      return false;
    }
    if (std::strncmp(value, kVirtual, sizeof kVirtual - 1) != 0 ||
        value[sizeof kVirtual - 1] == '\0') {
      error = std::string("LINK_CABLE=") + value +
              " is not a cable calcsim knows; use virtual:PATH, or --cable "
              "PATH";
      return false;
    }
    options.cable = value + sizeof kVirtual - 1;
  }
  return true;
}

int Receive(const Options& options) {
  Begin(options);
  struct stat st {};
  const char* unusable = nullptr;
  if (stat(options.dir.c_str(), &st) != 0)
    unusable = std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    unusable = "not a directory";
  else if (access(options.dir.c_str(), W_OK | X_OK) != 0)
    unusable = std::strerror(errno);
  if (unusable != nullptr) {
    std::fprintf(stderr,
                 "calcsim: the memory directory %s cannot be used: %s\n",
                 options.dir.c_str(), unusable);
    return kStatusUsage;
  }
  if (!Attach(options)) return kStatusUsage;

  std::size_t stored = 0, refused = 0;
  bool store_failed = false;
  bool gave_up = false;
  while (!gave_up) {
    Enter("V1", "V1 (the computer's VAR, or its EOT)");
    Body var;
    if (ReadHead(var.packet, {wire::kVAR, wire::kEOT}) == wire::kEOT) {
      EndOfTransmission();
      break;
    }
    step = "V1 (the computer's VAR)";
    auto show_var = [](const Body& body, int copy) {
      std::string again = copy > 1 ? ", " + CopyName(copy) : std::string();
      if (body.bytes.size() <= wire::kHeaderType) {
        Line("got",
             Column("VAR") + Summary(body) + ", " + ChecksumText(body) + again);
        OutOfStep("the variable header is " + Summary(body) +
                  " long and does not reach its type byte");
      }
      Line("got", Column("VAR") + Summary(body) + ", " + Describe(body.bytes) +
                      ", " + ChecksumText(body) + again);
    };
    if (!Take(var, wire::kVAR, "V2 (the ERR in place of the ACK of the VAR)",
              show_var)) {
      gave_up = true;
      break;
    }
    const Bytes& header = var.bytes;
    Enter("V2", "V2 (the ACK of the VAR)");
    SendShort(wire::kACK);

    if (const Refusal* refusal = RefusalOf(options, header)) {
      Enter("V3", "V3 (the SKIP/EXIT)");
      SendSkip(refusal->reason);
      Enter("V4", "the computer's ACK of the SKIP/EXIT");
      ExpectShort(wire::kACK, 0, 0);
      ++refused;
      if (refusal->reason == wire::kSkipExit) {
        step = "the watch after the EXIT";
        WatchTheLines("the calculator cancelled the transmission with EXIT");
        break;
      }
      continue;
    }

    Enter("V3", "V3 (the CTS)");
    SendShort(wire::kCTS);
    Enter("V4", "V4 (the computer's ACK of the CTS)");
    ExpectShort(wire::kACK, 0, 0);
    varfile::EntryBytes entry{header, {}};
    const int parts = wire::PartCount(header[wire::kHeaderType]);
    for (int i = 0; i < parts; ++i) {
      std::string which =
          parts > 1 ? " " + std::to_string(i + 1) + " of 3" : std::string();
      Enter("V5", "V5 (the computer's DATA" + which + ")");
      Body data;
      ReadHead(data.packet, {wire::kDATA});
      auto show_data = [](const Body& body, int copy) {
        Line("got", Column("DATA") + Summary(body) + ", " + ChecksumText(body) +
                        (copy > 1 ? ", " + CopyName(copy) : std::string()));
      };
      if (!Take(data, wire::kDATA,
                "V6 (the ERR in place of the ACK of the DATA" + which + ")",
                show_data)) {
        gave_up = true;
        break;
      }
      Enter("V6", "V6 (the ACK of the DATA" + which + ")");
      SendShort(wire::kACK);
      entry.parts.push_back(std::move(data.bytes));
    }
    if (gave_up) break;
    if (Store(options.dir, entry))
      ++stored;
    else
      store_failed = true;
  }

  std::string done =
      "calcsim: done: " + Count(stored, "variable", "variables") +
      " stored in " + options.dir;
  if (refused != 0) done += ", " + std::to_string(refused) + " refused";
  if (gave_up) done += ", the computer gave up after the fourth ERR";
  if (deviations != 0)
    done += ", " + Count(static_cast<std::size_t>(deviations), "deviation",
                         "deviations");
  std::printf("%s\n", done.c_str());
  if (deviations != 0) return kStatusDeviation;
  return store_failed ? kStatusUsage : kStatusOk;
}

int Send(const Options& options) {
  Begin(options);
  std::vector<varfile::EntryBytes> entries;
  std::vector<const std::string*> sources;
  for (const std::string& path : options.files) {
    Bytes file;
    if (!varfile::ReadWhole(path, file)) {
      std::fprintf(stderr, "calcsim: cannot read %s: %s\n", path.c_str(),
                   std::strerror(errno));
      return kStatusUsage;
    }
    varfile::Contents contents = varfile::Walk(file, kMaxBody);
    if (contents.verdict == varfile::Verdict::kNotVariableFile) {
      std::fprintf(stderr,
                   "calcsim: %s is not a TI-83 variable file: it does not "
                   "begin with **TI83**\n",
                   path.c_str());
      return kStatusUsage;
    }
    if (contents.verdict == varfile::Verdict::kDamaged) {
      std::fprintf(stderr, "calcsim: %s is damaged: %s\n", path.c_str(),
                   contents.reason.c_str());
      return kStatusUsage;
    }
    for (const varfile::Entry& entry : contents.entries) {
      entries.push_back(varfile::Extract(file, entry));
      sources.push_back(&path);
    }
  }
  // A backup ends the transmission on the receiving side: nothing may
  // follow it.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    if (wire::IsBackup(entries[i].header[wire::kHeaderType])) {
      std::fprintf(stderr,
                   "calcsim: %s holds a backup that is not the last variable "
                   "to send; a backup ends the transmission, so nothing can "
                   "follow it\n",
                   sources[i]->c_str());
      return kStatusUsage;
    }
  }
  if (options.names.size() > entries.size()) {
    std::fprintf(stderr,
                 "calcsim: %zu names given with --name for %zu variables\n",
                 options.names.size(), entries.size());
    return kStatusUsage;
  }
  for (std::size_t i = 0; i < options.names.size(); ++i) {
    Bytes& header = entries[i].header;
    if (header.size() < wire::kHeaderName + wire::kNameSize) {
      std::fprintf(stderr,
                   "calcsim: --name for variable %zu of %s: its header of %zu "
                   "bytes holds no name\n",
                   i + 1, sources[i]->c_str(), header.size());
      return kStatusUsage;
    }
    std::copy(options.names[i].begin(), options.names[i].end(),
              header.begin() + wire::kHeaderName);
  }
  if (!Attach(options)) return kStatusUsage;

  for (const varfile::EntryBytes& entry : entries) {
    Enter("V1", "V1 (the VAR)");
    SendTaken(wire::kVAR, entry.header, ", " + Describe(entry.header), "V2",
              "V2 (the computer's ACK of the VAR)", wire::kVarAckLength);
    Enter("V3", "V3 (the computer's CTS)");
    ExpectShort(wire::kCTS, 0, 0);
    Enter("V4", "V4 (the ACK of the CTS)");
    SendShort(wire::kACK);
    for (std::size_t i = 0; i < entry.parts.size(); ++i) {
      std::string which = entry.parts.size() > 1
                              ? " " + std::to_string(i + 1) + " of 3"
                              : std::string();
      Enter("V5", "V5 (the DATA" + which + ")");
      SendTaken(wire::kDATA, entry.parts[i], "", "V6",
                "V6 (the computer's ACK of the DATA" + which + ")", 0);
    }
  }
  bool backup = !entries.empty() &&
                wire::IsBackup(entries.back().header[wire::kHeaderType]);
  if (!backup) {
    Enter("E1", "E1 (the EOT)");
    SendShort(wire::kEOT);
    Enter("E2", "E2 (the computer's ACK of the EOT)");
    ExpectShort(wire::kACK, 0, 0);
  }

  std::string done =
      "calcsim: done: " + Count(entries.size(), "variable", "variables") +
      " sent" + (backup ? ", the backup ended the transmission" : "");
  if (deviations != 0)
    done += ", " + Count(static_cast<std::size_t>(deviations), "deviation",
                         "deviations");
  std::printf("%s\n", done.c_str());
  return deviations != 0 ? kStatusDeviation : kStatusOk;
}

}  // namespace calcsim
