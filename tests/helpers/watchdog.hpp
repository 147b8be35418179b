#pragma once
// A test that hangs leaves its stacks behind. ctest kills a test that overstays its time-out without a word, so the
// test binary watches itself: when one step of the run (a test, a suite's set-up, the exit after the last test)
// lasts longer than the limit, it names the step, writes every thread's stack to standard error (the binary's own
// frames as function, file and line by addr2line, the libraries' by their exported names) and aborts.
//
// The limit is PELKO_TEST_WATCHDOG_SECONDS when set (0 turns the watchdog off, e.g. under a debugger), else a
// minute under ctest's time-out (tests/CMakeLists.txt), time enough to write the stacks before ctest's kill.

namespace pelko::testing {

// Starts the watchdog and adds its listener to GoogleTest's: call after InitGoogleTest, before RUN_ALL_TESTS.
void install_watchdog();

}  // namespace pelko::testing
