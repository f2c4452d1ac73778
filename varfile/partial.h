// Files written as a receiver writes a variable file: into a new partial
// file beside the target, never opened if its name is taken, and renamed
// over the target only once whole and on disk. A variable file goes in
// step by step as its packets come (Begin, Append, Complete); a file whose
// bytes are all at hand goes in at once (WriteThrough, WriteFile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "varfile/varfile.h"

namespace varfile {

// Makes a new file for writing, never opening what is already there
// (CreateNew, or a test's); null with `err` set if it cannot.
using Create = std::FILE* (*)(const std::string& path, int& err);
// Gives a complete file its name, as rename(2) (or a test's).
using Rename = int (*)(const char* from, const char* to);

// Names tried for a partial file before giving up on creating one.
inline constexpr int kPartialNames = 999;

// The partial file of `target` at the k-th try, k from 1 to kPartialNames:
// "TARGET.partial", then "TARGET.partial~k". On DOS, whose names take one
// dot and three characters after it, the target's extension gives way:
// "STEM.PAR", then "STEM.002" to "STEM.999". One file per platform.
std::string PartialName(const std::string& target, int k);

// Creates the partial file of `target`: the first name of PartialName that
// nothing has yet (a partial file kept from an interrupted run, or anything
// else: a link or a special file there is never followed). `partial` is
// the name last tried; `create` makes each one. Null with `err` set when
// none could be made.
std::FILE* CreatePartial(const std::string& target, std::string& partial,
                         int& err, Create create = CreateNew);

// Flushes the stream, hands its bytes to the disk and closes it, whatever
// fails on the way. Returns the step that failed first ("writing",
// "closing") with `err` set, or null.
const char* CloseSynced(std::FILE* fd, int& err);

// The first step of a file's writing that failed ("writing", "closing",
// "renaming") and the system's error then; once one has failed, nothing
// more is written to the file.
struct Failure {
  const char* step = nullptr;
  int err = 0;
  explicit operator bool() const { return step != nullptr; }
  // Notes `what` unless a step failed before.
  void Note(const char* what, int error);
};

// A variable file as its packets come, into the partial file `fd`. Each
// record (a length field and its bytes, `n` in all) is handed to the
// system at once, so that a program that ends early keeps every record
// that arrived whole; `length` (the data-area length so far) and
// `checksum` count every record, written or not.
//
// Begin: the 55 bytes before the data area of a file of `family`, with the
// header record's `n` as the provisional data-area length, then that
// record.
void Begin(std::FILE* fd, const std::uint8_t* record, std::size_t n,
           std::uint32_t& length, std::uint16_t& checksum, Failure& failure,
           wire::Family family = wire::Family::kTi83);
// Append: a data part's record, or the header record of another entry.
void Append(std::FILE* fd, const std::uint8_t* record, std::size_t n,
            std::uint32_t& length, std::uint16_t& checksum, Failure& failure);
// Complete: the final data-area length (modulo 65536) and the checksum;
// then the file is synced and closed, whatever failed, and unless anything
// did, renamed from `partial` to `target`.
void Complete(std::FILE* fd, std::uint32_t length, std::uint16_t checksum,
              const std::string& partial, const std::string& target,
              Rename rename, Failure& failure);

// What became of a file written at once.
struct Written {
  bool ok = false;
  // The partial file the bytes went into: the name last tried when none
  // could be made.
  std::string partial;
  // Whether the partial file stays: the whole file when only the rename
  // failed, or what was written when writing failed and the file could not
  // be removed either. Otherwise a failure leaves no partial file behind.
  bool kept = false;
  // When not ok: the step that failed ("creating", "writing", "closing",
  // "renaming", or one of the caller's own), the system's error number (0
  // when the bytes' writer gave up on its own) and its message, if any.
  const char* failed = nullptr;
  int err = 0;
  std::string message;
};

// Writes a file through a new partial file beside `target`: `fill` writes
// its bytes into the stream (false, with `err` and `message` of the
// Written set, when it gives up), then the file is synced, closed and
// renamed over `target`. A partial file that could not be written whole is
// removed. Whatever has the partial file's name is left alone; anything at
// `target` is replaced only through the rename.
Written WriteThrough(const std::string& target,
                     const std::function<bool(std::FILE*, Written&)>& fill,
                     Create create = CreateNew, Rename rename = std::rename);

// A whole variable file of `family` holding `entries`, written through its
// partial file as WriteThrough writes one.
Written WriteFile(const std::string& target,
                  const std::vector<EntryBytes>& entries,
                  Create create = CreateNew, Rename rename = std::rename,
                  wire::Family family = wire::Family::kTi83);

}  // namespace varfile
