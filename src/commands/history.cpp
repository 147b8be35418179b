#include "commands/history.hpp"

#include "journal/history.hpp"
#include "journal/journal.hpp"

namespace pelko::commands {

lib::CommandResult history_list(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  auto root = a.opt_str("root");
  if (a.failed()) return a.rejection();
  return lib::resolve(journal::history_list(root));
}

lib::CommandResult history_get(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  auto order_id = a.str("orderId");
  auto root = a.opt_str("root");
  if (a.failed()) return a.rejection();
  Json out = Json::array();
  for (auto& record : journal::load_events(order_id, root)) out.push_back(std::move(record));
  return lib::resolve(out);
}

lib::CommandResult journal_pin(const lib::CommandContext& ctx, const Json& args) {
  lib::Args a(ctx, args);
  auto order_id = a.str("orderId");
  auto text = a.str("text");
  if (a.failed()) return a.rejection();
  journal::append(order_id, "pin", Json{{"text", text}});
  return lib::resolve_null();
}

}  // namespace pelko::commands
