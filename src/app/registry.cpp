/*
 * Looks command names up in the table and dispatches them. A sync command runs inline and replies
 * before invoke_handler returns; an async one is spawned on the invoker's executor and replies
 * when its coroutine finishes. In both, a thrown std::exception becomes a logged internal failure,
 * so the reply still comes.
 */
#include "app/registry.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>

#include "runtime/spawn.hpp"
#include "support/log.hpp"

namespace pelko::app {
namespace {

// A command that throws has a bug; the caller still gets an answer.
lib::CommandResult internal_failure(std::string_view name, const char* what) {
  // The exception text stays in the log; the caller sees only a generic rejection naming the
  // command.
  log::get().error("command {} failed unexpectedly: {}", name, what);
  return lib::reject("Lỗi nội bộ khi chạy lệnh " + std::string(name) + ".");
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  // Linear scan; the first entry with the name wins.
  for (const auto& entry : command_table())
    if (entry.name == name) return &entry;
  return nullptr;
}

std::string not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

bool invoke_handler(const Invoker& invoker, std::string_view name, Json args, ReplyFn reply) {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  // ctx.command views the table entry's name rather than the caller's string.
  lib::CommandContext ctx{invoker.state, invoker.app, entry->name};
  if (entry->mode == CommandMode::Sync) {
    lib::CommandResult result = [&]() -> lib::CommandResult {
      try {
        return entry->sync(ctx, args);
      } catch (const std::exception& e) {
        return internal_failure(entry->name, e.what());
      }
    }();
    reply(std::move(result));
    return true;
  }
  runtime::spawn(
      invoker.executor,
      [ctx = std::move(ctx), fn = entry->async, args = std::move(args),
       reply = std::move(reply)]() mutable -> boost::asio::awaitable<void> {
        // Placeholder, overwritten on both paths below.
        lib::CommandResult result = lib::reject("");
        try {
          result = co_await fn(ctx, std::move(args));
        } catch (const std::exception& e) {
          result = internal_failure(ctx.command, e.what());
        }
        reply(std::move(result));
      },
      "async command");
  return true;
}

}  // namespace pelko::app
