#include "link/silent.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "bytes/bytes.h"
#include "link/conversation.h"
#include "link/line.h"
#include "link/packet.h"

namespace wire::silent {
namespace {

// The request under way, the family it speaks to and what it waits for,
// for the time-out report; `archived` while an archived variable is asked
// for.
const char* request = "request";
const char* awaited = "an answer";
const FamilyBytes* asked = &BytesOf(Family::kTi83);
bool archived = false;

void Await(const char* what) { awaited = what; }

// Begins `what`, a request to a calculator of `family`.
void Begin(const char* what, Family family) {
  request = what;
  asked = &BytesOf(family);
  archived = false;
  Await("the calculator to take the request");
}

void SendShort(std::uint8_t command, std::uint8_t third = 0) {
  SendShortPacket(asked->requests, command, third, 0);
}

void Answer(std::uint8_t third = 0) {
  Await("the calculator to take the ACK");
  SendShort(kACK, third);
}

std::string Hex2(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

Result Fault(std::string message) {
  return Result{Status::kFault, 0, std::move(message)};
}

// The calculator of `answered` took the request meant for the other family
// and answered it with its own machine byte.
Result OtherFamily(Family answered) {
  const FamilyBytes& by = BytesOf(answered);
  return Result{Status::kOtherFamily, 0,
                std::string("A ") + by.name + " answered (machine byte " +
                    Hex2(by.calculator) + "), not a " + asked->name +
                    ": ask it with --calc=" + by.calc,
                answered};
}

// A packet of the calculator's, with its body.
struct Received {
  Packet packet;
  std::vector<std::uint8_t> body;
};

std::string Named(std::uint8_t command) {
  const char* name = CommandName(command);
  return name != nullptr ? name : "command " + Hex2(command);
}

// The one body length that a packet of `command` can have where it is
// awaited, and what its body holds; a command of 0 fixes none. `alone`:
// no other packet with a body belongs there.
struct Fixed {
  std::uint8_t command = 0;
  std::size_t size = 0;
  const char* body = "";
  bool alone = false;
  std::size_t most = 0;  // above `size`: the longest body taken
};

// Receives the calculator's next packet; a body packet whose checksum is
// wrong is answered with ERR and read again, up to the last copy. A packet
// of `fixed.command` whose length field gives another length than
// `fixed.size` is refused as soon as that field is read, its body unread
// (a length field can make it 65,535 bytes). Where `fixed.alone`, a body
// packet of another command is taken at its head, its body unread and
// nothing answered, for Judge to refuse. False with `fault` set for a
// packet that is not the calculator's, of the wrong length, or whose last
// copy is still wrong.
bool Receive(Received& got, Result& fault, const Fixed& fixed = {}) {
  bool taken = true;
  const char* awaiting = awaited;
  const Resent resent = ReceiveResent(
      got.packet, asked->requests,
      [&](int) {
        Await(awaiting);
        got.packet = Packet{};
        ReceiveShort(got.packet);
        got.body.clear();
        if (got.packet.machine != asked->calculator) {
          const std::optional<Family> other =
              CalculatorFamily(got.packet.machine);
          fault = other ? OtherFamily(*other)
                        : Fault(
                              "the calculator's packet began with machine "
                              "byte " +
                              Hex2(got.packet.machine) + ", not " +
                              Hex2(asked->calculator) + ", while waiting for " +
                              awaited);
          taken = false;
          return false;
        }
        if (!HasBody(got.packet.command)) return false;
        if (fixed.alone && got.packet.command != fixed.command) return false;
        const std::size_t most = std::max(fixed.size, fixed.most);
        if (fixed.command != 0 && got.packet.command == fixed.command &&
            (got.packet.length() < fixed.size || got.packet.length() > most)) {
          fault = Fault("its " + Named(fixed.command) + " announced " +
                        std::to_string(got.packet.length()) + " bytes for " +
                        fixed.body + ", not " + std::to_string(fixed.size) +
                        (most > fixed.size ? " to " + std::to_string(most)
                                           : std::string()));
          taken = false;
          return false;
        }
        got.body.resize(got.packet.length());
        ReceiveBody(got.packet, got.body.data());
        return true;
      },
      [] { Await("the calculator to take the ERR"); });
  if (resent == Resent::kWrong) {
    fault =
        Fault("the checksum of the calculator's packet was wrong " +
              std::to_string(kCopies) + " times, while waiting for " + awaited);
    return false;
  }
  return taken;
}

// Where an answer without a body (an ACK, a CTS) is due, the one packet
// with a body that can come in its place is a SKIP/EXIT, whose body is its
// reason, one byte, and only where the calculator may refuse
// (`skip_allowed`); any other is refused at its head, its body unread. A
// TI-83 Plus family's SKIP/EXIT is read by its length, up to five bytes
// (some of them send five), the reason its first.
Fixed ShortAnswer(bool skip_allowed) {
  constexpr std::size_t kPlusSkipMost = 5;
  const std::size_t most =
      asked->family == Family::kTi83Plus ? kPlusSkipMost : 1;
  return skip_allowed ? Fixed{kSKIP, 1, "its reason", true, most}
                      : Fixed{0, 0, "", true};
}

// Takes the packet received as `what`, which must be `command`; a SKIP/EXIT
// where another answer is allowed (`skip_allowed`) is answered with ACK
// (`skip_ack` in its third byte) and ends the request as refused.
Result Judge(std::uint8_t command, const char* what, const Received& got,
             bool skip_allowed, std::uint8_t skip_ack) {
  Result result;
  if (skip_allowed && got.packet.command == kSKIP) {
    Answer(skip_ack);
    result.status = Status::kRefused;
    result.reason = got.body.empty() ? 0 : got.body[0];
    return result;
  }
  if (got.packet.command != command)
    return Fault(std::string("the calculator sent ") +
                 Named(got.packet.command) + " where " + what + " was due");
  return result;
}

// Receives a packet that must be `command`, of the one length that `fixed`
// gives it, if any (for a `command` without a body, as ShortAnswer says),
// as Judge takes it.
Result Expect(std::uint8_t command, const char* what, Received& got,
              const Fixed& fixed = {}, bool skip_allowed = false,
              std::uint8_t skip_ack = 0) {
  Await(what);
  Result result;
  const Fixed taken = fixed.command == 0 && !HasBody(command)
                          ? ShortAnswer(skip_allowed)
                          : fixed;
  if (!Receive(got, result, taken)) return result;
  return Judge(command, what, got, skip_allowed, skip_ack);
}

// Sends a body packet of the computer's: `body` of `n` bytes.
void SendBody(std::uint8_t command, const std::uint8_t* body, std::size_t n) {
  std::vector<std::uint8_t> record(n + 4);
  WriteLe16(record.data(), static_cast<std::uint16_t>(n));
  std::copy(body, body + n, record.begin() + 2);
  SendBodyPacket(asked->requests, command, record.data());
}

// Sends the REQ or RTS of `header`, as long as the family's headers are,
// and takes its ACK, or a SKIP/EXIT as Expect does.
Result Ask(std::uint8_t command, const Header& header,
           bool skip_allowed = false, std::uint8_t skip_ack = 0) {
  SendBody(command, header.data(), asked->header_size);
  Received got;
  return Expect(kACK, "the ACK of the request", got, {}, skip_allowed,
                skip_ack);
}

// A variable header is the family's length (11 or 13 bytes), whichever
// request brings it.
Fixed VarHeader() { return {kVAR, asked->header_size, "a variable header"}; }

void ReadHeader(const Received& got, Header& header) {
  header = Header{};
  std::copy(got.body.begin(), got.body.end(), header.begin());
}

// The type byte and the 8 name bytes: what a request names a variable by
// (not the version and flag, which say how it is kept).
bool SameVariable(const Header& a, const Header& b) {
  return std::equal(a.begin() + kHeaderType,
                    a.begin() + kHeaderName + kNameSize,
                    b.begin() + kHeaderType);
}

}  // namespace

std::uint16_t SizeOf(const Header& header) { return ReadLe16(header.data()); }

bool IsArchived(const Header& header, Family family) {
  return family == Family::kTi83Plus &&
         (header[kHeaderFlag] & kFlagArchived) != 0;
}

Settings Bounded(Settings settings) {
  settings.limit_ticks = ReceiveLimitTicks();
  settings.first_send_wait_ticks = settings.limit_ticks;
  // Nobody is at the calculator: a hint to act there would mislead.
  settings.hint = nullptr;
  settings.on_timeout = [] {
    std::fprintf(stderr, "%s\n", TimeoutReport().c_str());
  };
  return settings;
}

std::string TimeoutReport() {
  std::string report =
      std::string("The ") + request + " waited in vain for " + awaited +
      ". Check that the calculator is on and at a screen that takes a key "
      "press (the home screen, a menu), and that the cable is in.";
  // A TI-83 does not answer the TI-83 Plus family's machine byte at all.
  if (asked->family != Family::kTi83)
    report += std::string(" The request was for a ") + asked->name + "; a " +
              BytesOf(Family::kTi83).name +
              " is asked with --calc=" + BytesOf(Family::kTi83).calc + ".";
  if (archived)
    report +=
        " The variable asked for is archived: whether the calculator answers "
        "a request for an archived variable is not known.";
  return report;
}

Result Screenshot(std::array<std::uint8_t, kScreenSize>& screen,
                  Family family) {
  Begin("screenshot request (SCR)", family);
  SendShort(kSCR);
  Received got;
  Result result = Expect(kACK, "the ACK of the request", got);
  if (!result.ok()) return result;
  result = Expect(kDATA, "the DATA of the screen", got,
                  {kDATA, kScreenSize, "the screen"});
  if (!result.ok()) return result;
  Answer();
  std::copy(got.body.begin(), got.body.end(), screen.begin());
  return result;
}

Result List(Listing& listing, Family family, std::size_t most) {
  Begin("listing request (REQ of the directory)", family);
  if (most == 0) most = MostListed(family);
  listing = Listing{};
  Result result = Ask(kREQ, kDirectoryHeader);
  if (!result.ok()) return result;
  Received got;
  result = Expect(kDATA, "the DATA of the free memory", got,
                  {kDATA, 2, "the free memory"});
  if (!result.ok()) return result;
  listing.free = ReadLe16(got.body.data());
  Answer();
  for (;;) {
    Await("the next VAR of the listing, or its EOT");
    if (!Receive(got, result, VarHeader())) return result;
    if (got.packet.command == kEOT) {
      Answer();
      return result;
    }
    if (got.packet.command != kVAR)
      return Fault("the calculator sent " + Named(got.packet.command) +
                   " in its listing, where a VAR or EOT was due");
    if (listing.variables.size() == most)
      return Fault("its listing went on past " + std::to_string(most) +
                   " variables, more than the calculator's memory can hold");
    Header header;
    ReadHeader(got, header);
    Answer();
    listing.variables.push_back(header);
  }
}

Result Fetch(const Header& wanted, Header& header,
             std::vector<std::uint8_t>& data, Family family) {
  Begin("request of a variable (REQ)", family);
  archived = IsArchived(wanted, family);
  data.clear();
  Result result = Ask(kREQ, wanted);
  if (!result.ok()) return result;
  Received got;
  result = Expect(kVAR, "the VAR of the variable", got, VarHeader(), true);
  if (!result.ok()) return result;
  ReadHeader(got, header);
  Answer();
  if (!SameVariable(header, wanted)) {
    result.status = Status::kOtherVariable;
    return result;
  }
  Await("the calculator to take the CTS");
  SendShort(kCTS);
  result = Expect(kACK, "the ACK of the CTS", got);
  if (!result.ok()) return result;
  result = Expect(kDATA, "the DATA of the variable", got);
  if (!result.ok()) return result;
  Answer();
  data = std::move(got.body);
  return result;
}

Result Send(const Header& header, const std::uint8_t* data, std::size_t n,
            Family family) {
  Begin("send of a variable (RTS)", family);
  // A SKIP/EXIT may come in place of any answer: the calculator gives up
  // the variable (out of memory) at whichever step it finds out.
  Result result = Ask(kRTS, header, true, 0x01);
  if (!result.ok()) return result;
  Received got;
  result = Expect(kCTS, "the CTS", got, {}, true, 0x01);
  if (!result.ok()) return result;
  Answer();
  for (int copy = 1;; ++copy) {
    Await("the calculator to take the DATA");
    SendBody(kDATA, data, n);
    Await("the ACK of the DATA");
    if (!Receive(got, result, ShortAnswer(true))) return result;
    if (got.packet.command == kERR && copy < kCopies) continue;
    result = Judge(kACK, "the ACK of the DATA", got, true, 0x01);
    if (!result.ok()) return result;
    break;
  }
  Await("the calculator to take the EOT");
  SendShort(kEOT);
  return result;
}

}  // namespace wire::silent
