/*
 * Plays the calculator's side of a transfer that sends variables to the computer. The first half
 * reads the files, brings their headers into the form of the model played, applies the names from
 * --name and refuses whatever cannot be sent; the lines are attached after that. The second half
 * takes the entries in order through VAR, CTS and DATA, and closes with an EOT unless a backup
 * came last. Enter precedes the exchanges so that messages and --hang-at know the step, and the
 * deviations counted on the way decide the status returned.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "calcsim/calcsim.h"
#include "calcsim/faults.h"
#include "calcsim/format.h"
#include "calcsim/packets.h"
#include "calcsim/run.h"
#include "link/conversation.h"
#include "link/packet.h"
#include "varfile/varfile.h"

namespace calcsim {

int Send(const Options& options) {
  Begin(options);
  // The two lists grow together, so the same index gives an entry and the file it came from. The
  // sources point into options.files, which must stay unchanged while they are in use.
  std::vector<varfile::EntryBytes> entries;
  std::vector<const std::string*> sources;
  for (const std::string& path : options.files) {
    Bytes file;
    varfile::Contents contents = varfile::Read(path, varfile::kMaxRecord, file);
    if (contents.verdict == varfile::Verdict::kCannotOpen) {
      std::fprintf(stderr, "calcsim: cannot read %s: %s\n", path.c_str(),
                   contents.reason.c_str());
      return kStatusUsage;
    }
    if (contents.verdict != varfile::Verdict::kOk) {
      const char* what = "is damaged";
      if (contents.verdict == varfile::Verdict::kNotVariableFile)
        what = "is not a TI-83 variable file";
      else if (contents.verdict == varfile::Verdict::kTooLarge)
        what = "is too large";
      std::fprintf(stderr, "calcsim: %s %s: %s\n", path.c_str(), what,
                   contents.reason.c_str());
      return kStatusUsage;
    }
    if (!CanHold(path, contents)) return kStatusUsage;
    for (const varfile::Entry& entry : contents.entries) {
      varfile::EntryBytes bytes = varfile::Extract(file, entry);
      // Backups are sorted out before the padding: one that passes the family check below keeps
      // its header as it is, because the padding hangs on the else.
      if (PlaysPlus() && wire::IsBackup(entry.type, contents.family)) {
        if (contents.family == wire::Family::kTi83) {
          std::fprintf(stderr,
                       "calcsim: %s holds a TI-83 backup, the TI-83's whole "
                       "memory, which a TI-83 Plus cannot take\n",
                       path.c_str());
          return kStatusUsage;
        }
      } else if (PlaysPlus() && bytes.header.size() == wire::kTi83HeaderSize) {
        // The TI-83 Plus sends every variable with version and flag: a
        // TI-83's variable, or an entry without them, with 0 and 0.
        bytes.header = Padded(bytes.header, wire::kPlusHeaderSize);
      }
      entries.push_back(std::move(bytes));
      sources.push_back(&path);
    }
  }
  // A backup ends the transmission on the receiving side: nothing may
  // follow it.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    // The type is looked up for the model played, not for the file's family. Every entry but the
    // last is tested, across file borders, so a backup at the end of one file is refused when
    // another file adds a variable.
    if (wire::IsBackup(entries[i].header[wire::kHeaderType], run.family)) {
      std::fprintf(stderr,
                   "calcsim: %s holds a backup that is not the last variable "
                   "to send; a backup ends the transmission, so nothing can "
                   "follow it\n",
                   sources[i]->c_str());
      return kStatusUsage;
    }
  }
  // Fewer names than variables is fine: names go to the first entries in order, and the rest keep
  // their own.
  if (options.names.size() > entries.size()) {
    std::fprintf(stderr,
                 "calcsim: %zu names given with --name for %zu variables\n",
                 options.names.size(), entries.size());
    return kStatusUsage;
  }
  for (std::size_t i = 0; i < options.names.size(); ++i) {
    Bytes& header = entries[i].header;
    if (header.size() < wire::kHeaderName + wire::kNameSize) {
      std::fprintf(stderr,
                   "calcsim: --name for variable %zu of %s: its header of %zu "
                   "bytes holds no name\n",
                   i + 1, sources[i]->c_str(), header.size());
      return kStatusUsage;
    }
    std::copy(options.names[i].begin(), options.names[i].end(),
              header.begin() + wire::kHeaderName);
  }
  if (!Attach(options)) return kStatusUsage;

  // The computer answers a TI-83's VAR with 02 56 0B 00, a TI-83 Plus's
  // with 23 56 00 00.
  computer_machine = Model().computer;
  // Chosen by the model and not taken from the header's size, so a TI-83 header of an odd length
  // still expects 0B 00.
  const std::uint8_t ack_of_var = PlaysPlus() ? 0 : wire::kVarAckLength;
  for (const varfile::EntryBytes& entry : entries) {
    Enter("V1", "V1 (the VAR)");
    SendTaken(wire::kVAR, entry.header,
              ", " + Describe(entry.header, run.family), "V2",
              "V2 (the computer's ACK of the VAR)", ack_of_var);
    Enter("V3", "V3 (the computer's CTS)");
    ExpectShort(wire::kCTS, 0, 0);
    Enter("V4", "V4 (the ACK of the CTS)");
    SendShort(wire::kACK);
    // The CTS exchange stands outside this loop: one CTS covers all parts of an entry, while each
    // DATA gets its own ACK.
    for (std::size_t i = 0; i < entry.parts.size(); ++i) {
      std::string which = entry.parts.size() > 1
                              ? " " + std::to_string(i + 1) + " of 3"
                              : std::string();
      Enter("V5", "V5 (the DATA" + which + ")");
      SendTaken(wire::kDATA, entry.parts[i], "", "V6",
                "V6 (the computer's ACK of the DATA" + which + ")", 0);
    }
  }
  // The test for empty must come first, since back() needs an element; with no entries the
  // transmission consists of the EOT exchange alone.
  bool backup =
      !entries.empty() &&
      wire::IsBackup(entries.back().header[wire::kHeaderType], run.family);
  if (!backup) {
    Enter("E1", "E1 (the EOT)");
    SendShort(wire::kEOT);
    Enter("E2", "E2 (the computer's ACK of the EOT)");
    ExpectShort(wire::kACK, 0, 0);
  }

  std::string done =
      "calcsim: done: " + Count(entries.size(), "variable", "variables") +
      " sent" + (backup ? ", the backup ended the transmission" : "");
  if (deviations != 0)
    done += ", " + Count(static_cast<std::size_t>(deviations), "deviation",
                         "deviations");
  std::printf("%s\n", done.c_str());
  return deviations != 0 ? kStatusDeviation : kStatusOk;
}

}  // namespace calcsim
