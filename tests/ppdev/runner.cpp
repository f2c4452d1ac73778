/*
 * Ties each program under test to the files of its own test. SetUp fixes the paths, FakeEnv hands
 * `cable` and `log` to the fake as variables, and Start runs the program with them. What the
 * program did comes back through those files: Calls reads the log anew each time, even while the
 * program runs, and Plug drives the other end of the same cable file. The paths are empty until
 * SetUp has run.
 */
#include "tests/ppdev/runner.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "port/virtual_cable.h"

namespace ppdev_test {

std::string Preload() { return testsupport::Preload(FAKE_PPDEV_LIB); }

std::string Program(const std::string& name) {
  if (name == "linkprobe") return LINKPROBE_BIN;
  if (name == "varlow") return VARLOW_BIN;
  if (name == "kestrum") return KESTRUM_BIN;
  if (name == "calcsim") return CALCSIM_BIN;
  return name;
}

fs::path ExamplesDir() { return fs::path(SOURCE_DIR) / "examples"; }

void PpdevTest::SetUp() {
  dir = testsupport::FreshTestDirectory("ppdev");
  logs = dir / "logs";
  fs::create_directories(logs);
  cable = dir / "cable";
  log = dir / "calls";
}

void PpdevTest::TearDown() {
  if (!HasFailure())
    fs::remove_all(dir);
  else
    std::fprintf(stderr, "kept %s\n", dir.c_str());
}

Env PpdevTest::FakeEnv(const Env& extra) const {
  Env env = {{"LD_PRELOAD", Preload()},
             {"FAKE_PPDEV_CABLE", cable.string()},
             {"FAKE_PPDEV_LOG", log.string()}};
  // A test's own entry replaces a default of the same name.
  for (const auto& [key, value] : extra) env[key] = value;
  return env;
}

Process PpdevTest::Start(const std::string& program,
                         std::vector<std::string> args, const Env& extra,
                         const fs::path& cwd) {
  args.insert(args.begin(), Program(program));
  return Process(args, cwd.empty() ? dir : cwd, FakeEnv(extra), logs);
}

// A log that does not exist reads as no calls, so a test may remove it between runs.
std::vector<std::string> PpdevTest::Calls() const {
  std::vector<std::string> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

void PpdevTest::Plug(std::uint8_t lines) {
  std::string error;
  std::unique_ptr<port::VirtualCable> end(port::VirtualCable::Attach(
      cable.string(), port::CableEnd::kCalculator, error));
  // A failure here leaves only Plug; the calling test goes on.
  ASSERT_TRUE(end) << error;
  end->OutPort(0, lines);
}

bool PpdevTest::Eventually(const std::function<bool()>& predicate) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited a minute in vain";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ppdev_test
