// Writing a variable's file and its console line: the name it takes, the
// partial file begun, appended to, completed and put in place, what went
// wrong with it, and with --png the PNG beside a picture. The link-menu
// receive and the fetch by name store their variables alike through these.
#include "kestrum/store.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bytes/console.h"
#include "bytes/types.h"
#include "kestrum/kestrum.h"
#include "kestrum/names.h"
#include "picture/picture.h"
#include "port/exit_status.h"
#include "varfile/names.h"
#include "varfile/partial.h"

namespace kestrum {
namespace {

// The part of a variable header that names the file: data length, type
// byte, 8-byte name.
constexpr std::size_t kNamingSize = wire::kHeaderName + wire::kNameSize;

// How the calculator shows a named list's small L and θ.
constexpr std::string_view kSmallL = "ʟ";
constexpr std::string_view kTheta = "θ";

// Names tried for a variable's file, the first and "~2" to "~999", before
// kestrum gives up on naming it.
constexpr int kNumberedNames = 999;
// The largest data area a variable file's 16-bit length field can give.
constexpr std::uint32_t kMaxDataArea = 0xFFFF;

// A byte of a variable's name in its file's name. Separators would take
// the file out of the current directory (and `\` is one elsewhere),
// control bytes make names no one can type: both become '_'. Every other
// byte stays, the calculator's own characters from 0x80 up too.
char InFileName(std::uint8_t c) {
  const bool bad = c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
  return bad ? '_' : static_cast<char>(c);
}

// The name of a variable of `type` as the calculator shows it (`name`, its
// 8 bytes), made a file name: "L1", "CHS" for the list ʟCHS, "A" for the
// matrix [A], "Str1", "theta" for θ, a program's letters. What the shown
// name gives as \xHH is that byte again, as InFileName keeps it; the name
// ends at a zero byte, as a TI-83 program's does.
std::string ShownAsFileName(std::uint8_t type, const std::uint8_t* name) {
  const std::string shown = varfile::ShownName(type, name);
  std::string_view rest = shown;
  std::string stem;
  if (rest.starts_with(kSmallL)) rest.remove_prefix(kSmallL.size());
  if (rest.size() >= 3 && rest[0] == '[' && rest[2] == ']') {
    stem += rest[1];
    rest.remove_prefix(3);
  }
  while (!rest.empty()) {
    if (rest.starts_with(kTheta)) {
      stem += "theta";
      rest.remove_prefix(kTheta.size());
      continue;
    }
    auto c = static_cast<std::uint8_t>(rest[0]);
    std::size_t used = 1;
    // A backslash in a shown name always begins \xHH.
    if (c == '\\' && rest.size() >= 4) {
      std::from_chars(rest.data() + 2, rest.data() + 4, c, 16);
      if (c == 0) break;
      used = 4;
    }
    stem += InFileName(c);
    rest.remove_prefix(used);
  }
  return stem;
}

// The PNG written beside a picture variable's file: its name with .png in
// place of the extension ("PIC0.83I" gives "PIC0.png", "PIC0~2.83I"
// "PIC0~2.png").
std::string PngName(const std::string& file) {
  const std::size_t dot = file.rfind('.');
  return (dot == std::string::npos ? file : file.substr(0, dot)) + ".png";
}

// With --png, the PNG of a picture variable stored as `fname` from its data
// part (`data`, `n` bytes).
void PngBeside(std::uint8_t type, const std::uint8_t* data, std::size_t n) {
  if (!png || type != wire::kPictureType) return;
  const std::string target = Here(PngName(fname));
  picture::Pixels pixels;
  std::string reason;
  if (!picture::PicturePixels(data, n, pixels, reason)) {
    exit_status = port::kExitIncomplete;
    std::printf("No %s: %s.\n", wire::Printable(target).c_str(),
                reason.c_str());
    return;
  }
  ReportPng(target,
            picture::WritePng(target, pixels, 1, create_new, rename_file));
}

}  // namespace

// The path of the file `name` in the directory that the files go to.
std::string Here(const std::string& name) {
  return names::InDirectory(directory, name);
}

std::string Reason(int err) {
  return err != 0 ? std::string(" (") + std::strerror(err) + ")"
                  : std::string();
}

// Notes a packet whose checksum is not the sum of its body; the body is
// kept as it came either way.
void CheckPacket(const std::string& packet) {
  const std::uint16_t sent = Buf.checksum;
  const std::uint16_t summed = Buf.sum;
  if (Buf.ChecksumRight()) return;
  char text[96];
  std::snprintf(text, sizeof text,
                "%s (it says 0x%04X, its bytes sum to 0x%04X)", packet.c_str(),
                sent, summed);
  damaged.push_back(text);
}

// Completes the partial file (final data-area length, checksum), makes sure
// it is on disk, closes it and puts it in place under its name. Returns
// what to say if the variable is not stored. Once a step has failed
// nothing more was written to the file, but the conversation with the
// calculator went on.
std::string Complete() {
  const std::string target = Here(fname);
  varfile::Complete(Fd, flen, chksum, partial, target, rename_file, failure);
  Fd = nullptr;
  if (!failure) return std::string();
  const std::string kept = wire::Printable(partial);
  const bool renaming = std::strcmp(failure.step, "renaming") == 0;
  if (renaming && failure.err == EEXIST && no_clobber)
    return "not stored: " + wire::Printable(target) +
           " appeared while it arrived, and --no-clobber keeps it; " + kept +
           " is kept";
  std::string what = std::string(failure.step) + " " + kept;
  if (renaming) what += " to " + wire::Printable(target);
  return "not stored: " + what + " failed" + Reason(failure.err) + "; " + kept +
         " is kept";
}

// The end of the variable's console line.
void Report(const std::string& not_stored) {
  if (not_stored.empty() && damaged.empty() && wrong.empty()) {
    std::fputs("OK\n", stdout);
    return;
  }
  exit_status = port::kExitIncomplete;
  std::vector<std::string> faults = wrong;
  if (!damaged.empty()) {
    std::string checksums = "checksum wrong in the ";
    for (std::size_t k = 0; k < damaged.size(); ++k)
      checksums += (k == 0 ? "" : " and the ") + damaged[k];
    faults.insert(faults.begin(), checksums);
  }
  faults.push_back(not_stored.empty() ? "stored as it came" : not_stored);
  std::string line;
  for (std::size_t k = 0; k < faults.size(); ++k)
    line += (k == 0 ? "" : "; ") + faults[k];
  std::printf("%s.\n", line.c_str());
}

// Creates the partial file of the variable file `fname` in the directory
// the files go to, and writes its beginning and the VAR's length field and
// header from Data (flen bytes). False, once the console and standard
// error say why, if no partial file could be made, or no name taken
// (`unnamed`, the error of NameTheFile for `name`).
bool BeginFile(const std::string& name, int unnamed) {
  int err = unnamed;
  std::string unmade = Here(name);
  if (err == 0) {
    Fd = varfile::CreatePartial(Here(fname), partial, err, create_new);
    unmade = partial;
  }
  if (Fd == nullptr) {
    // The console names the variable's file; the file that could not be
    // made, and why, follows on standard error.
    std::printf("Unable to create %s.\n", wire::Printable(Here(fname)).c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "kestrum: %s: %s\n", wire::Printable(unmade).c_str(),
                 std::strerror(err));
    return false;
  }
  std::printf("\rRecieving %s...", wire::Printable(Here(fname)).c_str());
  std::fflush(stdout);
  varfile::Begin(Fd, Data, flen, flen, chksum, failure, family);
  return true;
}

// Appends the part in Data (its length field and `len` bytes) to the file,
// its length to flen and its bytes to chksum.
void AppendPart() {
  varfile::Append(Fd, Data, len + 2u, flen, chksum, failure);
}

// Begins the console line of a variable, with nothing wrong with it yet.
void StartVariable() {
  std::fputs("Recieving ...", stdout);
  std::fflush(stdout);
  chksum = 0;
  failure = varfile::Failure{};
  damaged.clear();
  wrong.clear();
}

// Names the file of the variable whose VAR body is in Data (`len` bytes):
// `fname`, a name no other file of this run has (nor, with --no-clobber,
// any file there), also in `name`. With `unnamed` not 0, no name could be
// taken: fname is the name the variable asked for, `name` the last one
// tried. Returns the type byte, 0xFF for a header too short to hold one.
std::uint8_t NameTheFile(std::string& name, int& unnamed) {
  flen = len + 2u;
  const std::uint8_t type = len > wire::kHeaderType
                                ? Data[2 + wire::kHeaderType]
                                : std::uint8_t{0xFF};
  const std::string asked = names::Local(NameFor(Data + 2, len, family));
  name = TakeName(asked, png && type == wire::kPictureType, unnamed);
  std::snprintf(fname, sizeof fname, "%s",
                (unnamed == 0 ? name : asked).c_str());
  return type;
}

// Says how a PNG file fared; a failure counts as something not done.
void ReportPng(const std::string& target, const picture::Written& written) {
  if (written.ok) {
    std::printf("Wrote %s.\n", wire::Printable(target).c_str());
    return;
  }
  exit_status = port::kExitIncomplete;
  std::printf("No %s: %s %s failed%s%s%s.\n", wire::Printable(target).c_str(),
              written.failed, wire::Printable(written.partial).c_str(),
              Reason(written.err).c_str(), written.message.empty() ? "" : ": ",
              wire::Printable(written.message).c_str());
  if (written.kept)
    std::printf(
        "The %spicture is kept in %s.\n",
        std::strcmp(written.failed, "renaming") == 0 ? "" : "incomplete ",
        wire::Printable(written.partial).c_str());
}

// Ends the line of a variable of the type `type` whose file is complete, or
// says why it is not stored (`not_stored`); with --png a picture stored
// gets its PNG.
void Stored(const std::string& not_stored, std::uint8_t type) {
  Report(not_stored);
  if (not_stored.empty()) PngBeside(type, Data + 2, len);
}

std::string NameFor(const std::uint8_t* body, std::size_t n,
                    wire::Family sender) {
  // A short header names the file as if its missing bytes were zero.
  std::uint8_t header[kNamingSize] = {};
  // An empty body may come as a null pointer, which memcpy must not get
  // even for no bytes.
  if (n > 0) std::memcpy(header, body, std::min(n, kNamingSize));
  const std::uint8_t type = header[wire::kHeaderType];
  const std::uint8_t* name = header + wire::kHeaderName;
  const wire::FileKind kind =
      wire::TypeOf(type, wire::Where::kFile, sender).file(sender);
  switch (kind.naming) {
    case wire::Naming::kSecondByte:
      return kind.stem + std::to_string(name[1]) + kind.extension;
    case wire::Naming::kName: {
      // The name ends at its first zero byte or after 8 bytes.
      std::string stem;
      for (std::size_t k = 0; k < wire::kNameSize && name[k] != 0; ++k)
        stem += InFileName(name[k]);
      return stem + kind.extension;
    }
    case wire::Naming::kShown:
      return ShownAsFileName(type, name) + kind.extension;
    case wire::Naming::kFixed:
      break;
  }
  return std::string(kind.stem) + kind.extension;
}

int PutInPlace(const char* from, const char* to) {
  return no_clobber ? names::RenameNoReplace(from, to) : std::rename(from, to);
}

std::string TakeName(const std::string& name, bool with_png, int& err) {
  // 0 where `chosen` is free, EEXIST where it is taken, else why the
  // directory cannot tell.
  auto taken = [with_png](const std::string& chosen) {
    if (written.count(chosen) != 0) return EEXIST;
    if (!no_clobber) return 0;
    const int file = names::Taken(Here(chosen));
    if (file != 0 || !with_png) return file;
    return names::Taken(Here(PngName(chosen)));
  };
  std::string chosen = name;
  for (int k = 2;; ++k) {
    err = taken(chosen);
    if (err != EEXIST || k > kNumberedNames) break;
    chosen = names::Numbered(name, k);
  }
  if (err == 0) written.insert(chosen);
  return chosen;
}

// Notes on the variable's line what its lengths get wrong: a DATA whose
// length (`len`) is not the data size its VAR gave (`announced`; -1 where
// the VAR gives none, as for a backup), and a data area (`flen`) longer
// than a variable file's length field can say.
void CheckLengths(std::int32_t announced) {
  if (announced >= 0 && announced != len) {
    wrong.push_back("the VAR gives " + std::to_string(announced) +
                    " data bytes, the DATA packet brought " +
                    std::to_string(len));
  }
  if (flen > kMaxDataArea) {
    wrong.push_back("its data area of " + std::to_string(flen) +
                    " bytes is more than a variable file can hold (65535), "
                    "so the file's length field is wrong");
  }
}

}  // namespace kestrum
