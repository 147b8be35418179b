/*
 * Answers local history requests synchronously on the command thread: listing histories under an
 * optional root, loading one order's journal records as a JSON array, and appending a pin note to
 * an order's journal.
 */
#include "commands/history.hpp"

#include "journal/history.hpp"
#include "journal/journal.hpp"

namespace pelko::commands {

lib::CommandResult history_list(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  auto root = a.opt_str("root");
  if (a.failed()) return a.rejection();
  auto listed = journal::history_list(root);
  if (!listed) return lib::reject(listed.error());
  return lib::resolve(*listed);
}

lib::CommandResult history_get(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  auto order_id = a.str("orderId");
  auto root = a.opt_str("root");
  if (a.failed()) return a.rejection();
  auto records = journal::load_journal(order_id, root);
  // A load failure is joined to a fixed leading text by failure_text before it is rejected.
  if (!records) return lib::reject(journal::failure_text(journal::unreadable_history_text, records.error()));
  Json out = Json::array();
  // Records are moved into the array because they are not used again.
  for (auto& record : *records) out.push_back(std::move(record));
  return lib::resolve(out);
}

lib::CommandResult journal_pin(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  auto order_id = a.str("orderId");
  auto text = a.str("text");
  if (a.failed()) return a.rejection();
  // A note that did not reach the journal is never answered as saved.
  if (auto pinned = journal::try_append(order_id, "pin", Json{{"text", text}}); !pinned)
    return lib::reject(journal::failure_text("Không lưu được ghi chú", pinned.error()));
  return lib::resolve_null();
}

}  // namespace pelko::commands
