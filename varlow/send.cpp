// The send through the calculator's link menu: every variable of every
// matched file in one transmission, each packet that the calculator answers
// with ERR sent again, and the transmission's end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytes/family.h"
#include "link/conversation.h"
#include "link/ending.h"
#include "link/line.h"
#include "link/packet.h"
#include "link/variables.h"
#include "port/exit_status.h"
#include "varfile/varfile.h"
#include "varlow/files.h"
#include "varlow/forms.h"
#include "varlow/varlow.h"

namespace varlow {
namespace {

// The computer's machine byte in the form at hand: 0x02, 0x23.
std::uint8_t Computer() { return wire::BytesOf(form).computer; }

// Copies the `length` bytes at `body` behind their length field into
// `Data` and sends them as a body packet.
void SendBody(const std::uint8_t* body, std::uint16_t length,
              std::uint8_t command) {
  len = length;
  wire::WriteLe16(Data, len);
  std::memcpy(Data + 2, body, len);
  wire::SendBodyPacket(Computer(), command, Data);
}

// A calculator of the TI-83 Plus family answers with its own machine byte,
// 0x73; the answer in Buf to `what` that carries any other ends the run,
// with nothing more sent. A TI-83 answers with 0x83: it takes the TI-83's
// form alone. The TI-83's form expects no machine byte of its answers.
void ExpectCalculator(const std::string& what) {
  if (form == wire::Family::kTi83) return;
  const std::uint8_t own = wire::BytesOf(form).calculator;
  if (Buf.machine == own) return;
  if (wire::CalculatorFamily(Buf.machine) == wire::Family::kTi83)
    std::printf(
        " failed: a TI-83 answered %s (machine byte 0x%02X), and a TI-83 "
        "does not take the TI-83 Plus form; varlow --calc=83 sends a "
        "TI-83 Plus file in the TI-83's form where a TI-83 can take it; "
        "nothing more is sent.\n",
        what.c_str(), Buf.machine);
  else
    std::printf(
        " failed: the calculator answered %s with machine byte 0x%02X, where "
        "a %s answers with 0x%02X; nothing more is sent.\n",
        what.c_str(), Buf.machine, wire::BytesOf(form).name, own);
  wire::End(port::kExitIncomplete);
}

// Receives the body of the SKIP/EXIT whose head and length field are in
// Buf into Data behind its length field, and acknowledges it; returns its
// reason, 0 for an empty body. A body longer than Data can take ends the
// run with nothing more sent; `where` says what the SKIP/EXIT answered.
std::uint8_t TakeSkip(const std::string& where) {
  len = Buf.length();
  if (len > kMaxBody) {
    std::printf(
        " failed: the calculator answered %s with a SKIP/EXIT packet of %u "
        "bytes, more than the %u bytes varlow can take; nothing more is "
        "sent.\n",
        where.c_str(), static_cast<unsigned>(len),
        static_cast<unsigned>(kMaxBody));
    wire::End(port::kExitIncomplete);
  }
  wire::WriteLe16(Data, len);
  wire::ReceiveBody(Buf, Data + 2);
  wire::SendShortPacket(Computer(), wire::kACK, 0, 0);
  return len == 0 ? 0 : Data[2];
}

// Sends the body as a body packet and receives the calculator's answer
// into Buf: an ACK, whatever its length field. An ERR there means the
// calculator found the checksum wrong and waits for the packet again;
// after the fourth ERR the run ends, with nothing more sent. A SKIP/EXIT
// there (the calculator gave up on the variable) is read, acknowledged and
// ends the run with its reason; any other packet ends it at once, since
// what follows it cannot be known. `what` names the packet for these
// messages.
void SendTaken(const std::uint8_t* body, std::uint16_t length,
               std::uint8_t command, const std::string& what) {
  for (int copy = 1;; ++copy) {
    SendBody(body, length, command);
    wire::ReceiveShort(Buf);
    ExpectCalculator(what);
    if (Buf.command == wire::kACK) return;
    if (Buf.command == wire::kSKIP) {
      const std::uint8_t reason = TakeSkip(what);
      std::printf(
          " cancelled by the calculator: a SKIP/EXIT (%s) came where the ACK "
          "of %s belongs; nothing more is sent.\n",
          len == 0 ? "no reason given" : ReasonText(reason).c_str(),
          what.c_str());
      wire::End(port::kExitIncomplete);
    }
    if (Buf.command != wire::kERR) {
      const char* known = wire::CommandName(Buf.command);
      std::printf(
          " failed: the calculator sent %s (command 0x%02X) where the ACK of "
          "%s belongs; nothing more is sent.\n",
          known != nullptr ? known : "a packet", Buf.command, what.c_str());
      wire::End(port::kExitIncomplete);
    }
    if (copy == wire::kCopies) {
      std::printf(
          " failed: the calculator answered ERR (checksum error) to all %d "
          "copies of %s; nothing more is sent.\n",
          wire::kCopies, what.c_str());
      wire::End(port::kExitIncomplete);
    }
  }
}

// The hint while the calculator takes its time over the answer to a VAR.
constexpr char kNameHint[] =
    "The calculator may be asking what to do with a variable of a name it "
    "already has (rename, overwrite, omit, quit): answer it there. Ctrl-C "
    "ends the run.";

// Sends one entry, V1 to V6, with `header` as its VAR's body. A calculator
// that refuses the variable answers the VAR with SKIP/EXIT in place of CTS;
// that is acknowledged, no DATA follows, and the refusal is added to
// `refused`. Returns false once the calculator has cancelled the whole
// transmission.
bool SendEntry(const std::vector<std::uint8_t>& file,
               const varfile::Entry& entry,
               const std::vector<std::uint8_t>& header, std::string& refused) {
  const std::string name = wire::QuotedName(header.data(), header.size());
  parts = static_cast<std::int16_t>(entry.parts.size());
  // V1 and V2: the VAR, and the ACK (or an ERR and nothing more).
  ++vars_sent;
  SendTaken(header.data(), static_cast<std::uint16_t>(header.size()),
            wire::kVAR, "the VAR packet of " + name);
  // V3: the CTS. A calculator that already has a variable of this name asks
  // its user first, so the first bit may be a long time coming.
  wire::ReceiveReplyHead(Buf, kNameHint);
  wire::ReceiveField(Buf);
  ExpectCalculator("the VAR packet of " + name);
  const std::uint8_t command = Buf.command;
  if (command == wire::kSKIP) {
    // A refusal: the body's first byte is the reason.
    const std::uint8_t reason = TakeSkip("the VAR packet of " + name);
    if (!refused.empty()) refused += ", ";
    if (len == 0) {
      refused += name + " (no reason given)";
      return true;
    }
    refused += name + " (" + ReasonText(reason) + ")";
    return reason != wire::kSkipExit;
  }
  if (command != wire::kCTS) {
    const char* known = wire::CommandName(command);
    std::fflush(stdout);
    std::fprintf(stderr,
                 "\nvarlow: the calculator answered with command 0x%02X%s%s%s "
                 "where CTS belongs; taken as CTS\n",
                 command, known ? " (" : "", known ? known : "",
                 known ? ")" : "");
  }
  // V4: the ACK carries the two bytes that stood in the CTS's length field.
  wire::SendShortPacket(Computer(), wire::kACK, Buf.field[0], Buf.field[1]);
  // V5 and V6, for each data part.
  for (std::int16_t i = 0; i < parts; ++i) {
    const varfile::Record& part = entry.parts[i];
    SendTaken(file.data() + part.offset + 2, part.length, wire::kDATA,
              parts == 1 ? "the DATA packet of " + name
                         : "the DATA packet " + std::to_string(i + 1) + " of " +
                               std::to_string(parts) + " of " + name);
  }
  return true;
}

}  // namespace

void SendFile(const char* FileName) {
  // The file is checked whole and sent from this copy, so the packets agree
  // with the check even if the file changes meanwhile.
  std::vector<std::uint8_t> file;
  varfile::Contents contents;
  if (!Open(FileName, "Sending ", file, contents)) return;
  // Every entry is put in the form it goes out in first: a file of which
  // the calculator cannot take all sends nothing.
  const wire::Family to = FormFor(contents.family);
  std::vector<Form> forms;
  if (!AllTaken(file, contents, to, forms)) return;
  form = to;
  if (to == wire::Family::kTi83Plus) plus_form_sent = true;
  std::string refused;
  for (std::size_t k = 0; k < contents.entries.size(); ++k) {
    if (!SendEntry(file, contents.entries[k], forms[k].header, refused)) {
      done = kCancelled;
      break;
    }
  }
  if (refused.empty()) {
    std::fputs("OK\n", stdout);
  } else {
    std::printf(" refused by the calculator: %s\n", refused.c_str());
    status = port::kExitIncomplete;
  }
}

void SendFiles(const char* pattern) {
  const std::vector<std::string> files = MatchedFiles(pattern);
  for (const std::string& name : files) {
    // Files that send nothing touch no line, and so meet no poll of the
    // driver that would notice a signal.
    if (wire::signalled) wire::EndOnSignal();
    SendFile(name.c_str());
    if (done == kCancelled) return;
  }
  done = kFilesExhausted;
}

void EndTransmission() {
  if (plus_form_sent) form = wire::Family::kTi83Plus;
  wire::SendShortPacket(Computer(), wire::kEOT, 0, 0);  // E1
  wire::ReceiveShort(Buf);                              // E2
  ExpectCalculator("the EOT packet");
  // The closing byte is the TI-83's conversation's own; the TI-83 Plus
  // family's ends with the ACK of the EOT.
  static const std::uint8_t kClosing = 0;
  if (form == wire::Family::kTi83) wire::bytes->PutHead(&kClosing, 1);  // E3
}

}  // namespace varlow
