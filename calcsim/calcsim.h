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
//
// Exit status: 0 when everything the computer's end did was right, 2 for
// usage (and files or a memory directory calcsim cannot use), 3 for a
// deviation, 4 when the computer stopped answering for the silence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calcsim {

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusDeviation = 3;
inline constexpr int kStatusSilence = 4;

// How long --go-silent-after keeps the lines released before calcsim ends:
// longer than the receiver's 4-second time-out.
inline constexpr unsigned kSilentMs = 6000;

// Polls of the lines, one millisecond apart, after the calculator cancelled
// a transmission with EXIT: about half a second in which the computer must
// not start another byte.
inline constexpr unsigned kWatchAfterExitMs = 500;

// A variable that `calcsim receive` refuses with SKIP/EXIT: `name` is
// compared with the variable name up to its first zero byte; `reason` is
// the SKIP/EXIT body byte (wire::kSkipExit, kSkipSkip or kSkipMemory).
struct Refusal {
  std::string name;
  std::uint8_t reason = 0;
};

struct Options {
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
  // send: release the lines after this many bytes have crossed (sent and
  // received together); negative: never.
  std::int64_t go_silent_after = -1;
  // send: the variable files, in order.
  std::vector<std::string> files;
};

enum class Mode { kReceive, kSend, kHelp };

inline constexpr char kUsage[] =
    "usage: calcsim receive [--cable PATH] [--dir DIR] [--silence SECONDS]\n"
    "                       [--turnaround MS] "
    "[--refuse NAME=skip|exit|memory]...\n"
    "       calcsim send [--cable PATH] [--turnaround MS] [--silence "
    "SECONDS]\n"
    "                    [--go-silent-after BYTES] FILE...\n"
    "\n"
    "A simulated TI-83 on the calculator's end of a virtual cable.\n"
    "  --cable PATH         the cable file (default: LINK_CABLE=virtual:PATH)\n"
    "  --dir DIR            receive: store each variable here (default .)\n"
    "  --silence SECONDS    give up after this long without an answer "
    "(default 10)\n"
    "  --turnaround MS      pause before sending after receiving (default 3)\n"
    "  --refuse NAME=WHY    receive: answer the variable NAME with SKIP/EXIT\n"
    "                       (skip, exit or memory) instead of CTS\n"
    "  --go-silent-after N  send: release the lines after N bytes and stay\n"
    "                       silent for 6 s\n"
    "Exit status: 0 all right, 2 usage, 3 deviation, 4 no answer.\n";

// Reads the command line (and LINK_CABLE when --cable is missing). On a
// usage error returns false with `error` set to one line.
bool ParseCommandLine(int argc, char** argv, Mode& mode, Options& options,
                      std::string& error);

// The file name under which `calcsim receive` stores a variable: the type
// byte and the eight name bytes in upper-case hexadecimal, as in
// "05-50524F4700000000.83v". Name bytes that a short header lacks count as 0.
std::string MemoryFileName(const std::vector<std::uint8_t>& header);

// Limit of a wait in timer ticks: seconds * 1193182 / 65536, at least 1,
// at most 65535.
std::uint16_t SilenceTicks(double seconds);

// Plays the receiving side until the end of the transmission and returns
// the exit status. A framing deviation and the silence end the program at
// once through wire::End.
int Receive(const Options& options);

// Plays the sending side and returns the exit status, as Receive does;
// --go-silent-after ends the program through wire::End(0).
int Send(const Options& options);

}  // namespace calcsim
