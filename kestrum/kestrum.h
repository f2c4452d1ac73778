// The receiver: waits for the calculator to send, stores every variable
// that arrives, or a whole memory backup, as a variable file of its own in
// the current directory (or the one --directory names), named after the
// variable and its type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "link/line.h"
#include "link/packet.h"
#include "port/select.h"
#include "varfile/partial.h"
#include "varfile/varfile.h"

namespace kestrum {

// The program's command lines, as its help and its usage errors give them.
inline constexpr char kUsage[] =
    "Usage: kestrum [--wait[=SECONDS]] [STORING]... [port]\n"
    "       kestrum [--calc=CALC] --screenshot FILE.png [--scale N] [port]\n"
    "       kestrum [--calc=CALC] --list [port]\n"
    "       kestrum [--calc=CALC] [STORING]... --get NAME [--get NAME]... "
    "[port]\n"
    "       kestrum [--calc=CALC] [STORING]... --get-all [port]\n"
    "       kestrum --help | --version\n";

inline constexpr std::size_t kDataSize = 100000;
inline constexpr std::size_t kNameSize = 255;
inline constexpr unsigned kReceivePauseMs = 2;

// The receive buffer: the length field of the packet at hand, then its
// body. It holds the longest body a 16-bit length field can give.
inline std::uint8_t* Data = nullptr;
// The packet at hand as it arrives: the look-ahead head of the first
// packet and of each one after a variable, length fields, checksums, the
// calculator's four-byte packets.
inline wire::Packet Buf;
// The name of the variable file being written, as this run chose it.
inline char fname[kNameSize];
// The variable file being written: "<fname>.partial" until it is complete.
inline std::FILE* Fd = nullptr;
// Body length of the packet being received.
inline std::uint16_t len = 0;
// Data-area length so far; written to the file modulo 65536.
inline std::uint32_t flen = 0;
// File checksum so far, modulo 65536.
inline std::uint16_t chksum = 0;
// DATA packets that follow the VAR: 1, or 3 for a backup.
inline std::int32_t parts = 1;
// Set while a backup is received.
inline int backup = 0;
// The calculator family of the run, as the machine byte of the first VAR
// says it (0x83 a TI-83, 0x73 a TI-83 Plus or TI-84 Plus): the machine
// byte of kestrum's answers, the header sizes due, and the family whose
// variable files are written and named.
inline wire::Family family = wire::Family::kTi83;
// Where the receive loop stands after each variable (`done`).
inline constexpr int kAnotherVariable = 0;  // another VAR follows
inline constexpr int kEotNext = 1;          // the next packet is the EOT
inline constexpr int kBackupStored = 2;     // a backup ends the transmission
inline int done = kAnotherVariable;

// Names of the files this run has written (or begun to write), so that no
// later variable of the run replaces one of them.
inline std::set<std::string> written;
// Path of the partial file while Fd is open.
inline std::string partial;
// The run's exit status so far: 0, or 3 once a variable was not stored
// whole and right.
inline int exit_status = 0;

// With --png: a PNG file beside every picture variable stored.
inline bool png = false;
// With --directory=DIR: where the files go; empty, the current directory.
inline std::string directory;
// With --no-clobber: a name that a file from before the run has is taken
// as one this run wrote, so that the file stays.
inline bool no_clobber = false;

// Creates a new file for writing, never opening what is already there;
// tests put their own here to watch or fail the writes.
inline varfile::Create create_new = varfile::CreateNew;

// Gives a complete file (a variable's, a PNG beside it) its name: as
// rename(2), or with --no-clobber never over a file that took the name
// while the variable arrived (EEXIST).
int PutInPlace(const char* from, const char* to);

// PutInPlace; tests put their own here.
inline varfile::Rename rename_file = PutInPlace;

// Puts the state back to what it is when the program starts.
void Reset();

// A wait for a person at the calculator (the calculator taking kestrum's
// answer while its user decides) lasts this long: 0, no limit. The tests
// bound it, so that a conversation out of step ends instead of hanging.
inline std::uint16_t person_wait_ticks = 0;

// The line driver's settings for a run, the one place where they are set:
// the pause after each byte received, the hint of a wait for the
// calculator to take kestrum's answer, and for the silent requests
// (`silent`) their bounds and time-out report. --wait bounds only the
// first packet, which it passes to that wait itself.
wire::Settings DriverSettings(bool silent);

// The file name for the VAR body of `n` bytes that a calculator of the
// family `sender` sent: by the type byte at body offset 2 and, for some types,
// the name at offsets 3 to 10. Bytes that the body lacks count as zero.
std::string NameFor(const std::uint8_t* body, std::size_t n,
                    wire::Family sender = wire::Family::kTi83);

// `name`, or the first of "stem~2.ext" to "stem~999.ext" that this run
// has not written (and with --no-clobber that nothing in the directory
// has, nor, where a PNG goes beside the file (`with_png`), the PNG's
// name); the result counts as written from now on. Where no name is free
// (`err` EEXIST), or what has a name cannot be told (`err` the error of
// that check), the name that failed, not taken.
std::string TakeName(const std::string& name, bool with_png, int& err);

// Receives one variable or backup: the VAR (its machine and command byte
// already read), its DATA packets, and after an ordinary variable the
// machine and command byte of the next packet. Sets `done`. A VAR or DATA
// whose checksum is wrong is answered with ERR and read again, up to three
// times; the fourth copy is stored as it came and reported.
void RecieveFile();

// The whole program: what main does, returning the exit status.
int Run(int argc, char** argv);

}  // namespace kestrum
