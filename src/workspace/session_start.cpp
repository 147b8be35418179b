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
#include "support/try.hpp"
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

// The handoff argument when not blank; otherwise, for a new session, the order's summary when it already has a
// conversation here. A session joined again has had that conversation itself: its agent needs no summary of it.
std::optional<std::string> choose_handoff(const StartRequest& request, bool joined_again) {
  if (request.handoff && !unicode::trim(*request.handoff).empty()) return request.handoff;
  if (joined_again) return std::nullopt;
  const auto records = journal::load_events(request.order_id, request.root);
  if (!journal::has_conversation(records)) return std::nullopt;
  std::string summary = journal::summary_for_order(request.order_id, request.root);
  if (unicode::trim(summary).empty()) return std::nullopt;
  return summary;
}

// The descriptor of a session reply, checked: signed by the server, addressed to this device and its key.
Result<noise::SessionDescriptor> checked_descriptor(const Json& reply, const std::string& device_id,
                                                    const std::string& server_key, const api::DeviceKeys& keys) {
  const Json* text = json::find(reply, "descriptor");
  if (!text || !text->is_string()) return Error("descriptor");
  auto descriptor =
      noise::verify_descriptor(text->get_ref<const std::string&>(), text_of(reply, "descriptorSignature"), server_key);
  if (!descriptor) return std::move(descriptor).error();
  if (descriptor->buyerDeviceId != device_id) return Error("Phiên không thuộc thiết bị này.");
  if (descriptor->buyerKxPub != encoding::base64_encode(keys.kx_public))
    return Error("Khóa thiết bị không khớp – hãy đăng nhập lại.");
  return descriptor;
}

// The session this order last opened, as its journal keeps it: the server's reply without its one-use ticket.
std::optional<Json> last_session_reply(const std::string& order_id) {
  const auto records = journal::read_records(order_id);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (journal::kind_of(*it) != "session") continue;
    const Json* data = json::find(*it, "data");
    if (!data || !data->is_object() || text_of(*data, "descriptor").empty()) return std::nullopt;
    return Json{{"descriptor", text_of(*data, "descriptor")},
                {"descriptorSignature", text_of(*data, "descriptorSignature")},
                {"relayUrl", text_of(*data, "relayUrl")},
                {"sessionId", text_of(*data, "sessionId")}};
  }
  return std::nullopt;
}

// Joins the order's session again when the marketplace still admits it: leaving the workspace or restarting the
// app must not open a second session on the same order (the seller would serve both, and ending the order ends
// each). The descriptor must still check out and the marketplace must give a fresh relay ticket for it; otherwise
// none, and a new session is opened.
asio::awaitable<std::optional<Json>> rejoin(api::ApiClient api, std::string order_id, std::string device_id,
                                            std::string server_key, std::shared_ptr<const api::DeviceKeys> keys) {
  auto find = [&order_id] { return last_session_reply(order_id); };
  auto reply = co_await runtime::offload(std::move(find));
  if (!reply) co_return std::nullopt;
  auto descriptor = checked_descriptor(*reply, device_id, server_key, *keys);
  if (!descriptor || descriptor->orderId != order_id) co_return std::nullopt;
  auto tickets = api::ticket_source(std::move(api), descriptor->sessionId, std::move(device_id));
  auto ticket = co_await tickets();
  if (!ticket) {
    log::get("session").info("order {}: session {} not joined again ({}); opening a new one", order_id,
                             descriptor->sessionId, ticket.error().full());
    co_return std::nullopt;
  }
  (*reply)["ticket"] = *ticket;
  co_return reply;
}

// What a session joined again knows of its calls: the answers kept when it was left in this run of the app, and
// those of the order's journal for the calls that reached the folder (all there is after a restart).
ToolCalls answered_before(const std::string& order_id, const std::string& session_id,
                          const std::shared_ptr<LeftSessions>& left) {
  std::optional<ToolCalls> kept;
  if (left) kept = left->find(session_id);
  ToolCalls calls = kept ? std::move(*kept) : ToolCalls{};
  for (auto& call : journaled_calls(order_id, session_id))
    if (!calls.done.contains(call.call_id)) calls.remember(call.call_id, call.ok, std::move(call.content));
  return calls;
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
  PELKO_CO_TRY(const std::filesystem::path root, validate_root(request.root));
  auto device_id = co_await credential("device-id");
  if (!device_id) co_return Error("Thiết bị chưa được đăng ký.");

  auto server_key = co_await credential("server-descriptor-key");
  std::optional<Json> reply;
  if (server_key) reply = co_await rejoin(links.api, request.order_id, *device_id, *server_key, keys);
  const bool joined_again = reply.has_value();
  if (!reply) {
    Json body = Json::object();
    body["deviceId"] = *device_id;
    const std::string path = "/api/v1/orders/" + encoding::percent_encode(request.order_id) + "/sessions";
    PELKO_CO_TRY(reply, co_await api::request(links.api, "POST", path, body));
  }
  const Json* descriptor_text = json::find(*reply, "descriptor");
  if (!descriptor_text || !descriptor_text->is_string()) co_return Error("descriptor");
  if (!server_key) co_return Error("server key missing – please re-login");
  PELKO_CO_TRY(const auto descriptor, checked_descriptor(*reply, *device_id, *server_key, *keys));

  auto store = co_await runtime::offload([&] { return checkpoint::open_store(root); });
  const std::string baseline_label = "Baseline " + descriptor.orderNo;
  auto baseline = co_await runtime::offload([&] { return checkpoint::create_checkpoint(store, baseline_label); });
  // The session goes on without checkpoints, and says so (`checkpoints` false, and why).
  if (!baseline && store.enabled) {
    log::get("checkpoint").warn("no baseline checkpoint: {}", baseline.error().full());
    store.unavailable = "không tạo được checkpoint đầu phiên: " + baseline.error().text();
  }

  PELKO_CO_TRY(const auto seller_key, noise::decode_key32(descriptor.sellerKxPub));
  noise::RelayParams params;
  params.relay_url = text_of(*reply, "relayUrl");
  const std::string params_relay_url = params.relay_url;
  params.ticket = text_of(*reply, "ticket");
  if (keys->kx_private.size() != params.own_private_key.size()) co_return Error("keys not loaded");
  std::copy(keys->kx_private.begin(), keys->kx_private.end(), params.own_private_key.begin());
  params.peer_public_key = seller_key;
  params.prologue.assign(descriptor.sessionId.begin(), descriptor.sessionId.end());
  params.ticket_source = api::ticket_source(links.api, descriptor.sessionId, *device_id);
  params.initiator = true;
  auto ex = co_await asio::this_coro::executor;
  auto channel = noise::start_channel(ex, std::move(params));

  auto handoff = co_await runtime::offload([&] { return choose_handoff(request, joined_again); });
  ToolCalls answered;
  if (joined_again) {
    answered = co_await runtime::offload(
        [&] { return answered_before(request.order_id, descriptor.sessionId, links.left_sessions); });
  }
  // What joining this session again takes is kept with the record (never the ticket, good for one connection).
  journal::append(request.order_id, "session",
                  Json{{"descriptor", text_of(*reply, "descriptor")},
                       {"descriptorSignature", text_of(*reply, "descriptorSignature")},
                       {"orderNo", descriptor.orderNo},
                       {"provider", descriptor.providerCode},
                       {"relayUrl", params_relay_url},
                       {"root", request.root},
                       {"sessionId", descriptor.sessionId}});

  auto session = std::make_shared<BuyerSession>(std::move(request.policy));
  session->app = std::move(app);
  session->order_id = request.order_id;
  session->session_id = descriptor.sessionId;
  session->provider = descriptor.providerCode;
  session->ends_at = descriptor.endsAt;
  session->root = request.root;
  session->canonical_root = root;
  session->checkpoints = store;
  session->baseline = baseline ? *baseline : std::string();
  session->relay_out = channel.outgoing;
  session->relay_close = [close = channel.close] { close.send(noise::CloseSignal{}); };
  session->gateway_frames = std::move(links.gateway_frames);
  session->left_sessions = std::move(links.left_sessions);
  if (auto calls = session->tool_results.try_lock()) **calls = std::move(answered);
  spawn_session_task(ex, std::move(handoff), std::move(channel.events), session);
  Json info = session_info(*session);

  // Another start may have stored its session meanwhile: it goes the way of any replaced session.
  auto slot = co_await links.slot->lock();
  if (auto other = std::exchange(*slot, session)) co_await shutdown(other);
  co_return info;
}

}  // namespace pelko::workspace
