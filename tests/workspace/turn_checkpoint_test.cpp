/*
 * Runs ensure_turn_checkpoint as coroutines on a boost::asio thread pool against the sandbox's
 * shadow checkpoint store, and checks what a turn's tool calls get back. All calls of one turn
 * share the fixture's flag and count, and they report to the session through emit. With four
 * concurrent calls, one checkpoint is made, one event is sent, and every call gets the same id.
 * With git missing from PATH, one error notice is sent and a later call in the same turn does not
 * try again.
 */
#include "workspace/turn_checkpoint.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <mutex>

#include "workspace/checkpoint_fixture.hpp"

namespace pelko::workspace {
namespace {

class TurnCheckpointTest : public testing::CheckpointSandbox {
 protected:
  // Shared by every call of one turn; it is found true once the turn's checkpoint exists.
  runtime::AsyncGuarded<bool> flag{false};
  // The turn number: the expected label and the failure notice both carry 3.
  runtime::AsyncGuarded<std::uint32_t> count{3};
  std::mutex m;
  std::vector<std::pair<std::string, Json>> events;
  // Called from several pool threads at once, so each append is made under m.
  SessionEmit emit = [this](std::string_view kind, const Json& payload) {
    std::lock_guard l(m);
    events.emplace_back(std::string(kind), payload);
  };
};

TEST_F(TurnCheckpointTest, ConcurrentToolsOfOneTurnShareOneCheckpoint) {
  auto store = open();
  put("a.txt", "a");
  ASSERT_TRUE(checkpoint::create_checkpoint(store, "Baseline 1").ok());
  put("a.txt", "changed before the turn's first tool");
  // Four threads, so the four coroutines can truly race for the one checkpoint.
  boost::asio::thread_pool pool(4);
  std::string made;
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(
        boost::asio::co_spawn(pool, ensure_turn_checkpoint(store, flag, count, emit, &made), boost::asio::use_future));
  }
  std::vector<std::string> ids;
  for (auto& c : calls) ids.push_back(c.get());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "checkpoint");
  // Every change of the turn is told against the one checkpoint.
  EXPECT_EQ(ids, std::vector<std::string>(4, json::str(events[0].second, "id")));
  EXPECT_EQ(made, ids[0]);
  EXPECT_EQ(events[0].second["label"], "Trước lượt 3");
  // The serialized payload must begin with its id field.
  EXPECT_EQ(json::dump(events[0].second).rfind("{\"id\":\"", 0), 0u);
  // The shadow log holds the new checkpoint directly above the baseline, so exactly one commit was
  // added.
  EXPECT_EQ(shadow(store, {"log", "--format=%s"}), "Trước lượt 3\nBaseline 1\n");
  EXPECT_TRUE(*flag.lock_blocking());
  pool.join();
}

TEST_F(TurnCheckpointTest, FailureIsReportedAndNotRetriedWithinTheTurn) {
  // PATH points at a folder with no git, so creating the checkpoint fails.
  testing::ScopedEnv path("PATH", (tmp / "no-bin").string());
  auto store = open();
  boost::asio::thread_pool pool(1);
  std::string made = "left from the last turn";
  auto first =
      boost::asio::co_spawn(pool, ensure_turn_checkpoint(store, flag, count, emit, &made), boost::asio::use_future)
          .get();
  // The failure is already recorded for this turn, so this call neither retries nor sends a second
  // notice.
  auto second =
      boost::asio::co_spawn(pool, ensure_turn_checkpoint(store, flag, count, emit, &made), boost::asio::use_future)
          .get();
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, "") << "no checkpoint this turn: none is named";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "notice");
  EXPECT_EQ(events[0].second["level"], "error");
  EXPECT_EQ(events[0].second["message"],
            "Không tạo được checkpoint trước lượt 3: checkpoints unavailable (git not installed)");
  pool.join();
}

}  // namespace
}  // namespace pelko::workspace
