#pragma once
// In-process set-up for identity tests: a keyring profile of the test's own (so entries never meet another test's),
// an application state pointed at a fake marketplace, and a sign-in through the real client.
#include <cstdlib>
#include <memory>
#include <string>

#include "api/client.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/ids.hpp"

namespace pelko::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh keyring profile for this test.
inline std::string fresh_profile() { return "T" + ids::uuid_v4().substr(0, 8); }

inline std::shared_ptr<state::AppState> state_for(const std::string& base_url) {
  auto s = std::make_shared<state::AppState>();
  s->api.base_url = base_url;
  return s;
}

// Signs alice in through the real client (the fake's first account): tokens in memory, refresh token stored.
// Returns false (after a test failure) when that does not work.
bool sign_in_alice(runtime::Runtime& rt, const api::ApiClient& client);

}  // namespace pelko::testing
