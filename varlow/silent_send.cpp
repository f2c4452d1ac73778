// --silent: the calculator's variables listed, then every variable of every
// matched file sent with a request of its own, without the receive screen.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "bytes/types.h"
#include "link/ending.h"
#include "link/packet.h"
#include "link/silent.h"
#include "port/exit_status.h"
#include "varfile/names.h"
#include "varfile/varfile.h"
#include "varlow/files.h"
#include "varlow/forms.h"
#include "varlow/varlow.h"

namespace varlow {
namespace {
// The calculator keeps one variable of a name: the 8 name bytes decide,
// not the TI-83 Plus family's version and flag behind them.
bool SameName(const wire::silent::Header& a, const wire::silent::Header& b) {
  const auto name = a.begin() + wire::silent::kHeaderName;
  return std::equal(name, name + wire::kNameSize,
                    b.begin() + wire::silent::kHeaderName);
}

// Set once an answer to a silent send did not fit: the rest of it may still
// be on the line, so no further request goes out.
bool out_of_step = false;

// One variable of a file of `own` sent with RTS to a calculator of `to`,
// in that family's form (a TI-83 Plus family's version and flag kept).
// Returns what keeps it from being sent, or an empty text once it is sent;
// `taken` holds the headers of the calculator's variables, this one added
// once it is there.
std::string SendSilently(const std::vector<std::uint8_t>& file,
                         const varfile::Entry& entry, wire::Family own,
                         wire::Family to,
                         std::vector<wire::silent::Header>& taken) {
  const varfile::EntryBytes entry_bytes = varfile::Extract(file, entry);
  std::string name = HeaderName(entry_bytes.header, own);
  if (name.empty()) {
    const char* kind = wire::KindName(entry.type, wire::Where::kFile, own);
    name = kind != nullptr ? kind : "variable";
  }
  if (wire::IsBackup(entry.type, own))
    return name + " refused: " + kBackupNotSilent;
  const Form form = FormOf(file, entry, own, to);
  if (!form.refusal.empty())
    return name + " not sent to a " + wire::BytesOf(to).name + ": " +
           form.refusal;
  wire::silent::Header header{};
  for (std::size_t k = 0; k < header.size() && k < form.header.size(); ++k)
    header[k] = form.header[k];
  const bool there = std::any_of(
      taken.begin(), taken.end(),
      [&header](const wire::silent::Header& h) { return SameName(h, header); });
  if (there && !replace)
    return name +
           " left alone: the calculator has a variable of that name, which "
           "it would replace without asking (--replace sends it over it)";
  const std::vector<std::uint8_t>& data = entry_bytes.parts.at(0);
  const wire::silent::Result result =
      wire::silent::Send(header, data.data(), data.size(), to);
  if (result.status == wire::silent::Status::kRefused)
    return name + " not sent: the calculator " +
           (result.reason == wire::kSkipMemory
                ? std::string("lacks the memory for it (out of memory)")
                : "refused it (" + ReasonText(result.reason) + ")");
  if (!result.ok()) {
    // A fault, or the other family's machine byte in an answer: what is
    // left of it may still be on the line.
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
  const wire::Family to = calc.value_or(wire::Family::kTi83);
  wire::silent::Listing listing;
  const wire::silent::Result listed = wire::silent::List(listing, to);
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
    // As through the link menu, a file of which the calculator cannot take
    // all sends nothing.
    std::vector<Form> forms;
    if (!AllTaken(file, contents, to, forms)) continue;
    std::string problems;
    for (const varfile::Entry& entry : contents.entries) {
      const std::string problem =
          SendSilently(file, entry, contents.family, to, listing.variables);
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

}  // namespace varlow
