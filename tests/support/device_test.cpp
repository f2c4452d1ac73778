/*
 * Runs varlow, kestrum, linkprobe and calcsim as child processes around one cable file, and
 * compares their output, exit status, files and device calls with what is expected. SetUp fixes
 * the paths that the other methods use, so it has to run before them. Start launches a program
 * with the fake's environment from FakeEnv, while Calculator launches calcsim with none and names
 * the cable by an option. The transfer checks keep one process of each kind running at the same
 * time and then collect both results. Calls and LinesOf read what the runs left in the log and the
 * cable file.
 */
#include "tests/support/device_test.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "port/virtual_cable.h"
#include "tests/support/banner.h"
#include "tests/support/samples.h"

namespace devicetest {

FakeDeviceTest::FakeDeviceTest(std::string prefix, std::string library,
                               Env defaults)
    : prefix_(std::move(prefix)),
      library_(std::move(library)),
      defaults_(std::move(defaults)) {}

PpdevTest::PpdevTest() : FakeDeviceTest("FAKE_PPDEV_", FAKE_PPDEV_LIB) {}

// LINK_CABLE goes in as a default, so a test can still replace it through `extra`.
SerialTest::SerialTest()
    : FakeDeviceTest("FAKE_TTY_", FAKE_TTY_LIB,
                     {{"LINK_CABLE", "serial:/dev/ttyFAKE0"}}) {}

// Only directories are made here. `cable` and `log` are just paths: until something writes the
// log, Calls finds no file and returns an empty list.
void FakeDeviceTest::SetUp() {
  dir = testsupport::FreshTestDirectory("device");
  logs = dir / "logs";
  fs::create_directories(logs);
  cable = dir / "cable";
  log = dir / "calls";
}

void FakeDeviceTest::TearDown() { testsupport::RemoveUnlessFailed(dir); }

// Later assignments replace earlier ones, so `extra` wins over the defaults, and the defaults over
// the three basic entries. With the prefix FAKE_PPDEV_ the variables are FAKE_PPDEV_CABLE and
// FAKE_PPDEV_LOG.
Env FakeDeviceTest::FakeEnv(const Env& extra) const {
  Env env = {{"LD_PRELOAD", testsupport::Preload(library_)},
             {prefix_ + "CABLE", cable.string()},
             {prefix_ + "LOG", log.string()}};
  for (const auto& [key, value] : defaults_) env[key] = value;
  for (const auto& [key, value] : extra) env[key] = value;
  return env;
}

// Returns once the child is launched; the caller collects its result with Wait. An empty `cwd`
// means the test's own directory.
Process FakeDeviceTest::Start(const std::string& program,
                              std::vector<std::string> args, const Env& extra,
                              const fs::path& cwd,
                              const testsupport::ChildLimits& limits) {
  args.insert(args.begin(), Program(program));
  return Process(args, cwd.empty() ? dir : cwd, FakeEnv(extra), logs, limits);
}

// `args` must hold at least the command, as the cable option goes in behind it: "receive --dir m"
// becomes "receive --cable c --dir m", and the program's path is then put in front.
Process FakeDeviceTest::Calculator(std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"--cable", cable.string()});
  args.insert(args.begin(), Program("calcsim"));
  // The empty environment leaves calcsim without the fake, since ChildEnvironment also drops an
  // inherited LD_PRELOAD.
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
  // Leaves the function when attaching failed, so that a null `end` is not used below.
  ASSERT_TRUE(end) << error;
  end->OutPort(0, lines);
}

// The predicate is tested before the clock, so one that already holds returns at once. The steady
// clock keeps the limit right when the system time is changed.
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

fs::path FakeDeviceTest::WorkWith(const std::vector<std::string>& files) {
  const fs::path work = dir / "work";
  fs::create_directories(work);
  // Without options copy_file throws when the target exists, so a name can be copied into `work`
  // only once in a test.
  for (const auto& f : files) fs::copy_file(testsupport::Sample(f), work / f);
  return work;
}

std::uint8_t FakeDeviceTest::LinesOf(port::CableEnd end) const {
  const Bytes bytes = ReadFile(cable);
  EXPECT_EQ(bytes.size(), port::kCableFileSize) << "the cable file";
  const std::size_t at = end == port::CableEnd::kComputer
                             ? port::kComputerByte
                             : port::kCalculatorByte;
  // The size check above records a failure but does not stop, so a short file still needs this
  // bound; it yields 0.
  return at < bytes.size() ? bytes[at] : 0;
}

void FakeDeviceTest::ExpectVarlowSends(const std::vector<std::string>& files,
                                       const std::vector<std::string>& args) {
  const fs::path work = WorkWith(files), memory = dir / "memory";
  fs::create_directories(memory);
  // calcsim is started before varlow and waited for after it, so that the receiver is already
  // launched when sending begins.
  Process calc = Calculator({"receive", "--dir", memory.string()});
  // No shell stands between, so varlow gets the pattern itself and has to match it in `work`, its
  // current directory.
  std::vector<std::string> argv = {"*.83?"};
  argv.insert(argv.end(), args.begin(), args.end());
  Result varlow = Start("varlow", argv, {}, work).Wait();
  Result calculator = calc.Wait();
  EXPECT_EQ(varlow.status, 0) << varlow.err;
  EXPECT_EQ(calculator.status, 0) << calculator.err;
  std::string lines;
  // The output is compared exactly, so `files` must be in the order in which varlow sends them.
  for (const auto& f : files) lines += "Sending " + f + " ...OK\n";
  EXPECT_EQ(varlow.out,
            testsupport::BannerOnPort("Varlow") + lines + "\n Done.\n\n");
  // calcsim stores each one-entry file with the same writer: each comes
  // back whole.
  std::vector<Bytes> got, want;
  for (const auto& name : Names(memory)) got.push_back(ReadFile(memory / name));
  for (const auto& f : files) want.push_back(ReadFile(testsupport::Sample(f)));
  // Contents are compared without regard to names or order, so calcsim may name its stored files
  // differently.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

void FakeDeviceTest::ExpectKestrumReceives(
    const std::vector<std::string>& files,
    const std::vector<std::string>& args) {
  // The directory starts empty, so that the names found in it at the end are those that kestrum
  // stored.
  const fs::path work = WorkWith({});
  Process kestrum = Start("kestrum", args, {}, work);
  std::vector<std::string> sent = {"send"};
  for (const auto& f : files) sent.push_back(testsupport::Sample(f).string());
  Result calculator = Calculator(sent).Wait();
  Result r = kestrum.Wait();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(calculator.status, 0) << calculator.err;
  std::string lines;
  // On a terminal the carriage return lets the second text overwrite the first; in the captured
  // output both remain.
  for (const auto& f : files)
    lines += "Recieving ...\rRecieving " + f + "...OK\n";
  EXPECT_EQ(r.out,
            testsupport::BannerOnPort("Kestrum") + lines + "\n Done.\n\n");
  std::vector<std::string> want = files;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(work), want);
  for (const auto& f : files)
    EXPECT_EQ(ReadFile(work / f), ReadFile(testsupport::Sample(f))) << f;
}

void FakeDeviceTest::ExpectJoinAdvice(gid_t gid, const Env& env,
                                      const std::string& device) {
  const std::string name = GroupOf(gid);
  if (UserInGroup(gid)) GTEST_SKIP() << "this user is in group " << name;
  Result r = Start("linkprobe", {}, env).Wait();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "linkprobe: open " + device +
                       ": Permission denied — add yourself to group " + name +
                       " (sudo adduser $USER " + name + ") and log in again\n");
  EXPECT_EQ(Calls(), CallList{"open " + device + ": EACCES"});
}

void FakeDeviceTest::ExpectRefused(const Refusal& c) {
  // Empties the record of earlier runs, so one test can check several refusals in turn. A missing
  // log is no error here, and reads back as no calls.
  fs::remove(log);
  Result r = Start("linkprobe", c.args, c.env).Wait();
  EXPECT_EQ(r.status, 2) << c.what;
  EXPECT_EQ(r.err, "linkprobe: " + c.message + "\n") << c.what;
  EXPECT_EQ(r.out.find("Line A"), std::string::npos) << c.what;
  EXPECT_EQ(Calls(), c.calls) << c.what;
}

void FakeDeviceTest::ExpectTheFakeInUse() {
  Result r = Start("linkprobe", {}).Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Calls().empty());
}

CallList FakeDeviceTest::KestrumTimesOut() {
  // Passing kOwnLimit keeps ChildEnvironment from adding the long limit that the other programs
  // get.
  Result r = Start("kestrum", {}, {testsupport::kOwnLimit}).Wait();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("\nTimeout."), std::string::npos) << r.out;
  EXPECT_EQ(LinesOf(port::CableEnd::kComputer), port::kIdle);
  return Calls();
}

std::string GroupOf(gid_t gid) {
  const group* g = getgrgid(gid);
  return g != nullptr ? g->gr_name : std::to_string(gid);
}

// Looks up the real user. The primary group is compared separately because the group's member list
// usually leaves out those who have it as their primary group.
bool UserInGroup(gid_t gid) {
  const group* g = getgrgid(gid);
  const passwd* me = getpwuid(getuid());
  if (g == nullptr || me == nullptr) return false;
  bool member = me->pw_gid == gid;
  for (char** m = g->gr_mem; *m != nullptr; ++m)
    member = member || std::strcmp(*m, me->pw_name) == 0;
  return member;
}

CallList Join(CallList head, const CallList& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Compares whole entries: "open" does not match "open /dev/parport0".
bool Contains(const CallList& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

}  // namespace devicetest
