// A directory in memory for the files that a program under test creates,
// writes and renames, in place of the current directory: a run of a fuzz
// target then makes no system call for its files, and nothing is left on
// a disk between runs. Streams are real stdio streams (fopencookie), so the
// program writes, seeks, flushes and closes them as it does a file; a
// stream it forgets to close stays allocated and the leak check reports it.
//
// Every name must be a plain name in the current directory: a name with a
// '/', ".", ".." or the empty name aborts the target, as a write outside
// the program's own directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace fuzz {

struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
  bool open = false;
};

// Empties the directory and gives back all its storage: each run must free
// what it allocates, or the fuzzer takes every run for a possible leak
// (running it again and checking, until it gives up leak detection).
void ClearMemoryFiles();

// As varfile::CreateNew: a new file for writing, or null with `err` set to
// EEXIST when the name is taken.
std::FILE* CreateMemoryFile(const std::string& path, int& err);

// As rename(2): `from` takes the name `to`, replacing a file of that name;
// -1 with errno ENOENT when there is no `from`.
int RenameMemoryFile(const char* from, const char* to);

// The files by name, and the file behind a name.
std::vector<std::string> MemoryFileNames();
const MemoryFile& MemoryFileNamed(const std::string& name);

// A stream that takes everything written to it and keeps nothing: the
// programs' console while a target fuzzes, with no system call.
std::FILE* DiscardingStream();

}  // namespace fuzz
