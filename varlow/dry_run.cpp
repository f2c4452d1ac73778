// --dry-run: what a run would send of each matched file, each variable on
// a line of its own, with no cable.
#include <cstdio>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "bytes/console.h"
#include "bytes/family.h"
#include "bytes/types.h"
#include "link/packet.h"
#include "port/exit_status.h"
#include "varfile/varfile.h"
#include "varlow/files.h"
#include "varlow/forms.h"
#include "varlow/varlow.h"

namespace varlow {
namespace {

// What a header of the TI-83 Plus family's form says beyond the TI-83's:
// "version 0, in RAM", "version 6, archived"; nothing for a backup's.
std::string VersionAndFlag(const std::vector<std::uint8_t>& header) {
  if (header.size() != wire::kTi83HeaderSize &&
      header.size() != wire::kPlusHeaderSize)
    return "";
  const bool full = header.size() == wire::kPlusHeaderSize;
  const unsigned version = full ? header[wire::kHeaderVersion] : 0;
  const std::uint8_t flag = full ? header[wire::kHeaderFlag] : 0;
  std::string text = "  version " + std::to_string(version) + ", ";
  if (flag == 0) return text + "in RAM";
  if (flag == wire::kFlagArchived) return text + "archived";
  char other[16];
  std::snprintf(other, sizeof other, "flag 0x%02X", flag);
  return text + other;
}

// Whether a calculator of `family` takes the variable, after its line: ";
// a TI-83 takes it", "; a TI-83 cannot take it: ...". `could` for the
// TI-83 where the run sends to a TI-83 Plus.
std::string Verdict(wire::Family family, const std::string& refusal,
                    bool could) {
  const std::string who = std::string("; a ") + wire::BytesOf(family).name;
  if (could)
    return refusal.empty() ? who + " could take it (--calc=83)"
                           : who + " could not: " + refusal;
  return refusal.empty() ? who + " takes it"
                         : who + " cannot take it: " + refusal;
}

}  // namespace

std::string VariableLine(const std::vector<std::uint8_t>& header,
                         wire::Family family) {
  const std::uint8_t type =
      header.size() > wire::kHeaderType ? header[wire::kHeaderType] : 0;
  std::string shown = HeaderName(header, family);
  if (shown.empty()) shown = "-";
  const std::string kind = wire::KindOrType(type, wire::Where::kFile, family);
  const unsigned size = header.size() >= 2 ? wire::ReadLe16(header.data()) : 0;
  return wire::Padded(shown, 8) + "  " + wire::Padded(kind, 21) + " " +
         std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

void DryRunFile(const char* FileName) {
  std::vector<std::uint8_t> file;
  varfile::Contents contents;
  if (!Open(FileName, "", file, contents)) return;
  const wire::Family own = contents.family;
  const wire::Family to = FormFor(own);
  const bool plus = own == wire::Family::kTi83Plus;
  std::vector<Form> forms;
  bool whole = true;
  for (const varfile::Entry& entry : contents.entries) {
    forms.push_back(FormOf(file, entry, own, to));
    whole = whole && forms.back().refusal.empty();
  }
  // A file's line says whose file it is and the form it would go in where
  // either is not the TI-83's, and whether it would go at all.
  std::string about;
  if (plus || to != own)
    about = std::string(" a ") + wire::BytesOf(own).name + " file";
  if (!whole) {
    about += std::string(", not sent: a ") + wire::BytesOf(to).name +
             " cannot take all of it";
    status = port::kExitIncomplete;
  } else if (to != own) {
    about += std::string(", sent in the ") +
             (to == wire::Family::kTi83 ? "TI-83's form" : "TI-83 Plus form");
  }
  std::printf("%s\n", about.c_str());
  for (std::size_t k = 0; k < contents.entries.size(); ++k) {
    const varfile::Entry& entry = contents.entries[k];
    const Form& form = forms[k];
    const varfile::EntryBytes bytes = varfile::Extract(file, entry);
    std::string line = "  " + VariableLine(bytes.header, own);
    if (plus) {
      line += VersionAndFlag(bytes.header);
      if (to == wire::Family::kTi83Plus && form.refusal.empty())
        line += Verdict(wire::Family::kTi83,
                        FormOf(file, entry, own, wire::Family::kTi83).refusal,
                        true);
      else
        line += Verdict(to, form.refusal, false);
    } else if (to != own) {
      line += form.refusal.empty() ? VersionAndFlag(form.header)
                                   : Verdict(to, form.refusal, false);
    }
    if (silent && wire::IsBackup(entry.type, own)) {
      line += std::string(": ") + kBackupNotSilent;
      status = port::kExitIncomplete;
    } else if (whole) {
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

}  // namespace varlow
