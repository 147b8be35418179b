#pragma once
// The command registry: recognises the 58 command names byte for byte, runs sync commands on the calling thread
// before returning and async ones as detached tasks, and declines every other name.
#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace pelko::app {

enum class CommandMode { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  lib::SyncCommand sync;
  lib::AsyncCommand async;
};

std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);

// Answers a call with its result or its rejection. May run on any thread.
using ReplyFn = std::function<void(lib::CommandResult answer)>;

struct Invoker {
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<lib::AppHandle> app;
  boost::asio::any_io_executor executor;  // where async commands run
};

// Dispatches one call. True when the name is a command (the reply will be called exactly once, for sync commands
// before this returns); false for any other name, with the reply never called.
bool invoke_handler(const Invoker& invoker, std::string_view name, Json args, ReplyFn reply);

// The rejection text for a name that is not a command.
std::string not_found_text(std::string_view name);

}  // namespace pelko::app
