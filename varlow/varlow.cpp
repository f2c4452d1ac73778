#include "varlow/varlow.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "link/ending.h"
#include "link/line.h"
#include "link/packet.h"
#include "link/signals.h"
#include "port/address.h"
#include "port/port.h"
#include "varfile/varfile.h"

namespace varlow {
namespace {

using wire::kMachineComputer;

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

// The variable's name from its header: up to eight bytes, ending at the
// first zero; bytes that are not printable ASCII (the tokens that name
// lists, matrices, pictures ...) as \xNN.
std::string VariableName(const std::uint8_t* header, std::uint16_t length) {
  std::string name = "\"";
  for (std::size_t a = wire::kHeaderName;
       a < length && a < wire::kHeaderName + wire::kNameSize && header[a] != 0;
       ++a) {
    if (header[a] >= 0x20 && header[a] < 0x7F && header[a] != '"' &&
        header[a] != '\\') {
      name += static_cast<char>(header[a]);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", header[a]);
      name += hex;
    }
  }
  return name + "\"";
}

std::string ReasonText(std::uint8_t reason) {
  switch (reason) {
    case wire::kSkipExit:
      return "transmission cancelled";
    case wire::kSkipSkip:
      return "skipped";
    case wire::kSkipMemory:
      return "out of memory";
    default: {
      char text[24];
      std::snprintf(text, sizeof text, "reason 0x%02X", reason);
      return text;
    }
  }
}

// Copies the record of `file` at `record` (length field and bytes) into
// `Data` and sends it as a body packet.
void SendRecord(const std::vector<std::uint8_t>& file,
                const varfile::Record& record, std::uint8_t command) {
  len = record.length;
  std::memcpy(Data, file.data() + record.offset, len + 2u);
  wire::SendBodyPacket(kMachineComputer, command, Data);
  chksum = wire::ReadLe16(Data + 2 + len);
}

// Copies of a body packet that go out at most: one, and three more for a
// calculator that answers ERR (checksum error: send it again).
constexpr int kCopies = 4;

// Sends the record as a body packet and reads the calculator's four-byte
// answer into Buf. An ERR there means the calculator found the checksum
// wrong and waits for the packet again; after the fourth ERR the run ends,
// with nothing more sent. `what` names the packet for that message.
void SendTaken(const std::vector<std::uint8_t>& file,
               const varfile::Record& record, std::uint8_t command,
               const std::string& what) {
  for (int copy = 1;; ++copy) {
    SendRecord(file, record, command);
    wire::GetBytes(Buf, 4);
    if (Buf[1] != wire::kERR) return;
    if (copy == kCopies) {
      std::printf(
          " failed: the calculator answered ERR (checksum error) to all %d "
          "copies of %s; nothing more is sent.\n",
          kCopies, what.c_str());
      wire::End(3);
    }
  }
}

// Sends one entry, V1 to V6. A calculator that refuses the variable answers
// the VAR with SKIP/EXIT in place of CTS; that is acknowledged, no DATA
// follows, and the refusal is added to `refused`. Returns false once the
// calculator has cancelled the whole transmission.
bool SendEntry(const std::vector<std::uint8_t>& file,
               const varfile::Entry& entry, std::string& refused) {
  const std::string name =
      VariableName(file.data() + entry.header.offset + 2, entry.header.length);
  parts = static_cast<std::int16_t>(entry.parts.size());
  // V1 and V2: the VAR, and the ACK (or an ERR and nothing more).
  SendTaken(file, entry.header, wire::kVAR, "the VAR packet of " + name);
  // V3: the CTS, behind the ACK in Buf.
  wire::GetBytes(Buf + 4, 4);
  const std::uint8_t command = Buf[5];
  if (command == wire::kSKIP) {
    // The rest of SKIP/EXIT: its one body byte, the reason, and the
    // checksum, behind its length field in the packet buffer.
    Data[0] = Buf[6];
    Data[1] = Buf[7];
    wire::GetBytes(Data + 2, 3);
    wire::SendShortPacket(kMachineComputer, wire::kACK, 0, 0);
    const std::uint8_t reason = Data[2];
    if (!refused.empty()) refused += ", ";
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
  wire::SendShortPacket(kMachineComputer, wire::kACK, Buf[6], Buf[7]);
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
  flen = 0;
  len = 0;
  parts = 1;
  chksum = 0;
  done = 0;
  status = 0;
  wire::settings.receive_pause_ms = 1;
  wire::settings.send_pause_ms = 0;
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

std::vector<std::string> FindFiles(const std::string& pattern) {
  namespace fs = std::filesystem;
  const std::size_t slash = pattern.rfind('/');
  const std::string prefix =
      slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string name_pattern = pattern.substr(prefix.size());
  const bool wild = name_pattern.find_first_of("*?") != std::string::npos;
  std::vector<std::string> names;
  std::error_code error;
  // A name given exactly is that file when it is there; only a name that
  // is not there as written is looked for without regard to case.
  if (!wild && fs::is_regular_file(pattern, error)) return {pattern};
  fs::directory_iterator it(prefix.empty() ? "." : prefix, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Names that begin with a dot are hidden from wildcards.
    if (wild && name[0] == '.') continue;
    if (!Matches(name_pattern.c_str(), name.c_str())) continue;
    std::error_code kind_error;
    if (!fs::is_regular_file(it->path(), kind_error)) continue;
    names.push_back(prefix + name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void SendFile(const char* FileName) {
  std::printf("Sending %s ...", FileName);
  std::fflush(stdout);
  // The file is checked whole and sent from this copy, so the packets agree
  // with the check even if the file changes meanwhile.
  std::vector<std::uint8_t> file;
  if (!varfile::ReadWhole(FileName, file)) {
    const int err = errno;
    std::fputs("Unable to open.\n", stdout);
    std::fflush(stdout);
    if (err != 0)
      std::fprintf(stderr, "varlow: %s: %s\n", FileName, std::strerror(err));
    status = 3;
    return;
  }
  const varfile::Contents contents = varfile::Walk(file, kMaxBody);
  if (contents.verdict == varfile::Verdict::kNotVariableFile) {
    std::fputs(" not a valid .83-file\n", stdout);
    status = 3;
    return;
  }
  if (contents.verdict == varfile::Verdict::kDamaged) {
    std::printf(" damaged, not sent: %s.\n", contents.reason.c_str());
    status = 3;
    return;
  }
  flen = static_cast<std::int32_t>(file.size()) - 2;
  std::string refused;
  for (const varfile::Entry& entry : contents.entries) {
    if (!SendEntry(file, entry, refused)) {
      done = 2;
      break;
    }
  }
  if (refused.empty()) {
    std::fputs("OK\n", stdout);
  } else {
    std::printf(" refused by the calculator: %s\n", refused.c_str());
    status = 3;
  }
}

void SendFiles(const char* pattern) {
  const std::vector<std::string> files = FindFiles(pattern);
  if (files.empty()) {
    std::printf("No file matches %s.\n", pattern);
    status = 3;
  }
  for (const std::string& name : files) {
    SendFile(name.c_str());
    if (done == 2) return;
  }
  done = 1;
}

void EndTransmission() {
  wire::SendShortPacket(kMachineComputer, wire::kEOT, 0, 0);  // E1
  wire::GetBytes(Buf, 4);                                     // E2
  wire::Put82(0);                                             // E3
}

int Run(int argc, char** argv) {
  Reset();
  std::fputs("Varlow v0.2 by the varlow and kestrum developers\n\n", stdout);
  if (argc < 2) {
    std::printf("\n\nUsage: %s <filename> [port].\n\n",
                argc > 0 ? argv[0] : "varlow");
    return 2;
  }
  std::uint16_t base = port::kDefaultBase;
  std::string error;
  if (argc > 2 && !port::ParseBaseAddress(argv[2], base, error, "varlow")) {
    std::fflush(stdout);
    std::fprintf(stderr, "varlow: %s\n", error.c_str());
    return 2;
  }
  std::printf("Using Port 0x%X.\n", base);
  if (!select_computer_end(base, error)) {
    std::fflush(stdout);
    std::fprintf(stderr, "varlow: %s\n", error.c_str());
    return 2;
  }
  wire::lpt_out = base;
  port::OutPort(wire::lpt_out, port::kIdle);
  wire::InstallSignalHandlers();
  // A write past a file-size limit (of a console that goes to a file) then
  // fails instead of ending the program silently.
  wire::signals::IgnoreFileSizeLimit();
  SendFiles(argv[1]);
  // A transmission that the calculator cancelled ends without EOT.
  if (done == 2) return status;
  EndTransmission();
  std::fputs("\n Done.\n\n", stdout);
  return status;
}

}  // namespace varlow
