// The program's run: its state reset, the options before the pattern read,
// the driver's settings, and the send that the options choose.
#include "varlow/varlow.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "bytes/console.h"
#include "cli/calc.h"
#include "cli/options.h"
#include "cli/version.h"
#include "cli/wait.h"
#include "link/ending.h"
#include "link/line.h"
#include "link/silent.h"
#include "link/start.h"
#include "port/address.h"
#include "port/exit_status.h"

namespace varlow {
namespace {

[[noreturn]] void EndOnFailure(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "\nvarlow: %s; the run ends here\n", what);
  wire::End(port::kExitIncomplete);
}

// A usage error on standard error, after what standard output holds.
int UsageError(const std::string& error) {
  cli::CommandLineError("varlow", error, kUsage);
  return port::kExitSetUp;
}

// The options before the pattern.
std::vector<cli::Option> OptionTable(unsigned& wait_seconds) {
  auto flag = [](bool& option) {
    return [&option](const char*, const char*, std::string&) {
      option = true;
      return true;
    };
  };
  return {
      {cli::kWaitOption, cli::Takes::kAttached,
       [&wait_seconds](const char* arg, const char*, std::string& error) {
         return cli::ParseWait(arg, false, wait_seconds, error,
                               "without it varlow waits for the calculator "
                               "as long as it takes");
       }},
      {cli::kCalcOption, cli::Takes::kAttached,
       [](const char* arg, const char* value, std::string& error) {
         wire::Family family = wire::Family::kTi83;
         if (!cli::ParseCalc(arg, value, family, error)) return false;
         calc = family;
         return true;
       }},
      {"--dry-run", cli::Takes::kNothing, flag(dry_run)},
      {"--silent", cli::Takes::kNothing, flag(silent)},
      {"--replace", cli::Takes::kNothing, flag(replace)},
  };
}

}  // namespace

void Reset() {
  len = 0;
  parts = 1;
  done = kMoreFiles;
  status = port::kExitOk;
  dry_run = false;
  silent = false;
  replace = false;
  calc.reset();
  form = wire::Family::kTi83;
  plus_form_sent = false;
  vars_sent = 0;
}

wire::Settings DriverSettings(unsigned wait_seconds, bool silent) {
  wire::Settings settings;
  settings.receive_pause_ms = 1;
  settings.send_pause_ms = 0;
  settings.first_send_wait_ticks =
      wait_seconds != 0 ? wire::TicksOf(wait_seconds) : person_wait_ticks;
  return silent ? wire::silent::Bounded(settings) : settings;
}

int Run(int argc, char** argv) {
  Reset();
  std::fputs("Varlow v" PROJECT_VERSION_TEXT
             " by the varlow and kestrum developers\n\n",
             stdout);
  std::string error;
  // Options come before the pattern.
  int first = 1;
  unsigned wait_seconds = 0;
  if (!cli::ReadOptions(argc, argv, first, OptionTable(wait_seconds), error))
    return UsageError(wire::Escaped(error, wire::Keep::kUtf8));
  if (argc - first < 1) {
    std::printf("\n\nUsage: %s <filename> [port].\n\n",
                wire::Escaped(argc > 0 ? argv[0] : "varlow", wire::Keep::kUtf8)
                    .c_str());
    return port::kExitSetUp;
  }
  // An option after the pattern or the port is a mistake, not a port.
  if (const char* misplaced = cli::OptionAfter(argc, argv, first + 1))
    return UsageError(wire::Escaped(
        cli::Misplaced(misplaced, "the pattern",
                       "varlow [--wait=SECONDS] [--calc=83|83+|84+] "
                       "[--silent [--replace]] [--dry-run] "
                       "PATTERN [port]"),
        wire::Keep::kUtf8));
  if (replace && !silent)
    return UsageError(
        "--replace goes with --silent: varlow --silent "
        "--replace PATTERN [port]");
  const char* pattern = argv[first];
  if (dry_run) {
    if (argc - first > 1)
      return UsageError(
          "--dry-run uses no cable, so it takes no port: "
          "varlow --dry-run PATTERN");
    return DryRun(pattern);
  }
  std::uint16_t base = port::kDefaultBase;
  if (argc - first > 1) {
    const char* port_arg = argv[first + 1];
    // The message quotes the argument, which may be a file's name.
    if (!port::ParseBaseAddress(port_arg, base, error, "varlow"))
      return UsageError(wire::Escaped(error, wire::Keep::kUtf8));
    const std::string low = port::NoParallelPortAt(base);
    if (!low.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "varlow: %s\n", low.c_str());
    }
  }
  if (!wire::StartOnPort(base, error)) return UsageError(error);
  wire::settings = DriverSettings(wait_seconds, silent);
  // Memory that cannot be had, say, ends the run as every run ends: the
  // lines released first.
  try {
    if (silent) return SendFilesSilently(pattern);
    SendFiles(pattern);
  } catch (const std::bad_alloc&) {
    EndOnFailure("out of memory");
  } catch (const std::exception& failure) {
    EndOnFailure(failure.what());
  }
  // A transmission that the calculator cancelled ends without EOT.
  if (done == kCancelled) return status;
  if (vars_sent == 0) {
    // No VAR went out: there is no transmission to end, and a calculator
    // that may not even be there is not waited for.
    std::fflush(stdout);
    std::fputs("varlow: nothing was sent, so there is no transmission to end\n",
               stderr);
    std::fputs("\n Done.\n\n", stdout);
    return port::kExitIncomplete;
  }
  EndTransmission();
  std::fputs("\n Done.\n\n", stdout);
  return status;
}

}  // namespace varlow
