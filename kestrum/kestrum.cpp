#include "kestrum/kestrum.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes/console.h"
#include "bytes/types.h"
#include "cli/options.h"
#include "cli/version.h"
#include "cli/wait.h"
#include "kestrum/names.h"
#include "kestrum/receive.h"
#include "kestrum/store.h"
#include "link/conversation.h"
#include "link/ending.h"
#include "link/line.h"
#include "link/packet.h"
#include "link/signals.h"
#include "link/silent.h"
#include "link/start.h"
#include "link/variables.h"
#include "picture/picture.h"
#include "port/address.h"
#include "port/exit_status.h"
#include "port/port.h"
#include "varfile/names.h"
#include "varfile/varfile.h"

namespace kestrum {
namespace {

constexpr char kBanner[] = "Kestrum v" PROJECT_VERSION_TEXT
                           " by the varlow and kestrum developers\n\n";

// Puts `n` bytes into Data as a packet brings them: the length field, then
// the body.
void IntoData(const std::uint8_t* bytes, std::size_t n) {
  len = static_cast<std::uint16_t>(n);
  wire::WriteLe16(Data, len);
  std::copy(bytes, bytes + n, Data + 2);
}

}  // namespace

void Reset() {
  if (Fd != nullptr) std::fclose(Fd);
  Fd = nullptr;
  std::free(Data);
  Data = nullptr;
  Buf = wire::Packet{};
  std::memset(fname, 0, sizeof fname);
  len = 0;
  flen = 0;
  chksum = 0;
  parts = 1;
  backup = 0;
  done = kAnotherVariable;
  // The strings and lists give their storage back too, as at the start: a
  // program run inside another process (a test, a fuzz target) leaves
  // nothing allocated behind.
  written.clear();
  std::string().swap(partial);
  exit_status = port::kExitOk;
  failure = varfile::Failure{};
  std::vector<std::string>().swap(damaged);
  std::vector<std::string>().swap(wrong);
  nothing_arrived = true;
  png = false;
  std::string().swap(directory);
  no_clobber = false;
}

wire::Settings DriverSettings(bool silent) {
  wire::Settings settings;
  settings.receive_pause_ms = kReceivePauseMs;
  settings.first_send_wait_ticks = person_wait_ticks;
  settings.hint = "Waiting for the calculator to take kestrum's answer...";
  return silent ? wire::silent::Bounded(settings) : settings;
}

namespace {

// Whether `path` is a directory, or ends as the name of one does.
bool NamesDirectory(const std::string& path) {
  const char last = path.back();
  if (last == '/' || last == '\\') return true;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A usage error on standard error, after what standard output holds.
int UsageError(const std::string& error) {
  cli::CommandLineError("kestrum", wire::Printable(error), kUsage);
  return port::kExitSetUp;
}

using wire::silent::Header;

// Stores a variable fetched by name exactly as RecieveFile stores one that
// the calculator sends: the header as its VAR brought it, then its DATA.
void StoreFetched(const Header& header, const std::vector<std::uint8_t>& data) {
  StartVariable();
  IntoData(header.data(), header.size());
  std::string name;
  int unnamed = 0;
  const std::uint8_t type = NameTheFile(name, unnamed);
  if (!BeginFile(name, unnamed)) {
    exit_status = port::kExitIncomplete;
    return;
  }
  IntoData(data.data(), data.size());
  AppendPart();
  CheckLengths(wire::ReadLe16(header.data()));
  Stored(Complete(), type);
}

// Ends a silent request that went wrong: the calculator said something that
// does not fit, so nothing more is asked.
int Faulted(const wire::silent::Result& result) {
  std::printf("The calculator's answer does not fit: %s.\n",
              result.message.c_str());
  return port::kExitIncomplete;
}

std::string KindOf(std::uint8_t type) {
  return wire::KindOrType(type, wire::Where::kListing);
}

// The name of a listed variable as the calculator shows it; the settings
// that have no name by their kind.
std::string ListedName(const Header& header) {
  const std::uint8_t type = header[wire::silent::kHeaderType];
  if (!wire::IsNamed(type)) return KindOf(type);
  return varfile::ShownName(type, header.data() + wire::silent::kHeaderName);
}

// A variable as a line can name it: its kind, then its name where it has
// one ("the program EVIL", "the backup").
std::string Described(const Header& header) {
  const std::uint8_t type = header[wire::silent::kHeaderType];
  if (!wire::IsNamed(type)) return "the " + KindOf(type);
  return "the " + KindOf(type) + " " + ListedName(header);
}

// One line a listed variable: name, kind, size.
void PrintVariables(const wire::silent::Listing& listing) {
  for (const Header& header : listing.variables) {
    const std::uint8_t type = header[wire::silent::kHeaderType];
    std::printf("%s %s %5u\n", wire::Padded(ListedName(header), 15).c_str(),
                wire::Padded(KindOf(type), 21).c_str(),
                wire::silent::SizeOf(header));
  }
}

void PrintListing(const wire::silent::Listing& listing) {
  PrintVariables(listing);
  std::printf("%u bytes free\n", listing.free);
}

// The listed variable that `typed` names, or null.
const Header* Find(const wire::silent::Listing& listing,
                   const std::string& typed) {
  for (const varfile::TypedName& reading : varfile::ReadName(typed))
    for (const Header& header : listing.variables) {
      const std::uint8_t type = header[wire::silent::kHeaderType];
      if (!wire::IsNamed(type) && !wire::IsSettings(type)) continue;
      if (reading.type && *reading.type != type) continue;
      if (std::equal(reading.name.begin(), reading.name.end(),
                     header.begin() + wire::silent::kHeaderName))
        return &header;
    }
  return nullptr;
}

// Ends the line of `shown`, a variable not stored, with why; the run ends
// with status 3.
void NotStored(const std::string& shown, const std::string& why) {
  std::printf("%s: %s\n", wire::Printable(shown).c_str(), why.c_str());
  exit_status = port::kExitIncomplete;
}

// Fetches `header` and stores it; false once the conversation is out of
// step, or the calculator sent another variable than the one asked for.
bool FetchOne(const Header& header, const std::string& shown) {
  const std::uint8_t type = header[wire::silent::kHeaderType];
  if (type == wire::kTi83BackupType) {
    NotStored(shown,
              "a backup is not fetched without the calculator's link menu.");
    return true;
  }
  if (wire::IsSettings(type)) {
    NotStored(shown,
              "not fetched: a variable file has no kind for the calculator's "
              "settings.");
    return true;
  }
  Header actual{};
  std::vector<std::uint8_t> data;
  const wire::silent::Result result = wire::silent::Fetch(header, actual, data);
  if (result.status == wire::silent::Status::kRefused) {
    NotStored(shown, "the calculator did not send it.");
    return true;
  }
  if (result.status == wire::silent::Status::kOtherVariable) {
    NotStored(shown, "the calculator sent " + Described(actual) + " where " +
                         Described(header) +
                         " was asked for; it is not stored, and nothing more "
                         "is asked.");
    return false;
  }
  if (!result.ok()) {
    exit_status = Faulted(result);
    return false;
  }
  StoreFetched(actual, data);
  return true;
}

// What to do without the calculator's link menu.
struct Silent {
  std::string screenshot;
  unsigned scale = 1;
  bool scale_given = false;
  bool list = false;
  std::vector<std::string> gets;
  bool get_all = false;
  int operations() const {
    return !screenshot.empty() + list + !gets.empty() + get_all;
  }
};

int RunSilent(const Silent& silent) {
  nothing_arrived = false;
  if (!silent.screenshot.empty()) {
    std::array<std::uint8_t, wire::silent::kScreenSize> screen{};
    const wire::silent::Result result = wire::silent::Screenshot(screen);
    if (!result.ok()) return Faulted(result);
    picture::Pixels pixels;
    picture::ScreenPixels(screen.data(), screen.size(), pixels);
    ReportPng(silent.screenshot,
              picture::WritePng(silent.screenshot, pixels, silent.scale,
                                create_new, rename_file));
    return exit_status;
  }
  wire::silent::Listing listing;
  const wire::silent::Result result = wire::silent::List(listing);
  if (!result.ok()) {
    // What the listing brought before it went wrong is still shown.
    if (silent.list) PrintVariables(listing);
    return Faulted(result);
  }
  if (silent.list) {
    PrintListing(listing);
    return exit_status;
  }
  if (silent.get_all) {
    for (const Header& header : listing.variables)
      if (!FetchOne(header, ListedName(header))) break;
    return exit_status;
  }
  for (const std::string& typed : silent.gets) {
    const Header* header = Find(listing, typed);
    if (header == nullptr) {
      NotStored(typed, "the calculator has no variable of that name.");
      continue;
    }
    if (!FetchOne(*header, typed)) break;
  }
  return exit_status;
}

// Refused before the calculator is asked anything: a directory that files
// cannot be made in would fail every variable after the calculator has
// begun to send it.
bool DirectoryUsable(std::string& error) {
  if (directory.empty()) return true;
  const int err = names::CannotStoreIn(directory);
  if (err == 0) return true;
  const std::string quoted = "\"" + directory + "\"";
  if (err == ENOENT)
    error = "--directory: " + quoted + " does not exist";
  else if (err == ENOTDIR)
    error = "--directory: " + quoted + " is not a directory";
  else
    error = "--directory: no file can be made in " + quoted + Reason(err);
  return false;
}

// The options of a run, read into `silent`, the storing options and the
// wait.
std::vector<cli::Option> OptionTable(Silent& silent, bool& wait,
                                     unsigned& wait_seconds) {
  // Where no PNG can be written, the options that write one are refused
  // before the calculator is asked for anything.
  auto refused_without_png = [](const char* arg, std::string& error) {
    if (picture::WhyNoPng() == nullptr) return false;
    error =
        std::string("\"") + arg + "\" cannot be used: " + picture::WhyNoPng();
    return true;
  };
  return {
      {"--no-clobber", cli::Takes::kNothing,
       [](const char*, const char*, std::string&) {
         no_clobber = true;
         return true;
       }},
      {"--directory", cli::Takes::kAttached,
       [](const char*, const char* value, std::string& error) {
         if (value == nullptr || *value == '\0') {
           error = "--directory needs a directory: --directory=DIR";
           return false;
         }
         directory = value;
         return true;
       }},
      {"--png", cli::Takes::kNothing,
       [=](const char* arg, const char*, std::string& error) {
         if (refused_without_png(arg, error)) return false;
         png = true;
         return true;
       }},
      {"--list", cli::Takes::kNothing,
       [&silent](const char*, const char*, std::string&) {
         silent.list = true;
         return true;
       }},
      {"--get-all", cli::Takes::kNothing,
       [&silent](const char*, const char*, std::string&) {
         silent.get_all = true;
         return true;
       }},
      {"--get", cli::Takes::kNext,
       [&silent](const char*, const char* value, std::string&) {
         silent.gets.push_back(value);
         return true;
       }},
      {"--screenshot", cli::Takes::kNext,
       [&silent, refused_without_png](const char* arg, const char* value,
                                      std::string& error) {
         silent.screenshot = value;
         if (silent.screenshot.empty()) {
           error = "--screenshot needs a file name";
           return false;
         }
         // Refused before the calculator is asked: a picture bound for a
         // directory could only be left behind as a partial file.
         if (NamesDirectory(silent.screenshot)) {
           error = "--screenshot needs a file name, not the directory \"" +
                   silent.screenshot + "\"";
           return false;
         }
         return !refused_without_png(arg, error);
       }},
      {"--scale", cli::Takes::kNext,
       [&silent](const char*, const char* value, std::string& error) {
         const std::string text = value;
         char* end = nullptr;
         errno = 0;
         const unsigned long scale = std::strtoul(text.c_str(), &end, 10);
         if (text.empty() || *end != '\0' || errno != 0 || scale < 1 ||
             scale > picture::kMaxScale || text[0] == '-' || text[0] == '+') {
           error = "--scale takes a whole number from 1 to " +
                   std::to_string(picture::kMaxScale) + ", not \"" + text +
                   "\"";
           return false;
         }
         silent.scale = static_cast<unsigned>(scale);
         silent.scale_given = true;
         return true;
       }},
      {cli::kWaitOption, cli::Takes::kAttached,
       [&wait, &wait_seconds](const char* arg, const char*,
                              std::string& error) {
         wait = true;
         return cli::ParseWait(arg, true, wait_seconds, error,
                               "without it kestrum waits about four seconds "
                               "for the calculator to begin");
       }},
  };
}

}  // namespace

int Run(int argc, char** argv) {
  Reset();
  std::fputs(kBanner, stdout);
  std::uint16_t base = port::kDefaultBase;
  std::string error;
  // Options come before the port.
  int first = 1;
  bool wait = false;
  unsigned wait_seconds = 0;
  Silent silent;
  if (!cli::ReadOptions(argc, argv, first,
                        OptionTable(silent, wait, wait_seconds), error))
    return UsageError(error);
  if (silent.operations() > 1)
    return UsageError(
        "choose one of --screenshot, --list, --get and --get-all");
  if (silent.scale_given && silent.screenshot.empty())
    return UsageError("--scale goes with --screenshot");
  if (wait && silent.operations() > 0)
    return UsageError(
        "--wait is for a transfer from the calculator's link menu; the "
        "calculator answers --screenshot, --list and --get at once");
  if ((no_clobber || !directory.empty()) && !silent.screenshot.empty())
    return UsageError(
        "--directory and --no-clobber are for the variables kestrum stores; "
        "--screenshot writes the file it names");
  if (!DirectoryUsable(error)) return UsageError(error);
  if (first < argc &&
      !port::ParseBaseAddress(argv[first], base, error, nullptr)) {
    std::fprintf(stderr, "kestrum: %s\n", error.c_str());
    return port::kExitSetUp;
  }
  if (const char* misplaced = cli::OptionAfter(argc, argv, first + 1))
    return UsageError(
        cli::Misplaced(misplaced, "the port", "kestrum [OPTION]... [port]"));
  if (first < argc) {
    std::string low = port::NoParallelPortAt(base);
    // "--wait 5" is --wait alone, for no limit, and the port 5: most likely
    // a limit of five seconds was meant.
    if (!low.empty() && wait && wait_seconds == 0 && base >= 1 &&
        base <= cli::kMaxWaitSeconds)
      low += "; a limit on the wait is written --wait=" + std::to_string(base);
    if (!low.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "kestrum: %s\n", low.c_str());
    }
  }
  if (!wire::StartOnPort(base, error)) {
    std::fflush(stdout);
    std::fprintf(stderr, "kestrum: %s\n", error.c_str());
    return port::kExitSetUp;
  }
  wire::settings = DriverSettings(silent.operations() > 0);
  wire::cleanup = Cleanup;

  Data = static_cast<std::uint8_t*>(std::malloc(kDataSize));
  if (Data == nullptr) {
    std::fputs("No more memory!.\n", stdout);
    wire::End(port::kExitIncomplete);
  }

  if (silent.operations() > 0) {
    const int status = RunSilent(silent);
    wire::cleanup = nullptr;
    std::free(Data);
    Data = nullptr;
    std::fputs("\n Done.\n\n", stdout);
    return status;
  }

  // The machine and command byte of the first packet, taken as a VAR. The
  // first bit waits for the person choosing what to send when --wait asks
  // for it; every later bit and byte has the usual limit.
  if (wait) {
    std::fflush(stdout);
    if (wait_seconds == 0)
      std::fputs(
          "Waiting for the calculator to send, as long as it takes; "
          "Ctrl-C ends the wait.\n",
          stderr);
    else
      std::fprintf(stderr,
                   "Waiting up to %u seconds for the calculator to send; "
                   "Ctrl-C ends the wait.\n",
                   wait_seconds);
    wire::ReceiveMachineReply(
        Buf, nullptr, wait_seconds == 0 ? 0 : wire::TicksOf(wait_seconds));
  } else {
    wire::ReceiveMachine(Buf);
  }
  nothing_arrived = false;
  wire::ReceiveCommand(Buf);
  while (done == kAnotherVariable) RecieveFile();
  if (done == kEotNext) {
    // E1's length field, then E2.
    wire::ReceiveField(Buf);
    SendAck();
  }

  wire::cleanup = nullptr;
  std::free(Data);
  Data = nullptr;
  std::fputs("\n Done.\n\n", stdout);
  return exit_status;
}

}  // namespace kestrum
