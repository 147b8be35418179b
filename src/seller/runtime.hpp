#pragma once
// The seller side's shared state: registered agent installations, running sessions, quota patterns from the
// gateway, the keep-awake sender and the three seller switches.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/queue.hpp"

namespace pelko::seller {

struct InstallRecord {
  std::string installation_id;
  std::string provider_code;
  std::string path;
  std::string version;
  bool verified = false;
  bool logged_in = false;
  bool rental_enabled = false;
};

// A running seller session as others see it: its installation and where to send a stop reason.
struct SessionHandle {
  std::string installation_id;
  runtime::Sender<std::string> control;
};

struct SellerRuntime {
  struct Installs {
    mutable std::shared_mutex m;
    std::map<std::string, InstallRecord> map;
  } installs;
  runtime::AsyncGuarded<std::map<std::string, SessionHandle>> sessions;
  struct QuotaPatterns {
    mutable std::shared_mutex m;
    std::map<std::string, std::vector<std::string>> map;
  } quota_patterns;
  struct KeepAwakeSlot {
    std::mutex m;
    std::optional<runtime::Sender<bool>> sender;
  } keep_awake_tx;
  std::atomic<bool> paused{false};
  std::atomic<bool> keep_awake{true};
  std::atomic<bool> rental_enabled{false};
};

}  // namespace pelko::seller
