#pragma once
// The seller machine synchronisation, run at the end of every device set-up and by the seller_sync command.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::state {
struct AppState;
}

namespace pelko::commands {

boost::asio::awaitable<Result<Json>> sync_machine(std::shared_ptr<state::AppState> state);

}  // namespace pelko::commands
