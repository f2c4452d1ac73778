// The DOS back end, built here against the declarations of DJGPP's headers
// in tests/dos-stubs, with the library calls played by this test: what it
// writes where, how it reads the status register, the tick word and the
// pause.
#include "port/direct_dos.h"

#include <dos.h>
#include <dpmi.h>
#include <go32.h>
#include <gtest/gtest.h>
#include <pc.h>
#include <sys/farptr.h>

#include <vector>

namespace {

struct Calls {
  std::vector<unsigned> out;  // port << 8 | value
  std::vector<unsigned short> in;
  unsigned char status = 0;
  unsigned short selector = 0;
  unsigned long offset = 0;
  unsigned short tick = 0;
  std::vector<unsigned> delays;
  unsigned yields = 0;
};
Calls calls;

}  // namespace

extern "C" {
__Go32_Info_Block _go32_info_block;
unsigned char inportb(unsigned short port) {
  calls.in.push_back(port);
  return calls.status;
}
void outportb(unsigned short port, unsigned char value) {
  calls.out.push_back(static_cast<unsigned>(port) << 8 | value);
}
unsigned short _farpeekw(unsigned short selector, unsigned long offset) {
  calls.selector = selector;
  calls.offset = offset;
  return calls.tick;
}
void delay(unsigned ms) { calls.delays.push_back(ms); }
void __dpmi_yield(void) { ++calls.yields; }
}

namespace port {
namespace {

TEST(DirectTest, WritesTheDataRegisterAsGiven) {
  calls = {};
  Direct direct;
  direct.OutPort(0x278, kAssertA);
  direct.OutPort(0x378, kIdle);
  EXPECT_EQ(calls.out, (std::vector<unsigned>{0x27802, 0x37803}));
}

TEST(DirectTest, HandsOverTheLinesAndSetsTheOtherBits) {
  Direct direct;
  struct Case {
    unsigned char raw;
    unsigned char status;
  };
  // Bits 5 and 4 as the connector shows them; a missing port reads 0xFF,
  // an emulator's 0x87 (both lines low).
  for (const Case& c : {Case{0xFF, 0xFF}, Case{0x87, 0xCF}, Case{0x20, 0xEF},
                        Case{0x10, 0xDF}, Case{0x00, 0xCF}, Case{0x7F, 0xFF}}) {
    calls = {};
    calls.status = c.raw;
    EXPECT_EQ(direct.InPort(0x379), c.status) << int{c.raw};
    EXPECT_EQ(calls.in, std::vector<unsigned short>{0x379});
  }
}

TEST(DirectTest, TickWordIsTheBiosCountThroughTheDosSelector) {
  calls = {};
  _go32_info_block.selector_for_linear_memory = 0x1234;
  calls.tick = 0xBEEF;
  Direct direct;
  EXPECT_EQ(direct.TickWord(), 0xBEEF);
  EXPECT_EQ(calls.selector, 0x1234);
  EXPECT_EQ(calls.offset, 0x46Cu);
}

TEST(DirectTest, DelayIsDosDelay) {
  calls = {};
  Direct direct;
  direct.delay(2);
  direct.delay(0);
  EXPECT_EQ(calls.delays, (std::vector<unsigned>{2, 0}));
}

// A wait's idling gives the time slice to the DPMI host once, for a yield
// and for a sleep alike, and hands back the clock in microseconds.
TEST(DirectTest, IdleYieldsOnceToTheHost) {
  calls = {};
  Direct direct;
  const std::uint64_t before = direct.Idle(0);
  EXPECT_EQ(calls.yields, 1u);
  const std::uint64_t after = direct.Idle(1850);
  EXPECT_EQ(calls.yields, 2u);
  EXPECT_GE(after, before);
}

}  // namespace
}  // namespace port
