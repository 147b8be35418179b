/*
 * Starts and runs one seller session from a gateway start payload. run_session first checks the
 * signed descriptor, then claims the session id in the shared sessions map. It then makes the work
 * folder and private agent home, starts the bridge server, writes its MCP config and opens the
 * encrypted relay channel as responder. A failure after the claim goes through abandon, which
 * unregisters the id and removes the folders made so far. Control, relay, bridge and agent queues
 * feed one inbox for run_loop, and end_session then tears everything down.
 */
#include "seller/session.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstring>

#include "api/credentials.hpp"
#include "noise/descriptor.hpp"
#include "platform/private_dir.hpp"
#include "runtime/offload.hpp"
#include "runtime/select.hpp"
#include "seller/events.hpp"
#include "seller/session_state.hpp"
#include "seller/sessions_dir.hpp"
#include "seller/tickets.hpp"
#include "support/try.hpp"

namespace pelko::seller {
namespace asio = boost::asio;

namespace {

std::optional<InstallRecord> install_of(SellerRuntime& seller, const std::string& id) {
  std::shared_lock l(seller.installs.m);
  auto it = seller.installs.map.find(id);
  if (it == seller.installs.map.end()) return std::nullopt;
  // A copy is returned, so the caller holds no reference into the map once the shared lock is
  // released.
  return it->second;
}

std::vector<std::string> quota_patterns_of(SellerRuntime& seller, const std::string& provider) {
  std::shared_lock l(seller.quota_patterns.m);
  auto it = seller.quota_patterns.map.find(provider);
  // A provider the gateway never named gets no patterns.
  return it == seller.quota_patterns.map.end() ? std::vector<std::string>{} : it->second;
}

asio::awaitable<void> unregister(SellerRuntime& seller, const std::string& session_id) {
  auto sessions = co_await seller.sessions.lock();
  sessions->erase(session_id);
}

asio::awaitable<void> remove_folder(std::filesystem::path folder) {
  co_await runtime::offload([&folder] {
    std::error_code ec;
    // Removal errors are ignored, so a folder already gone does not fail teardown.
    std::filesystem::remove_all(folder, ec);
  });
}

// Undoes a start that failed after the session's entry was claimed.
// Its folders (the work folder, the agent's home) are removed when set.
asio::awaitable<Status> abandon(SellerRuntime& seller, std::string session_id, std::filesystem::path work_folder,
                                std::filesystem::path agent_home, Error error) {
  co_await unregister(seller, session_id);
  // An empty path marks a folder not yet made, which is skipped.
  if (!work_folder.empty()) co_await remove_folder(std::move(work_folder));
  if (!agent_home.empty()) co_await remove_folder(std::move(agent_home));
  // The start's own error is returned as the session's status.
  co_return error;
}

// The checks that need no resources: the descriptor is genuine and addressed to this device and one of its agents.
struct Checked {
  noise::SessionDescriptor descriptor;
  InstallRecord install;
  AgentKind kind = AgentKind::Claude;
  std::string device_id;
};

asio::awaitable<Result<Checked>> check_start(const api::DeviceKeys& keys, SellerRuntime& seller, const Json& payload) {
  const Json* descriptor_text = json::find(payload, "descriptor");
  if (!descriptor_text || !descriptor_text->is_string()) co_return Error("descriptor");
  // The descriptor key is read from the credential store through offload; without it no descriptor
  // can be verified.
  auto server_key = co_await runtime::offload([] { return api::credential_get("server-descriptor-key"); });
  if (!server_key) co_return Error("server key");
  PELKO_CO_TRY(auto descriptor, noise::verify_descriptor(descriptor_text->get_ref<const std::string&>(),
                                                         json::str(payload, "descriptorSignature"), *server_key));
  // The id becomes a folder name and the noise prologue, so it must pass valid_session_id first.
  if (!valid_session_id(descriptor.sessionId)) co_return Error("invalid session id");

  auto device_id = co_await runtime::offload([] { return api::credential_get("device-id"); });
  Checked out{std::move(descriptor), {}, AgentKind::Claude, device_id.value_or("")};
  // Both the device id and this device's kx public key, base64-encoded, must match the descriptor.
  if (out.device_id != out.descriptor.sellerDeviceId ||
      out.descriptor.sellerKxPub != encoding::base64_encode(keys.kx_public))
    co_return Error("session not addressed to this device");
  auto install = install_of(seller, out.descriptor.installationId);
  // The installation must be registered here and its provider one of the two known agent kinds.
  if (!install) co_return Error("CLI source not found on this machine");
  auto kind = agent_kind(install->provider_code);
  if (!kind) co_return Error("unknown provider");
  out.install = std::move(*install);
  out.kind = *kind;
  co_return out;
}

// Takes everything down once the loop has ended; nothing here can fail the session.
asio::awaitable<void> end_session(Session& s, SellerRuntime& seller, const std::string& reason) {
  if (s.agent) {
    // The agent is stopped and waited for before the bridge and relay are told to stop.
    co_await stop_agent(*s.agent);
    s.agent.reset();
  }
  // Every tool call still waiting is answered SESSION_ENDED, so none is left unanswered when the
  // map is cleared.
  for (auto& [id, waiting] : s.pending_calls) waiting.reply.send(bridge::ToolReply{false, "SESSION_ENDED"});
  s.pending_calls.clear();
  s.bridge.stop.send(bridge::StopSignal{});
  s.relay_close.send(noise::CloseSignal{});
  co_await unregister(seller, s.session_id);
  co_await remove_folder(s.work_folder);
  co_await remove_folder(s.agent_home);
  // A reason starting with security already had its ended event sent from on_agent with the tool's
  // name, so none is sent again.
  if (reason.rfind("security", 0) != 0) send_session_event(s.gateway, s.session_id, "ended", Json{{"reason", reason}});
  emit_session_event(*s.app, "ended", Json{{"sessionId", s.session_id}, {"reason", reason}});
}

}  // namespace

bool valid_session_id(std::string_view id) {
  // Ids are 1 to 128 ASCII letters, digits, underscores or hyphens: abc_1-2 passes and a/b fails,
  // so an id cannot name a path outside sessions_dir().
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

asio::awaitable<Status> run_session(std::shared_ptr<lib::AppHandle> app, api::ApiClient api, api::DeviceKeys keys,
                                    gateway::GatewayHandle gateway, std::shared_ptr<SellerRuntime> seller, Json payload,
                                    SessionOptions options) {
  auto ex = co_await asio::this_coro::executor;
  PELKO_CO_TRY(auto checked, co_await check_start(keys, *seller, payload));
  const auto& d = checked.descriptor;

  auto s = std::make_unique<Session>();
  s->app = app;
  s->gateway = gateway;
  s->session_id = d.sessionId;
  s->order_no = d.orderNo;
  s->ends_at = d.endsAt;
  s->install = checked.install;
  s->kind = checked.kind;
  s->quota_patterns = quota_patterns_of(*seller, s->install.provider_code);

  // The entry is claimed before anything is made under the session's name, so a second start of a running
  // session is refused instead of sharing (and later deleting) its folder.
  auto [control_tx, control_rx] = runtime::queue<std::string>();
  {
    auto sessions = co_await seller->sessions.lock();
    if (sessions->contains(s->session_id)) co_return Error("session already running");
    (*sessions)[s->session_id] = SessionHandle{d.installationId, std::move(control_tx)};
  }
  s->work_folder = sessions_dir() / s->session_id;
  std::error_code ec;
  // create_directories reports no error when the folder already exists.
  std::filesystem::create_directories(s->work_folder, ec);
  const std::filesystem::path none;  // a named value: GCC 12 may destroy a temporary in a co_await twice
  // Only the id is claimed at this point, so abandon is given empty paths and removes nothing.
  if (ec) co_return co_await abandon(*seller, s->session_id, none, none, Error(ec.message()).context("work folder"));
  s->agent_home = agent_homes_dir() / s->session_id;
  // The agent home is made with OpenToOthers::refuse; on failure the work folder made above is
  // removed too.
  if (auto made = platform::ensure_private_dir(s->agent_home, platform::OpenToOthers::refuse); !made)
    co_return co_await abandon(*seller, s->session_id, s->work_folder, none,
                               std::move(made).error().context("agent home"));

  auto [call_tx, call_rx] = runtime::queue<bridge::BridgeCall>();
  // The bridge sends tool calls into call_tx; they reach the loop through the pump below.
  auto server = bridge::start_server(ex, std::move(call_tx));
  if (!server)
    co_return co_await abandon(*seller, s->session_id, s->work_folder, s->agent_home, std::move(server).error());
  s->bridge = std::move(*server);
  auto config = bridge::write_mcp_config(s->work_folder, s->bridge);
  if (!config) {
    // From here the bridge server is running, so each failure stops it before abandoning.
    s->bridge.stop.send(bridge::StopSignal{});
    co_return co_await abandon(*seller, s->session_id, s->work_folder, s->agent_home, std::move(config).error());
  }
  s->mcp_config = *config;

  auto peer_key = noise::decode_key32(d.buyerKxPub);
  if (!peer_key) {
    s->bridge.stop.send(bridge::StopSignal{});
    co_return co_await abandon(*seller, s->session_id, s->work_folder, s->agent_home, std::move(peer_key).error());
  }
  noise::RelayParams params;
  params.relay_url = json::str(payload, "relayUrl");
  params.ticket = json::str(payload, "ticket");
  // At most 32 bytes of the private key are copied into the key field.
  std::copy_n(keys.kx_private.begin(), std::min<std::size_t>(keys.kx_private.size(), 32),
              params.own_private_key.begin());
  params.peer_public_key = *peer_key;
  // The session id is the noise prologue, which ties the handshake to this session.
  params.prologue.assign(s->session_id.begin(), s->session_id.end());
  params.ticket_source = ticket_refresher(api, s->session_id, checked.device_id);
  // This side answers the handshake; the buyer initiates it.
  params.initiator = false;
  auto relay = noise::start_channel(ex, std::move(params), options.channel);
  s->relay_out = std::move(relay.outgoing);
  s->relay_close = std::move(relay.close);

  emit_session_event(*app, "started",
                     Json{{"sessionId", s->session_id},
                          {"orderNo", s->order_no},
                          {"provider", s->install.provider_code},
                          {"endsAt", s->ends_at}});

  auto [agent_tx, agent_rx] = runtime::queue<cli::CliEvent>();
  s->agent_events = std::move(agent_tx);
  auto [inbox_tx, inbox] = runtime::queue<SessionInput>();
  // Four sources feed one inbox, each item wrapped in its SessionInput alternative, so run_loop
  // handles them one at a time.
  runtime::pump(
      ex, std::move(control_rx), inbox_tx, [](std::string r) { return SessionInput(StopRequested{std::move(r)}); },
      SessionInput(ControlClosed{}));
  runtime::pump(
      ex, std::move(relay.events), inbox_tx, [](noise::RelayEvent e) { return SessionInput(FromRelay{std::move(e)}); },
      SessionInput(RelayEnded{}));
  runtime::pump(
      ex, std::move(call_rx), inbox_tx, [](bridge::BridgeCall c) { return SessionInput(FromBridge{std::move(c)}); },
      SessionInput(BridgeEnded{}));
  runtime::pump(ex, std::move(agent_rx), inbox_tx,
                [](cli::CliEvent e) { return SessionInput(FromAgent{std::move(e)}); });
  // The local inbox sender is released, so only the pumps hold one.
  inbox_tx = {};

  // run_loop returns only an end reason, end_session runs after it in every case, and the session
  // reports success.
  const std::string reason = co_await run_loop(*s, std::move(inbox));
  co_await end_session(*s, *seller, reason);
  co_return Status{};
}

}  // namespace pelko::seller
