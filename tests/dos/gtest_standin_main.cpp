/*
 * Hands control to the runner, whose result becomes the exit status.
 */
#include "gtest/gtest.h"

int main() { return RUN_ALL_TESTS(); }
