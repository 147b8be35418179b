/*
 * Answers gateway requests on the shared SellerRuntime. apply_hello fills the quota-pattern map
 * under its exclusive lock. resources_snapshot counts sessions per installation under the sessions
 * lock, then reads installs under a shared lock. stop_session forwards a reason to one session's
 * control queue.
 */
#include "seller/resources.hpp"

namespace pelko::seller {
namespace {

Json resource(const std::string& id, const char* status) { return Json{{"installationId", id}, {"status", status}}; }

// A text holding a JSON array of texts; anything else gives no patterns.
std::vector<std::string> read_patterns(const Json* value) {
  // The patterns arrive as a JSON array encoded inside a string, and one non-string element
  // discards the whole list.
  if (!value || !value->is_string()) return {};
  auto parsed = json::parse(value->get<std::string>());
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& p : *parsed) {
    if (!p.is_string()) return {};
    out.push_back(p.get<std::string>());
  }
  return out;
}

}  // namespace

void apply_hello(SellerRuntime& seller, const Json& payload) {
  const Json* providers = json::find(payload, "providers");
  if (!providers || !providers->is_array()) return;
  std::unique_lock l(seller.quota_patterns.m);
  for (const auto& entry : *providers) {
    // An entry whose patterns are missing or malformed stores an empty list, which replaces any
    // earlier patterns for that code.
    seller.quota_patterns.map[json::str(entry, "code")] = read_patterns(json::find(entry, "quotaErrorPatterns"));
  }
}

boost::asio::awaitable<Json> resources_snapshot(SellerRuntime& seller) {
  std::map<std::string, int> running;
  {
    auto sessions = co_await seller.sessions.lock();
    // The sessions lock is released before installs is locked, so the two are never held together
    // here.
    for (const auto& [id, handle] : *sessions) ++running[handle.installation_id];
  }
  const bool blocked = seller.paused.load() || !seller.rental_enabled.load();
  Json out = Json::array();
  std::shared_lock l(seller.installs.m);
  for (const auto& [id, install] : seller.installs.map) {
    const char* status;
    // The session count wins over every other state: with 3 running, a paused or unverified
    // installation still shows Busy.
    if (running[id] >= 3) status = "Busy";
    else if (blocked || !install.rental_enabled) status = "Paused";
    else if (install.verified && install.logged_in) status = "Available";
    else status = "Degraded";
    out.push_back(resource(id, status));
  }
  co_return out;
}

boost::asio::awaitable<bool> stop_session(SellerRuntime& seller, std::string session_id, std::string reason) {
  auto sessions = co_await seller.sessions.lock();
  auto it = sessions->find(session_id);
  if (it == sessions->end()) co_return false;
  it->second.control.send(std::move(reason));  // a closed queue is ignored
  co_return true;
}

}  // namespace pelko::seller
