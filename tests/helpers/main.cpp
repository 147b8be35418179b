// The test binary's entry: GoogleTest, with the watchdog that turns a hang into a failure that shows its stacks.
#include <gtest/gtest.h>

#include "helpers/watchdog.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  pelko::testing::install_watchdog();
  return RUN_ALL_TESTS();
}
