// Fuzz target: the sender's reading of the calculator's answers. Varlow
// sends one of three variable files from the target's directory, built
// once: a program, a backup, and a file of two variables (a list and a
// real). The fuzzer's first byte chooses the file, whether --wait=1 bounds
// the wait for the calculator's user, and whether varlow sends it
// --silent (a listing, then a request to send each variable); the rest is
// what the calculator sends back, in order, through the fuzz peer
// (fuzz/peer.h): ACK, CTS, ERR, SKIP/EXIT, the answer to the EOT, or anything
// else. The peer takes every byte varlow sends; once the fuzzer's bytes are
// used up the calculator is silent and varlow's wait for it ends within a few
// hundred reads.
//
// Whatever the answers, varlow must end with a status it documents, leave
// both lines released, and send only what its files hold: every packet
// framed, with the computer's machine byte, a command of its own and the
// true checksum; every VAR a header and every DATA a part of the files
// sent; no packet more than four times in a row; and after the EOT one
// 00 byte (a silent send: an EOT after each variable). A request (REQ,
// RTS) is checked for its frame and checksum.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/packets.h"
#include "link/line.h"
#include "link/packet.h"
#include "port/port.h"
#include "varfile/varfile.h"
#include "varlow/varlow.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A body packet as it can be recognised: its command, length and checksum.
using BodyKey = std::tuple<std::uint8_t, std::uint16_t, std::uint16_t>;

struct SentFile {
  const char* name;
  std::vector<varfile::EntryBytes> entries;
};

const SentFile kFiles[] = {
    {"PROG.83P",
     {{{0x06, 0x00, 0x05, 'A', 'B', 0, 0, 0, 0, 0, 0},
       {{0x04, 0x00, 0xBB, 0x6D, 0xDE, 0x3F}}}}},
    {"BACKUP.83B",
     {{{0x03, 0x00, 0x13, 0x02, 0x00, 0x01, 0x00, 0x00, 0x80},
       {{1, 2, 3}, {4, 5}, {6}}}}},
    {"TWO.83L",
     {{{0x0B, 0x00, 0x01, 0x5D, 0x00, 0, 0, 0, 0, 0, 0},
       {{0x01, 0x00, 0x00, 0x80, 0x10, 0, 0, 0, 0, 0, 0}}},
      {{0x09, 0x00, 0x00, 'X', 0, 0, 0, 0, 0, 0, 0},
       {{0x00, 0x80, 0x42, 0, 0, 0, 0, 0, 0}}}}},
};

std::set<BodyKey> records;

BodyKey KeyOf(std::uint8_t command, const Bytes& body) {
  return {command, static_cast<std::uint16_t>(body.size()),
          wire::Sum(body.data(), body.size())};
}

// Everything varlow sent, packet by packet; the last packet may be cut off
// where the run ended. A silent send speaks with the machine byte of a
// computer's silent link, answers with CTS and ERR too, and ends the
// exchange of every variable with an EOT.
void CheckSent(const Bytes& sent, bool silent) {
  const std::uint8_t machine =
      silent ? wire::kMachineComputer83 : wire::kMachineComputer;
  fuzz::Packets packets(sent);
  fuzz::Packet packet;
  BodyKey last{};
  int copies = 0;
  bool ended = false;
  while (packets.Next(packet)) {
    fuzz::Require(!ended);
    fuzz::Require(packet.machine == machine);
    if (!packet.body) {
      fuzz::Require(packet.command == wire::kACK ||
                    packet.command == wire::kEOT ||
                    (silent && (packet.command == wire::kCTS ||
                                packet.command == wire::kERR)));
      // A silent send closes each variable's exchange with an EOT; only
      // the transmission from the receive screen ends with it.
      ended = packet.command == wire::kEOT && !silent;
      copies = 0;
      continue;
    }
    fuzz::Require(packet.command == wire::kVAR ||
                  packet.command == wire::kDATA ||
                  packet.command == wire::kREQ || packet.command == wire::kRTS);
    fuzz::Require(packet.sum == packet.checksum);
    if (packet.command == wire::kREQ || packet.command == wire::kRTS) {
      copies = 0;
      continue;
    }
    const BodyKey key{packet.command, packet.length, packet.checksum};
    fuzz::Require(records.count(key) != 0);
    copies = key == last ? copies + 1 : 1;
    last = key;
    fuzz::Require(copies <= 4);
  }
  // After the EOT only its closing 00 byte; else at most a packet cut off.
  if (ended)
    fuzz::Require(packets.left() == 0 ||
                  (packets.left() == 1 && packets.next_byte() == 0));
  else if (packets.left() != 0)
    fuzz::Require(packets.next_byte() == machine);
}

fuzz::Harness harness;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness.Initialize("varlow_fuzz", "VARLOW_FUZZ_SHOW",
                     [](const std::string& dir) {
                       for (const SentFile& file : kFiles) {
                         const Bytes bytes = varfile::Build(file.entries);
                         const std::string path = dir + "/" + file.name;
                         std::FILE* out = std::fopen(path.c_str(), "wb");
                         fuzz::Require(out != nullptr);
                         std::fwrite(bytes.data(), 1, bytes.size(), out);
                         fuzz::Require(std::fclose(out) == 0);
                       }
                     });
  for (const SentFile& file : kFiles) {
    for (const varfile::EntryBytes& entry : file.entries) {
      records.insert(KeyOf(wire::kVAR, entry.header));
      for (const Bytes& part : entry.parts)
        records.insert(KeyOf(wire::kDATA, part));
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  // A wait for a person ends after 200 ticks of the peer's clock: a run
  // ends instead of hanging when the input runs out.
  varlow::person_wait_ticks = 200;

  char program[] = "varlow";
  char wait[] = "--wait=1";
  char silent[] = "--silent";
  // Files are named exactly: a wildcard would add a directory scan to every
  // run and nothing to the answers read.
  std::string name = kFiles[choice % 3].name;
  std::vector<char*> argv = {program};
  if ((choice / 3) & 1) argv.push_back(wait);
  if ((choice / 6) & 1) argv.push_back(silent);
  argv.push_back(name.data());
  argv.push_back(nullptr);
  const fuzz::Harness::Outcome outcome = harness.Run(data + 1, size - 1, [&] {
    return varlow::Run(static_cast<int>(argv.size()) - 1, argv.data());
  });

  fuzz::Require(outcome.status == 0 || outcome.status == 1 ||
                outcome.status == 3 ||
                (outcome.interrupted && outcome.status > 128));
  CheckSent(harness.peer().received(), (choice / 6) & 1);
  return 0;
}
