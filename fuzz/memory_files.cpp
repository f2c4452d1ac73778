/*
 * Backs stdio streams with byte vectors: a name maps to an index in the pool, and that index,
 * passed as the fopencookie cookie, leads the write, seek and close callbacks to their file. An
 * index stays valid when the pool grows, where a pointer might not. Streams must be closed before
 * the pool is cleared, since a later flush would look up an entry that is gone.
 */
#include "fuzz/memory_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz {
namespace {

// The files of this run by creation, and their names; a stream's cookie is
// its file's index.
std::vector<MemoryFile> pool;
std::map<std::string, std::size_t> names;
// The discarding streams' buffer, so that they allocate nothing.
char discarded[BUFSIZ];

void RequirePlainName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos)
    std::abort();
}

MemoryFile& Of(void* cookie) {
  return pool[reinterpret_cast<std::uintptr_t>(cookie)];
}

ssize_t Write(void* cookie, const char* bytes, std::size_t n) {
  MemoryFile& file = Of(cookie);
  // After a seek past the end, resize fills the gap with zeros: 2 bytes written at position 10 of
  // a 4-byte file make it 12 bytes long, bytes 4 to 9 zero.
  if (file.position + n > file.bytes.size())
    file.bytes.resize(file.position + n);
  std::memcpy(file.bytes.data() + file.position, bytes, n);
  file.position += n;
  return static_cast<ssize_t>(n);
}

int Seek(void* cookie, off64_t* offset, int whence) {
  MemoryFile& file = Of(cookie);
  off64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<off64_t>(file.position);
  if (whence == SEEK_END) base = static_cast<off64_t>(file.bytes.size());
  const off64_t to = base + *offset;
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  file.position = static_cast<std::size_t>(to);
  *offset = to;
  return 0;
}

int Close(void* cookie) {
  Of(cookie).open = false;
  return 0;
}

}  // namespace

void ClearMemoryFiles() {
  std::vector<MemoryFile>().swap(pool);
  names.clear();
}

std::FILE* CreateMemoryFile(const std::string& path, int& err) {
  RequirePlainName(path);
  if (names.count(path) != 0) {
    err = EEXIST;
    return nullptr;
  }
  const std::size_t index = pool.size();
  pool.emplace_back().open = true;
  names[path] = index;
  cookie_io_functions_t io{};
  io.write = Write;
  io.seek = Seek;
  io.close = Close;
  // The first file's cookie is a null pointer; Of only turns it back into index 0.
  std::FILE* stream = fopencookie(reinterpret_cast<void*>(index), "wb", io);
  if (stream == nullptr) std::abort();
  return stream;
}

int RenameMemoryFile(const char* from, const char* to) {
  RequirePlainName(from);
  RequirePlainName(to);
  auto found = names.find(from);
  if (found == names.end()) {
    errno = ENOENT;
    return -1;
  }
  const std::size_t index = found->second;
  names.erase(found);
  // A file already named `to` loses its name but keeps its pool entry, so other indexes do not
  // shift.
  names[to] = index;
  return 0;
}

std::vector<std::string> MemoryFileNames() {
  std::vector<std::string> all;
  for (const auto& entry : names) all.push_back(entry.first);
  return all;
}

// Throws for an unknown name; the reference holds until the next file is created or the pool
// cleared.
const MemoryFile& MemoryFileNamed(const std::string& name) {
  return pool[names.at(name)];
}

std::FILE* DiscardingStream() {
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, std::size_t n) -> ssize_t {
    return static_cast<ssize_t>(n);
  };
  std::FILE* stream = fopencookie(nullptr, "w", io);
  if (stream == nullptr) std::abort();
  setvbuf(stream, discarded, _IOFBF, sizeof discarded);
  return stream;
}

}  // namespace fuzz
