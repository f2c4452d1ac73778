// The ending signals on DOS. signals_dos.cpp is plain C++, so these run
// wherever the tests are built, not only on DOS, where DJGPP numbers SIGINT
// 295 and SIGTERM 292.
#include <gtest/gtest.h>

#include <csignal>

#include "link/signals.h"

namespace wire::signals {
namespace {

volatile std::sig_atomic_t caught = 0;

void Note(int signo) { caught = signo; }

// Ctrl-C (SIGINT) and SIGTERM reach the ending each time they come, and
// end the run with the statuses they have everywhere.
TEST(DosSignalsTest, CtrlCAndSigtermEndWith130And143EachTime) {
  Catch(Note);
  for (int round = 0; round < 2; ++round) {
    caught = 0;
    std::raise(SIGINT);
    EXPECT_EQ(ExitStatus(caught), 130) << round;
    caught = 0;
    std::raise(SIGTERM);
    EXPECT_EQ(ExitStatus(caught), 143) << round;
  }
}

}  // namespace
}  // namespace wire::signals
