#include "desktop/main_thread.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pelko::desktop {
namespace {

// Handed over from a worker while the main thread is outside its loop (as while the window is being built), the
// functions wait for the loop and run there, in order; none runs on the worker that handed it over.
TEST(MainThread, FunctionsWaitForTheMainLoopAndRunThereInOrder) {
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> ran_on;
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i)
      on_main_thread([&, i] {
        order.push_back(i);
        ran_on.push_back(std::this_thread::get_id());
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty()) << "ran before the main loop did";

  while (order.size() < 3) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, main_id));
}

}  // namespace
}  // namespace pelko::desktop
