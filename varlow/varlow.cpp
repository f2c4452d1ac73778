#include "varlow/varlow.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "bytes/console.h"
#include "bytes/types.h"
#include "cli/options.h"
#include "cli/version.h"
#include "cli/wait.h"
#include "link/conversation.h"
#include "link/ending.h"
#include "link/line.h"
#include "link/packet.h"
#include "link/signals.h"
#include "link/silent.h"
#include "link/start.h"
#include "link/variables.h"
#include "port/address.h"
#include "port/exit_status.h"
#include "port/port.h"
#include "varfile/names.h"
#include "varfile/varfile.h"

namespace varlow {
namespace {

using wire::kMachineComputer;

// Why a backup is not sent without the calculator's receive screen.
constexpr char kBackupNotSilent[] =
    "a backup is not sent silently; send it with the calculator at its "
    "receive screen (varlow without --silent)";

char Fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `*` takes any run of characters, `?` any one; on a mismatch the last `*`
// takes one character more and the match goes on from there.
bool Match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string ReasonText(std::uint8_t reason) {
  if (const char* text = wire::SkipReasonName(reason)) return text;
  char text[24];
  std::snprintf(text, sizeof text, "reason 0x%02X", reason);
  return text;
}

// Reads the matched file `FileName` (shown as `shown`) into `file` and
// walks its entries into `contents`. A file that cannot be sent gets its
// reason after its name on the console (and what more there is to say on
// standard error), and the result is false.
bool ReadAndCheck(const char* FileName, const std::string& shown,
                  std::vector<std::uint8_t>& file,
                  varfile::Contents& contents) {
  contents = varfile::Read(FileName, kMaxBody, file);
  switch (contents.verdict) {
    case varfile::Verdict::kOk:
      if (contents.family == wire::Family::kTi83) return true;
      std::fputs(" not a valid .83-file\n", stdout);
      std::fflush(stdout);
      std::fprintf(stderr,
                   "varlow: %s: a TI-83 Plus or TI-84 Plus file, which a "
                   "TI-83 cannot take\n",
                   shown.c_str());
      return false;
    case varfile::Verdict::kCannotOpen:
      std::fputs("Unable to open.\n", stdout);
      std::fflush(stdout);
      std::fprintf(stderr, "varlow: %s: %s\n", shown.c_str(),
                   contents.reason.c_str());
      return false;
    case varfile::Verdict::kNotVariableFile: {
      std::fputs(" not a valid .83-file\n", stdout);
      std::fflush(stdout);
      const char* other =
          varfile::OtherCalculatorFile(file.data(), file.size());
      if (other != nullptr)
        std::fprintf(stderr, "varlow: %s: %s, which a TI-83 cannot take\n",
                     shown.c_str(), other);
      return false;
    }
    case varfile::Verdict::kTooLarge:
      std::printf(" too large, not sent: %s.\n", contents.reason.c_str());
      return false;
    case varfile::Verdict::kDamaged:
      std::printf(" damaged, not sent: %s.\n", contents.reason.c_str());
      return false;
  }
  return false;
}

// Starts the file's line with `lead`, its name and " ...", then reads and
// checks it as ReadAndCheck does; a file that cannot be sent sets status 3.
bool Open(const char* FileName, const char* lead,
          std::vector<std::uint8_t>& file, varfile::Contents& contents) {
  const std::string shown = wire::Escaped(FileName, wire::Keep::kUtf8);
  std::printf("%s%s ...", lead, shown.c_str());
  std::fflush(stdout);
  if (ReadAndCheck(FileName, shown, file, contents)) return true;
  status = port::kExitIncomplete;
  return false;
}

// Copies the record of `file` at `record` (length field and bytes) into
// `Data` and sends it as a body packet.
void SendRecord(const std::vector<std::uint8_t>& file,
                const varfile::Record& record, std::uint8_t command) {
  len = record.length;
  std::memcpy(Data, file.data() + record.offset, len + 2u);
  wire::SendBodyPacket(kMachineComputer, command, Data);
}

// Receives the body of the SKIP/EXIT whose head and length field are in
// Buf into Data behind its length field, and acknowledges it; returns its
// reason, 0 for an empty body. A body longer than Data can take ends the
// run with nothing more sent; `where` says what the SKIP/EXIT answered.
std::uint8_t TakeSkip(const std::string& where) {
  len = Buf.length();
  if (len > kMaxBody) {
    std::printf(
        " failed: the calculator answered %s with a SKIP/EXIT packet of %u "
        "bytes, more than the %u bytes varlow can take; nothing more is "
        "sent.\n",
        where.c_str(), static_cast<unsigned>(len),
        static_cast<unsigned>(kMaxBody));
    wire::End(port::kExitIncomplete);
  }
  wire::WriteLe16(Data, len);
  wire::ReceiveBody(Buf, Data + 2);
  wire::SendShortPacket(kMachineComputer, wire::kACK, 0, 0);
  return len == 0 ? 0 : Data[2];
}

// Sends the record as a body packet and receives the calculator's answer
// into Buf: an ACK, whatever its length field. An ERR there means the
// calculator found the checksum wrong and waits for the packet again;
// after the fourth ERR the run ends, with nothing more sent. A SKIP/EXIT
// there (the calculator gave up on the variable) is read, acknowledged and
// ends the run with its reason; any other packet ends it at once, since
// what follows it cannot be known. `what` names the packet for these
// messages.
void SendTaken(const std::vector<std::uint8_t>& file,
               const varfile::Record& record, std::uint8_t command,
               const std::string& what) {
  for (int copy = 1;; ++copy) {
    SendRecord(file, record, command);
    wire::ReceiveShort(Buf);
    if (Buf.command == wire::kACK) return;
    if (Buf.command == wire::kSKIP) {
      const std::uint8_t reason = TakeSkip(what);
      std::printf(
          " cancelled by the calculator: a SKIP/EXIT (%s) came where the ACK "
          "of %s belongs; nothing more is sent.\n",
          len == 0 ? "no reason given" : ReasonText(reason).c_str(),
          what.c_str());
      wire::End(port::kExitIncomplete);
    }
    if (Buf.command != wire::kERR) {
      const char* known = wire::CommandName(Buf.command);
      std::printf(
          " failed: the calculator sent %s (command 0x%02X) where the ACK of "
          "%s belongs; nothing more is sent.\n",
          known != nullptr ? known : "a packet", Buf.command, what.c_str());
      wire::End(port::kExitIncomplete);
    }
    if (copy == wire::kCopies) {
      std::printf(
          " failed: the calculator answered ERR (checksum error) to all %d "
          "copies of %s; nothing more is sent.\n",
          wire::kCopies, what.c_str());
      wire::End(port::kExitIncomplete);
    }
  }
}

// The hint while the calculator takes its time over the answer to a VAR.
constexpr char kNameHint[] =
    "The calculator may be asking what to do with a variable of a name it "
    "already has (rename, overwrite, omit, quit): answer it there. Ctrl-C "
    "ends the run.";

// Sends one entry, V1 to V6. A calculator that refuses the variable answers
// the VAR with SKIP/EXIT in place of CTS; that is acknowledged, no DATA
// follows, and the refusal is added to `refused`. Returns false once the
// calculator has cancelled the whole transmission.
bool SendEntry(const std::vector<std::uint8_t>& file,
               const varfile::Entry& entry, std::string& refused) {
  const std::string name = wire::QuotedName(
      file.data() + entry.header.offset + 2, entry.header.length);
  parts = static_cast<std::int16_t>(entry.parts.size());
  // V1 and V2: the VAR, and the ACK (or an ERR and nothing more).
  ++vars_sent;
  SendTaken(file, entry.header, wire::kVAR, "the VAR packet of " + name);
  // V3: the CTS. A calculator that already has a variable of this name asks
  // its user first, so the first bit may be a long time coming.
  wire::ReceiveReplyHead(Buf, kNameHint);
  wire::ReceiveField(Buf);
  const std::uint8_t command = Buf.command;
  if (command == wire::kSKIP) {
    // A refusal: the body's first byte is the reason.
    const std::uint8_t reason = TakeSkip("the VAR packet of " + name);
    if (!refused.empty()) refused += ", ";
    if (len == 0) {
      refused += name + " (no reason given)";
      return true;
    }
    refused += name + " (" + ReasonText(reason) + ")";
    return reason != wire::kSkipExit;
  }
  if (command != wire::kCTS) {
    const char* known = wire::CommandName(command);
    std::fflush(stdout);
    std::fprintf(stderr,
                 "\nvarlow: the calculator answered with command 0x%02X%s%s%s "
                 "where CTS belongs; taken as CTS\n",
                 command, known ? " (" : "", known ? known : "",
                 known ? ")" : "");
  }
  // V4: the ACK carries the two bytes that stood in the CTS's length field.
  wire::SendShortPacket(kMachineComputer, wire::kACK, Buf.field[0],
                        Buf.field[1]);
  // V5 and V6, for each data part.
  for (std::int16_t i = 0; i < parts; ++i) {
    SendTaken(file, entry.parts[i], wire::kDATA,
              parts == 1 ? "the DATA packet of " + name
                         : "the DATA packet " + std::to_string(i + 1) + " of " +
                               std::to_string(parts) + " of " + name);
  }
  return true;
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

bool Matches(const char* pattern, const char* name) {
  std::string_view p = pattern;
  if (Match(p, name)) return true;
  // As in DOS, a final ".*" also takes a name without an extension, so
  // "*.*" matches every name.
  return p.size() >= 2 && p.substr(p.size() - 2) == ".*" &&
         std::strchr(name, '.') == nullptr &&
         Match(p.substr(0, p.size() - 2), name);
}

void SendFile(const char* FileName) {
  // The file is checked whole and sent from this copy, so the packets agree
  // with the check even if the file changes meanwhile.
  std::vector<std::uint8_t> file;
  varfile::Contents contents;
  if (!Open(FileName, "Sending ", file, contents)) return;
  std::string refused;
  for (const varfile::Entry& entry : contents.entries) {
    if (!SendEntry(file, entry, refused)) {
      done = kCancelled;
      break;
    }
  }
  if (refused.empty()) {
    std::fputs("OK\n", stdout);
  } else {
    std::printf(" refused by the calculator: %s\n", refused.c_str());
    status = port::kExitIncomplete;
  }
}

// FindFiles, and a line with status 3 when no file matches.
std::vector<std::string> MatchedFiles(const char* pattern) {
  std::vector<std::string> files = FindFiles(pattern);
  if (files.empty()) {
    std::printf("No file matches %s.\n",
                wire::Escaped(pattern, wire::Keep::kUtf8).c_str());
    status = port::kExitIncomplete;
  }
  return files;
}

void SendFiles(const char* pattern) {
  const std::vector<std::string> files = MatchedFiles(pattern);
  for (const std::string& name : files) {
    // Files that send nothing touch no line, and so meet no poll of the
    // driver that would notice a signal.
    if (wire::signalled) wire::EndOnSignal();
    SendFile(name.c_str());
    if (done == kCancelled) return;
  }
  done = kFilesExhausted;
}

void EndTransmission() {
  wire::SendShortPacket(kMachineComputer, wire::kEOT, 0, 0);  // E1
  wire::ReceiveShort(Buf);                                    // E2
  wire::Put82(0);                                             // E3
}

std::string VariableLine(const std::vector<std::uint8_t>& header) {
  const std::uint8_t type =
      header.size() > wire::kHeaderType ? header[wire::kHeaderType] : 0;
  std::uint8_t name[varfile::kVariableNameSize] = {};
  for (std::size_t k = 0;
       k < varfile::kVariableNameSize && wire::kHeaderName + k < header.size();
       ++k)
    name[k] = header[wire::kHeaderName + k];
  std::string shown = varfile::ShownName(type, name);
  if (shown.empty()) shown = "-";
  const std::string kind = wire::KindOrType(type, wire::Where::kFile);
  const unsigned size = header.size() >= 2 ? wire::ReadLe16(header.data()) : 0;
  return wire::Padded(shown, 8) + "  " + wire::Padded(kind, 21) + " " +
         std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

void DryRunFile(const char* FileName) {
  std::vector<std::uint8_t> file;
  varfile::Contents contents;
  if (!Open(FileName, "", file, contents)) return;
  std::fputs("\n", stdout);
  for (const varfile::Entry& entry : contents.entries) {
    const varfile::EntryBytes bytes = varfile::Extract(file, entry);
    std::string line = "  " + VariableLine(bytes.header);
    if (silent && wire::IsBackup(entry.type)) {
      line += std::string(": ") + kBackupNotSilent;
      status = port::kExitIncomplete;
    } else {
      ++vars_sent;
    }
    std::printf("%s\n", line.c_str());
  }
}

int DryRun(const char* pattern) {
  const std::vector<std::string> files = MatchedFiles(pattern);
  for (const std::string& name : files) DryRunFile(name.c_str());
  std::printf("\n %d variable%s would be sent.\n\n", vars_sent,
              vars_sent == 1 ? "" : "s");
  return vars_sent == 0 ? port::kExitIncomplete : status;
}

namespace {
bool SameName(const wire::silent::Header& a, const wire::silent::Header& b) {
  return std::equal(a.begin() + wire::silent::kHeaderName, a.end(),
                    b.begin() + wire::silent::kHeaderName);
}

// Set once an answer to a silent send did not fit: the rest of it may still
// be on the line, so no further request goes out.
bool out_of_step = false;

// One variable of a file sent with RTS. Returns what keeps it from being
// sent, or an empty text once it is sent; `taken` holds the headers of the
// calculator's variables, this one added once it is there.
std::string SendSilently(const varfile::EntryBytes& entry,
                         std::vector<wire::silent::Header>& taken) {
  wire::silent::Header header{};
  for (std::size_t k = 0; k < header.size() && k < entry.header.size(); ++k)
    header[k] = entry.header[k];
  std::string name =
      varfile::ShownName(header[wire::silent::kHeaderType],
                         header.data() + wire::silent::kHeaderName);
  const char* kind =
      wire::KindName(header[wire::silent::kHeaderType], wire::Where::kFile);
  if (name.empty()) name = kind != nullptr ? kind : "variable";
  if (wire::IsBackup(header[wire::silent::kHeaderType]))
    return name + " refused: " + kBackupNotSilent;
  const bool there = std::any_of(
      taken.begin(), taken.end(),
      [&header](const wire::silent::Header& h) { return SameName(h, header); });
  if (there && !replace)
    return name +
           " left alone: the calculator has a variable of that name, which "
           "it would replace without asking (--replace sends it over it)";
  const std::vector<std::uint8_t>& data = entry.parts.at(0);
  const wire::silent::Result result =
      wire::silent::Send(header, data.data(), data.size());
  if (result.status == wire::silent::Status::kRefused)
    return name + " not sent: the calculator " +
           (result.reason == wire::kSkipMemory
                ? std::string("lacks the memory for it (out of memory)")
                : "refused it (" + ReasonText(result.reason) + ")");
  if (result.status == wire::silent::Status::kFault) {
    out_of_step = true;
    return name + " not sent: " + result.message;
  }
  ++vars_sent;
  if (!there) taken.push_back(header);
  return "";
}

}  // namespace

int SendFilesSilently(const char* pattern) {
  out_of_step = false;
  std::fputs("Listing the calculator's variables ...", stdout);
  std::fflush(stdout);
  wire::silent::Listing listing;
  const wire::silent::Result listed = wire::silent::List(listing);
  if (!listed.ok()) {
    std::printf(" failed: %s\n", listed.message.c_str());
    return port::kExitIncomplete;
  }
  const std::size_t listed_count = listing.variables.size();
  std::printf(" %zu variable%s, %u bytes free.\n", listed_count,
              listed_count == 1 ? "" : "s",
              static_cast<unsigned>(listing.free));
  for (const std::string& name : MatchedFiles(pattern)) {
    if (wire::signalled) wire::EndOnSignal();
    std::vector<std::uint8_t> file;
    varfile::Contents contents;
    if (!Open(name.c_str(), "Sending ", file, contents)) continue;
    std::string problems;
    for (const varfile::Entry& entry : contents.entries) {
      const std::string problem =
          SendSilently(varfile::Extract(file, entry), listing.variables);
      if (!problem.empty())
        problems += (problems.empty() ? " " : "; ") + problem;
      if (out_of_step) break;
    }
    if (problems.empty()) {
      std::fputs("OK\n", stdout);
    } else {
      std::printf("%s\n", problems.c_str());
      status = port::kExitIncomplete;
    }
    if (out_of_step) {
      // What is left of the calculator's answer would be read as the
      // answer to the next request: nothing more is asked.
      std::fputs(
          "The calculator's answers are out of step; nothing more is "
          "sent.\n",
          stdout);
      break;
    }
  }
  std::fputs("\n Done.\n\n", stdout);
  return vars_sent == 0 ? port::kExitIncomplete : status;
}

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
      {"--dry-run", cli::Takes::kNothing, flag(dry_run)},
      {"--silent", cli::Takes::kNothing, flag(silent)},
      {"--replace", cli::Takes::kNothing, flag(replace)},
  };
}

}  // namespace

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
    return UsageError(
        wire::Escaped(cli::Misplaced(misplaced, "the pattern",
                                     "varlow [--wait=SECONDS] [--silent "
                                     "[--replace]] [--dry-run] PATTERN "
                                     "[port]"),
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
