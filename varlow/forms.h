// The form in which a file's variables go out: the family whose machine
// byte and variable header their packets carry (the file's own, or the one
// that --calc names), each header made that family's, and why a calculator
// of that family cannot take a variable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes/family.h"
#include "varfile/varfile.h"

namespace varlow {

// The family whose form the variables of a file of `own` go out in.
wire::Family FormFor(wire::Family own);

// One entry as it goes out in a family's form.
struct Form {
  std::vector<std::uint8_t> header;  // the VAR's body
  // Why a calculator of that family cannot take it, in a few words ("a
  // TI-83's memory, which ..."); empty when it can.
  std::string refusal;
};

// The entry of `file`, a file of `own`, in the form of `to`. The TI-83's
// own variables go as they are. A TI-83 Plus family's header has 13 bytes:
// one of 11 gets version 0 and flag 0 behind the name; to a TI-83 it loses
// them, where a TI-83 can take the variable (Ti83Cannot).
Form FormOf(const std::vector<std::uint8_t>& file, const varfile::Entry& entry,
            wire::Family own, wire::Family to);

// The entries of `file` (read as `contents`) in the form of `to`, into
// `forms`; what keeps the calculator from taking all of them ("NAME: why;
// ..."), empty when it can take every one. A file of which the calculator
// cannot take all sends nothing.
std::string FormsOf(const std::vector<std::uint8_t>& file,
                    const varfile::Contents& contents, wire::Family to,
                    std::vector<Form>& forms);

// FormsOf, and where the calculator cannot take all of the file, the end
// of the file's line saying why, status 3 and false: nothing of it is sent.
bool AllTaken(const std::vector<std::uint8_t>& file,
              const varfile::Contents& contents, wire::Family to,
              std::vector<Form>& forms);

// Why a TI-83 cannot take the entry of a TI-83 Plus family's file: a type
// it lacks or would read otherwise, the archive, a program's token that it
// lacks. Empty when it can.
std::string Ti83Cannot(const varfile::EntryBytes& entry);

// The name in a variable header as the calculator of `family` shows it;
// empty for a type without a name there.
std::string HeaderName(const std::vector<std::uint8_t>& header,
                       wire::Family family);

// The variable's name as the calculator shows it, or its kind for a type
// without a name.
std::string EntryName(const std::vector<std::uint8_t>& header,
                      wire::Family family);

}  // namespace varlow
