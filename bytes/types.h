// The kinds of variable a type byte announces: in words, as a file, and
// whether the header's name field names anything. One table, one row a type
// byte and a reading of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bytes/bytes.h"
#include "bytes/family.h"

namespace wire {

// The TI-83's own type bytes, as it lists and sends its variables. A
// variable file marks a backup with 0x0F (kBackupType); the calculator's
// 0x0F is its window settings and 0x13 (kTi83BackupType) its backup.
enum : std::uint8_t {
  kRealType = 0x00,
  kListType = 0x01,
  kMatrixType = 0x02,
  kYVariableType = 0x03,
  kStringType = 0x04,
  kProgramType = 0x05,
  kLockedProgramType = 0x06,
  kPictureType = 0x07,
  kGdbType = 0x08,
  kComplexType = 0x0C,
  kComplexListType = 0x0D,
  kWindowType = 0x0F,
  kSavedWindowType = 0x10,
  kTableSetupType = 0x11,
  kDirectoryType = 0x19,
};

// The TI-83 Plus family's types beyond the TI-83's.
enum : std::uint8_t {
  kPlusWindowType = 0x0B,  // window settings, as some of its files mark them
  kAppVarType = 0x15,      // application variable
  kGroupType = 0x17,       // group of variables
  kFlashOsType = 0x23,     // sent by a transfer of its own, not here
  kFlashAppType = 0x24,
};

// Where a type byte is read. In a VAR of the link menu and in an entry of
// a variable file, 0x0F marks a backup (three data parts). In a listing the
// calculator gives of its memory, 0x0F is its window settings.
enum class Where : std::uint8_t {
  kAlways,   // a row that holds in both readings
  kFile,     // the link menu's VAR, a variable file's entry
  kListing,  // a VAR of a listing
};

// How the file of a received variable is named.
enum class Naming : std::uint8_t {
  kFixed,       // the stem alone: "BACKUP.83B", "UNKNOWN.83_", "Window.8xw"
  kSecondByte,  // the stem and the name's second byte in decimal: "L3.83L"
  kName,        // the variable's own name: "HELLO.83P"
  kShown,       // the name as the calculator shows it, made a file name:
                // "L1.8xl", "CHS.8xl" for the list CHS, "A.8xm" for [A],
                // "Str1.8xs", "theta.8xn"
};

// A variable's file on one calculator family.
struct FileKind {
  Naming naming;
  const char* stem;       // of kFixed and kSecondByte names
  const char* extension;  // ".83L" ...
};

// The TI-83's files.
inline constexpr FileKind kUnknownFile = {Naming::kFixed, "UNKNOWN", ".83_"};
inline constexpr FileKind kBackupFile = {Naming::kFixed, "BACKUP", ".83B"};
inline constexpr FileKind kProgramFile = {Naming::kName, "", ".83P"};
inline constexpr FileKind kListFile = {Naming::kSecondByte, "L", ".83L"};
inline constexpr FileKind kPictureFile = {Naming::kSecondByte, "PIC", ".83I"};
inline constexpr FileKind kGdbFile = {Naming::kSecondByte, "GDB", ".83G"};

// The TI-83 Plus family's files: every variable by the name its calculator
// shows, the extension by its type.
inline constexpr FileKind kPlusUnknownFile = {Naming::kFixed, "UNKNOWN",
                                              ".8x_"};
inline constexpr FileKind kPlusBackupFile = {Naming::kFixed, "BACKUP", ".8xb"};
inline constexpr FileKind kPlusRealFile = {Naming::kShown, "", ".8xn"};
inline constexpr FileKind kPlusListFile = {Naming::kShown, "", ".8xl"};
inline constexpr FileKind kPlusMatrixFile = {Naming::kShown, "", ".8xm"};
inline constexpr FileKind kPlusYVariableFile = {Naming::kShown, "", ".8xy"};
inline constexpr FileKind kPlusStringFile = {Naming::kShown, "", ".8xs"};
// A program's, an AppVar's and a group's names are their letters, as on the
// TI-83: a 0x5B byte in them stays what it is.
inline constexpr FileKind kPlusProgramFile = {Naming::kName, "", ".8xp"};
inline constexpr FileKind kPlusPictureFile = {Naming::kShown, "", ".8xi"};
inline constexpr FileKind kPlusGdbFile = {Naming::kShown, "", ".8xd"};
inline constexpr FileKind kPlusComplexFile = {Naming::kShown, "", ".8xc"};
inline constexpr FileKind kPlusWindowFile = {Naming::kFixed, "Window", ".8xw"};
inline constexpr FileKind kPlusSavedWindowFile = {Naming::kFixed, "RclWindow",
                                                  ".8xz"};
inline constexpr FileKind kPlusTableSetupFile = {Naming::kFixed, "TblSet",
                                                 ".8xt"};
inline constexpr FileKind kPlusAppVarFile = {Naming::kName, "", ".8xv"};
inline constexpr FileKind kPlusGroupFile = {Naming::kName, "", ".8xg"};

// Which families a row of the table holds for.
enum class Families : std::uint8_t {
  kBoth,
  kTi83Only,
  kPlusOnly,
};

// One type byte as one family, or both, read it. A family's files are a
// column of their own.
struct VariableType {
  std::uint8_t type;
  Where where;       // read on the TI-83 Plus family as kListing
  const char* kind;  // in words: "list", "program" ...; null: none
  FileKind ti83;
  FileKind ti83plus;
  bool named;     // the header's name field names the variable
  bool settings;  // the calculator's settings, which no TI-83 file holds
  Families families = Families::kBoth;

  constexpr const FileKind& file(Family family) const {
    return family == Family::kTi83 ? ti83 : ti83plus;
  }
};

// Every type byte the programs know. A TI-83 backup is marked 0x0F in its
// variable files and 0x13 by the calculator itself; both are stored as
// BACKUP.83B. On the TI-83 Plus family 0x13 alone is a backup, and 0x0F
// its window settings, in files as on the cable. The TI-83's settings and
// a type that has no file kind of its own go to UNKNOWN.83_. The name
// field means nothing for 0x0B, 0x0F to 0x13, 0x19 and the Flash types.
// Each row: type, where, kind, TI-83 file, TI-83 Plus file, named,
// settings, and the families it holds for.
inline constexpr VariableType kVariableTypes[] = {
    {kRealType, Where::kAlways, "real number", kUnknownFile, kPlusRealFile,
     true, false},
    {kListType, Where::kAlways, "list", kListFile, kPlusListFile, true, false},
    {kMatrixType, Where::kAlways, "matrix", kUnknownFile, kPlusMatrixFile, true,
     false},
    {kYVariableType, Where::kAlways, "Y-variable", kUnknownFile,
     kPlusYVariableFile, true, false},
    {kStringType, Where::kAlways, "string", kUnknownFile, kPlusStringFile, true,
     false},
    {kProgramType, Where::kAlways, "program", kProgramFile, kPlusProgramFile,
     true, false},
    {kLockedProgramType, Where::kAlways, "edit-locked program", kProgramFile,
     kPlusProgramFile, true, false},
    {kPictureType, Where::kAlways, "picture", kPictureFile, kPlusPictureFile,
     true, false},
    {kGdbType, Where::kAlways, "graph database", kGdbFile, kPlusGdbFile, true,
     false},
    {kPlusWindowType, Where::kAlways, "window settings", kUnknownFile,
     kPlusWindowFile, false, false, Families::kPlusOnly},
    {kComplexType, Where::kAlways, "complex number", kUnknownFile,
     kPlusComplexFile, true, false},
    {kComplexListType, Where::kAlways, "complex list", kUnknownFile,
     kPlusListFile, true, false},
    {kBackupType, Where::kFile, "backup", kBackupFile, kPlusBackupFile, false,
     false, Families::kTi83Only},
    {kWindowType, Where::kListing, "window settings", kUnknownFile,
     kPlusWindowFile, false, true},
    {kSavedWindowType, Where::kAlways, "saved window settings", kUnknownFile,
     kPlusSavedWindowFile, false, true},
    {kTableSetupType, Where::kAlways, "table setup", kUnknownFile,
     kPlusTableSetupFile, false, true},
    {0x12, Where::kAlways, nullptr, kUnknownFile, kPlusUnknownFile, false,
     false},
    {kTi83BackupType, Where::kAlways, "backup", kBackupFile, kPlusBackupFile,
     false, false},
    {kAppVarType, Where::kAlways, "AppVar", kUnknownFile, kPlusAppVarFile, true,
     false, Families::kPlusOnly},
    {kGroupType, Where::kAlways, "group", kUnknownFile, kPlusGroupFile, true,
     false, Families::kPlusOnly},
    {kDirectoryType, Where::kAlways, "directory", kUnknownFile,
     kPlusUnknownFile, false, false},
    {kFlashOsType, Where::kAlways, "Flash operating system", kUnknownFile,
     kPlusUnknownFile, false, false, Families::kPlusOnly},
    {kFlashAppType, Where::kAlways, "Flash application", kUnknownFile,
     kPlusUnknownFile, false, false, Families::kPlusOnly},
};

constexpr bool HoldsFor(Families families, Family family) {
  return families == Families::kBoth ||
         (families == Families::kTi83Only) == (family == Family::kTi83);
}

// The row of `type` as read `where` (kFile or kListing) on `family`; a
// type that the table lacks gets a row of no kind, with a name, filed as
// UNKNOWN.83_ (UNKNOWN.8x_).
constexpr VariableType TypeOf(std::uint8_t type, Where where,
                              Family family = Family::kTi83) {
  if (family == Family::kTi83Plus) where = Where::kListing;
  for (const VariableType& row : kVariableTypes)
    if (row.type == type && HoldsFor(row.families, family) &&
        (row.where == Where::kAlways || row.where == where))
      return row;
  return {type, Where::kAlways, nullptr, kUnknownFile, kPlusUnknownFile,
          true, false};
}

// The kind in words ("list", "program", ...), or null for a type that the
// table has no words for.
constexpr const char* KindName(std::uint8_t type, Where where,
                               Family family = Family::kTi83) {
  return TypeOf(type, where, family).kind;
}

// The kind in words, or "type 0xNN" for a type without words.
inline std::string KindOrType(std::uint8_t type, Where where,
                              Family family = Family::kTi83) {
  if (const char* kind = KindName(type, where, family)) return kind;
  char text[16];
  std::snprintf(text, sizeof text, "type 0x%02X", type);
  return text;
}

// Whether a header's name field names the variable. No type byte has a
// name in one reading and none in the other.
constexpr bool IsNamed(std::uint8_t type, Family family = Family::kTi83) {
  return TypeOf(type, Where::kFile, family).named;
}

// True for the settings that a TI-83 lists beside its variables: its
// window settings (0x0F), saved window settings (0x10) and table setup
// (0x11). A variable file has no kind for them, and its layout reads 0x0F
// as the mark of a backup, so a file of them would not hold them as what
// they are. The TI-83 Plus family's files hold them (Window.8xw ...).
constexpr bool IsSettings(std::uint8_t type, Family family = Family::kTi83) {
  return family == Family::kTi83 && TypeOf(type, Where::kListing).settings;
}

}  // namespace wire
