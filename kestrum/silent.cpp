// The requests that the calculator answers without its link menu: the
// screenshot, the listing of its variables and the fetch of variables by
// name, each fetched variable stored as one from the link menu is: to a
// TI-83, or with --calc to a TI-83 Plus or TI-84 Plus, whose variables are
// stored as its own files.
#include "kestrum/silent.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "bytes/console.h"
#include "bytes/types.h"
#include "kestrum/kestrum.h"
#include "kestrum/receive.h"
#include "kestrum/store.h"
#include "link/silent.h"
#include "picture/picture.h"
#include "port/exit_status.h"
#include "varfile/names.h"

namespace kestrum {
namespace {

// Puts `n` bytes into Data as a packet brings them: the length field, then
// the body.
void IntoData(const std::uint8_t* bytes, std::size_t n) {
  len = static_cast<std::uint16_t>(n);
  wire::WriteLe16(Data, len);
  std::copy(bytes, bytes + n, Data + 2);
}

using wire::silent::Header;

// Stores a variable fetched by name exactly as RecieveFile stores one that
// the calculator sends: the header as its VAR brought it, then its DATA.
void StoreFetched(const Header& header, const std::vector<std::uint8_t>& data) {
  StartVariable();
  IntoData(header.data(), wire::BytesOf(family).header_size);
  std::string name;
  int unnamed = 0;
  const std::uint8_t type = NameTheFile(name, unnamed);
  if (!BeginFile(name, unnamed)) {
    exit_status = port::kExitIncomplete;
    return;
  }
  IntoData(data.data(), data.size());
  AppendPart();
  CheckLengths(wire::ReadLe16(header.data()));
  Stored(Complete(), type);
}

// Ends a silent request that went wrong: the calculator said something that
// does not fit, or a calculator of the other family answered, so nothing
// more is asked.
int Faulted(const wire::silent::Result& result) {
  if (result.status == wire::silent::Status::kOtherFamily)
    std::printf("%s.\n", result.message.c_str());
  else
    std::printf("The calculator's answer does not fit: %s.\n",
                result.message.c_str());
  return port::kExitIncomplete;
}

std::string KindOf(std::uint8_t type) {
  return wire::KindOrType(type, wire::Where::kListing, family);
}

// The name of a listed variable as the calculator shows it; the settings
// that have no name by their kind.
std::string ListedName(const Header& header) {
  const std::uint8_t type = header[wire::silent::kHeaderType];
  if (!wire::IsNamed(type, family)) return KindOf(type);
  return varfile::ShownName(type, header.data() + wire::silent::kHeaderName);
}

// A variable as a line can name it: its kind, then its name where it has
// one ("the program EVIL", "the backup").
std::string Described(const Header& header) {
  const std::uint8_t type = header[wire::silent::kHeaderType];
  if (!wire::IsNamed(type, family)) return "the " + KindOf(type);
  return "the " + KindOf(type) + " " + ListedName(header);
}

// One line a listed variable: name, kind, size, and "archived" behind a
// TI-83 Plus family variable kept in Flash memory.
void PrintVariables(const wire::silent::Listing& listing) {
  for (const Header& header : listing.variables) {
    const std::uint8_t type = header[wire::silent::kHeaderType];
    std::printf("%s %s %5u%s\n", wire::Padded(ListedName(header), 15).c_str(),
                wire::Padded(KindOf(type), 21).c_str(),
                wire::silent::SizeOf(header),
                wire::silent::IsArchived(header, family) ? " archived" : "");
  }
}

void PrintListing(const wire::silent::Listing& listing) {
  PrintVariables(listing);
  std::printf("%u bytes free\n", listing.free);
}

// The listed variable that `typed` names, or null.
const Header* Find(const wire::silent::Listing& listing,
                   const std::string& typed) {
  for (const varfile::TypedName& reading : varfile::ReadName(typed))
    for (const Header& header : listing.variables) {
      const std::uint8_t type = header[wire::silent::kHeaderType];
      if (!wire::IsNamed(type, family) && !wire::IsSettings(type, family))
        continue;
      if (reading.type && *reading.type != type) continue;
      if (std::equal(reading.name.begin(), reading.name.end(),
                     header.begin() + wire::silent::kHeaderName))
        return &header;
    }
  return nullptr;
}

// Ends the line of `shown`, a variable not stored, with why; the run ends
// with status 3.
void NotStored(const std::string& shown, const std::string& why) {
  std::printf("%s: %s\n", wire::Printable(shown).c_str(), why.c_str());
  exit_status = port::kExitIncomplete;
}

// Fetches `header` and stores it; false once the conversation is out of
// step, or the calculator sent another variable than the one asked for.
bool FetchOne(const Header& header, const std::string& shown) {
  const std::uint8_t type = header[wire::silent::kHeaderType];
  if (type == wire::kTi83BackupType) {
    NotStored(shown,
              "a backup is not fetched without the calculator's link menu.");
    return true;
  }
  if (wire::IsSettings(type, family)) {
    NotStored(shown,
              "not fetched: a variable file has no kind for the calculator's "
              "settings.");
    return true;
  }
  Header actual{};
  std::vector<std::uint8_t> data;
  const wire::silent::Result result =
      wire::silent::Fetch(header, actual, data, family);
  if (result.status == wire::silent::Status::kRefused) {
    // Whether a calculator sends an archived variable on request is not
    // known: what it answered is said as it came.
    if (wire::silent::IsArchived(header, family))
      NotStored(shown,
                "the calculator did not send it: it answered the request of "
                "this archived variable with SKIP/EXIT (" +
                    wire::SkipReasonText(result.reason) + ").");
    else
      NotStored(shown, "the calculator did not send it.");
    return true;
  }
  if (result.status == wire::silent::Status::kOtherVariable) {
    NotStored(shown, "the calculator sent " + Described(actual) + " where " +
                         Described(header) +
                         " was asked for; it is not stored, and nothing more "
                         "is asked.");
    return false;
  }
  if (!result.ok()) {
    exit_status = Faulted(result);
    return false;
  }
  StoreFetched(actual, data);
  return true;
}

}  // namespace

int RunSilent(const Silent& silent) {
  nothing_arrived = false;
  family = silent.family;
  if (!silent.screenshot.empty()) {
    std::array<std::uint8_t, wire::silent::kScreenSize> screen{};
    const wire::silent::Result result =
        wire::silent::Screenshot(screen, family);
    if (!result.ok()) return Faulted(result);
    picture::Pixels pixels;
    picture::ScreenPixels(screen.data(), screen.size(), pixels);
    ReportPng(silent.screenshot,
              picture::WritePng(silent.screenshot, pixels, silent.scale,
                                create_new, rename_file));
    return exit_status;
  }
  wire::silent::Listing listing;
  const wire::silent::Result result = wire::silent::List(listing, family);
  if (!result.ok()) {
    // What the listing brought before it went wrong is still shown.
    if (silent.list) PrintVariables(listing);
    return Faulted(result);
  }
  if (silent.list) {
    PrintListing(listing);
    return exit_status;
  }
  if (silent.get_all) {
    for (const Header& header : listing.variables)
      if (!FetchOne(header, ListedName(header))) break;
    return exit_status;
  }
  for (const std::string& typed : silent.gets) {
    const Header* header = Find(listing, typed);
    if (header == nullptr) {
      NotStored(typed, "the calculator has no variable of that name.");
      continue;
    }
    if (!FetchOne(*header, typed)) break;
  }
  return exit_status;
}

}  // namespace kestrum
