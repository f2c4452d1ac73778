/*
 * Plays the calculator's side of a transmission in which the computer sends variables, and keeps
 * the accepted ones as files in the memory directory. Receive loops over VAR packets until an EOT,
 * an EXIT or a computer that gives up; after the ACK of a VAR it sends CTS or SKIP/EXIT, reads the
 * DATA parts, checks them against the header and hands them to Store. The step is named before
 * each exchange because the messages about deviations and silence quote it. A Deviation is counted
 * and the conversation goes on; the count decides the exit status at the end.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes/bytes.h"
#include "calcsim/calcsim.h"
#include "calcsim/faults.h"
#include "calcsim/format.h"
#include "calcsim/packets.h"
#include "calcsim/run.h"
#include "link/packet.h"
#include "varfile/partial.h"
#include "varfile/varfile.h"

namespace calcsim {

// The bytes go to a partial file that is renamed to `path` once whole. The result is returned as
// WriteFile gave it, so after the removal below `kept` and `partial` still speak of a file that is
// gone.
varfile::Written WriteMemoryFile(
    const std::string& path, const std::vector<varfile::EntryBytes>& entries,
    wire::Family family) {
  const varfile::Written written = varfile::WriteFile(
      path, entries, varfile::CreateNew, std::rename, family);
  // A partial file left in the memory directory would be loaded as one of
  // the calculator's variables by the next run.
  if (written.kept) std::remove(written.partial.c_str());
  return written;
}

// The file name is made from the type and name in the header, so a later variable with the same
// two replaces the earlier file. On false, Receive goes on with the next variable and only the
// exit status remembers the failure.
bool Store(const std::string& dir, const varfile::EntryBytes& entry) {
  std::string name = MemoryFileName(entry.header, run.family);
  std::string path = dir + "/" + name;
  const varfile::Written written = WriteMemoryFile(path, {entry}, run.family);
  if (!written.ok) {
    // The cause comes from written.err, not from errno, which the std::remove in WriteMemoryFile
    // may have changed since.
    std::fprintf(stderr, "calcsim: cannot store %s: %s: %s\n", path.c_str(),
                 written.failed, std::strerror(written.err));
    return false;
  }
  std::printf("calcsim: stored %s (%s)\n", name.c_str(),
              Describe(entry.header, run.family).c_str());
  return true;
}

bool UsableDirectory(const std::string& dir) {
  struct stat st {};
  // Stays null as long as the checks pass. The chain ends at the first failure, so errno is still
  // that call's own when strerror reads it.
  const char* unusable = nullptr;
  if (stat(dir.c_str(), &st) != 0)
    unusable = std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    unusable = "not a directory";
  else if (access(dir.c_str(), W_OK | X_OK) != 0)
    unusable = std::strerror(errno);
  if (unusable == nullptr) return true;
  std::fprintf(stderr, "calcsim: the memory directory %s cannot be used: %s\n",
               dir.c_str(), unusable);
  return false;
}

namespace {

// The first entry with exactly this name wins; the type plays no part. The pointer leads into
// options.refuse and is good only as long as that vector is unchanged.
const Refusal* RefusalOf(const Options& options, const Bytes& header) {
  std::string name = NameOf(header);
  for (const Refusal& refusal : options.refuse)
    if (refusal.name == name) return &refusal;
  return nullptr;
}

// E1 after its head, E2 and E3.
void EndOfTransmission() {
  // ReadHead has already taken the machine and command bytes, so the packet is rebuilt from them
  // and only its last two bytes are received here.
  Enter("E1", "E1 (the computer's EOT)");
  wire::Packet eot;
  eot.machine = computer_machine;
  eot.command = wire::kEOT;
  wire::ReceiveField(eot);
  const std::uint8_t packet[4] = {eot.machine, eot.command, eot.field[0],
                                  eot.field[1]};
  Line("got", Column("EOT") + Hex(packet, 4));
  // A wrong length field does not disturb the framing, so it is only counted and the ACK still
  // goes out.
  if (packet[2] != 0 || packet[3] != 0)
    Deviation("the EOT should be " + Hex(computer_machine) + " 92 00 00, got " +
              Hex(packet, 4));
  Enter("E2", "E2 (the ACK of the EOT)");
  SendShort(wire::kACK);
  // A TI-83 Plus family's transmission ends there; the closing byte comes
  // only after an EOT in the TI-83's form.
  if (eot.machine == wire::kMachineComputerPlus) return;
  Enter("E3", "E3 (the computer's closing 00 byte)");
  std::uint8_t last = 0;
  wire::bytes->Get(&last, 1);
  Line("got", Column(Hex(last)) + "the closing byte");
  if (last != 0) Deviation("the closing byte should be 00, got " + Hex(last));
}

}  // namespace

int Receive(const Options& options) {
  Begin(options);
  // Checked before Attach, so a bad directory ends the run before the port is touched.
  if (!UsableDirectory(options.dir)) return kStatusUsage;
  if (!Attach(options)) return kStatusUsage;

  std::size_t stored = 0, refused = 0;
  bool store_failed = false;
  bool gave_up = false;
  while (!gave_up) {
    Enter("V1", "V1 (the computer's VAR, or its EOT)");
    // A TI-83 Plus takes each variable in the form it comes in: TI-83 data
    // (02, 11-byte header) and its own (23, 13 bytes) in one transmission.
    if (PlaysPlus()) computer_machine = kAnyComputer;
    Body var;
    if (ReadHead(var.packet, {wire::kVAR, wire::kEOT}) == wire::kEOT) {
      EndOfTransmission();
      break;
    }
    step = "V1 (the computer's VAR)";
    // `copy` counts from 1: the first copy is shown without a mark, a repeated one ends in, say,
    // ", the second copy".
    auto show_var = [](const Body& body, int copy) {
      std::string again = copy > 1 ? ", " + CopyName(copy) : std::string();
      if (body.bytes.size() <= wire::kHeaderType) {
        Line("got",
             Column("VAR") + Summary(body) + ", " + ChecksumText(body) + again);
        // OutOfStep ends the run. Describe below, and Receive after Take, read the type byte and
        // rely on a header that reaches it.
        OutOfStep("the variable header is " + Summary(body) +
                  " long and does not reach its type byte");
      }
      Line("got", Column("VAR") + Summary(body) + ", " +
                      Describe(body.bytes, run.family) + ", " +
                      ChecksumText(body) + again);
    };
    if (!Take(var, wire::kVAR, "V2 (the ERR in place of the ACK of the VAR)",
              show_var)) {
      gave_up = true;
      break;
    }
    const Bytes& header = var.bytes;
    // A TI-83 cannot hold a variable with a TI-83 Plus header; on the TI-83
    // Plus the header's size must be the one its machine byte gives.
    const bool backup = wire::IsBackup(header[wire::kHeaderType], run.family);
    // When a TI-83 is played, only a header of the TI-83 Plus size is judged here; other sizes
    // give an empty fault.
    const std::string size_fault =
        PlaysPlus() || header.size() == wire::kPlusHeaderSize
            ? HeaderSizeFault("VAR", header.size(),
                              backup ? kBackupHeaderSize : HeaderSizeDue(),
                              backup)
            : std::string();
    if (!size_fault.empty())
      Deviation(size_fault + "; the variable is not stored");
    Enter("V2", "V2 (the ACK of the VAR)");
    SendShort(wire::kACK);

    if (const Refusal* refusal = RefusalOf(options, header)) {
      Enter("V3", "V3 (the SKIP/EXIT)");
      SendSkip(refusal->reason);
      Enter("V4", "the computer's ACK of the SKIP/EXIT");
      ExpectShort(wire::kACK, 0, 0);
      ++refused;
      // EXIT ends the whole transmission, so not even an EOT may follow; after any other reason
      // the loop goes back for the next VAR or the EOT.
      if (refusal->reason == wire::kSkipExit) {
        step = "the watch after the EXIT";
        WatchTheLines("the calculator cancelled the transmission with EXIT");
        break;
      }
      continue;
    }

    Enter("V3", "V3 (the CTS)");
    SendShort(wire::kCTS);
    Enter("V4", "V4 (the computer's ACK of the CTS)");
    ExpectShort(wire::kACK, 0, 0);
    varfile::EntryBytes entry{header, {}};
    const int parts = wire::PartCount(header[wire::kHeaderType], run.family);
    for (int i = 0; i < parts; ++i) {
      std::string which =
          parts > 1 ? " " + std::to_string(i + 1) + " of 3" : std::string();
      Enter("V5", "V5 (the computer's DATA" + which + ")");
      Body data;
      ReadHead(data.packet, {wire::kDATA});
      auto show_data = [](const Body& body, int copy) {
        Line("got", Column("DATA") + Summary(body) + ", " + ChecksumText(body) +
                        (copy > 1 ? ", " + CopyName(copy) : std::string()));
      };
      if (!Take(data, wire::kDATA,
                "V6 (the ERR in place of the ACK of the DATA" + which + ")",
                show_data)) {
        gave_up = true;
        break;
      }
      Enter("V6", "V6 (the ACK of the DATA" + which + ")");
      SendShort(wire::kACK);
      entry.parts.push_back(std::move(data.bytes));
    }
    // The break above left only the loop over the parts. Without this test an entry with no part
    // yet would reach entry.parts[0] below.
    if (gave_up) break;
    // An ordinary variable's data must be the size its VAR announced; the
    // calculator keeps nothing it cannot trust.
    const std::size_t announced = wire::ReadLe16(header.data());
    if (!backup && entry.parts[0].size() != announced) {
      Deviation("the DATA holds " + std::to_string(entry.parts[0].size()) +
                " bytes, the VAR announced " + std::to_string(announced) +
                "; the variable is not stored");
      continue;
    }
    // Dropped only now: the computer's DATA had to be read and acknowledged first, or the next
    // ReadHead would meet it where a VAR belongs.
    if (!size_fault.empty()) continue;
    // TI-83 data that a TI-83 Plus takes is kept as its own variables are:
    // with version 0 and flag 0 behind the name.
    if (PlaysPlus() && entry.header.size() == wire::kTi83HeaderSize)
      entry.header = Padded(entry.header, wire::kPlusHeaderSize);
    if (Store(options.dir, entry))
      ++stored;
    else
      store_failed = true;
  }

  std::string done =
      "calcsim: done: " + Count(stored, "variable", "variables") +
      " stored in " + options.dir;
  if (refused != 0) done += ", " + std::to_string(refused) + " refused";
  if (gave_up) done += ", the computer gave up after the fourth ERR";
  if (deviations != 0)
    done += ", " + Count(static_cast<std::size_t>(deviations), "deviation",
                         "deviations");
  std::printf("%s\n", done.c_str());
  // Deviations outrank a failed store. A computer that gives up does not change the status by
  // itself.
  if (deviations != 0) return kStatusDeviation;
  return store_failed ? kStatusUsage : kStatusOk;
}

}  // namespace calcsim
