// Storing one variable, as the link-menu receive and the fetch by name both
// do it: its file's name and steps, what went wrong with it, and the end of
// its console line. Internal to kestrum; tests use kestrum.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "varfile/partial.h"

namespace kestrum {

// What went wrong with the variable at hand, for the end of its line.
inline varfile::Failure failure;          // its file's first failed step
inline std::vector<std::string> damaged;  // packets whose checksum is wrong
inline std::vector<std::string> wrong;    // lengths that do not agree or fit

// The path of the file `name` in the directory that the files go to.
std::string Here(const std::string& name);
// " (the text of the error `err`)", or nothing for 0.
std::string Reason(int err);
// Notes the packet at hand, called `packet`, if its checksum is wrong.
void CheckPacket(const std::string& packet);
// Completes the partial file and names it; what to say if it is not stored.
std::string Complete();
// Ends the variable's console line with OK or what went wrong.
void Report(const std::string& not_stored);
// Creates the partial file and writes the VAR into it; false if it cannot.
bool BeginFile(const std::string& name, int unnamed);
// Appends the part in Data to the file.
void AppendPart();
// Begins the console line of a variable, with nothing wrong with it yet.
void StartVariable();
// Names the file of the variable whose VAR body is in Data; its type byte.
std::uint8_t NameTheFile(std::string& name, int& unnamed);
// Says how a PNG file fared; a failure counts as something not done.
void ReportPng(const std::string& target, const picture::Written& written);
// Ends the line of a variable whose file is complete; with --png its PNG.
void Stored(const std::string& not_stored, std::uint8_t type);
// Notes what the variable's lengths get wrong against the VAR's `announced`.
void CheckLengths(std::int32_t announced);

}  // namespace kestrum
