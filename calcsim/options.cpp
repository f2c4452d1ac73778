#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>

#include "calcsim/calcsim.h"
#include "link/conversation.h"
#include "link/packet.h"
#include "port/address.h"
#include "port/select.h"

namespace calcsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool ParseUnsigned(const std::string& text, std::uint64_t max,
                   std::uint64_t& value) {
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value <= max;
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
      !port::ParseNumber(text.substr(colon + 1), 0xFF, mask) || mask == 0)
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
      !port::ParseNumber("0x" + text.substr(2), 0xFF, number))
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
        !port::ParseNumber("0x" + text.substr(i, 2), 0xFF, byte))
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
  if (name == "--hang-after") {
    std::size_t dot = value.find('.');
    std::uint64_t bits = 0;
    if (!ParseUnsigned(value.substr(0, dot), 1ULL << 40, number) ||
        (dot != std::string::npos &&
         (!ParseUnsigned(value.substr(dot + 1), 7, bits) || bits == 0))) {
      error = "--hang-after " + value +
              ": give a number of bytes, and .B for B bits (1 to 7) more";
      return false;
    }
    options.hang_after = static_cast<std::int64_t>(number);
    options.hang_bits = static_cast<unsigned>(bits);
  } else if (name == "--hang-at") {
    if (!ParseStep(value, receive, options.hang_at)) {
      error = "--hang-at " + value + ": give a step, V1 to V6 or E1 to " +
              (receive ? "E3" : "E2") + ", and :K for its K-th time";
      return false;
    }
  } else if (name == "--hang-for") {
    double seconds = 0;
    if (!ParseSeconds(value, seconds) || seconds < 0 || seconds > 3600) {
      error = "--hang-for " + value + ": give a number of seconds, 0 to 3600";
      return false;
    }
    options.hang_ms = static_cast<unsigned>(std::lround(seconds * 1000));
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

// "NAME=skip", "NAME=exit" or "NAME=memory".
bool ParseRefusal(const std::string& value, Options& options,
                  std::string& error) {
  std::size_t eq = value.rfind('=');
  std::string why = eq == std::string::npos ? "" : value.substr(eq + 1);
  Refusal refusal;
  refusal.name = eq == std::string::npos ? value : value.substr(0, eq);
  refusal.reason = why == "exit"     ? wire::kSkipExit
                   : why == "skip"   ? wire::kSkipSkip
                   : why == "memory" ? wire::kSkipMemory
                                     : 0;
  if (refusal.reason == 0) {
    error =
        "--refuse " + value + ": give NAME=skip, NAME=exit or " + "NAME=memory";
    return false;
  }
  if (refusal.name.size() > wire::kNameSize) {
    error = "--refuse " + value + ": a variable name has at most 8 bytes";
    return false;
  }
  options.refuse.push_back(refusal);
  return true;
}

}  // namespace

std::uint16_t SilenceTicks(double seconds) {
  double ticks = std::floor(seconds * 1193182.0 / 65536.0);
  if (!(ticks >= 1)) return 1;
  if (ticks > 65535) return 65535;
  return static_cast<std::uint16_t>(ticks);
}

bool ParseCommandLine(int argc, char** argv, Mode& mode, Options& options,
                      std::string& error) {
  options = Options{};
  if (argc < 2) {
    error = "say what to play: receive, send or silent";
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
  } else if (command == "silent") {
    mode = Mode::kSilent;
  } else {
    error = "unknown command " + command + ": say receive, send or silent";
    return false;
  }
  // The silent requests have steps of their own, and faults by bytes and
  // packets only; their memory directory is read as receive's is written.
  const bool silent = mode == Mode::kSilent;
  const bool receive = mode != Mode::kSend;
  std::vector<cli::Option> table;
  // An option of the table: kEither, read by `read` with its value.
  using Read =
      std::function<bool(const std::string& value, std::string& error)>;
  auto add = [&table](const char* name, Read read) {
    table.push_back(
        {name, cli::Takes::kEither,
         [read](const char*, const char* value, std::string& error) {
           return read(value, error);
         }});
  };
  table.push_back({"--help", cli::Takes::kNothing,
                   [&mode](const char*, const char*, std::string&) {
                     mode = Mode::kHelp;
                     return true;
                   },
                   true});
  // Each fault option by its spelling and by the name that ParseFault knows
  // it by: the hangs are also taken under the spellings they had before.
  static const char* const kFaults[][2] = {
      {"--hang-after", "--hang-after"},
      {"--hang-at", "--hang-at"},
      {"--hang-for", "--hang-for"},
      {"--go-silent-after", "--hang-after"},
      {"--silent-at", "--hang-at"},
      {"--silent-for", "--hang-for"},
      {"--flip", "--flip"},
      {"--flip-in", "--flip-in"},
      {"--bad-checksum", "--bad-checksum"},
      {"--slow-bytes", "--slow-bytes"},
      {"--wrong-packet", "--wrong-packet"},
      {"--name", "--name"}};
  for (const auto& fault : kFaults) {
    const char* name = fault[1];
    if ((receive && std::strcmp(name, "--name") == 0) ||
        (silent && (std::strcmp(name, "--hang-at") == 0 ||
                    std::strcmp(name, "--wrong-packet") == 0)))
      continue;
    add(fault[0], [name, receive, &options](const std::string& value,
                                            std::string& error) {
      return ParseFault(name, value, receive, options, error);
    });
  }
  add("--model", [&options](const std::string& value, std::string& error) {
    if (value != "83" && value != "83+" && value != "84+") {
      error = "--model " + value +
              ": give 83 (the TI-83), 83+ (the TI-83 Plus) or 84+ (the "
              "TI-84 Plus)";
      return false;
    }
    options.model = value;
    options.family =
        value == "83" ? wire::Family::kTi83 : wire::Family::kTi83Plus;
    return true;
  });
  add("--cable", [&options](const std::string& value, std::string& error) {
    if (value.empty()) {
      error = "--cable needs a file name";
      return false;
    }
    options.cable = value;
    return true;
  });
  add("--silence", [&options](const std::string& value, std::string& error) {
    double seconds = 0;
    if (!ParseSeconds(value, seconds) || seconds <= 0) {
      error = "--silence " + value + ": give a number of seconds above 0";
      return false;
    }
    options.silence_seconds = seconds;
    return true;
  });
  add("--turnaround", [&options](const std::string& value, std::string& error) {
    std::uint64_t number = 0;
    if (!ParseUnsigned(value, 60000, number)) {
      error = "--turnaround " + value +
              ": give a number of milliseconds from 0 to 60000";
      return false;
    }
    options.turnaround_ms = static_cast<unsigned>(number);
    return true;
  });
  if (receive) {
    add("--dir", [&options](const std::string& value, std::string& error) {
      if (value.empty()) {
        error = "--dir needs a directory";
        return false;
      }
      options.dir = value;
      return true;
    });
  }
  if (receive && !silent)
    add("--refuse", [&options](const std::string& value, std::string& error) {
      return ParseRefusal(value, options, error);
    });
  if (silent) {
    add("--screen", [&options](const std::string& value, std::string& error) {
      if (value.empty()) {
        error = "--screen needs a file name";
        return false;
      }
      options.screen = value;
      return true;
    });
    add("--free", [&options](const std::string& value, std::string& error) {
      std::uint64_t number = 0;
      if (!ParseUnsigned(value, 0xFFFF, number)) {
        error = "--free " + value + ": give a number of bytes from 0 to 65535";
        return false;
      }
      options.free = static_cast<std::uint32_t>(number);
      return true;
    });
    add("--requests", [&options](const std::string& value, std::string& error) {
      std::uint64_t number = 0;
      if (!ParseUnsigned(value, 1000000, number) || number == 0) {
        error = "--requests " + value + ": give a number of requests above 0";
        return false;
      }
      options.requests = number;
      return true;
    });
  }
  int first = 2;
  if (!cli::ReadOptions(argc, argv, first, table, error,
                        [&](const char* arg, std::string& error) {
                          if (receive) {
                            error =
                                "calcsim " + command + " takes no file: " + arg;
                            return false;
                          }
                          options.files.push_back(arg);
                          return true;
                        })) {
    if (cli::IsUnknownOption(error)) error += " for calcsim " + command;
    return false;
  }
  if (mode == Mode::kHelp) return true;
  if (!receive && options.files.empty()) {
    error = "calcsim send needs at least one FILE";
    return false;
  }
  if (options.cable.empty()) {
    const char* value = std::getenv("LINK_CABLE");
    if (value == nullptr || *value == '\0') {
      error = "no cable: give --cable PATH or set LINK_CABLE=virtual:PATH";
      return false;
    }
    const char* path = port::VirtualCablePath(value);
    if (path == nullptr) {
      error = std::string("LINK_CABLE=") + value +
              " is not a cable calcsim knows; use virtual:PATH, or --cable "
              "PATH";
      return false;
    }
    options.cable = path;
  }
  return true;
}

}  // namespace calcsim
