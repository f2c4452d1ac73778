/*
 * Runs the calcsim binary as a child process and plays the computer's end of a transfer in the
 * test process, with a cable file joining the two. The fixture attaches the computer's end first;
 * a test then starts calcsim, exchanges packets in protocol order through Put and Get, and
 * collects the exit status and output through Wait. Both the port and the line driver's settings
 * are process-wide globals, so they are set up and put back around each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "calcsim/calcsim_test_support.h"
#include "port/virtual_cable.h"

namespace calcsim {
namespace {

// calcsim as a process on a virtual cable file, against a computer's end
// that this test drives with the line driver.
class OverAVirtualCable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshDir("cable");
    cable_path = dir / "cable";
    memory = dir / "memory";
    fs::create_directories(memory);
    std::string error;
    cable = port::VirtualCable::Attach(cable_path.string(),
                                       port::CableEnd::kComputer, error);
    ASSERT_NE(cable, nullptr) << error;
    port::current = cable;
    wire::settings = wire::Settings{};
    // As the computer's programs do: a pause after each byte received
    // leaves calcsim the turnaround it needs before the computer sends.
    wire::settings.receive_pause_ms = 1;
    // The same 30 is passed to calcsim as --silence, so a stalled handshake ends at either end
    // instead of hanging the test.
    wire::settings.limit_ticks = SilenceTicks(30);
    wire::settings.first_send_wait_ticks = SilenceTicks(30);
    wire::settings.hint = nullptr;
    // Makes a driver that gives up throw Ended, which the tests catch and report, instead of
    // exiting the whole test process.
    wire::terminate = wire::testing::ThrowEnded;
  }
  void TearDown() override {
    calcsim.reset();  // killed if it is still running
    // Cleared before the delete, so the global does not point at a destroyed cable.
    port::current = nullptr;
    delete cable;
    wire::terminate = wire::ExitProcess;
    wire::settings = wire::Settings{};
    // A failed test leaves its directory behind for inspection.
    if (!HasFailure()) fs::remove_all(dir);
  }

  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), CALCSIM_BIN);
    calcsim.emplace(args, dir, testsupport::Env{}, dir);
  }

  // Waits for calcsim and returns its exit status.
  int Wait() {
    testsupport::Result result = calcsim->Wait();
    calcsim.reset();
    out = result.out;
    err = result.err;
    return result.status;
  }

  Bytes Get(std::size_t n) {
    Bytes bytes(n);
    wire::GetBytes(bytes.data(), static_cast<std::int32_t>(n));
    return bytes;
  }
  void Put(const Bytes& bytes) {
    wire::PutBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }

  fs::path dir, cable_path, memory;
  port::VirtualCable* cable = nullptr;
  std::optional<testsupport::Process> calcsim;
  std::string out, err;
};

TEST_F(OverAVirtualCable, ReceiveStoresWhatTheComputerSends) {
  Start({"receive", "--cable", cable_path.string(), "--dir", memory.string(),
         "--silence", "30"});
  try {
    Put(kVar);
    // The ACK and the CTS, read in one go because the computer sends nothing between them.
    EXPECT_EQ(Get(8), Bytes(kAnswers.begin(), kAnswers.begin() + 8));
    Put(kAckOfCts);
    Put(kData);
    EXPECT_EQ(Get(4), (Bytes{0x83, 0x56, 0x00, 0x00}));
    Put(kEot);
    EXPECT_EQ(Get(4), (Bytes{0x83, 0x56, 0x00, 0x00}));
    Put(kClosing);
  } catch (const Ended& ended) {
    ADD_FAILURE() << "the computer's end ended with status " << ended.status;
  }
  // Reached even after the driver has ended early, so that calcsim's own output appears with the
  // failure.
  EXPECT_EQ(Wait(), 0) << out << err;
  // The file name is built from the type 05 and all eight name bytes in hex: 48 49, then six zero
  // bytes.
  EXPECT_EQ(ReadFile(memory / "05-4849000000000000.83v"), StoredHi());
  EXPECT_NE(out.find("calcsim: stored 05-4849000000000000.83v (type 05 "
                     "program \"HI\")\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(err, "");
  // Both ends have released their lines.
  Bytes lines = ReadFile(cable_path);
  EXPECT_EQ(lines[port::kComputerByte], port::kIdle);
  EXPECT_EQ(lines[port::kCalculatorByte], port::kIdle);
}

TEST_F(OverAVirtualCable, SendGivesTheComputerTheseBytes) {
  fs::path file = dir / "HI.83P";
  WriteFile(file, StoredHi());
  Start({"send", "--cable", cable_path.string(), "--silence", "30",
         file.string()});
  try {
    // Four bytes of head, the 0B (11) header bytes and two of checksum make 17; 04 + 05 + 48 + 49
    // gives 9A, low byte first.
    EXPECT_EQ(Get(17),
              (Bytes{0x83, 0x06, 0x0B, 0x00, 0x04, 0x00, 0x05, 0x48, 0x49, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x9A, 0x00}));
    // The ACK of the VAR and the CTS go out together; calcsim answers once it has both.
    Put({0x02, 0x56, 0x0B, 0x00, 0x02, 0x09, 0x00, 0x00});
    EXPECT_EQ(Get(4), (Bytes{0x83, 0x56, 0x00, 0x00}));
    EXPECT_EQ(Get(10), (Bytes{0x83, 0x15, 0x04, 0x00, 0x02, 0x00, 0x41, 0x42,
                              0x85, 0x00}));
    Put({0x02, 0x56, 0x00, 0x00});
    EXPECT_EQ(Get(4), (Bytes{0x83, 0x92, 0x00, 0x00}));
    Put({0x02, 0x56, 0x00, 0x00});
  } catch (const Ended& ended) {
    ADD_FAILURE() << "the computer's end ended with status " << ended.status;
  }
  EXPECT_EQ(Wait(), 0) << out << err;
  EXPECT_NE(out.find("calcsim: done: 1 variable sent\n"), std::string::npos)
      << out;
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace calcsim
