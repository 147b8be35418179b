#pragma once
// Starting and stopping agent processes: the command for an agent executable, the cleaned environment every agent
// gets, the start inside a kill-on-drop process group (`ManagedChild`), and the child slot that a Codex session
// and its stoppers share.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "runtime/async_mutex.hpp"
#include "support/error.hpp"

namespace pelko::cli {

// The command that runs an agent executable: the path itself, no arguments yet. Agents always get their argument
// vector directly; nothing goes through a shell.
platform::Command command_for(const std::string& path);

namespace process {

// A started agent with its process group: dropping it kills the agent and everything it started (the MCP bridge
// process included) and reaps the agent.
struct ManagedChild {
  platform::Child child;
};

// A shared slot holding at most one running child; stoppers wait on its lock while the old child goes.
using SlotValue = runtime::AsyncGuarded<std::optional<ManagedChild>>;
using ChildSlot = std::shared_ptr<SlotValue>;
ChildSlot make_slot();
ChildSlot make_slot(ManagedChild child);

// Watches the slot's child (the one with this pid) by its process, not its output: an agent can exit while a
// process it started still holds its output open, and nothing would end. Once it has exited, the child is taken
// out of the slot and dropped, which kills what is left of its group (so its output ends) and reaps it. The watch
// holds the slot weakly, so dropping the slot's last owner still kills the child; it ends when the slot has gone
// or holds another child or none. Start it once the child is in the slot, with the child's pid and
// exit_descriptor() taken before.
void watch_exit(boost::asio::any_io_executor ex, const ChildSlot& slot, pid_t pid,
                std::optional<platform::Pipe> exit_fd);

// The names an agent may inherit from the app's environment, compared byte for byte, plus every "LC_" name.
const std::vector<std::string_view>& env_allowlist();
bool env_allowed(std::string_view name);

// Replaces the command's environment with the allowed variables of the app's environment (in the environment's
// order), and those named in `also` (an agent's own sign-in variables), then forces CI=1, DISABLE_AUTOUPDATER=1 and
// NO_COLOR=1. Anything set on the command before is dropped.
void apply_env_allowlist(platform::Command& cmd, std::span<const std::string_view> also = {});

// Starts the command in its own process group. The start failure is the system's error.
Result<ManagedChild> spawn_in_group(boost::asio::any_io_executor ex, platform::Command cmd);

// Takes the slot's child out, kills its group and waits until it has exited; at once when the slot is empty. The
// slot's lock is held across the wait, so a new child cannot be put in before the old one has gone.
boost::asio::awaitable<void> kill_child(ChildSlot slot);

// How long a write to an agent's standard input may take: an agent that stops reading must not hold its session.
inline constexpr std::chrono::milliseconds kStdinWriteLimit{30000};

// Writes all of the text to the pipe; an error when the write fails or has not finished within the limit (the
// write is then cancelled).
boost::asio::awaitable<Status> write_stdin(platform::Pipe& pipe, std::string_view text,
                                           std::chrono::milliseconds limit = kStdinWriteLimit);

}  // namespace process

namespace codex {
// A value for a Codex configuration override: every single quote removed, then wrapped in single quotes.
std::string quote_value(std::string_view text);
}  // namespace codex

}  // namespace pelko::cli
