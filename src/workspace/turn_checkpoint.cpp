#include "workspace/turn_checkpoint.hpp"

#include <fmt/format.h>

#include "runtime/offload.hpp"
#include "support/log.hpp"

namespace pelko::workspace {

boost::asio::awaitable<std::string> ensure_turn_checkpoint(const checkpoint::CheckpointStore& store,
                                                           runtime::AsyncGuarded<bool>& turn_checkpointed,
                                                           runtime::AsyncGuarded<std::uint32_t>& turn_count,
                                                           const SessionEmit& emit, std::string* made) {
  auto done = co_await turn_checkpointed.lock();
  if (*done) co_return made ? *made : std::string();
  std::uint32_t turn = 0;
  {
    auto count = co_await turn_count.lock();
    turn = *count;
  }
  const std::string label = checkpoint::turn_label(turn);
  // git runs on the blocking pool; the turn's flag stays locked meanwhile, so a second change of the same turn
  // waits for this checkpoint instead of making its own.
  auto id = co_await runtime::offload([&] { return checkpoint::create_checkpoint(store, label); });
  if (id) {
    emit("checkpoint", Json{{"id", *id}, {"label", label}});
  } else {
    log::get("checkpoint").warn("turn {} checkpoint failed: {}", turn, id.error().full());
    emit("notice",
         Json{{"level", "error"},
              {"message", fmt::format("Không tạo được checkpoint trước lượt {}: {}", turn, id.error().text())}});
  }
  if (made) *made = id ? *id : std::string();
  *done = true;
  co_return id ? *id : std::string();
}

}  // namespace pelko::workspace
