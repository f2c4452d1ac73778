#include "link/vcd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "link/line.h"
#include "link/test_support.h"
#include "port/byte_cable.h"

namespace wire {
namespace {

std::int64_t now_ns = 0;
std::int64_t Clock() { return now_ns; }

class LineRecorderTest : public testing::FakePortTest {
 protected:
  void SetUp() override {
    FakePortTest::SetUp();
    now_ns = 1000000;
    out_ = open_memstream(&data_, &size_);
  }
  void TearDown() override {
    FakePortTest::TearDown();
    std::fclose(out_);
    std::free(data_);
  }
  // What follows $enddefinitions.
  std::string Changes() {
    std::fflush(out_);
    std::string all(data_, size_);
    const std::string end = "$enddefinitions $end\n";
    std::size_t at = all.find(end);
    return at == std::string::npos ? all : all.substr(at + end.size());
  }
  std::string All() {
    std::fflush(out_);
    return std::string(data_, size_);
  }

  std::FILE* out_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

TEST_F(LineRecorderTest, HeaderDefinesTheFourSignals) {
  LineRecorder recorder(out_, "varlow", Clock);
  const std::string all = All();
  for (const char* line :
       {"$timescale 1ns $end\n", "$scope module cable $end\n",
        "$var wire 1 a line_A $end\n", "$var wire 1 b line_B $end\n",
        "$scope module varlow $end\n", "$var wire 1 A drive_A $end\n",
        "$var wire 1 B drive_B $end\n", "$enddefinitions $end\n"})
    EXPECT_NE(all.find(line), std::string::npos) << line;
  EXPECT_EQ(all.rfind("$date ", 0), 0u);
  EXPECT_EQ(Changes(), "#0\n$dumpvars\nxa\nxb\nxA\nxB\n$end\n");
}

TEST_F(LineRecorderTest, RecordsEachChangeOnceWithItsTime) {
  LineRecorder recorder(out_, "varlow", Clock);
  recorder.Attach(&fake);
  port::current = &recorder;
  now_ns += 1500;
  recorder.OutPort(0x378, port::kIdle);
  recorder.OutPort(0x378, port::kIdle);  // no change: nothing
  now_ns += 500;
  EXPECT_EQ(recorder.InPort(0x379) & port::kLines, port::kLines);
  now_ns += 250;
  recorder.OutPort(0x378, port::kAssertB);
  now_ns += 0;
  fake.peer = port::kAssertA;  // the peer answers on line A
  recorder.InPort(0x379);
  recorder.Finish();
  // Each write that changes a drive line is followed by a look at the
  // lines, so the release shows at once; the driver's read that follows
  // brings no change, the peer's answer does.
  EXPECT_EQ(Changes(),
            "#0\n$dumpvars\nxa\nxb\nxA\nxB\n$end\n"
            "#1500\n1A\n1B\n1a\n1b\n"
            "#2250\n0B\n0b\n"
            "0a\n"
            "#3250\n");
  // What passed through reached the back end.
  EXPECT_EQ(fake.writes, (std::vector<std::uint8_t>{3, 3, 1}));
}

TEST_F(LineRecorderTest, ARecordedByteShowsTheFourStepsOfEachBit) {
  LineRecorder recorder(out_, "varlow", Clock);
  recorder.Attach(&fake);
  port::current = &recorder;
  fake.Receive(1);
  fake.on_read = [](port::FakePort&) { now_ns += 10; };
  Put82(0x01);
  recorder.Finish();
  // The drive lines: bit 0 a 1 (A asserted, released), then seven 0 bits
  // (B asserted, released).
  std::istringstream changes(Changes());
  std::string line, drives;
  std::int64_t last = -1;
  while (std::getline(changes, line)) {
    if (line[0] == '#') {
      std::int64_t t = std::stoll(line.substr(1));
      EXPECT_GT(t, last);
      last = t;
    } else if (line == "0A" || line == "1A" || line == "0B" || line == "1B") {
      drives += line + " ";
    }
  }
  EXPECT_EQ(drives, "0A 1B 1A 0B 1B 0B 1B 0B 1B 0B 1B 0B 1B 0B 1B 0B 1B ");
}

// A back end with a byte cable of its own, that notes being abandoned.
class CableBackend final : public port::Backend, public port::ByteCable {
 public:
  void OutPort(std::uint16_t, std::uint8_t) override {}
  std::uint8_t InPort(std::uint16_t) override { return 0; }
  std::uint16_t TickWord() override { return 0; }
  void delay(unsigned) override {}
  std::uint64_t Idle(unsigned) override { return 0; }
  void Abandon() override { abandoned = true; }
  port::ByteCable* byte_cable() override { return this; }
  std::size_t Write(const std::uint8_t*, std::size_t n, unsigned) override {
    return n;
  }
  std::size_t Read(std::uint8_t*, std::size_t, unsigned) override { return 0; }
  std::string Status() override { return ""; }
  bool abandoned = false;
};

// The recorder stands between the driver and the back end: the port's own
// release from a signal handler, and a cable's byte stream, must get
// through it.
TEST_F(LineRecorderTest, PassesTheBackEndsAbandonAndByteCableThrough) {
  CableBackend inner;
  LineRecorder recorder(out_, "varlow", Clock);
  recorder.Attach(&inner);
  EXPECT_EQ(recorder.byte_cable(), static_cast<port::ByteCable*>(&inner));
  recorder.Abandon();
  EXPECT_TRUE(inner.abandoned);
}

}  // namespace
}  // namespace wire
