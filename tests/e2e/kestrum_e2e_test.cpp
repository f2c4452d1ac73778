// kestrum against the simulated calculator sending.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/support/banner.h"
#include "tests/support/samples.h"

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
  for (const auto& f : files)
    lines += "Recieving ...\rRecieving " + f + "...OK\n";
  EXPECT_EQ(kestrum.out, kBanner + lines + "\n Done.\n\n");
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

}  // namespace
}  // namespace e2e
