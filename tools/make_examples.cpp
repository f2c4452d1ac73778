// Writes the example variable files of the round trip with the project's
// own file writer: a program, an edit-locked program, a list and a picture,
// content a TI-83 makes itself, each in a file of one entry named as the
// receiver names it, so that a round trip can compare whole files.
//
// Into a second directory it writes the filler files: a graph database and
// a memory backup whose bytes only have the right shape. No calculator
// made them and none should get them; the tests and the demo send them to
// the simulated calculator. Each is named FILLER- and the name the
// receiver gives it.
//
//   make_examples EXAMPLES_DIR FILLER_DIR
#include <cstdio>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "link/start.h"
#include "varfile/varfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Header(std::uint8_t type, Bytes name, std::size_t data_length) {
  Bytes header(11, 0);
  wire::WriteLe16(header.data(), static_cast<std::uint16_t>(data_length));
  header[2] = type;
  for (std::size_t i = 0; i < name.size() && i < 8; ++i)
    header[3 + i] = name[i];
  return header;
}

Bytes Text(const char* s) {
  return Bytes(s, s + std::char_traits<char>::length(s));
}

// Data that starts with its own 16-bit length, as a program's tokens or a
// picture's bitmap do on the calculator.
Bytes Sized(Bytes body) {
  Bytes data(2);
  wire::WriteLe16(data.data(), static_cast<std::uint16_t>(body.size()));
  data.insert(data.end(), body.begin(), body.end());
  return data;
}

varfile::EntryBytes Variable(std::uint8_t type, Bytes name, Bytes data) {
  return {Header(type, std::move(name), data.size()), {data}};
}

struct Example {
  const char* file;
  varfile::EntryBytes entry;
};

std::vector<Example> Examples() {
  // Program tokens: ClrHome, Disp "HELLO", a line end between them.
  Bytes hello = {0xE1, 0x3F, 0xDE, 0x2A, 'H', 'E', 'L', 'L', 'O', 0x2A};
  Bytes secret = {0xDE, 0x2A, 'S', 'H', 'H', 0x2A, 0x3F, 0xDE, 0x31};
  // A list of three real numbers, 9 bytes each: 1, 2, 3.
  Bytes list = {3, 0};
  for (std::uint8_t digit : {0x10, 0x20, 0x30}) {
    Bytes real = {0x00, 0x80, digit, 0, 0, 0, 0, 0, 0};
    list.insert(list.end(), real.begin(), real.end());
  }
  // A picture of 96 by 63 pixels is 756 bytes: a frame and a diagonal.
  Bytes picture(756, 0);
  for (int row = 0; row < 63; ++row) {
    int x = row * 95 / 62;
    picture[row * 12] |= 0x80;
    picture[row * 12 + 11] |= 0x01;
    picture[row * 12 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  for (int col = 0; col < 12; ++col) {
    picture[col] = 0xFF;
    picture[62 * 12 + col] = 0xFF;
  }
  return {
      {"HELLO.83P", Variable(0x05, Text("HELLO"), Sized(hello))},
      {"SECRET.83P", Variable(0x06, Text("SECRET"), Sized(secret))},
      {"L0.83L", Variable(0x01, {0x5D, 0x00}, list)},
      {"PIC0.83I", Variable(0x07, {0x60, 0x00}, Sized(picture))},
  };
}

std::vector<Example> Fillers() {
  // GDB1's name and type with a mode byte and counting bytes after it, not
  // the window settings and functions a calculator stores there.
  Bytes gdb = {0x10, 0x00, 0x00, 0x01};
  for (int i = 0; i < 20; ++i) gdb.push_back(static_cast<std::uint8_t>(i * 13));
  // A backup: a 9-byte header with the three part lengths, then three parts
  // of one repeated byte each where a calculator sends its memory.
  Bytes part1(40, 0x11), part2(24, 0x22), part3(12, 0x33);
  Bytes backup_header = {40, 0, wire::kBackupType, 24, 0, 12, 0, 0x00, 0x9D};
  return {
      {"FILLER-GDB0.83G", Variable(0x08, {0x61, 0x00}, Sized(gdb))},
      {"FILLER-BACKUP.83B", {backup_header, {part1, part2, part3}}},
  };
}

bool WriteAll(const std::string& dir, const std::vector<Example>& examples) {
  for (const Example& example : examples) {
    std::string path = dir + "/" + example.file;
    Bytes file = varfile::Build({example.entry});
    std::FILE* fd = std::fopen(path.c_str(), "wb");
    if (fd == nullptr ||
        std::fwrite(file.data(), 1, file.size(), fd) != file.size() ||
        std::fclose(fd) != 0) {
      std::perror(path.c_str());
      return false;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), file.size());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  wire::OpenClosedStandardDescriptors("make_examples");
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s EXAMPLES_DIR FILLER_DIR\n", argv[0]);
    return 2;
  }
  return WriteAll(argv[1], Examples()) && WriteAll(argv[2], Fillers()) ? 0 : 1;
}
