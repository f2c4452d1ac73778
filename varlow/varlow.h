// The sender: sends every variable of every file that matches a pattern to
// the calculator in one transmission, then ends the transmission.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/family.h"
#include "link/line.h"
#include "link/packet.h"
#include "port/select.h"

namespace varlow {

// The program's command lines, as its help and its usage errors give them.
inline constexpr char kUsage[] =
    "Usage: varlow <filename> [port]\n"
    "       varlow --wait=SECONDS <filename> [port]\n"
    "       varlow --calc=83|83+|84+ [--wait=SECONDS] <filename> [port]\n"
    "       varlow --silent [--replace] [--calc=83|83+|84+] <filename> "
    "[port]\n"
    "       varlow --dry-run [--calc=83|83+|84+] <filename>\n"
    "       varlow --help | --version\n";

inline constexpr std::size_t kDataSize = 32000;
// The largest header or data part: `Data` less the length field and the
// checksum.
inline constexpr std::uint32_t kMaxBody = kDataSize - 4;

// Packet buffer: length field, body, checksum.
inline std::uint8_t Data[kDataSize];
// The calculator's reply at hand: its ACK at V2, V6 and E2, its CTS (or
// SKIP/EXIT) at V3.
inline wire::Packet Buf;
// Length of the header or data part at hand.
inline std::uint16_t len = 0;
// Data parts of the current entry, 1 or 3 for a backup.
inline std::int16_t parts = 1;
// Where the file loop stands (`done`).
inline constexpr std::int16_t kMoreFiles = 0;       // it goes on
inline constexpr std::int16_t kFilesExhausted = 1;  // every file was sent
inline constexpr std::int16_t kCancelled = 2;       // the calculator said EXIT
inline std::int16_t done = kMoreFiles;
// The exit status the run ends with unless something ends it sooner: 0, or
// 3 once a file was skipped or refused or no file matched (and whenever
// nothing at all was sent).
inline int status = 0;
// The options before the pattern: --dry-run (no cable; what would be
// sent), --silent (without the receive screen), --replace (with --silent:
// also onto a name the calculator has).
inline bool dry_run = false;
inline bool silent = false;
inline bool replace = false;
// --calc: the family whose form every file goes out in; without it each
// file goes in its own family's form.
inline std::optional<wire::Family> calc;
// The family whose machine bytes the packets at hand carry and whose
// calculator's answers they expect.
inline wire::Family form = wire::Family::kTi83;
// Set once a file of the run has gone out in the TI-83 Plus family's form:
// the calculator is one, and the transmission ends in its form.
inline bool plus_form_sent = false;
// VAR packets that went out in this run, resent copies not counted again.
inline int vars_sent = 0;

// Sets the program's state to its start.
void Reset();

// A wait for a person at the calculator that --wait does not bound lasts
// this long: 0, no limit. The tests bound it, so that a conversation out of
// step ends instead of hanging.
inline std::uint16_t person_wait_ticks = 0;

// The line driver's settings for a run, given its --wait (0: none) and
// --silent: the one place where they are set. A byte received is followed
// by a pause of 1 ms, a byte sent by none; --wait bounds both waits for a
// person (the first bit of a send and the answer to a VAR); a silent send
// has the bounds and the time-out report of the silent requests.
wire::Settings DriverSettings(unsigned wait_seconds, bool silent);

// True if `name` matches the DOS wildcard `pattern`: `*` any run of
// characters, `?` any one, letters in either case; "*.*" matches every name.
bool Matches(const char* pattern, const char* name);

// The files that `pattern` names, sorted byte by byte, each with the
// pattern's directory part in front. Only regular files (or links to them);
// names that begin with a dot only when the pattern gives them exactly. On
// DOS the search is DOS's own (find_dos.cpp): its wildcard rules, ordinary
// files only, no hidden or system ones.
std::vector<std::string> FindFiles(const std::string& pattern);

// Sends every entry of the variable file `FileName` and completes its
// progress line. A packet that the calculator answers with ERR goes out
// again, up to three times; a fourth ERR ends the run with status 3.
void SendFile(const char* FileName);

// Calls SendFile for every file that `pattern` matches.
void SendFiles(const char* pattern);

// E1 to E3: EOT, the calculator's four-byte answer, and in the TI-83's
// form one 0x00 byte.
void EndTransmission();

// One variable of a file of `family` as a line shows it: its name as the
// calculator shows it, its kind in words and its size in bytes (the
// header's data length), in columns: "HELLO     program               12
// bytes".
std::string VariableLine(const std::vector<std::uint8_t>& header,
                         wire::Family family);

// Shows what SendFile would send of `FileName`, each variable on a line of
// its own, or why it would be refused; counts the variables in vars_sent.
// A TI-83 Plus family's file says so on its line, and each variable's line
// its version, whether it is archived and whether a TI-83 takes it; a file
// that --calc puts in the other family's form says that form.
void DryRunFile(const char* FileName);

// --dry-run: DryRunFile for every file that `pattern` matches, and the exit
// status a real run would give for the files alone.
int DryRun(const char* pattern);

// --silent: lists the calculator's variables, then sends every variable of
// every file that `pattern` matches with its own RTS exchange, none onto a
// name the calculator has without --replace and no backup; returns the
// exit status.
int SendFilesSilently(const char* pattern);

// The whole program; returns the exit status.
int Run(int argc, char** argv);

}  // namespace varlow
