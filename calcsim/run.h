// The state of one run of calcsim: where the conversation stands, what has
// crossed, the deviations found, and the ways a run ends early.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "bytes/family.h"
#include "calcsim/calcsim.h"
#include "link/line.h"
#include "varfile/varfile.h"

namespace calcsim {

// The state of one run, set up by Begin.
inline Options run;
// Bytes that crossed the cable so far, in both directions, and each way.
inline std::uint64_t crossed = 0;
inline std::uint64_t sent = 0;
inline std::uint64_t received = 0;
// Body packets sent (send) or received (receive) so far, each counted once
// however often it came again.
inline std::uint64_t body_packets = 0;
// Received bytes that --flip-in has changed so far.
inline std::uint64_t flipped_in = 0;
// Set by a receive, cleared by a send: the next send waits the turnaround.
inline bool just_received = false;
inline int deviations = 0;
// The machine byte the computer's packets must carry: on the TI-83 0x02 in a
// transfer, 0x03 in the silent requests (a computer with TI-83 data); on
// the TI-83 Plus 0x23, or kAnyComputer until the computer's first packet
// of a conversation has chosen among 0x23, 0x02 and 0x03.
inline constexpr std::uint8_t kAnyComputer = 0x00;
inline std::uint8_t computer_machine = 0x02;
// Where in the conversation calcsim is, for the messages, and the step's
// label with the number of times each label has been reached.
inline std::string step;
inline std::string label;
inline std::map<std::string, unsigned> reached;

// The calculator played: its family's bytes, and its name in messages
// ("TI-83", "TI-83 Plus", "TI-84 Plus").
const wire::FamilyBytes& Model();
std::string ModelName();
bool PlaysPlus();
// calcsim's own machine byte: 0x83, or 0x73 on the TI-83 Plus family.
std::uint8_t Own();

// True if the calculator played can hold the variables of the variable file
// `path`, read as `contents`; else false with a line on standard error: a
// TI-83 cannot hold the TI-83 Plus family's variables, with their 13-byte
// headers, unchanged.
bool CanHold(const std::string& path, const varfile::Contents& contents);

// Sets the state, the line driver's settings and calcsim's byte stream up
// for a run with `options`.
void Begin(const Options& options);

// The line driver's settings for a run with `options`, which Begin puts in
// place: no pauses of its own, every wait bounded by the computer's
// silence that the options allow (a slow byte's pauses added), no hint,
// and a time-out that reports the silence.
wire::Settings DriverSettings(const Options& options);

// One line of what crossed the cable: "got" from the computer, "sent" by
// calcsim.
void Line(const char* direction, const std::string& what);

// Reports a deviation at the step at hand; the run goes on.
void Deviation(const std::string& what);

// A deviation after which calcsim cannot know where the conversation
// stands: it releases the lines and ends at once.
[[noreturn]] void OutOfStep(const std::string& what);

// The computer's silence: ends with kStatusSilence.
[[noreturn]] void Silence();

// Releases the lines and answers nothing more, as a calculator that was
// switched off or unplugged; `where` says when, `option` what asked for it.
[[noreturn]] void Hang(const std::string& where, const char* option);

// Enters a step of the conversation (`at` is its label, "V3"); `what`
// names it in the messages. Hangs there when --hang-at names this
// step and this time.
void Enter(const char* at, const std::string& what);

}  // namespace calcsim
