#include "calcsim/run.h"

#include <cstdio>

#include "calcsim/calcsim.h"
#include "calcsim/faults.h"
#include "link/ending.h"
#include "link/line.h"
#include "port/port.h"

namespace calcsim {

// One line of what crossed the cable: "got" from the computer, "sent" by
// calcsim.
void Line(const char* direction, const std::string& what) {
  std::printf("calcsim: %-4s %s\n", direction, what.c_str());
}

void Deviation(const std::string& what) {
  ++deviations;
  std::fprintf(stderr, "calcsim: deviation: at %s: %s\n", step.c_str(),
               what.c_str());
}

// A deviation after which calcsim cannot know where the conversation
// stands: it releases the lines and ends at once.
[[noreturn]] void OutOfStep(const std::string& what) {
  Deviation(what + "; the conversation is out of step, calcsim stops");
  wire::End(kStatusDeviation);
}

[[noreturn]] void Silence() {
  std::fprintf(stderr, "calcsim: no answer from the computer for %g s at %s\n",
               run.silence_seconds, step.c_str());
  wire::End(kStatusSilence);
}

// Releases the lines and answers nothing more, as a calculator that was
// switched off or unplugged; `where` says when, `option` what asked for it.
[[noreturn]] void Hang(const std::string& where, const char* option) {
  port::OutPort(wire::lpt_out, port::kIdle);
  std::printf(
      "calcsim: hanging %s, as %s asks; the lines stay released for %g s\n",
      where.c_str(), option, run.hang_ms / 1000.0);
  std::fflush(stdout);
  port::delay(run.hang_ms);
  wire::End(kStatusOk);
}

// Enters a step of the conversation (`at` is its label, "V3"); `what`
// names it in the messages. Hangs there when --hang-at names this
// step and this time.
void Enter(const char* at, const std::string& what) {
  step = what;
  label = at;
  unsigned times = ++reached[label];
  if (run.hang_at.label == label && run.hang_at.occurrence == times)
    Hang("at " + what, "--hang-at");
}

void Release() {
  run = Options{};
  std::string().swap(step);
  std::string().swap(label);
  reached.clear();
}

wire::Settings DriverSettings(const Options& options) {
  wire::Settings settings;
  settings.receive_pause_ms = 0;
  settings.send_pause_ms = 0;
  // A slow byte's own pauses must not count as the computer's silence.
  settings.limit_ticks =
      SilenceTicks(options.silence_seconds + SlowestMs(options) / 1000.0);
  settings.first_send_wait_ticks = settings.limit_ticks;
  settings.hint = nullptr;
  settings.on_timeout = Silence;
  return settings;
}

const wire::FamilyBytes& Model() { return wire::BytesOf(run.family); }

std::string ModelName() {
  if (run.model == "84+") return "TI-84 Plus";
  return PlaysPlus() ? "TI-83 Plus" : "TI-83";
}

bool PlaysPlus() { return run.family == wire::Family::kTi83Plus; }

std::uint8_t Own() { return Model().calculator; }

bool CanHold(const std::string& path, const varfile::Contents& contents) {
  if (PlaysPlus() || contents.family == wire::Family::kTi83) return true;
  std::fprintf(stderr,
               "calcsim: %s is a TI-83 Plus family file (**TI83F*): a TI-83 "
               "cannot hold its variables, with their 13-byte headers, "
               "unchanged; give --model 83+ to play a TI-83 Plus\n",
               path.c_str());
  return false;
}

void Begin(const Options& options) {
  run = options;
  crossed = 0;
  sent = 0;
  received = 0;
  body_packets = 0;
  flipped_in = 0;
  just_received = false;
  deviations = 0;
  computer_machine = PlaysPlus() ? kAnyComputer : wire::kMachineComputer;
  step = "the start";
  label.clear();
  reached.clear();
  lines_faulty = false;
  wire::settings = DriverSettings(options);
  faulty_bytes.spoil_checksum = false;
  wire::bytes = &faulty_bytes;
}

}  // namespace calcsim
