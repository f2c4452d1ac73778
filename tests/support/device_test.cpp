#include "tests/support/device_test.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "port/virtual_cable.h"

namespace devicetest {

std::string Program(const std::string& name) {
  if (name == "linkprobe") return LINKPROBE_BIN;
  if (name == "varlow") return VARLOW_BIN;
  if (name == "kestrum") return KESTRUM_BIN;
  if (name == "calcsim") return CALCSIM_BIN;
  return name;
}

fs::path ExamplesDir() { return fs::path(SOURCE_DIR) / "examples"; }

FakeDeviceTest::FakeDeviceTest(std::string prefix, std::string library)
    : prefix_(std::move(prefix)), library_(std::move(library)) {}

PpdevTest::PpdevTest() : FakeDeviceTest("FAKE_PPDEV_", FAKE_PPDEV_LIB) {}

SerialTest::SerialTest() : FakeDeviceTest("FAKE_TTY_", FAKE_TTY_LIB) {}

void FakeDeviceTest::SetUp() {
  dir = testsupport::FreshTestDirectory("device");
  logs = dir / "logs";
  fs::create_directories(logs);
  cable = dir / "cable";
  log = dir / "calls";
}

void FakeDeviceTest::TearDown() {
  if (!HasFailure())
    fs::remove_all(dir);
  else
    std::fprintf(stderr, "kept %s\n", dir.c_str());
}

Env FakeDeviceTest::FakeEnv(const Env& extra) const {
  Env env = {{"LD_PRELOAD", testsupport::Preload(library_)},
             {prefix_ + "CABLE", cable.string()},
             {prefix_ + "LOG", log.string()}};
  for (const auto& [key, value] : extra) env[key] = value;
  return env;
}

Process FakeDeviceTest::Start(const std::string& program,
                              std::vector<std::string> args, const Env& extra,
                              const fs::path& cwd) {
  args.insert(args.begin(), Program(program));
  return Process(args, cwd.empty() ? dir : cwd, FakeEnv(extra), logs);
}

Process FakeDeviceTest::Calculator(std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"--cable", cable.string()});
  args.insert(args.begin(), Program("calcsim"));
  return Process(args, dir, {}, logs);
}

CallList FakeDeviceTest::Calls() const {
  CallList calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

void FakeDeviceTest::Plug(std::uint8_t lines) {
  std::string error;
  std::unique_ptr<port::VirtualCable> end(port::VirtualCable::Attach(
      cable.string(), port::CableEnd::kCalculator, error));
  ASSERT_TRUE(end) << error;
  end->OutPort(0, lines);
}

bool FakeDeviceTest::Eventually(const std::function<bool()>& predicate) {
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

CallList Join(CallList head, const CallList& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

bool Contains(const CallList& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

}  // namespace devicetest
