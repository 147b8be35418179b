#include "walk/ordered_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pelko::walk {
namespace {

// Files found one by one, worked on out of order (some take longer), answers taken in the order found.
TEST(OrderedWork, AnswersComeInTheOrderFound) {
  for (unsigned threads : {1u, 3u, 8u}) {
    std::vector<int> taken;
    ordered_work<int>(
        [](const std::function<bool(const std::string&)>& add) {
          for (int i = 0; i < 1000; ++i)
            if (!add(std::to_string(i))) return;
        },
        [](const std::string& path) {
          const int i = std::stoi(path);
          if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return i;
        },
        [&](int& answer) {
          taken.push_back(answer);
          return true;
        },
        threads);
    ASSERT_EQ(taken.size(), 1000u) << threads;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(taken[i], i) << threads;
  }
}

TEST(OrderedWork, StoppingEndsFindingAndWork) {
  std::atomic<int> found{0}, worked{0};
  std::vector<int> taken;
  ordered_work<int>(
      [&](const std::function<bool(const std::string&)>& add) {
        for (int i = 0; i < 1'000'000; ++i) {
          ++found;
          if (!add(std::to_string(i))) return;
        }
      },
      [&](const std::string& path) {
        ++worked;
        return std::stoi(path);
      },
      [&](int& answer) {
        taken.push_back(answer);
        return taken.size() < 10;
      },
      4);
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_LT(found.load(), 1'000'000);
  EXPECT_LE(worked.load(), found.load());
}

// Searches running at once share the worker threads; each still gets all its answers in order, and returns only
// once its workers are done with it (the work sleeps now and then so that workers are still busy when it ends).
TEST(OrderedWork, SearchesAtOnce) {
  std::vector<std::vector<int>> taken(4);
  std::vector<std::thread> searches;
  for (std::size_t s = 0; s < taken.size(); ++s) {
    searches.emplace_back([&taken, s] {
      for (int round = 0; round < 3; ++round) {
        taken[s].clear();
        ordered_work<int>(
            [](const std::function<bool(const std::string&)>& add) {
              for (int i = 0; i < 2000; ++i)
                if (!add(std::to_string(i))) return;
            },
            [](const std::string& path) {
              const int i = std::stoi(path);
              if (i % 499 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              return i;
            },
            [&](int& answer) {
              taken[s].push_back(answer);
              return round != 1 || taken[s].size() < 700;
            },
            8, 256);
      }
    });
  }
  for (auto& t : searches) t.join();
  for (const auto& answers : taken) {
    ASSERT_EQ(answers.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(answers[i], i);
  }
}

TEST(OrderedWork, NothingFound) {
  bool called = false;
  ordered_work<int>([](const std::function<bool(const std::string&)>&) {}, [](const std::string&) { return 0; },
                    [&](int&) { return called = true; }, 4);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pelko::walk
