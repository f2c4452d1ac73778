// File names on a POSIX system take any byte but the slash and NUL, which
// NameFor never puts in one, so the names stay as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kestrum/names.h"

namespace kestrum::names {

std::string Local(const std::string& name) { return name; }

std::string Numbered(const std::string& name, int k) {
  const std::size_t dot = name.rfind('.');
  const std::string extension =
      dot == std::string::npos ? "" : name.substr(dot);
  return name.substr(0, dot) + "~" + std::to_string(k) + extension;
}

std::string InDirectory(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

int Taken(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return EEXIST;
  return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
}

int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // A kernel or file system without RENAME_NOREPLACE: link(2) never puts
  // a name over anything either. Once the second name is there the file
  // is in place; a partial name that cannot be removed only stays beside.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

int CannotStoreIn(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // The effective rights, which are the ones a file is created with.
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return errno;
  return 0;
}

}  // namespace kestrum::names
