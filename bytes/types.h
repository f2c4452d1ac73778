// The kinds of variable a type byte announces: in words, as a file, and
// whether the header's name field names anything. One table, one row a type
// byte and a reading of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bytes/bytes.h"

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
  kFixed,       // the stem alone: "BACKUP.83B", "UNKNOWN.83_"
  kSecondByte,  // the stem and the name's second byte in decimal: "L3.83L"
  kName,        // the variable's own name: "HELLO.83P"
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

// A second calculator family adds its type bytes as rows and its files as
// a column beside `ti83`.
struct VariableType {
  std::uint8_t type;
  Where where;
  const char* kind;  // in words: "list", "program" ...; null: none
  FileKind ti83;
  bool named;     // the header's name field names the variable
  bool settings;  // the calculator's settings, which no variable file holds
};

// Every type byte the programs know. A backup is marked 0x0F in variable
// files and 0x13 by the TI-83 itself; both are stored as BACKUP.83B. The
// settings and a type that has no file kind of its own go to UNKNOWN.83_.
// The name field means nothing for 0x0F to 0x12 and 0x19. Each row: type,
// where, kind, file, named, settings.
inline constexpr VariableType kVariableTypes[] = {
    {kRealType, Where::kAlways, "real number", kUnknownFile, true, false},
    {kListType, Where::kAlways, "list", kListFile, true, false},
    {kMatrixType, Where::kAlways, "matrix", kUnknownFile, true, false},
    {kYVariableType, Where::kAlways, "Y-variable", kUnknownFile, true, false},
    {kStringType, Where::kAlways, "string", kUnknownFile, true, false},
    {kProgramType, Where::kAlways, "program", kProgramFile, true, false},
    {kLockedProgramType, Where::kAlways, "edit-locked program", kProgramFile,
     true, false},
    {kPictureType, Where::kAlways, "picture", kPictureFile, true, false},
    {kGdbType, Where::kAlways, "graph database", kGdbFile, true, false},
    {kComplexType, Where::kAlways, "complex number", kUnknownFile, true, false},
    {kComplexListType, Where::kAlways, "complex list", kUnknownFile, true,
     false},
    {kBackupType, Where::kFile, "backup", kBackupFile, false, false},
    {kWindowType, Where::kListing, "window settings", kUnknownFile, false,
     true},
    {kSavedWindowType, Where::kAlways, "saved window settings", kUnknownFile,
     false, true},
    {kTableSetupType, Where::kAlways, "table setup", kUnknownFile, false, true},
    {0x12, Where::kAlways, nullptr, kUnknownFile, false, false},
    {kTi83BackupType, Where::kAlways, "backup", kBackupFile, false, false},
    {kDirectoryType, Where::kAlways, "directory", kUnknownFile, false, false},
};

// The row of `type` as read `where` (kFile or kListing); a type that the
// table lacks gets a row of no kind, with a name, filed as UNKNOWN.83_.
constexpr VariableType TypeOf(std::uint8_t type, Where where) {
  for (const VariableType& row : kVariableTypes)
    if (row.type == type && (row.where == Where::kAlways || row.where == where))
      return row;
  return {type, Where::kAlways, nullptr, kUnknownFile, true, false};
}

// The kind in words ("list", "program", ...), or null for a type that the
// table has no words for.
constexpr const char* KindName(std::uint8_t type, Where where) {
  return TypeOf(type, where).kind;
}

// The kind in words, or "type 0xNN" for a type without words.
inline std::string KindOrType(std::uint8_t type, Where where) {
  if (const char* kind = KindName(type, where)) return kind;
  char text[16];
  std::snprintf(text, sizeof text, "type 0x%02X", type);
  return text;
}

// Whether a header's name field names the variable. No type byte has a
// name in one reading and none in the other.
constexpr bool IsNamed(std::uint8_t type) {
  return TypeOf(type, Where::kFile).named;
}

// True for the settings that a TI-83 lists beside its variables: its
// window settings (0x0F), saved window settings (0x10) and table setup
// (0x11). A variable file has no kind for them, and its layout reads 0x0F
// as the mark of a backup, so a file of them would not hold them as what
// they are.
constexpr bool IsSettings(std::uint8_t type) {
  return TypeOf(type, Where::kListing).settings;
}

}  // namespace wire
