#pragma once
// The marketplace API client: base address, the shared HTTP settings and the signed-in user's slots. Copies share
// the token and user slots and the renewal lock.
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "runtime/async_mutex.hpp"

namespace pelko::api {

struct UserSummary;  // the signed-in account, as the server describes it
struct DeviceKeys;   // this device's key pairs, in memory

// One HTTP client per process; its settings hold for every request.
struct HttpClient {
  std::string user_agent = std::string("PelkoDesktop/") + PELKO_VERSION;
  std::chrono::milliseconds total_timeout{30000};
};

struct ApiClient {
  std::string base_url;
  std::shared_ptr<HttpClient> http_client = std::make_shared<HttpClient>();

  struct TokenSlot {
    mutable std::shared_mutex m;
    std::optional<std::string> value;
  };
  struct UserSlot {
    mutable std::shared_mutex m;
    std::shared_ptr<const UserSummary> value;
  };
  std::shared_ptr<TokenSlot> access_token = std::make_shared<TokenSlot>();
  std::shared_ptr<UserSlot> current_user = std::make_shared<UserSlot>();
  std::shared_ptr<runtime::AsyncMutex> refresh_lock = std::make_shared<runtime::AsyncMutex>();
};

}  // namespace pelko::api
