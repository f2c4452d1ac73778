// The link-menu receive conversation: the VAR of each variable, its DATA
// packets, the ACKs and CTS that answer them, the EOT, and what an early
// ending leaves behind.
#include "kestrum/receive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bytes/bytes.h"
#include "bytes/console.h"
#include "bytes/family.h"
#include "kestrum/kestrum.h"
#include "kestrum/store.h"
#include "link/conversation.h"
#include "link/ending.h"
#include "link/packet.h"
#include "port/exit_status.h"

namespace kestrum {
namespace {

// No poll runs while a file is written, nor after a packet's last byte
// (ReadBody), so a signal that came meanwhile ends the program here, before
// anything more goes to the calculator.
void HonourSignal() {
  if (wire::signalled) wire::EndOnSignal();
}

// The machine byte of kestrum's packets to the calculator of the run.
std::uint8_t Computer() { return wire::BytesOf(family).computer; }

// Ends the run at a later packet (its head in Buf) whose machine byte is
// the other family's calculator's: one calculator is never both, so what
// comes is no longer the conversation that the first VAR began. Nothing
// more is read or answered; the files stored stay, a partial file is kept
// and named. Any other machine byte goes unexamined, as on the TI-83: line
// noise in a byte that is never stored. With `line_open` the message ends
// the variable's console line.
void SameCalculator(bool line_open) {
  const std::optional<wire::Family> sender =
      wire::CalculatorFamily(Buf.machine);
  if (!sender || *sender == family) return;
  const wire::FamilyBytes& run = wire::BytesOf(family);
  std::printf(
      "%s packet came with machine byte 0x%02X, which a %s sends, where the "
      "%s that began the transfer sends 0x%02X; nothing more is read.\n",
      line_open ? "a" : "A", Buf.machine, wire::BytesOf(*sender).name, run.name,
      run.calculator);
  wire::End(port::kExitIncomplete);
}

// A TI-83 Plus or TI-84 Plus sends an ordinary variable with a 13-byte
// header and its backup with a 9-byte one; a VAR with another length is
// noted on its line and stored as it came. The TI-83's headers are taken
// as they come.
void CheckHeaderSize() {
  if (family == wire::Family::kTi83) return;
  const std::size_t due =
      backup ? wire::kBackupHeaderSize : std::size_t{wire::kPlusHeaderSize};
  if (len == due) return;
  wrong.push_back("the VAR's header is " + std::to_string(len) +
                  " bytes, where a " + wire::BytesOf(family).name + " sends " +
                  std::to_string(due));
}

// Takes the length field just received into Data, then receives the body
// behind it into Data. A signal during the checksum's last byte is
// honoured once the packet is taken (written, or answered with ERR).
void ReadBody() {
  len = Buf.length();
  wire::WriteLe16(Data, len);
  wire::ReceiveBody(Buf, Data + 2, wire::Checksum::kLast);
}

// A packet came where a DATA belongs that is not one. A SKIP/EXIT (the
// calculator cancelled) is read whole and acknowledged; after any other
// command nothing more is read, since its framing is unknown here. Either
// way the run ends with status 3, the partial file kept and named.
[[noreturn]] void NotData(std::uint8_t command) {
  const char* known = wire::CommandName(command);
  std::string what = known != nullptr ? known : "a packet";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", command);
  what += std::string(" (command ") + code + ")";
  if (command == wire::kSKIP) {
    len = Buf.length();
    wire::ReceiveBody(Buf, Data + 2);
    SendAck();
    const std::uint8_t reason = len > 0 ? Data[2] : 0;
    const char* why = wire::SkipReasonName(reason);
    std::printf(
        "cancelled by the calculator: a SKIP/EXIT%s%s%s came where "
        "the DATA packet belongs.\n",
        why != nullptr ? " (" : "", why != nullptr ? why : "",
        why != nullptr ? ")" : "");
  } else {
    std::printf(
        "the calculator sent %s where the DATA packet belongs; "
        "nothing more is read.\n",
        what.c_str());
  }
  wire::End(port::kExitIncomplete);
}

}  // namespace

// The ACK of an ordinary variable's DATA, of each part of a backup, and of
// the EOT.
void SendAck() { wire::SendShortPacket(Computer(), wire::kACK, 0, 0); }

void IdentifyCalculator() {
  if (const std::optional<wire::Family> sender =
          wire::CalculatorFamily(Buf.machine)) {
    family = *sender;
    return;
  }
  const wire::FamilyBytes& ti83 = wire::BytesOf(wire::Family::kTi83);
  const wire::FamilyBytes& plus = wire::BytesOf(wire::Family::kTi83Plus);
  std::printf(
      "The first packet came with machine byte 0x%02X, which neither a %s "
      "(0x%02X) nor a %s (0x%02X) sends; nothing is answered.\n",
      Buf.machine, ti83.name, ti83.calculator, plus.name, plus.calculator);
  wire::End(port::kExitIncomplete);
}

// Run by every early ending (time-out, signal, a file that cannot be
// created, no memory): closes the file being written, so that what arrived
// is on disk, says where it is, and releases Data.
void Cleanup(int status) {
  if (status == port::kExitTimeout && nothing_arrived) {
    std::fflush(stdout);
    std::fputs(
        "\nkestrum: nothing arrived from the calculator. Start kestrum first, "
        "then on the calculator press 2nd LINK, choose what to send and "
        "press Transmit; kestrum --wait gives you the time that takes. Check "
        "that the calculator is on and the cable plugged in firmly at both "
        "ends.\n",
        stderr);
  }
  if (Fd != nullptr) {
    // "\nTimeout." leaves the line open; the other endings close it.
    const char* start = status == port::kExitTimeout ? "\n" : "";
    errno = 0;
    bool flushed = std::fflush(Fd) == 0;
    int err = errno;
    errno = 0;
    bool closed = std::fclose(Fd) == 0;
    if (err == 0) err = errno;
    Fd = nullptr;
    if (flushed && closed)
      std::printf("%sThe incomplete variable is kept in %s.\n", start,
                  wire::Printable(partial).c_str());
    else
      std::printf("%sWriting %s failed%s; it lacks part of what arrived.\n",
                  start, wire::Printable(partial).c_str(), Reason(err).c_str());
  }
  std::free(Data);
  Data = nullptr;
}

void RecieveFile() {
  StartVariable();

  // V1: the VAR's length field, the variable header, its checksum. A copy
  // whose checksum is wrong gets ERR in place of V2 and comes again whole,
  // machine and command byte first.
  wire::ReceiveResent(
      Buf, Computer(),
      [](int copy) {
        if (copy > 1) {
          wire::ReceiveHead(Buf);
          SameCalculator(true);
        }
        wire::ReceiveField(Buf);
        ReadBody();
        return true;
      },
      HonourSignal);
  CheckPacket("VAR packet");
  std::string name;
  int unnamed = 0;
  const std::uint8_t type = NameTheFile(name, unnamed);
  if (len > wire::kHeaderType && wire::IsBackup(type, family)) {
    parts = 3;
    backup = 1;
  }
  CheckHeaderSize();

  // V2: the TI-83 is answered 0B 00 in the length field, a TI-83 Plus or
  // TI-84 Plus 00 00.
  HonourSignal();
  wire::SendShortPacket(
      Computer(), wire::kACK,
      family == wire::Family::kTi83 ? wire::kVarAckLength : 0x00, 0x00);

  // The header's data length, for the comparison with the DATA.
  const std::int32_t announced =
      !backup && len >= 2 ? wire::ReadLe16(Data + 2) : -1;
  if (!BeginFile(name, unnamed)) wire::End(port::kExitIncomplete);
  HonourSignal();

  // V3, V4.
  wire::SendShortPacket(Computer(), wire::kCTS, 0x00, 0x00);
  wire::ReceiveShort(Buf);
  SameCalculator(true);

  for (std::int32_t i = 0; i < parts; ++i) {
    // V5: machine and command byte, length field, part data, checksum. A
    // copy whose checksum is wrong gets ERR in place of V6 and comes again;
    // only the copy taken is written and summed.
    wire::ReceiveResent(
        Buf, Computer(),
        [](int) {
          wire::ReceiveShort(Buf);
          SameCalculator(true);
          if (Buf.command != wire::kDATA) NotData(Buf.command);
          ReadBody();
          return true;
        },
        HonourSignal);
    CheckPacket(parts == 1 ? std::string("DATA packet")
                           : "DATA packet " + std::to_string(i + 1) + " of " +
                                 std::to_string(parts));
    AppendPart();
    HonourSignal();
    if (backup) SendAck();
  }
  CheckLengths(announced);

  // V6 of an ordinary variable only once its file is in place.
  const std::string not_stored = Complete();
  if (wire::signalled) {
    Report(not_stored);
    wire::EndOnSignal();
  }
  if (!backup) SendAck();
  Stored(not_stored, type);

  if (backup) {
    done = kBackupStored;
    return;
  }
  wire::ReceiveHead(Buf);
  SameCalculator(false);
  done = Buf.command == wire::kEOT ? kEotNext : kAnotherVariable;
}

}  // namespace kestrum
