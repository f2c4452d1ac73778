/*
 * Turns command-line text into numbers with strtoll and strtoull in base 0, so the prefix picks
 * decimal, hexadecimal or octal. Port arguments are read leniently, and a refusal leaves `base`
 * untouched and explains itself in `error`. Other numbers must fill the whole text, and there a
 * refusal is only a false.
 */
#include "port/address.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace port {
namespace {

bool LooksLikeFileName(const char* arg) {
  struct stat st {};
  return std::strchr(arg, '.') != nullptr || std::strchr(arg, '/') != nullptr ||
         stat(arg, &st) == 0;
}

}  // namespace

bool ParseBaseAddress(const char* arg, std::uint16_t& base, std::string& error,
                      const char* program) {
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would make a good number
  // look out of range.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(arg, &end, 0);
  const bool in_range = errno == 0 && value >= 0 && value <= 0xFFFF;
  bool number = end != arg;
  // "2.83P" starts with a number, but when it names a file it is the
  // second name of a wildcard that the shell expanded, not a port.
  struct stat st {};
  // For "2.83P" strtoll stops at the dot with the value 2, which is in range, so without this
  // check an existing file of that name would become port 2.
  if (program != nullptr && number && *end != '\0' && stat(arg, &st) == 0) {
    error = std::string("the port argument \"") + arg +
            "\" is a file name. If the shell expanded a wildcard into "
            "several file names, quote the pattern, for example " +
            program + " \"*.83p\"";
    return false;
  }
  if (number && in_range) {
    base = static_cast<std::uint16_t>(value);
    return true;
  }
  error = std::string("the port argument \"") + arg + "\" ";
  if (!number) {
    error += "holds no number; give the port's base address, for example 0x378";
    if (program != nullptr && LooksLikeFileName(arg))
      error += std::string(
                   ". If the shell expanded a wildcard into several "
                   "file names, quote the pattern, for example ") +
               program + " \"*.83p\"";
  } else {
    error +=
        "is outside 0 to 0xFFFF; give the port's base address, for "
        "example 0x378";
  }
  return false;
}

std::string NoParallelPortAt(std::uint16_t base) {
  if (base >= kLowestParallelBase) return "";
  char text[64];
  std::snprintf(text, sizeof text, "no parallel port has the address 0x%X",
                static_cast<unsigned>(base));
  return text;
}

bool ParseNumber(const std::string& text, std::uint64_t max,
                 std::uint64_t& value) {
  // strtoull accepts a minus sign and wraps: "-1" would come back as 2^64-1.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || number > max)
    return false;
  value = number;
  return true;
}

}  // namespace port
