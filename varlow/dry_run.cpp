// --dry-run: what a run would send of each matched file, each variable on
// a line of its own, with no cable.
#include <cstdio>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "bytes/console.h"
#include "bytes/types.h"
#include "link/packet.h"
#include "port/exit_status.h"
#include "varfile/names.h"
#include "varfile/varfile.h"
#include "varlow/files.h"
#include "varlow/varlow.h"

namespace varlow {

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

}  // namespace varlow
