// Fuzz target: the receiver, from its first byte to its last. The fuzzer's
// bytes are what the calculator sends, in order, over the in-process fake
// port; every byte that kestrum sends is taken at once. The fake clock moves
// one tick a read, so a conversation that runs out of bytes times out
// within a few dozen reads, and every ending (time-out, a file that cannot
// be created, a signal) comes back here as an exception instead of ending
// the process.
//
// Whatever the bytes, kestrum must end with a status it documents, leave
// both lines released, close its file, release its buffer, write only
// plain files into its own directory, and every variable file it completes
// must carry a data-area length and a checksum that agree with its bytes.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrum/kestrum.h"
#include "link/ending.h"
#include "link/line.h"
#include "port/fake_port.h"
#include "port/port.h"
#include "varfile/varfile.h"

namespace {

namespace fs = std::filesystem;

struct Ended {
  int status;
};

[[noreturn]] void ThrowEnded(int status) { throw Ended{status}; }

bool SelectFake(std::uint16_t, std::string&) { return true; }

void Require(bool condition) {
  if (!condition) std::abort();
}

// A directory of this target's own, the directory "here" inside it that
// kestrum runs in, and the directory the fuzzer runs in.
fs::path private_dir;
fs::path work_dir;
fs::path fuzzer_dir;
// The fuzzer's own signal actions (its time-out is SIGALRM, SIGUSR1 and
// SIGUSR2 stop it), which kestrum's ending signals replace while it runs.
struct sigaction fuzzer_actions[NSIG];

// A file whose name does not end in ".partial" was completed: its
// data-area length and its checksum must agree with its bytes.
void CheckComplete(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  Require(file.size() >= varfile::kBeginningSize + varfile::kChecksumSize);
  Require(varfile::HasSignature(file));
  const std::size_t area =
      file.size() - varfile::kBeginningSize - varfile::kChecksumSize;
  const std::uint16_t length =
      static_cast<std::uint16_t>(file[53] | (file[54] << 8));
  Require(length == area % 65536);
  std::uint16_t sum = 0;
  for (std::size_t k = varfile::kBeginningSize; k < file.size() - 2; ++k)
    sum = static_cast<std::uint16_t>(sum + file[k]);
  Require(sum == static_cast<std::uint16_t>(file[file.size() - 2] |
                                            (file[file.size() - 1] << 8)));
}

bool show = false;

void RemovePrivateDir() {
  std::error_code error;
  fs::remove_all(private_dir, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A file system in memory where there is one: kestrum syncs every file
  // it completes.
  char in_memory[] = "/dev/shm/kestrum_fuzz.XXXXXX";
  char on_disk[] = "/tmp/kestrum_fuzz.XXXXXX";
  if (mkdtemp(in_memory) != nullptr) {
    private_dir = in_memory;
  } else {
    Require(mkdtemp(on_disk) != nullptr);
    private_dir = on_disk;
  }
  work_dir = private_dir / "here";
  fs::create_directory(work_dir);
  std::atexit(RemovePrivateDir);
  fuzzer_dir = fs::current_path();
  // Kestrum's console lines are not wanted while fuzzing; with
  // KESTRUM_FUZZ_SHOW set (to run single inputs) they are shown, and each
  // ending and the files written go to standard error.
  show = std::getenv("KESTRUM_FUZZ_SHOW") != nullptr;
  if (!show) Require(std::freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  port::FakePort fake;
  fake.ticks_per_read = 1;
  // The calculator: whenever it has nothing under way, it takes the byte
  // that kestrum has begun to send, or else begins its own next byte.
  std::size_t next = 0;
  fake.on_read = [&](port::FakePort& f) {
    if (!f.script_done()) return;
    if (f.computer != port::kIdle)
      f.Receive(1);
    else if (next < size)
      f.Send({data[next++]}, 0);
  };
  port::current = &fake;
  wire::lpt_out = 0x378;
  wire::settings = wire::Settings{};
  wire::settings.first_send_wait_ticks = 200;
  wire::settings.hint = nullptr;
  wire::terminate = ThrowEnded;
  wire::cleanup = nullptr;
  wire::signalled = 0;
  port::select_computer_end = SelectFake;
  for (int signo = 1; signo < NSIG; ++signo)
    sigaction(signo, nullptr, &fuzzer_actions[signo]);
  fs::current_path(work_dir);

  char program[] = "kestrum";
  char* argv[] = {program, nullptr};
  int status = -1;
  try {
    status = kestrum::Run(1, argv);
  } catch (const Ended& ended) {
    status = ended.status;
  }
  const bool interrupted = wire::signalled != 0;

  fs::current_path(fuzzer_dir);
  for (int signo = 1; signo < NSIG; ++signo)
    if (signo != SIGKILL && signo != SIGSTOP)
      sigaction(signo, &fuzzer_actions[signo], nullptr);
  port::current = nullptr;
  wire::terminate = wire::ExitProcess;
  wire::cleanup = nullptr;

  if (show) {
    std::fflush(stdout);
    std::fprintf(stderr, "[status %d]", status);
    for (const auto& entry : fs::directory_iterator(work_dir))
      std::fprintf(stderr, " %s (%ju bytes)", entry.path().filename().c_str(),
                   static_cast<std::uintmax_t>(entry.file_size()));
    std::fputc('\n', stderr);
  }
  Require(status == 0 || status == 1 || status == 3 ||
          (interrupted && status > 128));
  Require(fake.writes.empty() || fake.writes.back() == port::kIdle);
  Require(kestrum::Fd == nullptr);
  Require(kestrum::Data == nullptr);
  // Nothing beside the directory it ran in, and nothing but plain files in
  // it.
  auto beside = fs::directory_iterator(private_dir);
  Require(beside != fs::directory_iterator() && beside->path() == work_dir &&
          ++beside == fs::directory_iterator());
  for (const auto& entry : fs::directory_iterator(work_dir)) {
    Require(entry.symlink_status().type() == fs::file_type::regular);
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".partial";
    const bool partial =
        name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!partial) CheckComplete(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(work_dir))
    fs::remove(entry.path());
  kestrum::Reset();
  return 0;
}
