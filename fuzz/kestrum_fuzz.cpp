// Fuzz target: the receiver, from its first byte to its last. The fuzzer's
// bytes are what the calculator sends, in order, through the fuzz peer
// (fuzz/peer.h); every byte that kestrum sends is taken at once. The peer's
// clock moves one tick a read, so a conversation that runs out of bytes
// times out within a few dozen reads, and every ending (time-out, a file
// that cannot be created, a signal) comes back here as an exception
// instead of ending the process. Kestrum's files go to a directory in
// memory (fuzz/memory_files.h), its console to a stream that keeps
// nothing.
//
// An input whose first byte is 1 to 4 runs a request of kestrum's that the
// calculator answers without its link menu, the rest of the bytes being
// its answers: 1 --list, 2 --png --get-all, 3 --screenshot, 4 --png --get
// of a program, a list and a picture. Any other first byte is the first
// byte of a transfer from the calculator's link menu.
//
// Whatever the bytes, kestrum must end with a status it documents, leave
// both lines released, close its file, release its buffer, write only
// plain files of its own directory and nothing on the disk, every variable
// file it completes must carry a data-area length and a checksum that
// agree with its bytes, and every picture it completes must be a PNG.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/memory_files.h"
#include "kestrum/kestrum.h"
#include "link/ending.h"
#include "link/line.h"
#include "port/port.h"
#include "varfile/varfile.h"

namespace {

// A file whose name has no ".partial" was completed: its data-area length
// and its checksum must agree with its bytes.
void CheckComplete(const std::vector<std::uint8_t>& file) {
  fuzz::Require(file.size() >=
                varfile::kBeginningSize + varfile::kChecksumSize);
  fuzz::Require(varfile::HasSignature(file));
  const std::size_t area =
      file.size() - varfile::kBeginningSize - varfile::kChecksumSize;
  const std::uint16_t length =
      static_cast<std::uint16_t>(file[53] | (file[54] << 8));
  fuzz::Require(length == area % 65536);
  std::uint16_t sum = 0;
  for (std::size_t k = varfile::kBeginningSize; k < file.size() - 2; ++k)
    sum = static_cast<std::uint16_t>(sum + file[k]);
  fuzz::Require(sum ==
                static_cast<std::uint16_t>(file[file.size() - 2] |
                                           (file[file.size() - 1] << 8)));
}

// A picture or a screen as kestrum completes it: a PNG, by its signature.
void CheckPng(const std::vector<std::uint8_t>& file) {
  static const std::uint8_t kSignature[] = {0x89, 'P',  'N',  'G',
                                            '\r', '\n', 0x1A, '\n'};
  fuzz::Require(
      file.size() > sizeof kSignature &&
      std::equal(kSignature, kSignature + sizeof kSignature, file.begin()));
}

fuzz::Harness harness;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness.Initialize("kestrum_fuzz", "KESTRUM_FUZZ_SHOW");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::ClearMemoryFiles();
  wire::lpt_out = 0x378;
  // A wait for a person ends after 200 ticks of the peer's clock: a run
  // ends instead of hanging when the input runs out.
  kestrum::person_wait_ticks = 200;
  kestrum::create_new = fuzz::CreateMemoryFile;
  kestrum::rename_file = fuzz::RenameMemoryFile;

  std::vector<std::string> args = {"kestrum"};
  std::size_t first = 0;
  if (size > 0 && data[0] >= 1 && data[0] <= 4) {
    static const std::vector<std::string> kSilent[] = {
        {"--list"},
        {"--png", "--get-all"},
        {"--screenshot", "screen.png", "--scale", "2"},
        {"--png", "--get", "PROG", "--get", "L1", "--get", "Pic1"},
    };
    const std::vector<std::string>& chosen = kSilent[data[0] - 1];
    args.insert(args.end(), chosen.begin(), chosen.end());
    first = 1;
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const fuzz::Harness::Outcome outcome = harness.Run(
      data + first, size - first,
      [&] { return kestrum::Run(static_cast<int>(args.size()), argv.data()); });

  if (harness.show()) {
    for (const std::string& name : fuzz::MemoryFileNames())
      std::fprintf(stderr, "%s (%zu bytes)\n", name.c_str(),
                   fuzz::MemoryFileNamed(name).bytes.size());
  }
  fuzz::Require(outcome.status == 0 || outcome.status == 1 ||
                outcome.status == 3 ||
                (outcome.interrupted && outcome.status > 128));
  fuzz::Require(kestrum::Fd == nullptr);
  fuzz::Require(kestrum::Data == nullptr);
  for (const std::string& name : fuzz::MemoryFileNames()) {
    const fuzz::MemoryFile& file = fuzz::MemoryFileNamed(name);
    fuzz::Require(!file.open);
    if (name.find(".partial") != std::string::npos) continue;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
      CheckPng(file.bytes);
    else
      CheckComplete(file.bytes);
  }
  kestrum::Reset();
  fuzz::ClearMemoryFiles();
  return 0;
}
