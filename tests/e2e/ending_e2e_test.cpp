// How the programs end when a signal asks them to, and when their cable
// file is cut: the real kestrum, varlow and calcsim over a virtual cable.
// Every ending leaves the lines released where the cable still is one,
// keeps and names kestrum's partial file, and says what happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

const std::string kSecretBegun = "Recieving ...\rRecieving SECRET.83P...";
const std::string kInterrupted = "\nInterrupted.\n";
const std::string kSecretKept =
    "The incomplete variable is kept in SECRET.83P.partial.\n";

using testsupport::kGuardSeconds;

// True when the computer's end runs through a fake device (ppdev, serial)
// that maps the cable itself, not on the virtual cable directly.
bool ThroughFakeDevice() {
  const char* via = std::getenv("E2E_CABLE");
  return via != nullptr && *via != '\0';
}

// True when the computer's end runs through the simulated gray cable.
bool ThroughGrayCable() {
  const char* via = std::getenv("E2E_CABLE");
  return via != nullptr && std::string(via) == "gray";
}

template <typename Done>
bool Eventually(Done done) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration<double>(kGuardSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reads the pipe `fd` into `got` until it holds `text`; false if the pipe
// ends first.
bool ReadUntil(int fd, std::string& got, const std::string& text) {
  pollfd ready = {fd, POLLIN, 0};
  while (got.find(text) == std::string::npos) {
    if (poll(&ready, 1, static_cast<int>(kGuardSeconds * 1000)) != 1)
      return false;
    char chunk[512];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
  }
  return true;
}

// The kernel's word for where a process sleeps.
std::string WaitChannel(pid_t pid) {
  Bytes bytes = ReadFile("/proc/" + std::to_string(pid) + "/wchan");
  return std::string(bytes.begin(), bytes.end());
}

// True while `pid` waits for room in a pipe (pipe_write, anon_pipe_write).
bool WritesToAFullPipe(pid_t pid) {
  return WaitChannel(pid).find("pipe_write") != std::string::npos;
}

class Ending : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    work = dir / "work";
    fs::create_directories(work);
  }

  // kestrum receiving HELLO.83P and SECRET.83P from calcsim, which falls
  // silent at SECRET's V3 for `silent_for` seconds. kestrum then waits,
  // without limit, to send its CTS, with a line asserted and
  // SECRET.83P.partial open, its beginning written.
  void StartKestrumWaiting(const std::string& silent_for = "1",
                           const testsupport::ChildLimits& limits = {}) {
    computer.emplace(Computer("kestrum", {}, work, limits));
    calculator.emplace(
        Calculator({"send", "--hang-at", "V3:2", "--hang-for", silent_for,
                    (ExamplesDir() / "HELLO.83P").string(),
                    (ExamplesDir() / "SECRET.83P").string()}));
    ASSERT_TRUE(calculator->WaitForOutput("calcsim: hanging ", kGuardSeconds))
        << "calcsim did not hang";
    if (limits.out_fd < 0) {
      ASSERT_TRUE(computer->WaitForOutput(kSecretBegun, kGuardSeconds));
    }
  }

  // varlow sending HELLO.83P and SECRET.83P to calcsim, which hangs
  // at SECRET's V5: varlow then waits, without limit, to send its DATA,
  // with a line asserted.
  void StartVarlowWaiting() {
    for (const char* name : {"HELLO.83P", "SECRET.83P"})
      fs::copy_file(ExamplesDir() / name, work / name);
    calculator.emplace(Calculator({"receive", "--dir", memory.string(),
                                   "--hang-at", "V5:2", "--hang-for", "1"}));
    computer.emplace(Computer("varlow", {"*.83?"}, work));
    ASSERT_TRUE(calculator->WaitForOutput("calcsim: hanging ", kGuardSeconds))
        << "calcsim did not hang";
  }

  // kestrum's directory as an ending in StartKestrumWaiting's wait leaves
  // it: HELLO.83P whole, SECRET.83P.partial its beginning.
  void ExpectSecretKept() {
    EXPECT_EQ(Names(work),
              (std::vector<std::string>{"HELLO.83P", "SECRET.83P.partial"}));
    EXPECT_EQ(ReadFile(work / "HELLO.83P"),
              ReadFile(ExamplesDir() / "HELLO.83P"));
    Bytes want = Provisional(ReadFile(ExamplesDir() / "SECRET.83P"));
    want.resize(BeginningSize(want));
    EXPECT_EQ(ReadFile(work / "SECRET.83P.partial"), want);
  }

  // Waits for kestrum at the end of StartKestrumWaiting's run, stops
  // calcsim's hang, and checks that kestrum went through its ending: exited
  // with `status`, SECRET.83P.partial kept, the lines released.
  Result KestrumEnded(int status) {
    Result result = computer->Wait(kGuardSeconds);
    Stop(*calculator);
    EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
    EXPECT_EQ(result.status, status) << result.out << result.err;
    ExpectSecretKept();
    ExpectReleased();
    return result;
  }

  fs::path work;
  std::optional<Process> computer, calculator;
};

struct SignalCase {
  const char* program;
  int signo;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.program << " " << strsignal(c.signo);
}

class EndingSignal : public Ending,
                     public ::testing::WithParamInterface<SignalCase> {};

// A closed terminal, Ctrl-\, kill's and timeout's signals: each ends the
// program through its ending, with 128 + its number, as SIGINT does.
TEST_P(EndingSignal, EndsThroughTheEndingWithTheLinesReleased) {
  const SignalCase& c = GetParam();
  const bool kestrum = std::string(c.program) == "kestrum";
  if (kestrum)
    StartKestrumWaiting();
  else
    StartVarlowWaiting();
  computer->Signal(c.signo);
  Result result = computer->Wait(kGuardSeconds);
  Result calcsim = Stop(*calculator);

  EXPECT_EQ(result.signal, 0) << "killed by the signal";
  EXPECT_EQ(result.status, 128 + c.signo) << result.out << result.err;
  if (kestrum) {
    EXPECT_NE(result.out.find(kSecretBegun + kInterrupted + kSecretKept),
              std::string::npos)
        << result.out;
    ExpectSecretKept();
  } else {
    EXPECT_NE(result.out.find("Sending SECRET.83P ..." + kInterrupted),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Names(memory).size(), 1u) << "HELLO only";
  }
  EXPECT_EQ(calcsim.err, "") << "calcsim found a deviation";
  ExpectReleased();
}

std::vector<SignalCase> AllSignals() {
  std::vector<SignalCase> cases;
  for (const char* program : {"kestrum", "varlow"})
    for (int signo :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM})
      cases.push_back({program, signo});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Each, EndingSignal, ::testing::ValuesIn(AllSignals()),
                         [](const auto& info) {
                           std::string name = std::string(info.param.program) +
                                              "_" +
                                              sigabbrev_np(info.param.signo);
                           return name;
                         });

// `kestrum | head -1`: a standard output that no one reads ends the
// program at its first line, through the ending.
TEST_F(Ending, StandardOutputThatNoOneReads) {
  for (const char* program : {"kestrum", "varlow"}) {
    SCOPED_TRACE(program);
    fs::remove_all(work);
    fs::create_directories(work);
    fs::remove(cable);
    fs::copy_file(ExamplesDir() / "HELLO.83P", work / "HELLO.83P");
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    close(console[0]);
    testsupport::ChildLimits limits;
    limits.out_fd = console[1];
    const bool kestrum = std::string(program) == "kestrum";
    Process calc =
        kestrum ? Calculator({"send", (ExamplesDir() / "HELLO.83P").string()})
                : Calculator({"receive", "--dir", memory.string()});
    Process computer = Computer(program,
                                kestrum ? std::vector<std::string>{}
                                        : std::vector<std::string>{"HELLO.83P"},
                                work, limits);
    close(console[1]);
    Result result = computer.Wait(kGuardSeconds);
    // calcsim waits for a program that is gone; once it has the cable
    // there is nothing more to see of it.
    ASSERT_TRUE(Eventually([&] { return fs::exists(cable); }));
    Stop(calc);
    EXPECT_EQ(result.signal, 0) << "killed by the signal";
    EXPECT_EQ(result.status, 128 + SIGPIPE) << result.err;
    EXPECT_EQ(Names(work), std::vector<std::string>{"HELLO.83P"});
    ExpectReleased();
  }
}

// A reader of standard output that goes away while the program waits: the
// ending that a signal starts writes its messages to that pipe, and the
// SIGPIPE each write raises does not end it early.
TEST_F(Ending, StandardOutputClosedBeforeTheEnding) {
  int console[2];
  ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
  testsupport::ChildLimits limits;
  limits.out_fd = console[1];
  StartKestrumWaiting("1", limits);
  close(console[1]);
  std::string shown;
  ASSERT_TRUE(ReadUntil(console[0], shown, kSecretBegun)) << shown;
  close(console[0]);
  computer->Signal(SIGINT);
  KestrumEnded(128 + SIGINT);
}

struct PairCase {
  const char* what;
  std::vector<int> signals;  // sent back to back
  int status;                // 128 + the first that arrives
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.what; }

class SignalsInQuickSuccession
    : public Ending,
      public ::testing::WithParamInterface<PairCase> {};

// A double Ctrl-C: the second signal does not cut the ending short. kestrum
// is stopped while the signals go out, so that it takes them one right
// after the other when it goes on. Signals that are pending together
// arrive lowest number first, so each case sends the lower one first.
TEST_P(SignalsInQuickSuccession, EndWithEveryMessageAndThePartialFileWhole) {
  const PairCase& c = GetParam();
  StartKestrumWaiting();
  computer->Signal(SIGSTOP);
  for (int signo : c.signals) computer->Signal(signo);
  computer->Signal(SIGCONT);
  Result result = KestrumEnded(c.status);
  EXPECT_NE(result.out.find(kSecretBegun + kInterrupted + kSecretKept),
            std::string::npos)
      << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SignalsInQuickSuccession,
    ::testing::Values(
        PairCase{"interrupt_then_terminate", {SIGINT, SIGTERM}, 128 + SIGINT},
        PairCase{"hangup_then_interrupt", {SIGHUP, SIGINT}, 128 + SIGHUP},
        PairCase{"interrupt_then_quit", {SIGINT, SIGQUIT}, 128 + SIGINT},
        PairCase{
            "a_broken_pipe_then_an_alarm", {SIGPIPE, SIGALRM}, 128 + SIGPIPE}),
    [](const auto& info) { return std::string(info.param.what); });

// Three signals at once: the third ends kestrum before its ending can
// start, with the first's status and the lines released, and the partial
// file holds what arrived all the same.
TEST_F(Ending, ThreeSignalsAtOnceEndAtOnceWithWhatArrivedKept) {
  StartKestrumWaiting();
  computer->Signal(SIGSTOP);
  for (int signo : {SIGHUP, SIGINT, SIGTERM}) computer->Signal(signo);
  computer->Signal(SIGCONT);
  left_at_once = true;
  Result result = KestrumEnded(128 + SIGHUP);
  EXPECT_EQ(result.out.find(kInterrupted), std::string::npos)
      << "the ending ran: " << result.out;
}

// timeout forwards the signal it gets to its command and then to the whole
// process group, so the command gets it twice.
TEST_F(Ending, SignalForwardedByTimeout) {
  if (ThroughFakeDevice()) GTEST_SKIP() << "runs kestrum on the virtual cable";
  calculator.emplace(Calculator({"send", "--hang-at", "V3:2", "--hang-for", "1",
                                 (ExamplesDir() / "HELLO.83P").string(),
                                 (ExamplesDir() / "SECRET.83P").string()}));
  // timeout ends with its command's status.
  computer.emplace(Process(
      {"/usr/bin/timeout", "-s", "INT", "3600", Program("kestrum")}, work,
      {{"LINK_CABLE", "virtual:" + cable.string()}}, dir / "logs"));
  ASSERT_TRUE(calculator->WaitForOutput("calcsim: hanging ", kGuardSeconds));
  ASSERT_TRUE(computer->WaitForOutput(kSecretBegun, kGuardSeconds));
  computer->Signal(SIGINT);
  Result result = KestrumEnded(128 + SIGINT);
  EXPECT_NE(result.out.find(kSecretBegun + kInterrupted + kSecretKept),
            std::string::npos)
      << result.out;
}

// An ending that cannot finish, because its console takes no more output:
// the second signal leaves it waiting, the third ends it at once with the
// first's status, and the partial file, closed before the console was
// written, holds what arrived.
TEST_F(Ending, ThirdSignalEndsAnEndingThatCannotFinish) {
  const fs::path console = dir / "console";
  ASSERT_EQ(mkfifo(console.c_str(), 0600), 0);
  const int reader = open(console.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int writer = open(console.c_str(), O_WRONLY | O_CLOEXEC);
  const int filler = open(console.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_GE(filler, 0);
  testsupport::ChildLimits limits;
  limits.out_fd = writer;
  StartKestrumWaiting("1", limits);
  close(writer);
  std::string shown;
  ASSERT_TRUE(ReadUntil(reader, shown, kSecretBegun)) << shown;
  // Fill the console; kestrum's next write to it waits for a reader.
  // Whole pages first, then single bytes into what is left of the last.
  const std::string block(4096, '.');
  for (std::size_t size : {block.size(), std::size_t{1}}) {
    while (write(filler, block.data(), size) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
  }

  computer->Signal(SIGINT);
  ASSERT_TRUE(Eventually([&] { return WritesToAFullPipe(computer->pid()); }))
      << "kestrum did not come to write its messages; it waits in "
      << WaitChannel(computer->pid());
  computer->Signal(SIGTERM);
  computer->Signal(SIGHUP);
  left_at_once = true;
  KestrumEnded(128 + SIGINT);
  close(reader);
  close(filler);
}

struct CutCase {
  const char* what;
  const char* program;  // the end that meets the cut
  off_t size;           // of the cable file after the cut
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }

class CutCable : public Ending, public ::testing::WithParamInterface<CutCase> {
 protected:
  // Cuts the cable file (or makes it longer) and returns what it holds
  // then.
  Bytes Cut(off_t size) {
    EXPECT_EQ(truncate(cable.c_str(), size), 0);
    return ReadFile(cable);
  }
};

// An end that finds its cable file cut short, or grown, says so and ends
// with status 2, and writes nothing more to the file: the lines cannot be
// released through a file that is no cable.
TEST_P(CutCable, EndsWithTwoAndLeavesTheFileAsItWasCut) {
  const CutCase& c = GetParam();
  const std::string program = c.program;
  if (ThroughFakeDevice() && program != "calcsim")
    GTEST_SKIP() << "the fake device maps the cable itself";
  Bytes left;
  std::optional<Process> ending;
  if (program == "kestrum") {
    // calcsim stays silent (asleep) until the test is over.
    StartKestrumWaiting("600");
    left = Cut(c.size);
    ending.emplace(std::move(*computer));
  } else if (program == "varlow") {
    // No calculator: varlow waits, without limit, to send the first bit.
    fs::copy_file(ExamplesDir() / "HELLO.83P", work / "HELLO.83P");
    ending.emplace(Computer("varlow", {"HELLO.83P"}, work));
    ASSERT_TRUE(ending->WaitForOutput("Sending HELLO.83P ...", kGuardSeconds));
    left = Cut(c.size);
  } else {
    // No computer: calcsim waits for the first VAR.
    ending.emplace(
        Calculator({"receive", "--dir", memory.string(), "--silence", "600"}));
    // Cut only once calcsim has the file mapped: a cut before it attaches
    // is a file that was never a cable, which calcsim refuses otherwise.
    const std::string maps = "/proc/" + std::to_string(ending->pid()) + "/maps";
    ASSERT_TRUE(Eventually([&] {
      std::ifstream in(maps);
      const std::string mapped((std::istreambuf_iterator<char>(in)), {});
      return mapped.find(cable.string()) != std::string::npos;
    }));
    left = Cut(c.size);
  }
  Result result = ending->Wait(kGuardSeconds);
  EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
  EXPECT_EQ(result.status, 2) << result.out << result.err;
  const std::string said = ": the virtual cable file " + cable.string() +
                           (c.size < 4096 ? " was cut short" : " grew") +
                           " (it holds " + std::to_string(c.size) +
                           " bytes, not 4096)";
  EXPECT_NE(result.err.find(program + said), std::string::npos) << result.err;
  EXPECT_EQ(ReadFile(cable), left) << "written to after the cut";
  if (program == "kestrum") {
    EXPECT_NE(result.out.find(kSecretBegun + kSecretKept), std::string::npos)
        << result.out;
    ExpectSecretKept();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CutCable,
    ::testing::Values(CutCase{"kestrum_to_nothing", "kestrum", 0},
                      CutCase{"kestrum_to_five_bytes", "kestrum", 5},
                      CutCase{"kestrum_to_nine_bytes", "kestrum", 9},
                      CutCase{"kestrum_to_a_hundred_bytes", "kestrum", 100},
                      CutCase{"kestrum_by_one_byte", "kestrum", 4095},
                      CutCase{"kestrum_grown_to_two_pages", "kestrum", 8192},
                      CutCase{"varlow_to_nothing", "varlow", 0},
                      CutCase{"varlow_to_five_bytes", "varlow", 5},
                      CutCase{"calcsim_to_nothing", "calcsim", 0},
                      CutCase{"calcsim_to_five_bytes", "calcsim", 5},
                      CutCase{"calcsim_by_one_byte", "calcsim", 4095}),
    [](const auto& info) { return std::string(info.param.what); });

struct UnplugCase {
  const char* program;
  const char* after;  // bytes the cable relays, either way, before it goes
};

void PrintTo(const UnplugCase& c, std::ostream* os) {
  *os << c.program << " unplugged after " << c.after << " bytes";
}

class UnpluggedGrayCable : public Ending,
                           public ::testing::WithParamInterface<UnplugCase> {};

// The USB-serial adapter of a gray cable pulled out in the middle of a
// run: the port is hung up under the program, which says so and ends at
// once with 2 (not at the limit, which is the tests' long one here), with
// kestrum's partial file kept and named.
TEST_P(UnpluggedGrayCable, EndsAtOnceWithTwoAndSaysTheAdapterWent) {
  if (!ThroughGrayCable()) GTEST_SKIP() << "a gray cable's adapter";
  const UnplugCase& c = GetParam();
  const std::string program = c.program;
  gray_options = {"--unplug-after", c.after};
  if (program == "kestrum") {
    computer.emplace(Computer("kestrum", {}, work));
    calculator.emplace(
        Calculator({"send", (ExamplesDir() / "HELLO.83P").string(),
                    (ExamplesDir() / "SECRET.83P").string()}));
  } else {
    for (const char* name : {"HELLO.83P", "SECRET.83P"})
      fs::copy_file(ExamplesDir() / name, work / name);
    calculator.emplace(Calculator({"receive", "--dir", memory.string()}));
    computer.emplace(Computer("varlow", {"*.83?"}, work));
  }
  Result result = computer->Wait(kGuardSeconds);
  Stop(*calculator);
  EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
  EXPECT_EQ(result.status, 2) << result.out << result.err;
  // The call that meets the hang-up: the poll before a read or a write,
  // or a write that the poll had just let through.
  const std::string lost = " on " + GrayTerminal(cable).string() +
                           ": Input/output error — the port stopped "
                           "answering; check that its adapter is still "
                           "there and run the program again\n";
  EXPECT_TRUE(result.err == "\n" + program + ": poll" + lost ||
              result.err == "\n" + program + ": write" + lost)
      << result.err;
  if (program == "kestrum") {
    EXPECT_NE(result.out.find(kSecretBegun + kSecretKept), std::string::npos)
        << result.out;
    ExpectSecretKept();
  } else {
    EXPECT_NE(
        result.out.find("Sending HELLO.83P ...OK\nSending SECRET.83P ..."),
        std::string::npos)
        << result.out;
    EXPECT_EQ(Names(memory).size(), 1u) << "HELLO only";
  }
}

// kestrum: HELLO's whole conversation (51 bytes) and SECRET's VAR (17)
// cross, then the cable goes in kestrum's ACK. varlow: HELLO's
// conversation and SECRET's VAR, then the cable goes in the calculator's
// ACK.
INSTANTIATE_TEST_SUITE_P(Each, UnpluggedGrayCable,
                         ::testing::Values(UnplugCase{"kestrum", "70"},
                                           UnplugCase{"varlow", "70"}),
                         [](const auto& info) {
                           return std::string(info.param.program);
                         });

}  // namespace
}  // namespace e2e
