#include "link/silent.h"

#include <cstdio>

#include "bytes/bytes.h"
#include "link/conversation.h"
#include "link/line.h"
#include "link/packet.h"

namespace wire::silent {
namespace {

// The request under way and what it waits for, for the time-out report.
const char* request = "request";
const char* awaited = "an answer";

void Await(const char* what) { awaited = what; }

void Answer(std::uint8_t third = 0) {
  Await("the calculator to take the ACK");
  SendShortPacket(kMachineComputer83, kACK, third, 0);
}

std::string Hex2(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

Result Fault(std::string message) {
  return Result{Status::kFault, 0, std::move(message)};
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
      got.packet, kMachineComputer83,
      [&](int) {
        Await(awaiting);
        got.packet = Packet{};
        ReceiveShort(got.packet);
        got.body.clear();
        if (got.packet.machine != kMachineTi83) {
          fault = Fault("the calculator's packet began with machine byte " +
                        Hex2(got.packet.machine) +
                        ", not 83, while waiting for " + awaited);
          taken = false;
          return false;
        }
        if (!HasBody(got.packet.command)) return false;
        if (fixed.alone && got.packet.command != fixed.command) return false;
        if (fixed.command != 0 && got.packet.command == fixed.command &&
            got.packet.length() != fixed.size) {
          fault = Fault("its " + Named(fixed.command) + " announced " +
                        std::to_string(got.packet.length()) + " bytes for " +
                        fixed.body + ", not " + std::to_string(fixed.size));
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
// (`skip_allowed`); any other is refused at its head, its body unread.
Fixed ShortAnswer(bool skip_allowed) {
  return skip_allowed ? Fixed{kSKIP, 1, "its reason", true}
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
  SendBodyPacket(kMachineComputer83, command, record.data());
}

// Sends the REQ or RTS of `header` and takes its ACK, or a SKIP/EXIT as
// Expect does.
Result Ask(std::uint8_t command, const Header& header,
           bool skip_allowed = false, std::uint8_t skip_ack = 0) {
  SendBody(command, header.data(), header.size());
  Received got;
  return Expect(kACK, "the ACK of the request", got, {}, skip_allowed,
                skip_ack);
}

// A variable header is 11 bytes, whichever request brings it.
const Fixed kVarHeader{kVAR, kHeaderSize, "a variable header"};

void ReadHeader(const Received& got, Header& header) {
  std::copy(got.body.begin(), got.body.end(), header.begin());
}

// The type byte and the 8 name bytes: what a request names a variable by.
bool SameVariable(const Header& a, const Header& b) {
  return std::equal(a.begin() + kHeaderType, a.end(), b.begin() + kHeaderType);
}

}  // namespace

std::uint16_t SizeOf(const Header& header) { return ReadLe16(header.data()); }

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
  return std::string("The ") + request + " waited in vain for " + awaited +
         ". Check that the calculator is on and at a screen that takes a "
         "key press (the home screen, a menu), and that the cable is in.";
}

Result Screenshot(std::array<std::uint8_t, kScreenSize>& screen) {
  request = "screenshot request (SCR)";
  Await("the calculator to take the request");
  SendShortPacket(kMachineComputer83, kSCR, 0, 0);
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

Result List(Listing& listing, std::size_t most) {
  request = "listing request (REQ of the directory)";
  Await("the calculator to take the request");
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
    if (!Receive(got, result, kVarHeader)) return result;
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
             std::vector<std::uint8_t>& data) {
  request = "request of a variable (REQ)";
  Await("the calculator to take the request");
  data.clear();
  Result result = Ask(kREQ, wanted);
  if (!result.ok()) return result;
  Received got;
  result = Expect(kVAR, "the VAR of the variable", got, kVarHeader, true);
  if (!result.ok()) return result;
  ReadHeader(got, header);
  Answer();
  if (!SameVariable(header, wanted)) {
    result.status = Status::kOtherVariable;
    return result;
  }
  Await("the calculator to take the CTS");
  SendShortPacket(kMachineComputer83, kCTS, 0, 0);
  result = Expect(kACK, "the ACK of the CTS", got);
  if (!result.ok()) return result;
  result = Expect(kDATA, "the DATA of the variable", got);
  if (!result.ok()) return result;
  Answer();
  data = std::move(got.body);
  return result;
}

Result Send(const Header& header, const std::uint8_t* data, std::size_t n) {
  request = "send of a variable (RTS)";
  Await("the calculator to take the request");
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
  SendShortPacket(kMachineComputer83, kEOT, 0, 0);
  return result;
}

}  // namespace wire::silent
