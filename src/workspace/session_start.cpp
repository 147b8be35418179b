#include "workspace/session_start.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/client.hpp"
#include "api/credentials.hpp"
#include "api/device_keys.hpp"
#include "api/ticket_source.hpp"
#include "files/path_guard.hpp"
#include "journal/handoff.hpp"
#include "journal/journal.hpp"
#include "noise/descriptor.hpp"
#include "runtime/offload.hpp"
#include "runtime/spawn.hpp"
#include "support/encoding.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"
#include "workspace/session_runtime.hpp"

namespace pelko::workspace {

using files::validate_root;

namespace asio = boost::asio;

namespace {

std::string text_of(const Json& value, std::string_view key) {
  const Json* v = value.is_object() ? json::find(value, key) : nullptr;
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

boost::asio::awaitable<std::optional<std::string>> credential(const std::string& name) {
  co_return co_await runtime::offload([&] { return api::credential_get(name); });
}

boost::asio::awaitable<void> shut_down_slot(SessionSlot& session_slot) {
  auto slot = co_await session_slot.lock();
  auto previous = std::exchange(*slot, nullptr);
  if (previous) co_await shutdown(previous);
}

// The handoff argument when not blank; otherwise the order's summary when it already has a conversation here.
std::optional<std::string> choose_handoff(const StartRequest& request) {
  if (request.handoff && !unicode::trim(*request.handoff).empty()) return request.handoff;
  const auto records = journal::load_events(request.order_id, request.root);
  if (!journal::has_conversation(records)) return std::nullopt;
  std::string summary = journal::summary_for_order(request.order_id, request.root);
  if (unicode::trim(summary).empty()) return std::nullopt;
  return summary;
}

}  // namespace

asio::awaitable<void> session_task(std::optional<std::string> handoff, runtime::Receiver<noise::RelayEvent> events,
                                   std::shared_ptr<BuyerSession> session) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto event = co_await events.recv();
    if (!event) break;
    if (std::holds_alternative<noise::RelayEvent::Secure>(event->v)) {
      on_secure(*session, handoff);
    } else if (auto* message = std::get_if<noise::RelayEvent::Message>(&event->v)) {
      if (is_tool_call(message->value)) {
        start_tool_call(ex, session, std::move(message->value));
      } else {
        co_await handle_message(session, std::move(message->value));
      }
    } else if (std::holds_alternative<noise::RelayEvent::Reconnecting>(event->v)) {
      on_reconnecting(*session);
    } else if (auto* closed = std::get_if<noise::RelayEvent::Closed>(&event->v)) {
      on_closed(*session, closed->reason);
      co_return;
    }
  }
}

void spawn_session_task(asio::any_io_executor ex, std::optional<std::string> handoff,
                        runtime::Receiver<noise::RelayEvent> events, std::shared_ptr<BuyerSession> session) {
  runtime::spawn(ex, session_task(std::move(handoff), std::move(events), std::move(session)), "session task");
}

asio::awaitable<Result<Json>> start_session(SessionLinks links, std::shared_ptr<lib::AppHandle> app,
                                            StartRequest request) {
  co_await shut_down_slot(*links.slot);

  const auto& keys = links.keys;
  if (!keys) co_return Error("keys not loaded");
  auto canonical = validate_root(request.root);
  if (!canonical) co_return std::move(canonical).error();
  auto device_id = co_await credential("device-id");
  if (!device_id) co_return Error("Thiết bị chưa được đăng ký.");

  Json body = Json::object();
  body["deviceId"] = *device_id;
  const std::string path = "/api/v1/orders/" + encoding::percent_encode(request.order_id) + "/sessions";
  auto reply = co_await api::request(links.api, "POST", path, body);
  if (!reply) co_return std::move(reply).error();
  const Json* descriptor_text = json::find(*reply, "descriptor");
  if (!descriptor_text || !descriptor_text->is_string()) co_return Error("descriptor");
  auto server_key = co_await credential("server-descriptor-key");
  if (!server_key) co_return Error("server key missing – please re-login");
  auto descriptor = noise::verify_descriptor(descriptor_text->get_ref<const std::string&>(),
                                             text_of(*reply, "descriptorSignature"), *server_key);
  if (!descriptor) co_return std::move(descriptor).error();
  if (descriptor->buyerDeviceId != *device_id) co_return Error("Phiên không thuộc thiết bị này.");
  if (descriptor->buyerKxPub != encoding::base64_encode(keys->kx_public))
    co_return Error("Khóa thiết bị không khớp – hãy đăng nhập lại.");

  const std::filesystem::path root = *canonical;
  auto store = co_await runtime::offload([&] { return checkpoint::open_store(root); });
  const std::string baseline_label = "Baseline " + descriptor->orderNo;
  auto baseline = co_await runtime::offload([&] { return checkpoint::create_checkpoint(store, baseline_label); });
  // The session goes on without checkpoints, and says so (`checkpoints` false).
  if (!baseline && store.enabled) log::get("checkpoint").warn("no baseline checkpoint: {}", baseline.error().full());

  auto seller_key = noise::decode_key32(descriptor->sellerKxPub);
  if (!seller_key) co_return std::move(seller_key).error();
  noise::RelayParams params;
  params.relay_url = text_of(*reply, "relayUrl");
  params.ticket = text_of(*reply, "ticket");
  if (keys->kx_private.size() != params.own_private_key.size()) co_return Error("keys not loaded");
  std::copy(keys->kx_private.begin(), keys->kx_private.end(), params.own_private_key.begin());
  params.peer_public_key = *seller_key;
  params.prologue.assign(descriptor->sessionId.begin(), descriptor->sessionId.end());
  params.ticket_source = api::ticket_source(links.api, descriptor->sessionId, *device_id);
  params.initiator = true;
  auto ex = co_await asio::this_coro::executor;
  auto channel = noise::start_channel(ex, std::move(params));

  auto handoff = co_await runtime::offload([&] { return choose_handoff(request); });
  journal::append(request.order_id, "session",
                  Json{{"orderNo", descriptor->orderNo},
                       {"provider", descriptor->providerCode},
                       {"root", request.root},
                       {"sessionId", descriptor->sessionId}});

  auto session = std::make_shared<BuyerSession>(std::move(request.policy));
  session->app = std::move(app);
  session->order_id = request.order_id;
  session->session_id = descriptor->sessionId;
  session->provider = descriptor->providerCode;
  session->ends_at = descriptor->endsAt;
  session->root = request.root;
  session->canonical_root = root;
  session->checkpoints = store;
  session->baseline = baseline ? *baseline : std::string();
  session->relay_out = channel.outgoing;
  session->relay_close = [close = channel.close] { close.send(noise::CloseSignal{}); };
  session->gateway_frames = std::move(links.gateway_frames);
  spawn_session_task(ex, std::move(handoff), std::move(channel.events), session);
  Json info = session_info(*session);

  // Another start may have stored its session meanwhile: it goes the way of any replaced session.
  auto slot = co_await links.slot->lock();
  if (auto other = std::exchange(*slot, session)) co_await shutdown(other);
  co_return info;
}

}  // namespace pelko::workspace
