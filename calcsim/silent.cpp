#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "calcsim/calcsim.h"
#include "calcsim/faults.h"
#include "calcsim/format.h"
#include "calcsim/packets.h"
#include "calcsim/run.h"
#include "link/conversation.h"
#include "link/ending.h"
#include "link/line.h"
#include "link/packet.h"
#include "varfile/varfile.h"

namespace calcsim {
namespace {

using wire::kREQ;
using wire::kRTS;
using wire::kSCR;
// The TI-83's type byte of a listing's request, and of its backup.
constexpr std::uint8_t kDirectory = 0x19;
constexpr std::uint8_t kOwnBackup = 0x13;
// What the calculator puts in the length field of a no-data packet here:
// its ACK of a request and its CTS carry the size of its header (0B 00 on
// the TI-83, 0D 00 on the TI-83 Plus), its ACK of a silent send's DATA
// carries 09 00.
constexpr std::uint8_t kDataAckField = 0x09;
std::uint8_t RequestField() {
  return static_cast<std::uint8_t>(Model().header_size);
}

// One variable in the calculator's memory: its header (11 bytes on the
// TI-83, 13 on the TI-83 Plus), its data, and the variable file of the
// memory directory that holds it.
struct Variable {
  // Holds exactly kHeaderSize bytes, since ElevenBytes has padded or cut it; SameName and the size
  // comparisons index it without a check.
  Bytes header;
  Bytes data;
  std::string file;
};

// In the order of the file names at first; a variable that Put stores goes to the end. Listing
// sends them in this order.
std::vector<Variable> memory;
std::uint32_t free_bytes = 0;
// Counts a request that was refused with a SKIP/EXIT, or whose body was not taken, as well as one
// that was fulfilled.
std::size_t answered = 0;

// Compares the eight name bytes and not the type. Both headers must reach 11 bytes.
bool SameName(const Bytes& a, const Bytes& b) {
  return std::equal(a.begin() + wire::kHeaderName,
                    a.begin() + wire::kHeaderName + wire::kNameSize,
                    b.begin() + wire::kHeaderName);
}

// A header of the calculator's own size from one that may be short (or an
// 11-byte one on the TI-83 Plus): missing bytes count as 0.
Bytes OwnHeader(const Bytes& header) {
  return Padded(header, Model().header_size);
}

// Reads every variable file of the memory directory, in the order of their
// names, each entry one variable. Backups are not variables the calculator
// lists. False, with a line on standard error, for a file it cannot use or
// hold (a TI-83 Plus family file in a TI-83's memory).
bool LoadMemory(const std::string& dir) {
  memory.clear();
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(dir, ec))
    if (item.is_regular_file()) paths.push_back(item.path().string());
  if (ec) {
    std::fprintf(stderr, "calcsim: cannot read the memory directory %s: %s\n",
                 dir.c_str(), ec.message().c_str());
    return false;
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    Bytes file;
    varfile::Contents contents = varfile::Read(path, varfile::kMaxRecord, file);
    if (contents.verdict == varfile::Verdict::kCannotOpen) {
      std::fprintf(stderr, "calcsim: cannot read %s: %s\n", path.c_str(),
                   contents.reason.c_str());
      return false;
    }
    if (contents.verdict != varfile::Verdict::kOk) {
      std::fprintf(stderr,
                   "calcsim: %s in the memory directory is no variable file "
                   "calcsim can use: %s\n",
                   path.c_str(), contents.reason.c_str());
      return false;
    }
    if (!CanHold(path, contents)) return false;
    for (const varfile::Entry& entry : contents.entries) {
      if (wire::IsBackup(entry.type, contents.family)) continue;
      varfile::EntryBytes bytes = varfile::Extract(file, entry);
      memory.push_back({OwnHeader(bytes.header), bytes.parts.at(0), path});
    }
  }
  return true;
}

// Takes `gone` out of memory and out of the file that holds it: the file
// is written again with its other entries, or removed when none is left.
bool Forget(std::size_t gone) {
  const Variable old = memory[gone];
  memory.erase(memory.begin() + static_cast<std::ptrdiff_t>(gone));
  Bytes file;
  varfile::Contents contents =
      varfile::Read(old.file, varfile::kMaxRecord, file);
  if (contents.verdict != varfile::Verdict::kOk) return false;
  std::vector<varfile::EntryBytes> kept;
  bool dropped = false;
  for (const varfile::Entry& entry : contents.entries) {
    varfile::EntryBytes bytes = varfile::Extract(file, entry);
    if (!dropped && !wire::IsBackup(entry.type, contents.family) &&
        SameName(OwnHeader(bytes.header), old.header)) {
      dropped = true;
      continue;
    }
    kept.push_back(std::move(bytes));
  }
  if (kept.empty()) return std::remove(old.file.c_str()) == 0;
  const varfile::Written written =
      WriteMemoryFile(old.file, kept, contents.family);
  errno = written.err;
  return written.ok;
}

// Column pads the name to five characters, so callers that want the four bytes alone pass an empty
// name and cut with substr(5).
std::string ShowPacket(const char* name, const wire::Packet& got) {
  const std::uint8_t packet[4] = {got.machine, got.command, got.field[0],
                                  got.field[1]};
  return Column(name) + Hex(packet, 4);
}

// The computer's ACK after a SKIP/EXIT: 03 56 00 00 or, as it was also
// seen, 03 56 01 00 (23 56 on the TI-83 Plus).
void ExpectAckOfSkip() {
  wire::Packet got;
  ReadHead(got, {wire::kACK});
  wire::ReceiveField(got);
  Line("got", ShowPacket("ACK", got));
  const std::string ack = Hex(computer_machine) + " 56 0";
  if ((got.field[0] != 0 && got.field[0] != 1) || got.field[1] != 0)
    Deviation("the ACK of the SKIP/EXIT should be " + ack + "0 00 or " + ack +
              "1 00, got " + ShowPacket("", got).substr(5));
}

// One of the computer's request bodies (REQ, RTS): a variable header of 11
// bytes (13 from machine byte 0x23). One that does not reach its type byte
// stops calcsim, which cannot tell what is asked.
bool TakeHeader(Body& body, std::uint8_t command, const char* name) {
  auto show = [name](const Body& b, int copy) {
    std::string again = copy > 1 ? ", " + CopyName(copy) : std::string();
    if (b.bytes.size() <= wire::kHeaderType) {
      Line("got", Column(name) + Summary(b) + ", " + ChecksumText(b) + again);
      OutOfStep(std::string("the ") + name + "'s header is " + Summary(b) +
                " long and does not reach its type byte");
    }
    Line("got", Column(name) + Summary(b) + ", " +
                    Describe(b.bytes, run.family) + ", " + ChecksumText(b) +
                    again);
  };
  if (!Take(body, command,
            std::string("the ERR in place of the ACK of the ") + name, show))
    return false;
  // The TI-83 reads the size of a request's header alike for every type.
  if (PlaysPlus() || body.bytes.size() == wire::kPlusHeaderSize) {
    const std::string fault =
        HeaderSizeFault(name, body.bytes.size(), HeaderSizeDue());
    if (!fault.empty()) Deviation(fault);
  } else if (body.bytes.size() != wire::kTi83HeaderSize) {
    Deviation(std::string("the ") + name + "'s header is " + Summary(body) +
              " long; a variable header has 11");
  }
  return true;
}

void Screenshot(const Bytes& screen) {
  wire::Packet scr;
  scr.machine = computer_machine;
  scr.command = kSCR;
  wire::ReceiveField(scr);
  Line("got", ShowPacket("SCR", scr));
  if (scr.field[0] != 0 || scr.field[1] != 0)
    Deviation("the SCR should be " + Hex(computer_machine) + " 6D 00 00, got " +
              ShowPacket("", scr).substr(5));
  Enter("S2", "the ACK of the SCR");
  SendShort(wire::kACK);
  Enter("S3", "the screen's DATA");
  SendTaken(wire::kDATA, screen, ", the screen", "S4",
            "the computer's ACK of the screen's DATA", 0);
}

void Listing() {
  Enter("L2", "the ACK of the listing's REQ");
  SendShort(wire::kACK, RequestField());
  Enter("L3", "the DATA of the free memory");
  const Bytes free = {static_cast<std::uint8_t>(free_bytes & 0xFF),
                      static_cast<std::uint8_t>(free_bytes >> 8)};
  SendTaken(wire::kDATA, free,
            ", " + std::to_string(free_bytes) + " bytes free", "L4",
            "the computer's ACK of the free memory", 0);
  for (const Variable& variable : memory) {
    const std::string described = Describe(variable.header, run.family);
    Enter("L5", "the VAR of " + described);
    SendTaken(wire::kVAR, variable.header, ", " + described, "L6",
              "the computer's ACK of the VAR", 0);
  }
  Enter("L7", "the listing's EOT");
  SendShort(wire::kEOT);
  Enter("L8", "the computer's ACK of the listing's EOT");
  ExpectShort(wire::kACK, 0, 0);
}

void Fetch(const Bytes& wanted) {
  Enter("G2", "the ACK of the REQ");
  SendShort(wire::kACK, RequestField());
  const auto found = std::find_if(memory.begin(), memory.end(),
                                  [&wanted](const Variable& variable) {
                                    return variable.header[wire::kHeaderType] ==
                                               wanted[wire::kHeaderType] &&
                                           SameName(variable.header, wanted);
                                  });
  if (found == memory.end() || wanted[wire::kHeaderType] == kOwnBackup) {
    Enter("G3", "the SKIP/EXIT of a variable the memory lacks");
    SendSkip(wire::kSkipExit);
    Enter("G4", "the computer's ACK of the SKIP/EXIT");
    ExpectAckOfSkip();
    return;
  }
  const Variable& variable = *found;
  if (!std::equal(variable.header.begin(), variable.header.begin() + 2,
                  wanted.begin()))
    Deviation("the REQ gives the size " + Hex(wanted.data(), 2) + ", the " +
              "listing " + Hex(variable.header.data(), 2));
  Enter("G3", "the VAR");
  SendTaken(wire::kVAR, variable.header,
            ", " + Describe(variable.header, run.family), "G4",
            "the computer's ACK of the VAR", 0);
  Enter("G5", "the computer's CTS");
  ExpectShort(wire::kCTS, 0, 0);
  Enter("G6", "the ACK of the CTS");
  SendShort(wire::kACK);
  Enter("G7", "the DATA");
  SendTaken(wire::kDATA, variable.data, "", "G8",
            "the computer's ACK of the DATA", 0);
}

// Returns false when storing the variable failed.
bool Put(const Bytes& header, const std::string& dir) {
  Enter("P2", "the ACK of the RTS");
  SendShort(wire::kACK, RequestField());
  const std::uint32_t size = wire::ReadLe16(header.data());
  const auto taken = std::find_if(memory.begin(), memory.end(),
                                  [&header](const Variable& variable) {
                                    return SameName(variable.header, header);
                                  });
  const std::uint32_t freed =
      taken == memory.end() ? 0 : wire::ReadLe16(taken->header.data());
  if (size > free_bytes + freed) {
    Enter("P3", "the SKIP/EXIT for want of memory");
    SendSkip(wire::kSkipMemory);
    Enter("P4", "the computer's ACK of the SKIP/EXIT");
    ExpectShort(wire::kACK, 0x01, 0);
    return true;
  }
  Enter("P3", "the CTS");
  SendShort(wire::kCTS, RequestField());
  Enter("P4", "the computer's ACK of the CTS");
  ExpectShort(wire::kACK, 0, 0);
  Enter("P5", "the computer's DATA");
  Body data;
  ReadHead(data.packet, {wire::kDATA});
  auto show = [](const Body& body, int copy) {
    Line("got", Column("DATA") + Summary(body) + ", " + ChecksumText(body) +
                    (copy > 1 ? ", " + CopyName(copy) : std::string()));
  };
  if (!Take(data, wire::kDATA, "the ERR in place of the ACK of the DATA", show))
    return true;
  if (data.bytes.size() != size)
    Deviation("the DATA holds " + Summary(data) + ", the RTS announced " +
              std::to_string(size) + "; the variable is not stored");
  Enter("P6", "the ACK of the DATA");
  SendShort(wire::kACK, kDataAckField);
  Enter("P7", "the computer's EOT");
  ExpectShort(wire::kEOT, 0, 0);
  // Data of another size than announced is not kept.
  if (data.bytes.size() != size) return true;

  // The calculator replaces a variable of the same name without asking.
  if (taken != memory.end()) {
    std::printf("calcsim: replaced %s\n",
                Describe(taken->header, run.family).c_str());
    if (!Forget(static_cast<std::size_t>(taken - memory.begin()))) {
      std::fprintf(stderr,
                   "calcsim: cannot take the old variable out of "
                   "the memory directory: %s\n",
                   std::strerror(errno));
      return false;
    }
  }
  free_bytes = free_bytes + freed - size;
  varfile::EntryBytes entry{header, {data.bytes}};
  if (!Store(dir, entry)) return false;
  memory.push_back(
      {header, data.bytes, dir + "/" + MemoryFileName(header, run.family)});
  return true;
}

// What a run of answered requests ends with on standard output.
void Done() {
  std::string done =
      "calcsim: done: " + Count(answered, "request", "requests") + " answered";
  if (deviations != 0)
    done += ", " + Count(static_cast<std::size_t>(deviations), "deviation",
                         "deviations");
  std::printf("%s\n", done.c_str());
}

// A silence while calcsim waits for the next request: the computer is
// done. Only --requests asks for more.
[[noreturn]] void Idle() {
  // With --requests 3, a silence after the second request is reported as one, and Silence does not
  // return.
  if (run.requests != 0) Silence();
  Done();
  wire::End(deviations != 0 ? kStatusDeviation : kStatusOk);
}

}  // namespace

// Draws 64 rows of 96 pixels, 12 bytes a row, the leftmost pixel in the high bit: a full top row,
// a left column with every other pixel set, and a diagonal from column 16 to column 79. The pixel
// at row 1, column 17 is bit 40 (hex) of byte 1 * 12 + 2 = 14.
Bytes ScreenPattern() {
  Bytes screen(kScreenBytes, 0);
  for (unsigned row = 0; row < 64; ++row)
    for (unsigned column = 0; column < 96; ++column)
      if (row == 0 || (column == 0 && row % 2 == 0) || column == row + 16)
        screen[row * 12 + column / 8] |=
            static_cast<std::uint8_t>(0x80 >> (column % 8));
  return screen;
}

int Silent(const Options& options) {
  Begin(options);
  // The TI-83's silent requests come with 0x03; the TI-83 Plus takes each
  // request with 0x23, or with the TI-83's 0x03 or 0x02 and 11-byte headers.
  const std::uint8_t requests =
      Model().family == wire::Family::kTi83 ? Model().requests : kAnyComputer;
  if (!UsableDirectory(options.dir)) return kStatusUsage;
  Bytes screen = ScreenPattern();
  if (!options.screen.empty()) {
    if (!varfile::ReadWhole(options.screen, screen)) {
      std::fprintf(stderr, "calcsim: cannot read %s: %s\n",
                   options.screen.c_str(), std::strerror(errno));
      return kStatusUsage;
    }
    if (screen.size() != kScreenBytes) {
      std::fprintf(stderr,
                   "calcsim: the screen %s has %zu bytes; give 768, 12 a "
                   "row, 64 rows\n",
                   options.screen.c_str(), screen.size());
      return kStatusUsage;
    }
  }
  if (!LoadMemory(options.dir)) return kStatusUsage;
  free_bytes = options.free;
  answered = 0;
  if (!Attach(options)) return kStatusUsage;

  bool store_failed = false;
  while (options.requests == 0 || answered < options.requests) {
    Enter("R1", "the computer's next request (SCR, REQ or RTS)");
    computer_machine = requests;
    wire::Packet head;
    wire::settings.on_timeout = Idle;
    wire::ReceiveMachine(head);
    wire::settings.on_timeout = Silence;
    CheckMachine(head.machine);
    wire::ReceiveCommand(head);
    if (head.command == kSCR) {
      Screenshot(screen);
    } else if (head.command == kREQ || head.command == kRTS) {
      const bool req = head.command == kREQ;
      Body request;
      request.packet = head;
      if (!TakeHeader(request, head.command, req ? "REQ" : "RTS")) {
        ++answered;
        continue;
      }
      const Bytes header = OwnHeader(request.bytes);
      if (!req) {
        if (!Put(header, options.dir)) store_failed = true;
      } else if (header[wire::kHeaderType] == kDirectory) {
        if (!std::all_of(header.begin() + wire::kHeaderName, header.end(),
                         [](std::uint8_t b) { return b == 0; }) ||
            header[0] != 0 || header[1] != 0)
          Deviation(
              "the listing's REQ should carry 00 00 19 and a name of "
              "zeros, got " +
              Hex(header.data(), header.size()));
        Listing();
      } else {
        Fetch(header);
      }
    } else {
      OutOfStep("command " + Command(head.command) +
                " where SCR, REQ or RTS belongs");
    }
    ++answered;
  }
  Done();
  if (deviations != 0) return kStatusDeviation;
  return store_failed ? kStatusUsage : kStatusOk;
}

}  // namespace calcsim
