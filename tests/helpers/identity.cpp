/*
 * Logs a fixed test account in through the API client, parses the reply and stores the result,
 * each step on the runtime. A failure is recorded with EXPECT, so the test keeps running, and the
 * function returns false at the first failed step.
 */
#include "helpers/identity.hpp"

#include <gtest/gtest.h>

#include "helpers/async.hpp"

namespace pelko::testing {

bool sign_in_alice(runtime::Runtime& rt, const api::ApiClient& client) {
  Json body{
      {"email", "alice@example.com"}, {"password", "correct horse"}, {"totpCode", nullptr}, {"deviceId", nullptr}};
  auto reply = run_on(rt, api::send_request(client, "POST", "/api/v1/auth/login", std::move(body), std::nullopt));
  EXPECT_TRUE(reply.ok()) << api::coded(reply.error());
  if (!reply.ok()) return false;
  auto parsed = api::parse_auth_result(*reply);
  EXPECT_TRUE(parsed.ok());
  if (!parsed.ok()) return false;
  auto stored = run_on(rt, api::store_auth(client, std::move(*parsed)));
  EXPECT_TRUE(stored.ok()) << api::coded(stored.error());
  return stored.ok();
}

}  // namespace pelko::testing
