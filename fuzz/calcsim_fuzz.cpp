// Fuzz target: the simulated calculator's receive, the side that checks
// every byte a computer sends. The fuzzer's first byte chooses calcsim's
// options: which answer it gives a variable named "AB" (none, SKIP, EXIT
// or out of memory), whether it takes the computer's first body packet
// as damaged, and whether it plays a TI-83 or a TI-83 Plus; the rest is what
// the computer sends, in order, through the fuzz peer (fuzz/peer.h), which
// takes every byte calcsim sends. Once the fuzzer's bytes are used up the
// computer is silent, and calcsim's wait for it ends within a few hundred
// reads.
//
// Whatever the computer sends, calcsim must end with a status it documents
// (0, 3 for a deviation, 4 for the silence), leave both lines released,
// send only packets of its own (its machine byte, ACK, CTS, ERR or
// SKIP/EXIT, the true checksum), and store only whole one-variable files
// of its own family, each under the name its variable gives, in its memory
// directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "calcsim/calcsim.h"
#include "fuzz/harness.h"
#include "fuzz/packets.h"
#include "link/line.h"
#include "link/packet.h"
#include "port/port.h"
#include "varfile/varfile.h"

namespace {

namespace fs = std::filesystem;

// calcsim's memory directory, below the harness's directory, watched for
// the files it stores.
std::string memory;
fuzz::DirectoryWatch stores;

// The calculator played in this run.
wire::Family family = wire::Family::kTi83;

// Every packet calcsim sent; the last may be cut off where the run ended.
void CheckSent(const std::vector<std::uint8_t>& sent) {
  const std::uint8_t own = wire::BytesOf(family).calculator;
  fuzz::Packets packets(sent);
  fuzz::Packet packet;
  while (packets.Next(packet)) {
    fuzz::Require(packet.machine == own);
    if (packet.body) {
      fuzz::Require(packet.command == wire::kSKIP);
      fuzz::Require(packet.sum == packet.checksum);
    } else {
      fuzz::Require(packet.command == wire::kACK ||
                    packet.command == wire::kCTS ||
                    packet.command == wire::kERR);
    }
  }
  if (packets.left() != 0) fuzz::Require(packets.next_byte() == own);
}

// What calcsim stored: whole files of one variable each, named after it.
// The directory is emptied for the next run.
void CheckStored() {
  if (!stores.Changed()) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(memory)) {
    fuzz::Require(entry.is_regular_file());
    std::vector<std::uint8_t> file;
    const varfile::Contents contents =
        varfile::Read(entry.path().string(), varfile::kMaxRecord, file);
    fuzz::Require(contents.verdict == varfile::Verdict::kOk &&
                  contents.family == family && contents.entries.size() == 1);
    const varfile::EntryBytes stored =
        varfile::Extract(file, contents.entries[0]);
    fuzz::Require(entry.path().filename() ==
                  calcsim::MemoryFileName(stored.header, family));
    fs::remove(entry.path());
  }
  stores.Changed();
}

fuzz::Harness harness;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness.Initialize("calcsim_fuzz", "CALCSIM_FUZZ_SHOW",
                     [](const std::string& dir) {
                       memory = dir + "/memory";
                       fs::create_directory(memory);
                     });
  stores.Watch(memory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  wire::lpt_out = 0x378;

  calcsim::Options options;
  options.dir = memory;
  const std::uint8_t answers[] = {0, wire::kSkipSkip, wire::kSkipExit,
                                  wire::kSkipMemory};
  if (choice & 3) options.refuse.push_back({"AB", answers[choice & 3]});
  if (choice & 4) options.bad_checksums.push_back({1, 1});
  family = choice & 8 ? wire::Family::kTi83Plus : wire::Family::kTi83;
  options.family = family;
  options.model = wire::BytesOf(family).calc;
  const fuzz::Harness::Outcome outcome = harness.Run(
      data + 1, size - 1, [&] { return calcsim::Receive(options); });

  fuzz::Require(outcome.status == calcsim::kStatusOk ||
                outcome.status == calcsim::kStatusDeviation ||
                outcome.status == calcsim::kStatusSilence);
  CheckSent(harness.peer().received());
  CheckStored();
  calcsim::Release();
  return 0;
}
