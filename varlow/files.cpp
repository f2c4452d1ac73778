// Opening the files a run sends: the files a pattern names, each read and
// checked whole, and the console's words for a file or a variable that is
// not sent.
#include "varlow/files.h"

#include <cstdio>

#include "bytes/console.h"
#include "link/packet.h"
#include "port/exit_status.h"
#include "varlow/varlow.h"

namespace varlow {
namespace {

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
      // The silent requests go to the one calculator that --calc names,
      // the TI-83 without it: a TI-83 Plus file goes to a TI-83 only when
      // --calc=83 says that it is one.
      if (contents.family == wire::Family::kTi83 || !silent || calc)
        return true;
      std::fputs(
          " not sent: a TI-83 Plus or TI-84 Plus file, and the requests go "
          "to a TI-83 without --calc (--calc=83+ sends it to a TI-83 Plus or "
          "TI-84 Plus, --calc=83 to a TI-83 in its form where it can take "
          "it)\n",
          stdout);
      std::fflush(stdout);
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

}  // namespace

std::string ReasonText(std::uint8_t reason) {
  if (const char* text = wire::SkipReasonName(reason)) return text;
  char text[24];
  std::snprintf(text, sizeof text, "reason 0x%02X", reason);
  return text;
}

bool Open(const char* FileName, const char* lead,
          std::vector<std::uint8_t>& file, varfile::Contents& contents) {
  const std::string shown = wire::Escaped(FileName, wire::Keep::kUtf8);
  std::printf("%s%s ...", lead, shown.c_str());
  std::fflush(stdout);
  if (ReadAndCheck(FileName, shown, file, contents)) return true;
  status = port::kExitIncomplete;
  return false;
}

std::vector<std::string> MatchedFiles(const char* pattern) {
  std::vector<std::string> files = FindFiles(pattern);
  if (files.empty()) {
    std::printf("No file matches %s.\n",
                wire::Escaped(pattern, wire::Keep::kUtf8).c_str());
    status = port::kExitIncomplete;
  }
  return files;
}

}  // namespace varlow
