#include "calcsim/calcsim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "link/ending.h"
#include "link/line.h"
#include "link/packet.h"
#include "port/port.h"
#include "port/virtual_cable.h"
#include "varfile/varfile.h"

namespace calcsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The longest header or data part a 16-bit length field can give.
constexpr std::uint32_t kMaxBody = 0xFFFF;

// The state of one run, set up by Begin.
double silence_seconds = 10;
unsigned turnaround_ms = 3;
std::int64_t go_silent_after = -1;
// Bytes that crossed the cable so far, in both directions.
std::uint64_t crossed = 0;
// Set by a receive, cleared by a send: the next send waits the turnaround.
bool just_received = false;
int deviations = 0;
// Where in the conversation calcsim is, for the silence message.
std::string step;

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

// "09 (CTS)", or "3F" for a code that has no name.
std::string Command(std::uint8_t command) {
  const char* name = wire::CommandName(command);
  return name == nullptr ? Hex(command) : Hex(command) + " (" + name + ")";
}

// A command name padded to the width of the console's column.
std::string Column(const char* text) {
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

// The name in quotes, with every byte that is not printable escaped, so
// that nothing raw reaches the terminal.
std::string Quoted(const std::string& name) {
  std::string text = "\"";
  for (char raw : name) {
    auto c = static_cast<std::uint8_t>(raw);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += raw;
    } else if (c >= 0x20 && c < 0x7F) {
      text += raw;
    } else {
      text += "\\x" + Hex(c);
    }
  }
  return text + "\"";
}

const char* KindOf(std::uint8_t type) {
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
    case wire::kBackupType:
      return "backup";
    default:
      return nullptr;
  }
}

// "type 05 program "HELLO"": what a variable header announces.
std::string Describe(const Bytes& header) {
  std::uint8_t type = HeaderByte(header, wire::kHeaderType);
  std::string text = "type " + Hex(type);
  if (const char* kind = KindOf(type)) text += std::string(" ") + kind;
  if (type != wire::kBackupType) text += " " + Quoted(NameOf(header));
  return text;
}

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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
               silence_seconds, step.c_str());
  wire::End(kStatusSilence);
}

[[noreturn]] void GoSilent() {
  port::OutPort(wire::lpt_out, port::kIdle);
  std::printf(
      "calcsim: silent after %llu bytes, as --go-silent-after asks; the lines "
      "stay released for %u s\n",
      static_cast<unsigned long long>(crossed), kSilentMs / 1000);
  std::fflush(stdout);
  port::delay(kSilentMs);
  wire::End(kStatusOk);
}

// How many of `wanted` bytes may still cross before calcsim falls silent;
// when none may, it falls silent now.
std::size_t Room(std::size_t wanted) {
  if (go_silent_after < 0) return wanted;
  auto limit = static_cast<std::uint64_t>(go_silent_after);
  if (crossed >= limit) GoSilent();
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(wanted, limit - crossed));
}

void In(std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    std::size_t chunk = Room(n);
    wire::GetBytes(bytes, static_cast<std::int32_t>(chunk));
    just_received = true;
    crossed += chunk;
    bytes += chunk;
    n -= chunk;
  }
}

void Out(const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    std::size_t chunk = Room(n);
    if (just_received) {
      // The computer may not yet have seen the release of calcsim's last
      // acknowledgement; asserting a line at once could leave both ends
      // waiting on each other.
      if (turnaround_ms != 0) port::delay(turnaround_ms);
      just_received = false;
    }
    wire::PutBytes(bytes, static_cast<std::int32_t>(chunk));
    crossed += chunk;
    bytes += chunk;
    n -= chunk;
  }
}

// Reads the machine byte and the command byte of the computer's next
// packet. Anything but 0x02 and one of `commands` leaves calcsim unable to
// frame what follows.
std::uint8_t ReadHead(std::initializer_list<std::uint8_t> commands) {
  std::uint8_t byte = 0;
  In(&byte, 1);
  if (byte != wire::kMachineComputer)
    OutOfStep("machine byte " + Hex(byte) + " where the computer's " +
              Hex(wire::kMachineComputer) + " belongs");
  In(&byte, 1);
  if (std::find(commands.begin(), commands.end(), byte) == commands.end()) {
    std::string wanted;
    for (std::uint8_t command : commands)
      wanted += (wanted.empty() ? "" : " or ") + Command(command);
    OutOfStep("command " + Command(byte) + " where " + wanted + " belongs");
  }
  return byte;
}

// A body packet's length field, body and checksum, after its head.
struct Body {
  Bytes bytes;
  std::uint16_t checksum = 0;  // as the packet carries it
  std::uint16_t sum = 0;       // of the body as it arrived
  bool ok() const { return checksum == sum; }
};

Body ReadBody() {
  std::uint8_t field[2];
  In(field, 2);
  Body body;
  body.bytes.resize(wire::ReadLe16(field));
  In(body.bytes.data(), body.bytes.size());
  In(field, 2);
  body.checksum = wire::ReadLe16(field);
  body.sum = wire::Sum(body.bytes.data(), body.bytes.size());
  return body;
}

std::string Summary(const Body& body) {
  return Count(body.bytes.size(), "byte", "bytes");
}

std::string ChecksumText(const Body& body) {
  return body.ok() ? "checksum ok" : "checksum BAD";
}

void CheckSum(const Body& body, const char* packet) {
  if (!body.ok())
    Deviation("the " + std::string(packet) + " carries the checksum " +
              Hex(static_cast<std::uint8_t>(body.checksum & 0xFF)) + " " +
              Hex(static_cast<std::uint8_t>(body.checksum >> 8)) +
              " but its body sums to " +
              Hex(static_cast<std::uint8_t>(body.sum & 0xFF)) + " " +
              Hex(static_cast<std::uint8_t>(body.sum >> 8)));
}

// Reads a four-byte packet that must be exactly 02 `command` `third`
// `fourth`. A wrong machine or command byte stops calcsim; wrong length
// bytes are a deviation that the conversation survives.
void ExpectShort(std::uint8_t command, std::uint8_t third,
                 std::uint8_t fourth) {
  ReadHead({command});
  std::uint8_t packet[4] = {wire::kMachineComputer, command, 0, 0};
  In(packet + 2, 2);
  Line("got", Column(wire::CommandName(command)) + Hex(packet, 4));
  if (packet[2] != third || packet[3] != fourth) {
    std::uint8_t want[4] = {wire::kMachineComputer, command, third, fourth};
    Deviation(std::string("the ") + wire::CommandName(command) + " should be " +
              Hex(want, 4) + ", got " + Hex(packet, 4));
  }
}

void SendShort(std::uint8_t command, std::uint8_t third = 0,
               std::uint8_t fourth = 0) {
  const std::uint8_t packet[4] = {wire::kMachineTi83, command, third, fourth};
  Out(packet, 4);
  Line("sent", Column(wire::CommandName(command)) + Hex(packet, 4));
}

Bytes BodyPacket(std::uint8_t command, const Bytes& body) {
  Bytes packet(4 + body.size() + 2);
  packet[0] = wire::kMachineTi83;
  packet[1] = command;
  wire::WriteLe16(packet.data() + 2, static_cast<std::uint16_t>(body.size()));
  std::copy(body.begin(), body.end(), packet.begin() + 4);
  wire::WriteLe16(packet.data() + 4 + body.size(),
                  wire::Sum(body.data(), body.size()));
  return packet;
}

void SendBody(std::uint8_t command, const Bytes& body,
              const std::string& what) {
  Bytes packet = BodyPacket(command, body);
  Out(packet.data(), packet.size());
  Line("sent", Column(wire::CommandName(command)) +
                   Count(body.size(), "byte", "bytes") + what);
}

void SendSkip(std::uint8_t reason) {
  Bytes packet = BodyPacket(wire::kSKIP, {reason});
  Out(packet.data(), packet.size());
  const char* why = reason == wire::kSkipExit   ? "exit"
                    : reason == wire::kSkipSkip ? "skip"
                                                : "out of memory";
  Line("sent", Column(wire::CommandName(wire::kSKIP)) +
                   Hex(packet.data(), packet.size()) + " (" + why + ")");
}

void Begin(const Options& options) {
  silence_seconds = options.silence_seconds;
  turnaround_ms = options.turnaround_ms;
  go_silent_after = options.go_silent_after;
  crossed = 0;
  just_received = false;
  deviations = 0;
  step = "the start";
  wire::settings = wire::Settings{};
  wire::settings.receive_pause_ms = 0;
  wire::settings.send_pause_ms = 0;
  wire::settings.limit_ticks = SilenceTicks(options.silence_seconds);
  wire::settings.first_send_wait_ticks = wire::settings.limit_ticks;
  wire::settings.hint = nullptr;
  wire::settings.on_timeout = Silence;
}

bool Attach(const Options& options) {
  if (options.cable.empty()) {
    if (port::current != nullptr) return true;
    std::fputs("calcsim: no cable to attach to\n", stderr);
    return false;
  }
  std::string error;
  port::VirtualCable* cable = port::VirtualCable::Attach(
      options.cable, port::CableEnd::kCalculator, error);
  if (cable == nullptr) {
    std::fprintf(stderr, "calcsim: %s\n", error.c_str());
    return false;
  }
  port::current = cable;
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
  step = "E1 (the computer's EOT)";
  std::uint8_t packet[4] = {wire::kMachineComputer, wire::kEOT, 0, 0};
  In(packet + 2, 2);
  Line("got", Column("EOT") + Hex(packet, 4));
  if (packet[2] != 0 || packet[3] != 0)
    Deviation("the EOT should be 02 92 00 00, got " + Hex(packet, 4));
  step = "E2 (the ACK of the EOT)";
  SendShort(wire::kACK);
  step = "E3 (the computer's closing 00 byte)";
  std::uint8_t last = 0;
  In(&last, 1);
  Line("got", Column(Hex(last).c_str()) + "the closing byte");
  if (last != 0) Deviation("the closing byte should be 00, got " + Hex(last));
}

// After an EXIT the transmission is over: the computer must leave both
// lines alone.
void WatchAfterExit() {
  step = "the watch after the EXIT";
  const auto status = static_cast<std::uint16_t>(wire::lpt_out + 1);
  for (unsigned ms = 0; ms < kWatchAfterExitMs; ++ms) {
    if ((port::InPort(status) & port::kLines) != port::kLines) {
      Deviation(
          "the computer drove a line after the calculator cancelled the "
          "transmission with EXIT");
      return;
    }
    port::delay(1);
  }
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
    bool known = name == "--cable" || name == "--silence" ||
                 name == "--turnaround" ||
                 (receive && (name == "--dir" || name == "--refuse")) ||
                 (!receive && name == "--go-silent-after");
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
    if (name == "--cable") {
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
      char* end = nullptr;
      double seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(seconds) ||
          seconds <= 0) {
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
    } else if (name == "--go-silent-after") {
      if (!ParseUnsigned(value, 1ULL << 40, number)) {
        error = "--go-silent-after " + value + ": give a number of bytes";
        return false;
      }
      options.go_silent_after = static_cast<std::int64_t>(number);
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
  for (;;) {
    step = "V1 (the computer's VAR, or its EOT)";
    if (ReadHead({wire::kVAR, wire::kEOT}) == wire::kEOT) {
      EndOfTransmission();
      break;
    }
    step = "V1 (the computer's VAR)";
    Body var = ReadBody();
    const Bytes& header = var.bytes;
    if (header.size() <= wire::kHeaderType) {
      Line("got", Column("VAR") + Summary(var) + ", " + ChecksumText(var));
      OutOfStep("the variable header is " + Summary(var) +
                " long and does not reach its type byte");
    }
    Line("got", Column("VAR") + Summary(var) + ", " + Describe(header) + ", " +
                    ChecksumText(var));
    CheckSum(var, "VAR");
    step = "V2 (the ACK of the VAR)";
    SendShort(wire::kACK);

    if (const Refusal* refusal = RefusalOf(options, header)) {
      step = "V3 (the SKIP/EXIT)";
      SendSkip(refusal->reason);
      step = "the computer's ACK of the SKIP/EXIT";
      ExpectShort(wire::kACK, 0, 0);
      ++refused;
      if (refusal->reason == wire::kSkipExit) {
        WatchAfterExit();
        break;
      }
      continue;
    }

    step = "V3 (the CTS)";
    SendShort(wire::kCTS);
    step = "V4 (the computer's ACK of the CTS)";
    ExpectShort(wire::kACK, 0, 0);
    varfile::EntryBytes entry{header, {}};
    const int parts = wire::PartCount(header[wire::kHeaderType]);
    for (int i = 0; i < parts; ++i) {
      step = "V5 (the computer's DATA";
      if (parts > 1) step += " " + std::to_string(i + 1) + " of 3";
      step += ")";
      ReadHead({wire::kDATA});
      Body data = ReadBody();
      Line("got", Column("DATA") + Summary(data) + ", " + ChecksumText(data));
      CheckSum(data, "DATA");
      step = "V6 (the ACK of the DATA)";
      SendShort(wire::kACK);
      entry.parts.push_back(std::move(data.bytes));
    }
    if (Store(options.dir, entry))
      ++stored;
    else
      store_failed = true;
  }

  std::string done =
      "calcsim: done: " + Count(stored, "variable", "variables") +
      " stored in " + options.dir;
  if (refused != 0) done += ", " + std::to_string(refused) + " refused";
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
    if (entries[i].header[wire::kHeaderType] == wire::kBackupType) {
      std::fprintf(stderr,
                   "calcsim: %s holds a backup that is not the last variable "
                   "to send; a backup ends the transmission, so nothing can "
                   "follow it\n",
                   sources[i]->c_str());
      return kStatusUsage;
    }
  }
  if (!Attach(options)) return kStatusUsage;

  for (const varfile::EntryBytes& entry : entries) {
    step = "V1 (the VAR)";
    SendBody(wire::kVAR, entry.header, ", " + Describe(entry.header));
    step = "V2 (the computer's ACK of the VAR)";
    ExpectShort(wire::kACK, 0x0B, 0x00);
    step = "V3 (the computer's CTS)";
    ExpectShort(wire::kCTS, 0, 0);
    step = "V4 (the ACK of the CTS)";
    SendShort(wire::kACK);
    for (std::size_t i = 0; i < entry.parts.size(); ++i) {
      std::string which = entry.parts.size() > 1
                              ? " " + std::to_string(i + 1) + " of 3"
                              : std::string();
      step = "V5 (the DATA" + which + ")";
      SendBody(wire::kDATA, entry.parts[i], "");
      step = "V6 (the computer's ACK of the DATA" + which + ")";
      ExpectShort(wire::kACK, 0, 0);
    }
  }
  bool backup = !entries.empty() &&
                entries.back().header[wire::kHeaderType] == wire::kBackupType;
  if (!backup) {
    step = "E1 (the EOT)";
    SendShort(wire::kEOT);
    step = "E2 (the computer's ACK of the EOT)";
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
