// File names on DOS: 8.3, one case, no device names. DOS itself would cut
// a longer name without a word (so that "PROGRAMS~2.83P" and "PROGRAMS.83P"
// became one file) and refuse a second dot or a character such as "[" (the
// token of theta in a program's name); the names are made to fit first.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestrum/names.h"

namespace kestrum::names {
namespace {

constexpr std::size_t kStemSize = 8;
constexpr std::size_t kExtensionSize = 3;

// Characters that DOS refuses in a name, besides the control characters.
constexpr char kRefused[] = " \"*+,./:;<=>?[\\]|";

// Names that DOS takes as its devices, with any extension.
constexpr const char* kDevices[] = {"AUX",  "CLOCK$", "CON",  "NUL",  "PRN",
                                    "COM1", "COM2",   "COM3", "COM4", "LPT1",
                                    "LPT2", "LPT3",   "LPT4"};

struct Parts {
  std::string stem;
  std::string extension;  // without its dot; empty: none
};

Parts Split(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string Join(const Parts& parts) {
  return parts.extension.empty() ? parts.stem
                                 : parts.stem + "." + parts.extension;
}

// At most `size` characters of `part`, upper case, refused ones as '_'.
std::string Fit(const std::string& part, std::size_t size) {
  std::string fit;
  for (unsigned char c : part) {
    if (fit.size() == size) break;
    if (c < 0x20 || c == 0x7F || std::strchr(kRefused, c) != nullptr)
      c = '_';
    else if (c >= 'a' && c <= 'z')
      c = static_cast<unsigned char>(c - 'a' + 'A');
    fit += static_cast<char>(c);
  }
  return fit;
}

}  // namespace

std::string Local(const std::string& name) {
  Parts parts = Split(name);
  parts.stem = Fit(parts.stem, kStemSize);
  parts.extension = Fit(parts.extension, kExtensionSize);
  if (parts.stem.empty()) parts.stem = "_";
  for (const char* device : kDevices)
    if (parts.stem == device) parts.stem = Fit("_" + parts.stem, kStemSize);
  return Join(parts);
}

std::string Numbered(const std::string& name, int k) {
  Parts parts = Split(name);
  const std::string suffix = "~" + std::to_string(k);
  parts.stem =
      parts.stem.substr(0, kStemSize - std::min(kStemSize, suffix.size())) +
      suffix;
  return Join(parts);
}

std::string InDirectory(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  if (last == '\\' || last == '/' || last == ':') return dir + name;
  return dir + "\\" + name;
}

// DOS has no links: whatever stat finds, in any case of its name, is there.
int Taken(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return EEXIST;
  return errno == ENOENT ? 0 : errno;
}

// DOS runs one program at a time, so nothing can take the name between the
// check and the rename; the check is needed because rename removes a file
// that has the new name.
int RenameNoReplace(const char* from, const char* to) {
  const int taken = Taken(to);
  if (taken != 0) {
    errno = taken;
    return -1;
  }
  return std::rename(from, to);
}

// A directory is written unless it is read-only; there are no other rights.
int CannotStoreIn(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (access(dir.c_str(), W_OK) != 0) return errno;
  return 0;
}

}  // namespace kestrum::names
