// Device set-up in process: key sources, registration outcomes, one gateway task however many set-ups run.
#include "commands/device.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/credentials.hpp"
#include "api/device_keys.hpp"
#include "helpers/async.hpp"
#include "helpers/identity.hpp"
#include "helpers/marketplace.hpp"
#include "lib/app_handle.hpp"

namespace pelko::commands {
namespace {

using testing::Marketplace;
using testing::run_on;
using testing::ScopedEnv;

// Each test makes its own fixture, so every case gets a fresh profile (set through PELKO_PROFILE
// for the fixture's lifetime), its own fake marketplace and a state pointed at it. Members are
// built in declaration order, which is why the profile and market come before the state that reads
// market.url().
struct DeviceFixture {
  ScopedEnv profile{"PELKO_PROFILE", testing::fresh_profile()};
  Marketplace market;
  runtime::Runtime rt{2, 2};
  std::shared_ptr<state::AppState> state = testing::state_for(market.url());
  std::shared_ptr<lib::AppHandle> app = std::make_shared<lib::NullAppHandle>();

  // Alice is signed in before any test body runs, so ensure_device always works for the "u-alice"
  // user whose key entry the tests inspect.
  DeviceFixture() { testing::sign_in_alice(rt, state->api); }
  ~DeviceFixture() {
    // Only a set-up that got as far as a gateway leaves a link here; its shutdown is triggered so
    // the gateway task is told to stop when the fixture goes.
    if (auto link = state->gateway()) link->shutdown->trigger();
  }
  Status ensure() { return run_on(rt, ensure_device(app, state)); }
  // The identityPub of the i-th request the marketplace recorded at /api/v1/devices: index 0 is
  // the first registration, 1 the retry after a conflict.
  std::string registered_identity(std::size_t i) {
    return json::str(market.requests("/api/v1/devices")[i]["body"], "identityPub");
  }
};

// Base64 of the signing public key, the form compared against the registered identityPub.
std::string identity_of(const api::DeviceKeys& k) { return encoding::base64_encode(k.signing_public); }

TEST(Device, FirstSetUpCreatesSavesAndRegisters) {
  DeviceFixture f;
  ASSERT_TRUE(f.ensure().ok());
  auto saved = load_device_keys("device-keys-u-alice");
  ASSERT_TRUE(saved.ok() && *saved);
  EXPECT_EQ(f.registered_identity(0), identity_of(**saved));
  EXPECT_TRUE(api::credential_get("device-id"));
  // rfind(prefix, 0) returns 0 only when the stored text starts with the PEM header; value_or("")
  // turns a missing entry into npos, so the check fails instead of throwing.
  EXPECT_EQ(api::credential_get("server-descriptor-key").value_or("").rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  ASSERT_TRUE(f.state->keys());
  EXPECT_EQ(f.state->keys()->signing_public, (*saved)->signing_public);
  EXPECT_TRUE(f.state->gateway());
}

// Only the older "device-keys" entry exists: its keys are registered and copied to the per-user
// entry.
TEST(Device, LegacyEntryIsUsedAndCopied) {
  DeviceFixture f;
  auto legacy = api::generate_device_keys();
  ASSERT_TRUE(api::credential_set("device-keys", api::stored_keys_text(*legacy)).ok());
  ASSERT_TRUE(f.ensure().ok());
  EXPECT_EQ(f.registered_identity(0), identity_of(*legacy));
  auto copied = load_device_keys("device-keys-u-alice");
  ASSERT_TRUE(copied.ok() && *copied);
  EXPECT_EQ((*copied)->signing_public, legacy->signing_public);
  EXPECT_TRUE(api::credential_get("device-keys")) << "the legacy entry stays";
}

TEST(Device, DamagedEntriesAndRegistrationOutcomes) {
  {
    DeviceFixture f;
    ASSERT_TRUE(api::credential_set("device-keys-u-alice", "not json").ok());
    // An entry that is not JSON is treated like no entry, so set-up makes and registers new keys.
    EXPECT_TRUE(f.ensure().ok()) << "unreadable text counts as no keys";
  }
  {
    DeviceFixture f;
    // A 31-byte seed, one byte short of an Ed25519 seed, wrapped in otherwise well-formed JSON.
    const std::string short_seed = R"({"ed25519":")" + encoding::base64_encode(encoding::Bytes(31, 1)) +
                                   R"(","x25519_private":"","x25519_public":""})";
    ASSERT_TRUE(api::credential_set("device-keys-u-alice", short_seed).ok());
    auto out = f.ensure();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), "bad key");
    EXPECT_EQ(api::credential_get("device-keys-u-alice"), short_seed) << "a damaged entry is not replaced";
    // A bad key stops set-up before any registration request is sent.
    EXPECT_EQ(f.market.requests("/api/v1/devices").size(), 0u);
    EXPECT_FALSE(f.state->gateway());
  }
  {
    DeviceFixture f;
    // One 409 reply: set-up makes fresh keys and registers once more, so two requests carry
    // different identities.
    f.market.script(Json{{"path", "/api/v1/devices"},
                         {"status", 409},
                         {"body", {{"code", "CONFLICT"}, {"detail", "Khóa đã được dùng."}}}});
    ASSERT_TRUE(f.ensure().ok());
    ASSERT_EQ(f.market.requests("/api/v1/devices").size(), 2u);
    EXPECT_NE(f.registered_identity(0), f.registered_identity(1)) << "new keys after a conflict";
    auto saved = load_device_keys("device-keys-u-alice");
    EXPECT_EQ(identity_of(**saved), f.registered_identity(1));
  }
  {
    DeviceFixture f;
    // Both registrations conflict: the reply's detail becomes the error text, and the second keys
    // stay saved but are not put in the state.
    f.market.script(Json{{"path", "/api/v1/devices"},
                         {"times", 2},
                         {"status", 409},
                         {"body", {{"code", "CONFLICT"}, {"detail", "Khóa vẫn bị trùng."}}}});
    auto out = f.ensure();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), "Khóa vẫn bị trùng.");
    auto saved = load_device_keys("device-keys-u-alice");
    ASSERT_TRUE(saved.ok() && *saved);
    EXPECT_EQ(identity_of(**saved), f.registered_identity(1)) << "the new keys stay saved";
    EXPECT_FALSE(f.state->keys());
  }
  {
    DeviceFixture f;
    // A reply body carrying "id" but no "deviceId" fails the set-up.
    f.market.script(Json{{"path", "/api/v1/devices"}, {"body", {{"id", "x"}}}});
    auto out = f.ensure();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), "no deviceId");
  }
}

TEST(Device, DescriptorKeyKeptWhenTheReplyHasNone) {
  DeviceFixture f;
  ASSERT_TRUE(api::credential_set("server-descriptor-key", "OLD").ok());
  // The marketplace is told to leave the descriptor key out of its reply, so the earlier value
  // must survive.
  f.market.post("options", Json{{"omitDescriptorKey", true}});
  ASSERT_TRUE(f.ensure().ok());
  EXPECT_EQ(api::credential_get("server-descriptor-key"), "OLD");
}

TEST(Device, ConcurrentSetUpsStartOneGateway) {
  DeviceFixture f;
  std::vector<std::future<Status>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(boost::asio::co_spawn(f.rt.executor(), ensure_device(f.app, f.state), boost::asio::use_future));
  for (auto& r : runs) EXPECT_TRUE(r.get().ok());
  EXPECT_EQ(f.market.requests("/api/v1/devices").size(), 4u) << "every set-up registers";
  // Waits until the gateway has authenticated before counting opens.
  f.market.wait_for("events", "kind=auth");
  // Give a second task, if there were one, time to reach the gateway too.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(f.market.get("events?kind=open").size(), 1u);
}

}  // namespace
}  // namespace pelko::commands
