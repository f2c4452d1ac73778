// Shared set-up for tests that drive the line driver through the fake port.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "link/ending.h"
#include "link/line.h"
#include "port/fake_port.h"
#include "port/select.h"

namespace wire::testing {

// Thrown by the tests' ending function in place of ending the process.
struct Ended {
  int status;
};

[[noreturn]] inline void ThrowEnded(int status) { throw Ended{status}; }

// The exit status of a run that SIGINT or SIGTERM ended, the same on every
// platform (DJGPP's own numbers for them are 295 and 292).
inline int StatusForSignal(int signo) { return signo == SIGINT ? 130 : 143; }

// What a program asked of the choice of its back end during a test: how
// often it chose one and the base address it named last.
struct FakeSelection {
  int calls = 0;
  std::uint16_t base = 0;
  // Empty: the fake port is the back end; else there is none, and this is
  // the program's error.
  std::string refusal;
};
inline FakeSelection fake_selection;

// The tests' choice of the computer's end: the fake port, which the fixture
// has made current already, unless the test wants the choice refused.
inline bool SelectFakePort(std::uint16_t base, std::string& error) {
  ++fake_selection.calls;
  fake_selection.base = base;
  error = fake_selection.refusal;
  return error.empty();
}

class FakePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port::current = &fake;
    fake_selection = FakeSelection{};
    port::select_computer_end = SelectFakePort;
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
    port::select_computer_end = port::SelectComputerEnd;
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
