// Files written as a receiver writes a variable file: into a new partial
// file beside the target, never opened if its name is taken, and renamed
// over the target only once whole and on disk.
#pragma once

#include <cstdio>
#include <string>

#include "varfile/varfile.h"

namespace varfile {

inline constexpr char kPartialSuffix[] = ".partial";
// Names tried for a partial file before giving up on creating one.
inline constexpr int kPartialNames = 999;

// Creates the partial file of `target`: TARGET.partial, or where that name
// is taken (a partial file kept from an interrupted run, or anything else)
// the first free one of TARGET.partial~2, TARGET.partial~3 ... `partial` is
// the name last tried; `create` makes each one (CreateNew, or a test's).
// Null with `err` set when none could be made.
std::FILE* CreatePartial(const std::string& target, std::string& partial,
                         int& err,
                         std::FILE* (*create)(const std::string& path,
                                              int& err) = CreateNew);

// Flushes the stream, hands its bytes to the disk and closes it, whatever
// fails on the way. Returns the step that failed first ("writing",
// "closing") with `err` set, or null.
const char* CloseSynced(std::FILE* fd, int& err);

}  // namespace varfile
