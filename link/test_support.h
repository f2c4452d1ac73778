// Shared set-up for tests that drive the line driver through the fake port.
#pragma once

#include <gtest/gtest.h>

#include "link/ending.h"
#include "link/line.h"
#include "port/fake_port.h"

namespace wire::testing {

// Thrown by the tests' ending function in place of ending the process.
struct Ended {
  int status;
};

[[noreturn]] inline void ThrowEnded(int status) { throw Ended{status}; }

class FakePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port::current = &fake;
    lpt_out = 0x378;
    settings = Settings{};
    steps_answered = 0;
    terminate = ThrowEnded;
    cleanup = nullptr;
    signalled = 0;
    port::lost = 0;
  }
  void TearDown() override {
    port::current = nullptr;
    port::lost = 0;
    terminate = ExitProcess;
    settings = Settings{};
  }

  // Runs `body` and returns the exit status it ended with, or -1 if it
  // returned.
  template <typename Body>
  int StatusOf(Body body) {
    try {
      body();
    } catch (const Ended& ended) {
      return ended.status;
    }
    return -1;
  }

  port::FakePort fake;
};

}  // namespace wire::testing
