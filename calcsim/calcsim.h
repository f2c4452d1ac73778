// The simulated TI-83 on the calculator's end of a virtual cable. It plays
// either side of a transfer as a real calculator would, with its own machine
// byte 0x83, and it is strict: every byte the computer's end sends is
// checked, each deviation is printed on standard error ("calcsim:
// deviation: ...") and gives exit status 3. What crosses the cable is shown
// on standard output, one line per packet and per variable.
//
//   calcsim receive  the computer sends VAR, DATA and EOT; calcsim answers
//                    and stores each variable as a one-entry variable file
//   calcsim send     calcsim sends the entries of variable files; the
//                    computer answers
//   calcsim silent   the calculator at its home screen: it answers the
//                    computer's requests (SCR, REQ, RTS) from its memory
//                    directory without anyone at its keys
//
// With --model 83+ (or 84+, the same bytes) it is a TI-83 Plus instead: its
// packets carry machine byte 0x73 and 13-byte variable headers (version and
// flag after the name), it takes the computer's packets with 0x23 and, with
// 11-byte headers, with the TI-83's 0x02 and 0x03, and it keeps what it
// receives in "**TI83F*" files. Its memory holds either family's files; a
// TI-83's refuses the TI-83 Plus family's, whose variables it cannot hold.
//
// A body packet whose checksum is wrong is answered with ERR in place of
// its ACK and comes again, at most three more times, on both sides.
//
// On request it also misbehaves as a failing calculator or a noisy cable
// does (see Options and kUsage): it hangs, flips bits, sends wrong
// checksums, answers slowly, sends a packet of another kind, or gives its
// variables hostile names. Without such a request every byte on the cable
// is exactly what a well-behaved calculator sends.
//
// Exit status: 0 when everything the computer's end did was right, 2 for
// usage (and files or a memory directory calcsim cannot use), 3 for a
// deviation, 4 when the computer stopped answering for the silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes/family.h"
#include "varfile/partial.h"
#include "varfile/varfile.h"

namespace calcsim {

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusDeviation = 3;
inline constexpr int kStatusSilence = 4;

// How long a hang asked for keeps the lines released before calcsim
// ends, unless --hang-for says otherwise: longer than the receiver's
// 4-second time-out.
inline constexpr unsigned kHangMs = 6000;

// Polls of the lines, one millisecond apart, after the calculator cancelled
// a transmission with EXIT, or after the computer's fourth copy of a packet
// was answered with ERR: about half a second in which the computer must not
// start another byte.
inline constexpr unsigned kWatchAfterExitMs = 500;

// A variable that `calcsim receive` refuses with SKIP/EXIT: `name` is
// compared with the variable name up to its first zero byte; `reason` is
// the SKIP/EXIT body byte (wire::kSkipExit, kSkipSkip or kSkipMemory).
struct Refusal {
  std::string name;
  std::uint8_t reason = 0;
};

// A step of the conversation ("V1" to "V6", "E1" to "E3") and the time it
// is reached: 1 the first time (the first variable's), 2 the second ...
struct StepAt {
  std::string label;  // empty: none
  unsigned occurrence = 1;
};

// Bits `mask` of the `byte`-th byte (from 1) flipped on the wire.
struct Flip {
  std::uint64_t byte = 0;
  std::uint8_t mask = 0;
};

// The `packet`-th body packet (from 1, each packet counted once however
// often it is resent) with a wrong checksum in its first `copies` copies.
struct BadChecksum {
  std::uint64_t packet = 0;
  unsigned copies = 1;
};

// A pause of `ms` spread over the bits of each byte calcsim sends, for the
// bytes `first` to `last` of those (from 1).
struct SlowBytes {
  unsigned ms = 0;
  std::uint64_t first = 1;
  std::uint64_t last = UINT64_MAX;
};

// The packet that calcsim sends at `at` goes out with `command` as its
// command byte, and is otherwise the same.
struct WrongPacket {
  StepAt at;
  std::uint8_t command = 0;
};

// The free memory that `calcsim silent` reports unless --free says
// otherwise.
inline constexpr std::uint32_t kDefaultFree = 23398;
// The screen: 96 x 64 pixels, one bit each, 12 bytes a row.
inline constexpr std::size_t kScreenBytes = 768;

struct Options {
  // The calculator played: --model 83 (the TI-83), 83+ or 84+ (both the
  // TI-83 Plus family, told apart only in messages).
  wire::Family family = wire::Family::kTi83;
  std::string model = "83";
  // The virtual cable file; empty: use port::current as the caller set it
  // (the tests' fake port).
  std::string cable;
  // receive: where the memory's variable files go.
  std::string dir = ".";
  // Longest wait for the computer, in seconds.
  double silence_seconds = 10;
  // Pause before calcsim sends after having received, in milliseconds.
  unsigned turnaround_ms = 3;
  std::vector<Refusal> refuse;
  // silent: the screen, 768 raw bytes (empty: ScreenPattern), the free
  // memory in bytes, and the number of requests after which calcsim ends
  // (0: it ends when the computer stops answering between requests).
  std::string screen;
  std::uint32_t free = kDefaultFree;
  std::uint64_t requests = 0;
  // send: the variable files, in order.
  std::vector<std::string> files;

  // Faults, in both modes unless said otherwise.
  //
  // Release the lines after this many bytes have crossed (sent and received
  // together), and `hang_bits` bits (1 to 7) of the next; negative:
  // never.
  std::int64_t hang_after = -1;
  unsigned hang_bits = 0;
  // Hang when this step is reached.
  StepAt hang_at;
  // How long a hang lasts before calcsim ends with status 0.
  unsigned hang_ms = kHangMs;
  // Bytes that calcsim sends (`flips`) and receives (`flips_in`), counted
  // separately from 1, resent copies included.
  std::vector<Flip> flips;
  std::vector<Flip> flips_in;
  // send: body packets that calcsim sends; receive: body packets of the
  // computer, whose checksum calcsim takes as damaged on the line.
  std::vector<BadChecksum> bad_checksums;
  std::vector<SlowBytes> slow;
  std::vector<WrongPacket> wrong_packets;
  // send: the name bytes (8, padded with zeros) of the first, second ...
  // variable sent, in place of the names their files give.
  std::vector<std::vector<std::uint8_t>> names;
};

enum class Mode { kReceive, kSend, kSilent, kHelp };

inline constexpr char kUsage[] =
    "usage: calcsim receive [--model M] [--cable PATH] [--dir DIR]\n"
    "                       [--silence SECONDS] [--turnaround MS]\n"
    "                       [--refuse NAME=skip|exit|memory]... [FAULT]...\n"
    "       calcsim send [--model M] [--cable PATH] [--turnaround MS]\n"
    "                    [--silence SECONDS] [--name HEX]... [FAULT]... "
    "FILE...\n"
    "       calcsim silent [--model M] [--cable PATH] [--dir DIR] [--screen "
    "FILE]\n"
    "                      [--free N] [--requests K] [--silence SECONDS]\n"
    "                      [FAULT]...\n"
    "\n"
    "A simulated TI-83, TI-83 Plus or TI-84 Plus on the calculator's end of a\n"
    "virtual cable.\n"
    "  --model M            the calculator: 83, the TI-83 (default); 83+ or\n"
    "                       84+, the TI-83 Plus or TI-84 Plus (the same\n"
    "                       bytes: machine byte 73, 13-byte headers with\n"
    "                       version and flag, **TI83F* files); the memory\n"
    "                       of a TI-83 takes no **TI83F* file\n"
    "  --cable PATH         the cable file (default: LINK_CABLE=virtual:PATH)\n"
    "  --dir DIR            receive: store each variable here (default .)\n"
    "  --silence SECONDS    give up after this long without an answer "
    "(default 10)\n"
    "  --turnaround MS      pause before sending after receiving (default 3)\n"
    "  --refuse NAME=WHY    receive: answer the variable NAME with SKIP/EXIT\n"
    "                       (skip, exit or memory) instead of CTS\n"
    "  --dir DIR            silent: the memory, variable files whose entries\n"
    "                       are listed, fetched and replaced (default .)\n"
    "  --screen FILE        silent: the screen, 768 raw bytes (default: the\n"
    "                       top row, every second pixel of the left column\n"
    "                       and a diagonal from row 0 column 16 dark)\n"
    "  --free N             silent: free memory in bytes, 0 to 65535 (default\n"
    "                       23398); an RTS of more is refused (out of memory)\n"
    "  --requests K         silent: end after K requests (default: when the\n"
    "                       computer is silent between requests)\n"
    "  --name HEX           send: the name of the next variable sent, up to 8\n"
    "                       bytes in hexadecimal (2F2E2E), padded with 00;\n"
    "                       the K-th --name names the K-th variable\n"
    "\n"
    "A body packet whose checksum is wrong gets ERR in place of its ACK and\n"
    "comes again, at most three more times; so on both sides.\n"
    "\n"
    "Faults, in every mode (silent takes neither --hang-at nor\n"
    "--wrong-packet). Bytes count from 1, resent copies included;\n"
    "packets count from 1, each once however often it is resent; STEP is\n"
    "V1 to V6 or E1 to E3 (send has no E3), STEP:K its K-th time.\n"
    "  --hang-after N[.B]\n"
    "                       release the lines once N bytes have crossed (both\n"
    "                       ways), or B bits (1 to 7) into the byte after\n"
    "  --hang-at STEP[:K]   release the lines when STEP comes (receive knows\n"
    "                       an E1 only from the EOT's command byte)\n"
    "  --hang-for SECONDS   how long a hang lasts; then calcsim ends with\n"
    "                       status 0 (default 6)\n"
    "  --flip N:MASK        flip the bits MASK (0x01 to 0xFF) of the N-th\n"
    "                       byte calcsim sends (repeatable)\n"
    "  --flip-in N:MASK     the same for the N-th byte calcsim receives, as\n"
    "                       a noisy line would (repeatable)\n"
    "  --bad-checksum K[:C] send: calcsim's K-th body packet goes out with a\n"
    "                       wrong checksum in its first C copies (1 to 4,\n"
    "                       default 1); receive: the computer's K-th body\n"
    "                       packet arrives so (repeatable)\n"
    "  --slow-bytes MS[:N[-M]]\n"
    "                       spread a pause of MS milliseconds over the bits\n"
    "                       of each byte calcsim sends, or of byte N, or of\n"
    "                       bytes N to M (repeatable)\n"
    "  --wrong-packet STEP[:K]=COMMAND\n"
    "                       the packet calcsim sends at STEP goes out with\n"
    "                       another command byte: VAR, CTS, DATA, SKIP, ACK,\n"
    "                       ERR, EOT or 0xNN (repeatable)\n"
    "A flip in a machine byte, a command byte or a length field, like a\n"
    "wrong packet, can put the two ends out of step.\n"
    "Exit status: 0 all right, 2 usage, 3 deviation, 4 no answer.\n";

// Reads the command line (and LINK_CABLE when --cable is missing). On a
// usage error returns false with `error` set to one line.
bool ParseCommandLine(int argc, char** argv, Mode& mode, Options& options,
                      std::string& error);

// The file name under which `calcsim receive` stores a variable: the type
// byte and the eight name bytes in upper-case hexadecimal, as in
// "05-50524F4700000000.83v" (".8xv" on the TI-83 Plus family). Name bytes
// that a short header lacks count as 0.
std::string MemoryFileName(const std::vector<std::uint8_t>& header,
                           wire::Family family = wire::Family::kTi83);

// Writes the variable file `path` of the memory directory, holding
// `entries` in a file of `family`, through a partial file that takes its name
// once whole: an earlier file of that name is replaced whole or not at all. No
// partial file stays, whatever failed.
varfile::Written WriteMemoryFile(
    const std::string& path, const std::vector<varfile::EntryBytes>& entries,
    wire::Family family);

// Writes the variable into the memory directory as a one-entry variable
// file of the family played, named MemoryFileName, replacing an earlier copy of
// it whole; says so on standard output. False, with a line on standard error,
// if it fails.
bool Store(const std::string& dir, const varfile::EntryBytes& entry);

// True if `dir` is a directory calcsim can store in; else false with a line
// on standard error.
bool UsableDirectory(const std::string& dir);

// The screen of `calcsim silent` when no --screen is given (see kUsage).
std::vector<std::uint8_t> ScreenPattern();

// Limit of a wait in timer ticks: seconds * 1193182 / 65536, at least 1,
// at most 65535.
std::uint16_t SilenceTicks(double seconds);

// Gives back the storage that the last run's state holds, as the end of
// the process would: a program that plays calcsim inside itself, run after
// run, then frees in each run what that run allocated.
void Release();

// Plays the receiving side until the end of the transmission and returns
// the exit status. A framing deviation and the silence end the program at
// once through wire::End.
int Receive(const Options& options);

// Plays the sending side and returns the exit status, as Receive does; a
// hang asked for ends the program through wire::End(kStatusOk).
int Send(const Options& options);

// Answers the computer's silent requests until --requests are done or the
// computer stops answering between them; returns the exit status as Receive.
int Silent(const Options& options);

}  // namespace calcsim
