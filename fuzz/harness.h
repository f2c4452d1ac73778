// What the fuzz targets of a receiving side share: a run of the program
// under test inside the target's process, its endings caught, its console
// out of the way, and the checks that hold for every program.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "fuzz/peer.h"

namespace fuzz {

// Ends the target with a crash report when `condition` is false.
void Require(bool condition);

// Tells whether anything was created, written, removed or renamed in a
// directory (not below it) since the watch began or was last asked; one
// system call a question.
class DirectoryWatch {
 public:
  void Watch(const std::string& dir);
  bool Changed();

 private:
  int fd_ = -1;
};

class Harness {
 public:
  struct Outcome {
    int status;        // what the program returned or ended with
    bool interrupted;  // a signal asked it to end
  };

  // Makes the directory that the program runs in and lets `populate` put
  // in it what the program needs (its path given). With the environment
  // variable `show_variable` set (to run single inputs), the program's
  // console stays on standard output and standard error; otherwise both go
  // to a stream that keeps nothing (the fuzzer's own reports go to the
  // descriptor).
  void Initialize(
      const char* name, const char* show_variable,
      const std::function<void(const std::string&)>& populate = nullptr);

  // Runs `program` in the target's directory, with the peer at the other
  // end of the cable sending `bytes` (the back end that the program
  // chooses). Every ending through wire::End
  // (time-out, a deviation, a signal) comes back as its status; the
  // fuzzer's signal handlers, the directory and the line driver's ending
  // are put back afterwards, and a signal that the program caught goes to
  // the fuzzer then (its time-out is SIGALRM, which a program also takes).
  // Requires that the program left both lines released, and that nothing was
  // created in or removed from the directory: what the program writes belongs
  // in memory or in a directory of its own below.
  Outcome Run(const std::uint8_t* bytes, std::size_t size,
              const std::function<int()>& program);

  bool show() const { return show_; }
  // The far end of the cable, and what the program sent it.
  const Peer& peer() const { return peer_; }

 private:
  bool show_ = false;
  DirectoryWatch watch_;
  Peer peer_;
  // The fuzzer's actions of the signals that a program takes over.
  bool saved_ = false;
  struct sigaction fuzzer_actions_[NSIG] {};
};

}  // namespace fuzz
