#pragma once
// A buyer's app in a rented session: the headless driver signed in to the fake marketplace, the test relay
// between, and a scripted seller built on the app's own channel code in the test process.
#include <gtest/gtest.h>

#include <fstream>

#include "helpers/fake_relay.hpp"
#include "helpers/headless.hpp"
#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"
#include "noise/channel.hpp"
#include "noise/descriptor.hpp"
#include "runtime/runtime.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"
#include "workspace/policy.hpp"

namespace pelko::commands {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BuyerSessionTest : public ::testing::Test {
 protected:
  testing::Marketplace market;
  testing::FakeRelay relay{testing::FakeRelay::Options{.reject_tickets = {"refused-ticket"}}};
  testing::TempDir home;
  fs::path project = home.path() / "project";
  std::string profile = "T" + ids::uuid_v4().substr(0, 8);
  std::unique_ptr<testing::Headless> app;
  std::string device_id;
  std::string buyer_kx;
  noise::Key32 seller_private = noise::x25519_generate();
  runtime::Runtime rt{2, 2};
  std::optional<noise::RelayChannel> seller;

  void SetUp() override {
    fs::create_directories(project / "src");
    std::ofstream(project / "README.md") << "# Demo\nhello world\n";
    std::ofstream(project / "src" / "main.txt") << "alpha\nbeta\n";
    app = std::make_unique<testing::Headless>(app_env());
    if (!signs_in()) return;
    auto signed_in = app->call("login", Json{{"email", "alice@example.com"}, {"password", "correct horse"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.error;
    auto devices = market.get("devices");
    ASSERT_EQ(devices.size(), 1u);
    device_id = devices.begin().key();
    buyer_kx = devices.begin().value()["kxPub"];
  }

  std::string seller_public() {
    return encoding::base64_encode(
        std::string_view(reinterpret_cast<const char*>(noise::x25519_public(seller_private)->data()), 32));
  }

  void define_order(const std::string& order_id, Json extra = Json::object(), bool refuse_tickets = false) {
    Json order = {{"orderId", order_id},
                  {"orderNo", "A-" + order_id},
                  {"providerCode", "claude"},
                  {"sellerKxPub", seller_public()}};
    order.update(extra);
    std::string base = relay.url("");
    base.pop_back();
    market.post("sessions", Json{{"relayUrl", base}, {"refuseTickets", refuse_tickets}, {"order", order}});
  }

  // The app's environment: its private folders, its profile, the fake marketplace and the variant's additions.
  std::map<std::string, std::optional<std::string>> app_env() {
    std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path().string()},
                                                             {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                             {"PELKO_PROFILE", profile},
                                                             {"PELKO_API_URL", market.url() + "/"}};
    env.merge(extra_env());
    return env;
  }

  // Environment of the app beyond its private folders and profile; a variant of the fixture may add to it.
  virtual std::map<std::string, std::optional<std::string>> extra_env() { return {}; }
  virtual bool signs_in() { return true; }

  Json start_args(const std::string& order_id, workspace::ApprovalMode mode = workspace::ApprovalMode::Ask) {
    auto policy = workspace::default_policy_config();
    policy.approval_mode = mode;
    return Json{{"orderId", order_id},
                {"root", project.string()},
                {"policy", json::parse(json::dump(workspace::to_json(policy))).value()}};
  }

  void start_seller(const std::string& session_id) {
    noise::RelayParams params;
    params.relay_url = relay.url(session_id);
    params.ticket = "seller-ticket";
    params.own_private_key = seller_private;
    params.peer_public_key = *noise::decode_key32(buyer_kx);
    params.prologue.assign(session_id.begin(), session_id.end());
    params.ticket_source = []() -> boost::asio::awaitable<Result<std::string>> {
      co_return std::string("seller-ticket");
    };
    params.initiator = false;
    seller = noise::start_channel(rt.executor(), std::move(params));
  }

  // The next message from the buyer (Secure and other events skipped), or null after 20 s.
  Json from_buyer() {
    for (;;) {
      auto ev = seller->events.recv_blocking_for(20s);
      if (!ev) return Json();
      if (auto* m = std::get_if<noise::RelayEvent::Message>(&ev->v)) return m->value;
    }
  }
  Json call_tool(const std::string& id, const std::string& tool, Json args) {
    seller->outgoing.send(Json{{"type", "tool_call"}, {"callId", id}, {"tool", tool}, {"args", std::move(args)}});
    Json result = from_buyer();
    EXPECT_EQ(result["callId"], id) << result;
    return result;
  }
  // The kinds of the order's journal records, oldest first.
  std::vector<std::string> journal_kinds(const std::string& order_id) {
    std::vector<std::string> kinds;
    for (auto& r : app->call("history_get", Json{{"orderId", order_id}}).result) kinds.push_back(r["kind"]);
    return kinds;
  }
  // The next "buyer-session" event of that kind (earlier events of other kinds are passed over).
  Json session_event(const std::string& kind) {
    for (;;) {
      auto ev = app->wait_event("buyer-session", 20s);
      if (!ev) return Json();
      if ((*ev)["kind"] == kind) return (*ev)["payload"];
    }
  }
};

}  // namespace pelko::commands
