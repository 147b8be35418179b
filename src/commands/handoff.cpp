/*
 * Builds the handoff document for an order. When the live buyer session belongs to that order, its
 * changed files and its diff since the baseline are gathered. The document is then built from the
 * order ids, the root, those changes and that diff. A report with the document's digest and size
 * is sent to the server, then the markdown and package are returned.
 */
#include "commands/handoff.hpp"

#include <algorithm>

#include "api/client.hpp"
#include "files/text_codec.hpp"
#include "journal/handoff.hpp"
#include "runtime/offload.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"
#include "workspace/checkpoint_session.hpp"

namespace pelko::commands {
namespace {

namespace cp = workspace::checkpoint;

// Tells the server that a handoff was built (only its digest and size). The reply, success or error alike, does
// not change the answer.
boost::asio::awaitable<void> report_handoff(api::ApiClient& api, Json body) {
  auto reply = co_await api::post_json(api, "/api/v1/handoffs", std::move(body));
  // A failed report is only logged at debug level; the command still answers.
  if (!reply) log::get("journal").debug("handoff report: {}", reply.error().text());
}

// Keeps the prior ids in order, drops empty ones and appends id once: prior ["a", "", "b"] with id
// "a" gives ["a", "b"], and with id "c" gives ["a", "b", "c"].
std::vector<std::string> order_ids_of(const std::optional<std::vector<std::string>>& prior, const std::string& id) {
  std::vector<std::string> ids;
  for (const auto& p : prior.value_or(std::vector<std::string>{})) {
    if (!p.empty()) ids.push_back(p);
  }
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  return ids;
}

}  // namespace

boost::asio::awaitable<lib::CommandResult> buyer_handoff(lib::CommandContext ctx, Json args) {
  lib::Args a(ctx, std::move(args));
  auto order_id = a.str("orderId");
  auto root = a.opt_str("root");
  auto prior = a.opt_str_list("priorOrderIds");
  if (a.failed()) co_return a.rejection();

  std::vector<git::FileChange> changes;
  std::string diff;
  {
    // The view is taken under the slot's lock; git then reads the store it names on the blocking pool.
    std::optional<workspace::CheckpointView> view;
    {
      auto slot = co_await ctx.state->buyer_session.lock();
      view = workspace::checkpoint_view(*slot);
    }
    // With no session, or a session of another order, changes and diff stay empty and the given
    // root is kept.
    if (view && view->order_id == order_id) {
      co_await runtime::offload([&] {
        // A failure of either git read is dropped and leaves that part empty.
        if (auto c = cp::changed_files(view->store, view->baseline)) changes = std::move(*c);
        if (auto d = cp::diff_since(view->store, view->baseline, std::nullopt, view->denied)) diff = std::move(*d);
      });
      // The session's root replaces any root the caller sent.
      root = view->root;
    }
  }

  auto handoff = co_await runtime::offload(
      [&] { return journal::build_handoff(order_ids_of(prior, order_id), root, changes, diff); });
  Json report = Json::object();
  report["fromOrderId"] = order_id;
  report["packageHash"] = files::sha256_hex(handoff.markdown);
  report["sizeBytes"] = handoff.markdown.size();
  co_await report_handoff(ctx.state->api, std::move(report));

  Json out = Json::object();
  out["markdown"] = handoff.markdown;
  out["package"] = std::move(handoff.package);
  co_return lib::resolve(out);
}

}  // namespace pelko::commands
