// calcsim's command line: what to play, the options that go with it read
// through one table, and the cable when --cable does not give it.
#include "cli/options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calcsim/calcsim.h"
#include "calcsim/option_values.h"
#include "port/select.h"

namespace calcsim {

// Multiplies by 1193182 / 65536, about 18.2 ticks a second, and rounds down: 10 seconds make
// 182.07, so 182. The result stays within 1 to 65535, so a short silence never becomes 0 ticks.
std::uint16_t SilenceTicks(double seconds) {
  double ticks = std::floor(seconds * 1193182.0 / 65536.0);
  // Negated so that a NaN, for which >= is false, ends here too instead of reaching the cast.
  // 0.001 seconds round down to 0 ticks and give 1.
  if (!(ticks >= 1)) return 1;
  // 4000 seconds would be 72826 ticks; casting a double too large for 16 bits is undefined, so the
  // cap comes first.
  if (ticks > 65535) return 65535;
  return static_cast<std::uint16_t>(ticks);
}

// The command word fixes the mode, the mode decides which options enter the table, and only after
// the table has been read are the files and the cable checked. On true the caller must look at
// `mode` first: with kHelp neither a file nor a cable is certain.
bool ParseCommandLine(int argc, char** argv, Mode& mode, Options& options,
                      std::string& error) {
  // A caller may pass the same Options twice: without the reset, files would pile up and an old
  // cable would hide LINK_CABLE.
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
  // Silent counts as receive from here on: it takes --dir but no file and no --name.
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
  // Catches --help after a command: `send --help` turns kSend into kHelp, and the checks for a
  // file and a cable are then passed over.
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
    // An option that a command cannot use is left out of its table and so comes back as unknown.
    // The test is on the ParseFault name, so silent loses --silent-at together with --hang-at.
    if ((receive && std::strcmp(name, "--name") == 0) ||
        (silent && (std::strcmp(name, "--hang-at") == 0 ||
                    std::strcmp(name, "--wrong-packet") == 0)))
      continue;
    // `name` points into the static kFaults, so copying the pointer is enough. Messages use that
    // name: a bad --silent-for is reported as --hang-for.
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
    // Keeps the word as given, since 83+ and 84+ share one family and could not be told apart
    // afterwards.
    options.model = value;
    options.family =
        value == "83" ? wire::Family::kTi83 : wire::Family::kTi83Plus;
    return true;
  });
  add("--cable", [&options](const std::string& value, std::string& error) {
    // An empty cable means "not given" further down, where LINK_CABLE would quietly take its
    // place.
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
      // ParseUnsigned has only an upper limit, so 0 needs a test of its own.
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
    // Another command may know the option, so the message names this one: `receive --free 9` ends
    // in "for calcsim receive".
    if (cli::IsUnknownOption(error)) error += " for calcsim " + command;
    return false;
  }
  if (mode == Mode::kHelp) return true;
  if (!receive && options.files.empty()) {
    error = "calcsim send needs at least one FILE";
    return false;
  }
  // The environment is read only when --cable is missing, so a bad LINK_CABLE does not matter
  // beside --cable.
  if (options.cable.empty()) {
    const char* value = std::getenv("LINK_CABLE");
    if (value == nullptr || *value == '\0') {
      error = "no cable: give --cable PATH or set LINK_CABLE=virtual:PATH";
      return false;
    }
    const char* path = port::VirtualCablePath(value);
    // `serial:/dev/ttyS0` ends here, while `virtual:/tmp/cable` yields `/tmp/cable`.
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
