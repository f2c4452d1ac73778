// kestrum against the simulated calculator sending.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/support/banner.h"
#include "tests/support/samples.h"
#include "tests/support/wire_bytes.h"

namespace e2e {
namespace {

const std::string kBanner = testsupport::BannerOnPort("Kestrum");

class CalculatorToKestrum : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    recv = dir / "recv";
    fs::create_directories(recv);
  }
  // kestrum, then calcsim sending `files` with `calc`.
  std::pair<Process, Process> Start(std::vector<std::string> files,
                                    std::vector<std::string> calc) {
    Process kestrum = Computer("kestrum", {}, recv);
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), calc.begin(), calc.end());
    for (const auto& f : files) args.push_back(testsupport::Sample(f).string());
    return {std::move(kestrum), Calculator(args)};
  }
  std::pair<Result, Result> Receive(std::vector<std::string> files,
                                    std::vector<std::string> calc = {}) {
    auto [kestrum, calculator] = Start(std::move(files), std::move(calc));
    return Run(std::move(kestrum), std::move(calculator));
  }
  fs::path recv;
};

TEST_F(CalculatorToKestrum, SeveralVariablesThenEndOfTransmission) {
  std::vector<std::string> files = {"HELLO.83P", "L0.83L", "GDB0.83G",
                                    "SECRET.83P"};
  auto [kestrum, calc] = Receive(files);
  EXPECT_EQ(kestrum.status, 0) << kestrum.out << kestrum.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  std::string lines;
  // The captured text keeps the carriage return and what a screen would overwrite, so both the
  // nameless and the named form are expected for each file.
  for (const auto& f : files)
    lines += "Recieving ...\rRecieving " + f + "...OK\n";
  EXPECT_EQ(kestrum.out, kBanner + lines + "\n Done.\n\n");
  // `files` keeps the sending order that the output check needs, and only this copy is sorted for
  // the directory listing. Comparing the full listing also catches a partial file left behind.
  std::vector<std::string> want = files;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(recv), want);
  for (const auto& f : files)
    EXPECT_EQ(ReadFile(recv / f), ReadFile(testsupport::Sample(f))) << f;
  EXPECT_EQ(Lines(cable), std::make_pair(3, 3));
}

// A calculator held back for longer than the 72-tick limit in the middle of
// a variable, as a loaded machine may hold it: under the tests' long limit
// the transfer goes on, so that only a test about the limit meets it.
TEST_F(CalculatorToKestrum, PauseOverTheLimitIsWaitedOutUnderTheTestsLimit) {
  auto [kestrum, calc] = Receive({"HELLO.83P"}, {"--slow-bytes", "4500:26"});
  EXPECT_EQ(kestrum.status, 0) << kestrum.out << kestrum.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(kestrum.out,
            kBanner + "Recieving ...\rRecieving HELLO.83P...OK\n\n Done.\n\n");
  EXPECT_EQ(ReadFile(recv / "HELLO.83P"),
            ReadFile(testsupport::Sample("HELLO.83P")));
}

TEST_F(CalculatorToKestrum, WaitGivesThePersonTimeToChooseWhatToSend) {
  // The calculator begins five seconds after kestrum, longer than the
  // four seconds that kestrum gives it without --wait.
  Process kestrum = Computer("kestrum", {"--wait"}, recv);
  // kestrum is already running during this sleep, while the calculator's process is first created
  // in the call below.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  auto [k, calc] = Run(std::move(kestrum),
                       Calculator({"send", testsupport::Sample("HELLO.83P")}));
  EXPECT_EQ(k.status, 0) << k.out << k.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(k.out,
            kBanner + "Recieving ...\rRecieving HELLO.83P...OK\n\n Done.\n\n");
  EXPECT_EQ(k.err,
            "Waiting for the calculator to send, as long as it takes; "
            "Ctrl-C ends the wait.\n");
  EXPECT_EQ(ReadFile(recv / "HELLO.83P"),
            ReadFile(testsupport::Sample("HELLO.83P")));
}

TEST_F(CalculatorToKestrum, NothingArrivingEndsWithAdvice) {
  own_limit = true;
  Result k = Computer("kestrum", {}, recv).Wait();
  EXPECT_EQ(k.status, 1);
  EXPECT_EQ(k.out, kBanner + "\nTimeout.");
  EXPECT_NE(k.err.find("kestrum --wait"), std::string::npos) << k.err;
  EXPECT_EQ(k.err.back(), '\n');
  EXPECT_EQ(Lines(cable).first, 3);
}

TEST_F(CalculatorToKestrum, BackupEndsTheRun) {
  auto [kestrum, calc] = Receive({"BACKUP.83B"});
  EXPECT_EQ(kestrum.status, 0) << kestrum.out << kestrum.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(kestrum.out,
            kBanner + "Recieving ...\rRecieving BACKUP.83B...OK\n\n Done.\n\n");
  EXPECT_EQ(ReadFile(recv / "BACKUP.83B"),
            ReadFile(testsupport::Sample("BACKUP.83B")));
}

TEST_F(CalculatorToKestrum, HungCalculatorLeavesEarlierFileAndNamedPartial) {
  Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  WriteFile(recv / "SECRET.83P", earlier);
  own_limit = true;
  // HELLO crosses whole (17 + 8 + 4 + 18 + 4 = 51 bytes with its answers);
  // SECRET stops inside its data part.
  auto [started, calculator] =
      Start({"HELLO.83P", "SECRET.83P"}, {"--hang-after", "90"});
  auto [kestrum, calc] = RunThenStop(std::move(started), std::move(calculator));
  EXPECT_EQ(kestrum.status, 1) << kestrum.out << kestrum.err;
  EXPECT_NE(kestrum.out.find("Recieving HELLO.83P...OK\n"), std::string::npos);
  std::size_t timeout = kestrum.out.find("\nTimeout.");
  ASSERT_NE(timeout, std::string::npos) << kestrum.out;
  EXPECT_NE(kestrum.out.find("SECRET.83P.partial", timeout), std::string::npos)
      << kestrum.out;
  EXPECT_EQ(ReadFile(recv / "HELLO.83P"),
            ReadFile(ExamplesDir() / "HELLO.83P"));
  EXPECT_EQ(ReadFile(recv / "SECRET.83P"), earlier);
  Bytes partial = ReadFile(recv / "SECRET.83P.partial");
  ASSERT_GE(partial.size(), 57u);
  EXPECT_EQ(std::string(partial.begin(), partial.begin() + 8), "**TI83**");
  // The header entry is there, with the provisional data-area length.
  EXPECT_EQ(partial[53], 13);
  EXPECT_EQ(Lines(cable).first, 3);
}

TEST_F(CalculatorToKestrum, FileThatCannotBeCreated) {
  // Every name a partial file could take is taken, each left alone.
  fs::create_directories(recv / "HELLO.83P.partial");
  for (int k = 2; k <= 999; ++k)
    fs::create_directory(recv / ("HELLO.83P.partial~" + std::to_string(k)));
  auto [started, calculator] = Start({"HELLO.83P"}, {"--silence", "600"});
  auto [kestrum, calc] = RunThenStop(std::move(started), std::move(calculator));
  EXPECT_EQ(kestrum.status, 3) << kestrum.out << kestrum.err;
  EXPECT_NE(kestrum.out.find("Recieving ...Unable to create HELLO.83P.\n"),
            std::string::npos)
      << kestrum.out;
  EXPECT_NE(kestrum.err.find("HELLO.83P.partial~999: File exists"),
            std::string::npos)
      << kestrum.err;
  EXPECT_TRUE(fs::is_empty(recv / "HELLO.83P.partial"));
  // kestrum gave the ACK of the VAR and no CTS: the calculator still waits
  // for it when kestrum is over.
  EXPECT_EQ(calc.status, 128 + SIGTERM) << calc.out << calc.err;
  EXPECT_EQ(Lines(cable).first, 3);
}

// A TI-83 Plus (calcsim --model 83+) sending `files`, each as its path.
class PlusToKestrum : public CalculatorToKestrum {
 protected:
  // Runs both ends; true if both ended with status 0 and kestrum's lines
  // said OK to each of `stored`, in order (and nothing failed before).
  bool ReceivePlus(const std::vector<fs::path>& files,
                   const std::vector<std::string>& stored) {
    Process kestrum = Computer("kestrum", {}, recv);
    std::vector<std::string> args = {"send", "--model", "83+"};
    for (const fs::path& f : files) args.push_back(f.string());
    auto [k, calc] = Run(std::move(kestrum), Calculator(args));
    std::string lines;
    for (const std::string& name : stored)
      lines += "Recieving ...\rRecieving " + name + "...OK\n";
    EXPECT_EQ(k.status, 0) << k.out << k.err;
    EXPECT_EQ(calc.status, 0) << calc.err;
    EXPECT_EQ(k.out, kBanner + lines + kDone);
    return !HasFailure();
  }
};

// One variable of every type that a TI-83 Plus file has an extension for,
// an archived one, and a backup to end the run: each stored byte for byte
// as it left the calculator's memory, under the name it shows.
TEST_F(PlusToKestrum, EveryTypeArrivesByteForByteUnderItsShownName) {
  struct Made {
    std::string file;  // the name kestrum gives it
    std::uint8_t type;
    Bytes name;
    Bytes data;
    std::uint8_t version = 0;
    std::uint8_t flag = 0;
  };
  const Bytes real = {0x00, 0x80, 0x12, 0x56, 0x34, 0x78, 0x85, 0x25, 0x55};
  const Bytes picture = testsupport::Cat({{0xF4, 0x02}, Bytes(756, 0x5A)});
  const std::vector<Made> made = {
      {"A.8xn", 0x00, {'A'}, real},
      {"theta.8xn", 0x00, {0x5B}, real},
      {"L1.8xl", 0x01, {0x5D, 0x00}, testsupport::Cat({{0x01, 0x00}, real})},
      {"CHS.8xl",
       0x01,
       {0x5D, 'C', 'H', 'S'},
       testsupport::Cat({{0x01, 0x00}, real})},
      {"A.8xm", 0x02, {0x5C, 0x00}, testsupport::Cat({{0x01, 0x01}, real})},
      {"Y1.8xy", 0x03, {0x5E, 0x10}, {0x01, 0x00, 0x58}},
      {"Str1.8xs", 0x04, {0xAA, 0x00}, {0x02, 0x00, 0x48, 0x49}},
      {"PROG.8xp", 0x05, {'P', 'R', 'O', 'G'}, {0x02, 0x00, 0xDE, 0x2A}},
      {"LOCKED.8xp", 0x06, {'L', 'O', 'C', 'K', 'E', 'D'}, {0x00, 0x00}},
      {"Pic1.8xi", 0x07, {0x60, 0x00}, picture},
      {"GDB1.8xd", 0x08, {0x61, 0x00}, Bytes(20, 0x11)},
      {"Window.8xw", 0x0B, {}, Bytes(30, 0x22)},
      {"Z.8xc", 0x0C, {'Z'}, testsupport::Cat({real, real})},
      {"L2.8xl",
       0x0D,
       {0x5D, 0x01},
       testsupport::Cat({{0x01, 0x00}, real, real})},
      {"Window~2.8xw", 0x0F, {}, Bytes(30, 0x33)},
      {"RclWindow.8xz", 0x10, {}, Bytes(30, 0x44)},
      {"TblSet.8xt", 0x11, {}, Bytes(20, 0x55)},
      {"APPV.8xv", 0x15, {'A', 'P', 'P', 'V'}, {0x03, 0x00, 1, 2, 3}},
      {"GROUP.8xg", 0x17, {'G', 'R', 'O', 'U', 'P'}, Bytes(12, 0x66)},
      {"ARCH.8xp", 0x05, {'A', 'R', 'C', 'H'}, {0x01, 0x00, 0xBB}, 0x0A, 0x80},
  };
  const fs::path send = dir / "send";
  fs::create_directories(send);
  std::vector<fs::path> files;
  std::vector<Bytes> want;
  std::vector<std::string> stored;
  for (std::size_t k = 0; k < made.size(); ++k) {
    const Made& m = made[k];
    Bytes name = m.name;
    name.resize(8, 0);
    const Bytes header = testsupport::Cat(
        {testsupport::Le16(static_cast<std::uint32_t>(m.data.size())),
         {m.type},
         name,
         {m.version, m.flag}});
    want.push_back(testsupport::PlusFileOf(header, {m.data}));
    files.push_back(send / ("made" + std::to_string(k) + ".8xv"));
    WriteFile(files.back(), want.back());
    stored.push_back(m.file);
  }
  const Bytes backup = {0x03, 0x00, 0x13, 0x02, 0x00, 0x01, 0x00, 0x00, 0x80};
  want.push_back(testsupport::PlusFileOf(backup, {{1, 2, 3}, {4, 5}, {6}}));
  files.push_back(send / "backup.8xb");
  WriteFile(files.back(), want.back());
  stored.push_back("BACKUP.8xb");

  ASSERT_TRUE(ReceivePlus(files, stored));
  for (std::size_t k = 0; k < made.size(); ++k)
    EXPECT_EQ(ReadFile(recv / made[k].file), want[k]) << made[k].file;
  EXPECT_EQ(ReadFile(recv / "BACKUP.8xb"), want.back());
  EXPECT_EQ(Names(recv).size(), made.size() + 1);
  EXPECT_EQ(Lines(cable), std::make_pair(3, 3));
}

// Files that TI-83 Plus and TI-84 Plus owners keep: each arrives as it
// left the calculator. A file's own comment and bytes 8 to 10 are not
// sent; kestrum writes an empty comment and 1A 0A 00.
TEST_F(PlusToKestrum, RealWorldPlusFilesArriveWithTheirDataAreaIntact) {
  const fs::path prime = RealWorldDir() / "PRIME.8xp";
  const fs::path fish = RealWorldDir() / "FISH.8xl";
  if (!fs::exists(prime) || !fs::exists(fish))
    GTEST_SKIP() << "no real-world files in " << RealWorldDir();
  ASSERT_TRUE(ReceivePlus({prime, fish}, {"PRIME.8xp", "FISH.8xl"}));
  EXPECT_EQ(ReadFile(recv / "PRIME.8xp"), ReadFile(prime));
  const Bytes sent = ReadFile(fish);
  const Bytes stored = ReadFile(recv / "FISH.8xl");
  ASSERT_EQ(stored.size(), sent.size());
  EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 8, stored.begin()));
  EXPECT_TRUE(std::equal(sent.begin() + 53, sent.end(), stored.begin() + 53));
}

// A TI-83 Plus sends a TI-83 file's variables as its own, with version and
// flag 0: kestrum stores each as a TI-83 Plus file, named as that
// calculator names it.
TEST_F(PlusToKestrum, TheTi83sVariablesFromAPlusArriveAsPlusFiles) {
  ASSERT_TRUE(
      ReceivePlus({ExamplesDir() / "HELLO.83P", ExamplesDir() / "L0.83L"},
                  {"HELLO.8xp", "L1.8xl"}));
  for (const auto& [ti83, plus] :
       {std::pair{"HELLO.83P", "HELLO.8xp"}, std::pair{"L0.83L", "L1.8xl"}}) {
    // The TI-83 file's one entry: its 11-byte header, then its data part.
    const Bytes file = ReadFile(ExamplesDir() / ti83);
    const Bytes header(file.begin() + 57, file.begin() + 68);
    const Bytes data(file.begin() + 70, file.end() - 2);
    EXPECT_EQ(
        ReadFile(recv / plus),
        testsupport::PlusFileOf(testsupport::Cat({header, {0, 0}}), {data}))
        << plus;
  }
}

}  // namespace
}  // namespace e2e
