// Options and Run: the command line read into one run, the checks made
// before the calculator is asked anything, the port opened, and the
// link-menu receive or a request without it started.
#include "kestrum/kestrum.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes/console.h"
#include "cli/calc.h"
#include "cli/options.h"
#include "cli/version.h"
#include "cli/wait.h"
#include "kestrum/names.h"
#include "kestrum/receive.h"
#include "kestrum/silent.h"
#include "kestrum/store.h"
#include "link/ending.h"
#include "link/line.h"
#include "link/packet.h"
#include "link/silent.h"
#include "link/start.h"
#include "picture/picture.h"
#include "port/address.h"
#include "port/exit_status.h"

namespace kestrum {
namespace {

constexpr char kBanner[] = "Kestrum v" PROJECT_VERSION_TEXT
                           " by the varlow and kestrum developers\n\n";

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
  family = wire::Family::kTi83;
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
      {cli::kCalcOption, cli::Takes::kAttached,
       [&silent](const char* arg, const char* value, std::string& error) {
         silent.calc_given = true;
         return cli::ParseCalc(arg, value, silent.family, error);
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
  // From the link menu the calculator's first VAR says which family it is.
  if (silent.calc_given && silent.operations() == 0)
    return UsageError(
        "--calc is for --screenshot, --list, --get and --get-all; from the "
        "link menu kestrum tells the calculator by what it sends");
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

  // The machine and command byte of the first packet, taken as a VAR; its
  // machine byte says which calculator sends. The first bit waits for the
  // person choosing what to send when --wait asks for it; every later bit and
  // byte has the usual limit.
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
  IdentifyCalculator();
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
