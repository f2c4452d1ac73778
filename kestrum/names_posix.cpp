// File names on a POSIX system take any byte but the slash and NUL, which
// NameFor never puts in one, so the names stay as they are.
#include "kestrum/names.h"

namespace kestrum::names {

std::string Local(const std::string& name) { return name; }

std::string Numbered(const std::string& name, int k) {
  const std::size_t dot = name.rfind('.');
  const std::string extension =
      dot == std::string::npos ? "" : name.substr(dot);
  return name.substr(0, dot) + "~" + std::to_string(k) + extension;
}

std::string Partial(const std::string& name, int k) {
  std::string partial = name + ".partial";
  if (k > 1) partial += "~" + std::to_string(k);
  return partial;
}

}  // namespace kestrum::names
