// The computer's side of the four requests that a TI-83 answers without
// anyone at its keys, at any screen that takes a key press: a screenshot,
// the listing of its variables, one variable by its header, and a variable
// pushed into its memory; the TI-83 Plus family answers the same four. Every
// packet the computer sends here carries the family's machine byte for them
// (0x03 to a TI-83, 0x23 to a TI-83 Plus or TI-84 Plus), every header the
// family's length (11 or 13); every wait for the calculator is bounded by
// the receive limit, its first bit included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes/family.h"
#include "link/line.h"

namespace wire::silent {

// A variable header: data size (2 bytes), type byte, 8 name bytes, and on
// the TI-83 Plus family the version and flag (kHeaderVersion, kHeaderFlag).
// A TI-83's header is the first 11 bytes; its last two stay 0.
inline constexpr std::size_t kMostHeaderSize = kPlusHeaderSize;
using Header = std::array<std::uint8_t, kMostHeaderSize>;
inline constexpr std::size_t kHeaderType = 2;
inline constexpr std::size_t kHeaderName = 3;

// The 96 x 64 screen of a screenshot, one bit a pixel.
inline constexpr std::size_t kScreenSize = 768;

// The header of a listing's request: size 0, type 0x19, no name (and on
// the TI-83 Plus family version 0, flag 0).
inline constexpr Header kDirectoryHeader = {0, 0, 0x19};

// How a request ended.
enum class Status : std::uint8_t {
  kDone,
  // The calculator answered with SKIP/EXIT: a variable it does not have, or
  // one it has no room for (`reason` says which).
  kRefused,
  // The calculator sent something this side cannot follow; `message` says
  // what.
  kFault,
  // The calculator answered a request of one variable with the VAR of
  // another (another type or other name bytes); nothing more was asked.
  kOtherVariable,
  // A calculator of the other family answered (`answered`), with its own
  // machine byte; `message` says which and what to ask it with. Nothing
  // more was asked or answered.
  kOtherFamily,
};

struct Result {
  Status status = Status::kDone;
  std::uint8_t reason = 0;  // of a SKIP/EXIT
  std::string message;      // of a fault, or of the other family
  Family answered = Family::kTi83;
  bool ok() const { return status == Status::kDone; }
};

// The listing: free memory in bytes and one header a variable, in the
// calculator's order.
struct Listing {
  std::uint16_t free = 0;
  std::vector<Header> variables;
};

// The most variables a TI-83's listing can hold, with room to spare. Its
// 27 KB of RAM (27,648 bytes) holds every variable's data and its entry in
// the table of variables. The smallest variables (an empty program or list
// named by one letter, an empty Y-variable, an empty string) take 9 bytes
// each, their size word and a 7-byte entry; only about a hundred names are
// that short, and every other variable takes at least 10 bytes, so fewer
// than 2,800 variables fit. A listing that goes on past 2,999 is not one the
// calculator can be sending; another calculator family gives its own bound.
inline constexpr std::size_t kTi83MostListed = 2999;
// The TI-83 Plus family lists its archived variables too, but each of them,
// like each one in RAM, keeps its entry in the table of variables in RAM,
// of which these calculators have 32 KB (32,768 bytes) at most; an entry
// takes at least 7 bytes (type bytes, version, address, page, a name of at
// least one byte), so fewer than 4,700 fit.
inline constexpr std::size_t kPlusMostListed = 4999;

constexpr std::size_t MostListed(Family family) {
  return family == Family::kTi83 ? kTi83MostListed : kPlusMostListed;
}

// The data size in a header.
std::uint16_t SizeOf(const Header& header);

// Whether the flag of a TI-83 Plus family header says archived.
bool IsArchived(const Header& header, Family family);

// `settings` for the requests: every wait bounded by the receive limit,
// the first wait of a send included, no hint (nobody is at the calculator),
// and the time-out report: "\nTimeout." on the console and, on standard
// error, which request waited for what and what to check.
Settings Bounded(Settings settings);

// The line for standard error that a time-out in the current request
// gives.
std::string TimeoutReport();

// Each request speaks to a calculator of `family`: its machine bytes and
// its header length. An answer with the other family's machine byte ends
// the request as kOtherFamily.

// SCR, ACK, DATA of 768 bytes, ACK: the screen into `screen`.
Result Screenshot(std::array<std::uint8_t, kScreenSize>& screen,
                  Family family = Family::kTi83);

// REQ of the directory, ACK, DATA of the free memory, ACK, then each VAR
// answered with ACK until EOT, which is answered too. A VAR past the
// `most` variables that the calculator can hold (0: MostListed(family)) is
// a fault, left unanswered; `listing` keeps what came before it.
Result List(Listing& listing, Family family = Family::kTi83,
            std::size_t most = 0);

// REQ with `wanted` as the listing gave it, ACK, VAR (its actual header
// into `header`), ACK, CTS, ACK, DATA (into `data`), ACK. A variable the
// calculator lacks ends after its SKIP/EXIT, answered with ACK. A VAR
// whose type byte or 8 name bytes are not those of `wanted` is answered
// with ACK and ends the request as kOtherVariable: no CTS asks for its
// data. The REQ of an archived variable goes out as the listing gave it,
// its flag 0x80 in it; a time-out while it is answered says that it is
// archived.
Result Fetch(const Header& wanted, Header& header,
             std::vector<std::uint8_t>& data, Family family = Family::kTi83);

// RTS with `header`, ACK, then CTS answered with ACK, DATA of `data`, its
// ACK and the EOT that ends the exchange (no answer to it is awaited); or,
// in place of any of the calculator's answers, a SKIP/EXIT (0x03: out of
// memory), answered 03 56 01 00 (23 56 01 00). To the TI-83 Plus family the
// RTS carries the version and flag that `header` holds.
Result Send(const Header& header, const std::uint8_t* data, std::size_t n,
            Family family = Family::kTi83);

}  // namespace wire::silent
