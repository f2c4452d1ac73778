// How the names of the files that kestrum writes fit the file system: the
// file of a variable, a second file of the same name in one run, the
// directory they go to. One file per platform implements this, and the
// build picks that file.
#pragma once

#include <string>

namespace kestrum::names {

// `name`, as NameFor makes it, in the form that the file system keeps, so
// that two names of one run that are one file there compare equal. On a
// POSIX system the name as it is. On DOS in upper case, each character
// that DOS refuses in a name as '_', the stem cut to 8 characters and the
// extension to 3, and a device name (CON, PRN, LPT1 ...) with '_' in front,
// so that the file is a file and not the printer.
std::string Local(const std::string& name);

// The k-th file of `name` in one run, k from 2 on: "stem~k.ext". On DOS the
// stem is cut to leave room for "~k" within its 8 characters.
std::string Numbered(const std::string& name, int k);

// `name` in the directory `dir`, "" being the current one: "DIR/NAME"
// (on DOS "DIR\\NAME"), or "DIRNAME" where DIR ends in a separator (or, on
// DOS, is a drive: "A:").
std::string InDirectory(const std::string& dir, const std::string& name);

// Whether something has the name `path` already, a file, a directory or a
// link (one that leads nowhere too), which a file renamed to it would
// replace: 0 if nothing has it, EEXIST if something has, or the error that
// kept the check from telling (ENAMETOOLONG, EACCES, ELOOP ...).
int Taken(const std::string& path);

// Gives the file `from` the name `to` only where nothing has that name, as
// rename(2) does otherwise: 0, or -1 with errno (EEXIST where something
// has the name, which stays as it was).
int RenameNoReplace(const char* from, const char* to);

// 0 if files can be made in the directory `dir`, or why not: ENOTDIR for
// something that is not a directory, else the error of the check.
int CannotStoreIn(const std::string& dir);

}  // namespace kestrum::names
