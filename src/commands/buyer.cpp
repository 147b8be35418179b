/*
 * Buyer-side commands for a rented session. The live session sits in the buyer_session slot behind
 * an async lock: buyer_start fills it through workspace::start_session, and the other commands
 * fetch it with current_session and reject when it is empty. buyer_send checks the turn's images,
 * resets the session's per-turn state, writes the prompt to the journal and posts a user_turn
 * message on relay_out. Leave and end both empty the slot through close_live_session; end first
 * asks the server to end the order. Approval and mode commands parse their choice and apply it to
 * the live session.
 */
#include "commands/buyer.hpp"

#include "api/client.hpp"
#include "cli/prompt.hpp"
#include "journal/journal.hpp"
#include "state/app_state.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"
#include "support/unicode.hpp"
#include "workspace/approvals.hpp"
#include "workspace/checkpoint_session.hpp"
#include "workspace/session.hpp"
#include "workspace/session_runtime.hpp"
#include "workspace/session_start.hpp"

namespace pelko::commands {
namespace {

using lib::CommandResult;
using Task = boost::asio::awaitable<CommandResult>;

// These strings wrap a chosen conversation context ahead of the turn's own text. The result is
// head, trimmed context, tail, then the text.
constexpr std::string_view kContextHead = "Bối cảnh bổ sung từ hội thoại được chọn:\n";
constexpr std::string_view kContextTail = "\n\n---\nYêu cầu hiện tại:\n";

CommandResult no_session() { return lib::reject(std::string(workspace::kNoSession)); }

// This is separate from cli::PromptImage: it adds the JSON shape used both for the journal and for
// the relayed turn.
struct PromptImage {
  std::string media_type;
  std::string data;
  Json to_json() const { return Json{{"data", data}, {"mediaType", media_type}}; }
};

// An object {mediaType, data} (both strings) or an array of exactly two strings, media type first.
std::optional<PromptImage> read_image(const Json& v) {
  if (v.is_object()) {
    const Json* type = json::find(v, "mediaType");
    const Json* data = json::find(v, "data");
    if (type && type->is_string() && data && data->is_string()) return PromptImage{*type, *data};
  } else if (v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string()) {
    return PromptImage{v[0], v[1]};
  }
  return std::nullopt;
}

std::vector<PromptImage> read_images(lib::Args& a) {
  std::vector<PromptImage> images;
  const Json list = a.opt_value("images");
  // A missing or null images field means no images and is not an error.
  if (list.is_null()) return images;
  if (!list.is_array()) {
    a.fail("images", "invalid type: expected a sequence");
    return images;
  }
  for (const auto& item : list) {
    auto image = read_image(item);
    if (!image) {
      a.fail("images", "invalid type: expected struct PromptImage");
      // One unreadable item rejects the whole list. The partial list is discarded, and the failure
      // is left on the Args for the caller's a.failed() check.
      return {};
    }
    images.push_back(std::move(*image));
  }
  return images;
}

std::optional<std::string> image_problem(const std::vector<PromptImage>& images) {
  // The count is checked before any single image. With five images, the buyer reads the count
  // message even if one of them has a bad type.
  if (auto problem = cli::image_count_problem(images.size())) return problem;
  for (const auto& image : images) {
    if (auto problem = cli::image_problem(image.media_type, image.data.size())) return problem;
  }
  return std::nullopt;
}

// Takes the session out of the slot and shuts it down while the slot stays locked.
boost::asio::awaitable<void> close_live_session(workspace::SessionSlot& session_slot, workspace::Closing how) {
  auto slot = co_await session_slot.lock();
  // The exchange leaves the slot null before shutdown starts. Closing an empty slot does nothing.
  auto session = std::exchange(*slot, nullptr);
  if (session) co_await workspace::shutdown(session, how);
}

}  // namespace

Task buyer_start(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  workspace::StartRequest request;
  request.order_id = a.str("orderId");
  request.root = a.str("root");
  const Json policy = a.value("policy");
  request.handoff = a.opt_str("handoff");
  if (a.failed()) co_return a.rejection();
  // The policy is read as raw JSON first and parsed separately, so a parse error is reported under
  // the "policy" field like the other argument errors.
  auto config = workspace::parse_policy_config(policy);
  if (!config) {
    a.fail("policy", config.error().text());
    co_return a.rejection();
  }
  request.policy = std::move(*config);
  workspace::SessionLinks links{
      ctx.state->api, ctx.state->keys(), state::slot(ctx.state, &state::AppState::buyer_session),
      [weak = std::weak_ptr<state::GatewaySlot>(
           state::slot(ctx.state, &state::AppState::gateway_link))]() -> std::optional<runtime::Sender<Json>> {
        auto gateway = weak.lock();
        if (!gateway) return std::nullopt;
        auto link = gateway->get();
        if (!link) return std::nullopt;
        return link->frames;
      },
      state::slot(ctx.state, &state::AppState::left_buyer_sessions)};
  auto info = co_await workspace::start_session(std::move(links), ctx.app, std::move(request));
  if (!info) co_return lib::reject(info.error());
  co_return lib::resolve(*info);
}

Task buyer_send(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const std::string text = a.str("text");
  auto images = read_images(a);
  const auto context = a.opt_str("context");
  if (a.failed()) co_return a.rejection();

  auto session = co_await workspace::current_session(ctx.state->buyer_session);
  if (!session) co_return no_session();
  // The images are checked before any session state changes, so a refused turn leaves the turn
  // count and the flags untouched.
  if (auto problem = image_problem(images)) co_return lib::reject(*problem);

  const std::string turn_id = ids::uuid_v7();
  {
    // Each of the three locks is taken and released on its own. A new turn raises the count,
    // clears the checkpointed flag and empties the partial answer.
    auto count = co_await session->turn_count.lock();
    ++*count;
  }
  {
    auto flag = co_await session->turn_checkpointed.lock();
    *flag = false;
  }
  {
    auto partial = co_await session->partial_answer.lock();
    partial->clear();
  }
  Json image_list = Json::array();
  for (const auto& image : images) image_list.push_back(image.to_json());
  // The journal records the buyer's own text, not the context-wrapped text that is sent.
  journal::append(session->order_id, "prompt", Json{{"images", image_list}, {"text", text}, {"turnId", turn_id}});

  std::string to_send = text;
  if (context) {
    // A context that is blank after trimming is ignored. For example, "  notes  " adds "notes"
    // between the head and the tail.
    const std::string_view trimmed = unicode::trim(*context);
    if (!trimmed.empty()) to_send = std::string(kContextHead) + std::string(trimmed) + std::string(kContextTail) + text;
  }
  Json turn = {{"type", "user_turn"}, {"turnId", turn_id}, {"text", to_send}, {"images", image_list}};
  // By this point the journal entry and the counters have already been updated. A closed channel
  // only changes the reply.
  if (!session->relay_out.send(std::move(turn))) co_return lib::reject("Kênh kết nối đã đóng.");
  co_return lib::resolve(Json(turn_id));
}

Task buyer_interrupt(lib::CommandContext ctx, Json) {
  auto session = co_await workspace::current_session(ctx.state->buyer_session);
  if (!session) co_return no_session();
  // The result of the send is not checked: the command resolves null even if the channel has
  // closed.
  session->relay_out.send(Json{{"type", "interrupt"}});
  co_return lib::resolve_null();
}

Task buyer_leave(lib::CommandContext ctx, Json) {
  co_await close_live_session(ctx.state->buyer_session, workspace::Closing::Leave);
  co_return lib::resolve_null();
}

Task buyer_end(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const std::string order_id = a.str("orderId");
  if (a.failed()) co_return a.rejection();
  // The order id is percent-encoded, so it stays a single path segment.
  const std::string path = "/api/v1/orders/" + encoding::percent_encode(order_id) + "/end";
  auto ended = co_await api::request(ctx.state->api, "POST", path, Json::object());
  // The local session is closed only after the server has accepted the end. On failure it stays
  // live.
  if (!ended) co_return lib::reject(ended.error());
  co_await close_live_session(ctx.state->buyer_session, workspace::Closing::End);
  co_return lib::resolve_null();
}

Task buyer_status(lib::CommandContext ctx, Json) {
  auto slot = co_await ctx.state->buyer_session.lock();
  // No live session is reported as null, not as an error.
  if (!*slot) co_return lib::resolve_null();
  Json status = (*slot)->status();
  // The approval mode from the session's policy is added to the status object.
  status["mode"] = workspace::to_string(workspace::tools::approval_mode((*slot)->policy));
  co_return lib::resolve(status);
}

Task buyer_current(lib::CommandContext ctx, Json) {
  auto slot = co_await ctx.state->buyer_session.lock();
  if (!*slot) co_return lib::resolve_null();
  co_return lib::resolve(workspace::session_info(**slot));
}

Task buyer_approval(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const std::string call_id = a.str("callId");
  const Json choice_value = a.value("choice");
  if (a.failed()) co_return a.rejection();
  auto choice = workspace::parse_approval_choice(choice_value);
  if (!choice) {
    a.fail("choice", choice.error().text());
    co_return a.rejection();
  }
  auto session = co_await workspace::current_session(ctx.state->buyer_session);
  if (!session) co_return no_session();
  // The choice is parsed before the session lookup, so a malformed choice is rejected even when no
  // session is live.
  co_await workspace::answer_approval(*session, call_id, *choice);
  co_return lib::resolve_null();
}

Task buyer_set_mode(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  const Json mode_value = a.value("mode");
  if (a.failed()) co_return a.rejection();
  auto mode = workspace::parse_approval_mode(mode_value);
  if (!mode) {
    a.fail("mode", mode.error().text());
    co_return a.rejection();
  }
  auto session = co_await workspace::current_session(ctx.state->buyer_session);
  if (!session) co_return no_session();
  // The mode is changed on the live session's policy in place.
  session->policy.set_approval_mode(*mode);
  co_return lib::resolve_null();
}

}  // namespace pelko::commands
