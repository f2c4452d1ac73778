// The DOS wildcard rules by which a pattern names files, the same on every
// platform.
#include <cstring>
#include <string_view>

#include "varlow/varlow.h"

namespace varlow {
namespace {

char Fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `*` takes any run of characters, `?` any one; on a mismatch the last `*`
// takes one character more and the match goes on from there.
bool Match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool Matches(const char* pattern, const char* name) {
  std::string_view p = pattern;
  if (Match(p, name)) return true;
  // As in DOS, a final ".*" also takes a name without an extension, so
  // "*.*" matches every name.
  return p.size() >= 2 && p.substr(p.size() - 2) == ".*" &&
         std::strchr(name, '.') == nullptr &&
         Match(p.substr(0, p.size() - 2), name);
}

}  // namespace varlow
