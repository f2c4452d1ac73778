/*
 * Works out, for one entry of a variable file, the header that goes out to a calculator family
 * and, where that family cannot take the entry, a refusal in words. FormOf decides this for a
 * single entry and asks Ti83Cannot when the target is a TI-83; FormsOf repeats it over a file and
 * joins the refusals, and AllTaken prints them and sets the exit status. An empty refusal means
 * that the entry can go. The file's bytes stay as they are: only a copy of the header is cut or
 * lengthened.
 */
#include "varlow/forms.h"

#include <cstdio>
#include <optional>

#include "bytes/bytes.h"
#include "bytes/types.h"
#include "port/exit_status.h"
#include "varfile/names.h"
#include "varfile/tokens.h"
#include "varlow/varlow.h"

namespace varlow {
namespace {

// The backup header, on either family: the three part sizes, the type and
// an address.
constexpr std::size_t kBackupHeaderSize = 9;

// Two digits even for small values: 5 gives "0x05". Ti83Cannot counts on the "0x" in front when it
// cuts two characters off.
std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The types that a TI-83 has as a TI-83 Plus has them: numbers, lists,
// matrices, equations, strings, programs, pictures, graph databases, and
// the saved window and table setup (one data part each on both; only the
// window settings, 0x0F, the TI-83's conversation reads as a backup).
bool Ti83HasType(std::uint8_t type) {
  // A list of what may pass: a type not named here, known or not, is refused, and TypeWhy words
  // the reason.
  switch (type) {
    case wire::kRealType:
    case wire::kListType:
    case wire::kMatrixType:
    case wire::kYVariableType:
    case wire::kStringType:
    case wire::kProgramType:
    case wire::kLockedProgramType:
    case wire::kPictureType:
    case wire::kGdbType:
    case wire::kComplexType:
    case wire::kComplexListType:
    case wire::kSavedWindowType:
    case wire::kTableSetupType:
      return true;
    default:
      return false;
  }
}

std::string TypeWhy(std::uint8_t type) {
  const wire::VariableType row =
      wire::TypeOf(type, wire::Where::kFile, wire::Family::kTi83Plus);
  std::string what = "type " + Hex(type);
  if (row.kind != nullptr) what += std::string(" (") + row.kind + ")";
  // Tested before the families, so that this type gets its own reason whatever its row says.
  if (type == wire::kWindowType)
    return what + ", which a TI-83 reads as a backup";
  if (row.families == wire::Families::kPlusOnly)
    return what + ", which a TI-83 lacks";
  return what + ", which a TI-83 does not take from a TI-83 Plus file";
}

}  // namespace

// Without --calc the optional is empty and the file keeps its own family.
wire::Family FormFor(wire::Family own) { return calc.value_or(own); }

std::string HeaderName(const std::vector<std::uint8_t>& header,
                       wire::Family family) {
  const std::uint8_t type =
      header.size() > wire::kHeaderType ? header[wire::kHeaderType] : 0;
  // The TI-83 Plus family's own unnamed types (0x0B ...) are no TI-83's.
  if (!wire::IsNamed(type, family)) return "";
  // Zeros first, so a header that ends inside the name leaves the rest of the array defined.
  std::uint8_t name[varfile::kVariableNameSize] = {};
  for (std::size_t k = 0;
       k < varfile::kVariableNameSize && wire::kHeaderName + k < header.size();
       ++k)
    name[k] = header[wire::kHeaderName + k];
  return varfile::ShownName(type, name);
}

std::string EntryName(const std::vector<std::uint8_t>& header,
                      wire::Family family) {
  const std::string shown = HeaderName(header, family);
  return shown.empty() ? wire::KindOrType(header[wire::kHeaderType],
                                          wire::Where::kFile, family)
                       : shown;
}

// The checks run from type to flag to program tokens, and the first that fails gives the only
// reason shown.
std::string Ti83Cannot(const varfile::EntryBytes& entry) {
  const std::vector<std::uint8_t>& header = entry.header;
  const std::uint8_t type = header[wire::kHeaderType];
  if (!Ti83HasType(type)) return TypeWhy(type);
  // An 11-byte header ends before the flag, so it skips these checks and passes as if in RAM.
  if (header.size() > wire::kHeaderFlag) {
    const std::uint8_t flag = header[wire::kHeaderFlag];
    if (flag == wire::kFlagArchived)
      return "archived (flag 0x80), and a TI-83 has no archive";
    if (flag != 0)
      return "the flag " + Hex(flag) +
             ", neither 0x00 (in RAM) nor 0x80 (archived)";
  }
  // Only programs are searched for tokens; at(0) below throws if a program came without a data
  // part.
  if (type != wire::kProgramType && type != wire::kLockedProgramType) return "";
  const std::vector<std::uint8_t>& data = entry.parts.at(0);
  const std::optional<varfile::Token> token =
      varfile::FirstPlusToken(data.data(), data.size());
  if (!token) return "";
  // Bytes 0xBB and 0x05 would read "BB 05": each loses its "0x", and the second counts only for a
  // two-byte token.
  std::string bytes = Hex(token->bytes[0]).substr(2);
  if (token->length == 2) bytes += " " + Hex(token->bytes[1]).substr(2);
  return "the token " + bytes + " at offset " + std::to_string(token->offset) +
         " of its data, which a TI-83 lacks";
}

Form FormOf(const std::vector<std::uint8_t>& file, const varfile::Entry& entry,
            wire::Family own, wire::Family to) {
  varfile::EntryBytes bytes = varfile::Extract(file, entry);
  Form form{bytes.header, ""};
  // Returns before the size checks, so a TI-83 header of an odd length still goes out unchanged.
  if (own == wire::Family::kTi83 && to == wire::Family::kTi83) return form;
  const std::size_t size = form.header.size();
  // Backups come before the variable sizes, since their 9-byte header would be refused there as
  // neither 11 nor 13.
  if (wire::IsBackup(entry.type, own)) {
    if (own != to)
      form.refusal = std::string("a backup of the memory of a ") +
                     wire::BytesOf(own).name + ", which a " +
                     wire::BytesOf(to).name + " cannot take";
    else if (size != kBackupHeaderSize)
      form.refusal = "a backup header of " + std::to_string(size) +
                     " bytes, where a backup's has 9";
    return form;
  }
  // The TI-83's files have 11-byte headers; the TI-83 Plus family's 13, or
  // 11 without version and flag.
  if (size != wire::kTi83HeaderSize &&
      (own == wire::Family::kTi83 || size != wire::kPlusHeaderSize)) {
    form.refusal = "a variable header of " + std::to_string(size) +
                   " bytes, where a " + wire::BytesOf(own).name +
                   " file's has " +
                   (own == wire::Family::kTi83 ? "11" : "11 or 13");
    return form;
  }
  if (to == wire::Family::kTi83) {
    // Ti83Cannot gets the header as extracted, flag included; the copy is cut to 11 bytes even
    // when refused, which keeps type and name for EntryName.
    form.refusal = Ti83Cannot(bytes);
    form.header.resize(wire::kTi83HeaderSize);
  } else {
    // An 11-byte header grows by two zeros; one of 13 keeps its version and flag, archived or not.
    form.header.resize(wire::kPlusHeaderSize, 0);
  }
  return form;
}

std::string FormsOf(const std::vector<std::uint8_t>& file,
                    const varfile::Contents& contents, wire::Family to,
                    std::vector<Form>& forms) {
  std::string cannot;
  for (const varfile::Entry& entry : contents.entries) {
    // Refused entries are added too, so forms[k] belongs to entries[k] as long as `forms` came in
    // empty.
    forms.push_back(FormOf(file, entry, contents.family, to));
    if (forms.back().refusal.empty()) continue;
    if (!cannot.empty()) cannot += "; ";
    cannot += EntryName(forms.back().header, contents.family) + ": " +
              forms.back().refusal;
  }
  return cannot;
}

bool AllTaken(const std::vector<std::uint8_t>& file,
              const varfile::Contents& contents, wire::Family to,
              std::vector<Form>& forms) {
  const std::string cannot = FormsOf(file, contents, to, forms);
  if (cannot.empty()) return true;
  // Ends the console line that Open began; `forms` is filled even though the result is false.
  std::printf(" not sent to a %s: %s.\n", wire::BytesOf(to).name,
              cannot.c_str());
  status = port::kExitIncomplete;
  return false;
}

}  // namespace varlow
