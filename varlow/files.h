// What the link-menu send, the silent send and the dry run share: a
// matched file opened, read whole and checked before a byte of it goes out,
// and the words for what is not sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "varfile/varfile.h"

namespace varlow {

// Why a backup is not sent without the calculator's receive screen.
inline constexpr char kBackupNotSilent[] =
    "a backup is not sent silently; send it with the calculator at its "
    "receive screen (varlow without --silent)";

// The reason of a SKIP/EXIT in words, or "reason 0xNN".
std::string ReasonText(std::uint8_t reason);

// Starts the file's line with `lead`, its name and " ...", then reads and
// checks it; a file that cannot be sent gets its reason after its name on
// the console (and what more there is to say on standard error), sets
// status 3, and the result is false.
bool Open(const char* FileName, const char* lead,
          std::vector<std::uint8_t>& file, varfile::Contents& contents);

// FindFiles, and a line with status 3 when no file matches.
std::vector<std::string> MatchedFiles(const char* pattern);

}  // namespace varlow
