#include "calcsim/packets.h"

#include <algorithm>

#include "calcsim/faults.h"
#include "calcsim/format.h"
#include "calcsim/run.h"
#include "link/conversation.h"
#include "link/ending.h"
#include "link/line.h"
#include "port/port.h"

namespace calcsim {

namespace {

// Who sends packets with `machine`, for a message about a machine byte that
// does not belong: on the TI-83 only the TI-83 Plus family's bytes are
// named, so that the TI-83's own messages stay as they were.
std::string Whose(std::uint8_t machine) {
  const char* whose = nullptr;
  switch (machine) {
    case wire::kMachineComputerPlus:
      whose = "a computer's to a TI-83 Plus or TI-84 Plus";
      break;
    case wire::kMachineTi83Plus:
      whose = "a TI-83 Plus's or TI-84 Plus's";
      break;
    case wire::kMachineComputer:
      whose = "a computer's to a TI-83";
      break;
    case wire::kMachineComputer83:
      whose = "a computer's with TI-83 data";
      break;
    case wire::kMachineTi83:
      whose = "a TI-83's";
      break;
  }
  const bool named = PlaysPlus() || machine == wire::kMachineComputerPlus ||
                     machine == wire::kMachineTi83Plus;
  return whose != nullptr && named ? std::string(" (") + whose + ")" : "";
}

}  // namespace

void CheckMachine(std::uint8_t machine) {
  if (computer_machine == kAnyComputer) {
    if (machine == wire::kMachineComputerPlus ||
        machine == wire::kMachineComputer ||
        machine == wire::kMachineComputer83) {
      computer_machine = machine;
      return;
    }
    OutOfStep("machine byte " + Hex(machine) + Whose(machine) +
              " where a computer's 23, 02 or 03 belongs; calcsim plays a " +
              ModelName());
  }
  if (machine == computer_machine) return;
  std::string what = "machine byte " + Hex(machine) + Whose(machine) +
                     " where the computer's " + Hex(computer_machine) +
                     " belongs";
  if (!Whose(machine).empty())
    what += "; calcsim plays a " + ModelName() + " (--model " + run.model + ")";
  OutOfStep(what);
}

std::size_t HeaderSizeDue() {
  return computer_machine == wire::kMachineComputerPlus ? wire::kPlusHeaderSize
                                                        : wire::kTi83HeaderSize;
}

std::string HeaderSizeFault(const char* name, std::size_t size, std::size_t due,
                            bool backup) {
  if (size == due) return "";
  std::string what =
      std::string("the ") + name + "'s header is " + Summary(size) + " long";
  if (!PlaysPlus())
    return what + ", a TI-83 Plus header with version and flag; a TI-83's " +
           "has 11";
  return what + "; from machine byte " + Hex(computer_machine) + " a " +
         (backup ? "backup's" : "variable") + " header has " +
         std::to_string(due);
}

std::uint8_t ReadHead(wire::Packet& packet,
                      std::initializer_list<std::uint8_t> commands) {
  wire::ReceiveMachine(packet);
  CheckMachine(packet.machine);
  wire::ReceiveCommand(packet);
  if (std::find(commands.begin(), commands.end(), packet.command) ==
      commands.end()) {
    std::string wanted;
    for (std::uint8_t command : commands)
      wanted += (wanted.empty() ? "" : " or ") + Command(command);
    OutOfStep("command " + Command(packet.command) + " where " + wanted +
              " belongs");
  }
  return packet.command;
}

// The length field, body and checksum of a body packet whose head is in.
void ReadBody(Body& body) {
  wire::ReceiveField(body.packet);
  body.bytes.resize(body.packet.length());
  wire::ReceiveBody(body.packet, body.bytes.data());
}

std::string Summary(std::size_t size) { return Count(size, "byte", "bytes"); }

std::string Summary(const Body& body) { return Summary(body.bytes.size()); }

std::string ChecksumText(const Body& body) {
  return body.ok() ? "checksum ok" : "checksum BAD";
}

// After the ERR that answered the fourth copy of a packet, or after an
// EXIT, the transmission is over: the computer must leave both lines
// alone. `why` says what the computer should have known.
void WatchTheLines(const std::string& why) {
  const auto status = static_cast<std::uint16_t>(wire::lpt_out + 1);
  for (unsigned ms = 0; ms < kWatchAfterExitMs; ++ms) {
    wire::Poll();
    if ((port::InPort(status) & port::kLines) != port::kLines) {
      Deviation("the computer drove a line after " + why);
      return;
    }
    port::delay(1);
  }
}

void SendErr() {
  wire::SendShortPacket(Own(), wire::kERR, 0, 0);
  const std::uint8_t packet[4] = {Own(), wire::kERR, 0, 0};
  Line("sent", Column("ERR") + Hex(packet, 4));
}

// Takes the rest of one of the computer's body packets, its head read.
// A copy whose checksum is wrong is answered with ERR in place of the ACK
// (at `err_step`) and read again, machine and command byte first; so at
// most three times. `show` prints each copy as it came. Returns false when
// the fourth copy was wrong as well: calcsim has answered it with ERR too,
// and the computer, which sends a packet at most four times, must give up
// the transmission. That is a deviation unless calcsim itself damaged all
// four copies (--flip-in, --bad-checksum).
bool Take(Body& body, std::uint8_t command, const std::string& err_step,
          const std::function<void(const Body&, int)>& show) {
  const std::uint64_t packet = ++body_packets;
  const std::string read_step = step;
  for (int copy = 1;; ++copy) {
    const std::uint64_t flips_before = flipped_in;
    ReadBody(body);
    bool damaged_here = flipped_in != flips_before;
    if (BadCopy(packet, copy)) {
      body.packet.checksum = static_cast<std::uint16_t>(~body.packet.checksum);
      damaged_here = true;
    }
    show(body, copy);
    if (body.ok()) return true;
    if (copy == wire::kCopies && !damaged_here)
      Deviation("the " + ShortName(command) + " carries the checksum " +
                Hex16(body.packet.checksum) + " but its body sums to " +
                Hex16(body.packet.sum) + ", in the fourth copy too");
    step = err_step;
    SendErr();
    if (copy == wire::kCopies) {
      step = "the watch after the fourth ERR";
      WatchTheLines(
          "the fourth ERR; a packet is sent at most four times, then the "
          "transmission is given up");
      return false;
    }
    step = read_step + ", " + CopyName(copy + 1);
    ReadHead(body.packet, {command});
  }
}

// Reads a four-byte packet that must be exactly the computer's machine
// byte, `command`, `third`, `fourth`. A wrong machine or command byte stops
// calcsim; wrong length bytes are a deviation that the conversation survives.
void ExpectShort(std::uint8_t command, std::uint8_t third,
                 std::uint8_t fourth) {
  wire::Packet got;
  ReadHead(got, {command});
  wire::ReceiveField(got);
  const std::uint8_t packet[4] = {got.machine, got.command, got.field[0],
                                  got.field[1]};
  Line("got", Column(wire::CommandName(command)) + Hex(packet, 4));
  if (packet[2] != third || packet[3] != fourth) {
    std::uint8_t want[4] = {computer_machine, command, third, fourth};
    Deviation(std::string("the ") + wire::CommandName(command) + " should be " +
              Hex(want, 4) + ", got " + Hex(packet, 4));
  }
}

// Reads the computer's answer to a body packet: its ACK, 02 56 `third` 00,
// or ERR, 02 5A 00 00 (23 on the TI-83 Plus), for a copy whose checksum arrived
// wrong. Returns true for ERR.
bool ReadAnswer(std::uint8_t third) {
  wire::Packet got;
  const std::uint8_t command = ReadHead(got, {wire::kACK, wire::kERR});
  wire::ReceiveField(got);
  const std::uint8_t packet[4] = {got.machine, got.command, got.field[0],
                                  got.field[1]};
  Line("got", Column(wire::CommandName(command)) + Hex(packet, 4));
  std::uint8_t want[4] = {computer_machine, command,
                          command == wire::kACK ? third : std::uint8_t{0}, 0};
  if (packet[2] != want[2] || packet[3] != want[3])
    Deviation(std::string("the ") + wire::CommandName(command) + " should be " +
              Hex(want, 4) + ", got " + Hex(packet, 4));
  return command == wire::kERR;
}

void SendShort(std::uint8_t command, std::uint8_t third, std::uint8_t fourth) {
  const std::uint8_t actual = CommandAt(command);
  wire::SendShortPacket(Own(), actual, third, fourth);
  const std::uint8_t packet[4] = {Own(), actual, third, fourth};
  Line("sent",
       Column(ShortName(actual)) + Hex(packet, 4) + InPlaceOf(actual, command));
}

// Sends a body packet of calcsim's, its checksum inverted with `spoil`.
// Returns the record that went out: length field, body, checksum as it
// should be.
Bytes SendBodyPacket(std::uint8_t command, const Bytes& body, bool spoil) {
  Bytes record(2 + body.size() + 2);
  wire::WriteLe16(record.data(), static_cast<std::uint16_t>(body.size()));
  std::copy(body.begin(), body.end(), record.begin() + 2);
  faulty_bytes.spoil_checksum = spoil;
  wire::SendBodyPacket(Own(), command, record.data());
  return record;
}

// Sends copy `copy` of calcsim's body packet number `packet`. Returns true
// if that copy goes out damaged, so that the computer must find its
// checksum wrong: a checksum made wrong, or a flipped bit in the body or
// the checksum.
bool SendBody(std::uint8_t command, const Bytes& body, const std::string& what,
              std::uint64_t packet, int copy) {
  const std::uint8_t actual = CommandAt(command);
  const bool bad = BadCopy(packet, copy);
  // A flip in the body or the checksum makes the checksum wrong on the
  // line; one in the head or the length field does not.
  bool flipped = false;
  for (std::uint64_t at = sent + 5; at <= sent + 6 + body.size(); ++at)
    if (MaskOf(run.flips, at) != 0) flipped = true;
  SendBodyPacket(actual, body, bad);
  std::string line =
      Column(ShortName(actual)) + Count(body.size(), "byte", "bytes") + what;
  if (copy > 1) line += ", " + CopyName(copy);
  if (bad) line += ", checksum made wrong (--bad-checksum)";
  Line("sent", line + InPlaceOf(actual, command));
  return bad || flipped;
}

// Sends one of calcsim's body packets until the computer takes it with its
// ACK (02 56 `third` 00) at the step `answer` (labelled `answer_at`). An
// ERR there asks for the packet again; the computer may ask three times,
// and must take the fourth copy as it is.
void SendTaken(std::uint8_t command, const Bytes& body, const std::string& what,
               const char* answer_at, const std::string& answer,
               std::uint8_t third) {
  const std::uint64_t packet = ++body_packets;
  const std::string send_step = step;
  const std::string name = ShortName(command);
  for (int copy = 1;; ++copy) {
    if (copy > 1) step = send_step + ", " + CopyName(copy);
    bool damaged = SendBody(command, body, what, packet, copy);
    if (copy == 1)
      Enter(answer_at, answer);
    else
      step = answer + ", " + CopyName(copy);
    if (!ReadAnswer(third)) {
      if (damaged && copy < wire::kCopies)
        Deviation("the computer acknowledged " + CopyName(copy) + " of the " +
                  name +
                  ", whose checksum arrived wrong; it should have answered "
                  "ERR");
      return;
    }
    if (!damaged)
      Deviation("the computer answered ERR to " + CopyName(copy) + " of the " +
                name + ", which went out right");
    if (copy == wire::kCopies)
      OutOfStep("the computer answered ERR to the fourth copy of the " + name +
                "; it must take the fourth copy as it is");
  }
}

void SendSkip(std::uint8_t reason) {
  const std::uint8_t actual = CommandAt(wire::kSKIP);
  Bytes packet = {Own(), actual};
  const Bytes record = SendBodyPacket(actual, {reason}, false);
  packet.insert(packet.end(), record.begin(), record.end());
  // calcsim's options give only the reasons there are.
  const char* why = wire::SkipReasonWord(reason);
  Line("sent", Column(ShortName(actual)) + Hex(packet.data(), packet.size()) +
                   " (" + why + ")" + InPlaceOf(actual, wire::kSKIP));
}

}  // namespace calcsim
