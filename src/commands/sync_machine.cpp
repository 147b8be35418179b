#include "commands/sync_machine.hpp"

#include "state/app_state.hpp"

namespace pelko::commands {

namespace {

Json nothing_synced() { return Json{{"machine", nullptr}, {"detected", Json::array()}}; }

}  // namespace

// Until the seller side lands, there is nothing on this machine to sync.
boost::asio::awaitable<Result<Json>> sync_machine(std::shared_ptr<state::AppState>) {
  co_return nothing_synced();
}

}  // namespace pelko::commands
