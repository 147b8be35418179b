/*
 * Implements the agent process helpers declared in the header. Children live in a shared slot
 * behind an async lock: `watch_exit` runs `reap_on_exit` as a detached task that holds the slot
 * weakly and drops the child once it has exited, and `kill_child` empties the slot, kills the
 * child and waits for it, all under that lock. Because both take the child out of the slot before
 * dropping it, whichever runs second finds the slot empty or holding another pid and stops.
 * Environment filtering, group starts and time-bounded stdin writes are standalone helpers that
 * work on a `platform::Command` or a pipe.
 */
#include "cli/process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

#include "runtime/spawn.hpp"

namespace pelko::cli {

namespace asio = boost::asio;

platform::Command command_for(const std::string& path) {
  platform::Command cmd;
  cmd.program = path;
  return cmd;
}

namespace process {

ChildSlot make_slot() { return std::make_shared<SlotValue>(); }
ChildSlot make_slot(ManagedChild child) { return std::make_shared<SlotValue>(std::move(child)); }

namespace {

// When a wake-up of the process descriptor did not show the exit (a hint only), or there is none.
constexpr std::chrono::milliseconds kExitPoll{250};

// Each pass takes the lock, checks the child and releases the lock before waiting. It then
// alternates between the exit descriptor and a 250 ms timer. For example, the descriptor wakes but
// try_wait is still false: woke is true, so the next pass sleeps on the timer, clears woke, and
// then waits on the descriptor again. A failed descriptor wait resets exit_fd, and from then on
// only the timer is used.
asio::awaitable<void> reap_on_exit(std::weak_ptr<SlotValue> watched, pid_t pid, std::optional<platform::Pipe> exit_fd) {
  bool woke = false;
  for (;;) {
    {
      // The strong reference lives only inside this block, so between waits the slot can still be
      // destroyed by its last owner, and the next pass then ends here.
      auto slot = watched.lock();
      if (!slot) co_return;
      auto locked = co_await slot->lock();
      auto& current = *locked;
      // The pid check stops the watch from reaping a different child that was put into the slot
      // after this one.
      if (!current || current->child.pid() != pid) co_return;
      if (current->child.try_wait()) {
        ManagedChild exited = std::move(*current);
        current.reset();
        co_return;  // dropping it kills the rest of the group and reaps the child, while the slot is still locked
      }
    }
    if (exit_fd && !woke) {
      auto [ec] = co_await exit_fd->async_wait(platform::Pipe::wait_read, asio::as_tuple(asio::use_awaitable));
      if (ec) exit_fd.reset();
      woke = true;
      continue;
    }
    woke = false;
    asio::steady_timer t(co_await asio::this_coro::executor, kExitPoll);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

void watch_exit(asio::any_io_executor ex, const ChildSlot& slot, pid_t pid, std::optional<platform::Pipe> exit_fd) {
  // The weak_ptr is made from the slot here, so the task never keeps the slot alive.
  runtime::spawn(std::move(ex), reap_on_exit(slot, pid, std::move(exit_fd)), "watch agent exit");
}

const std::vector<std::string_view>& env_allowlist() {
  // What an agent needs to find its programs, its sign-in, its configuration, the proxy and the system's
  // certificates.
  static const std::vector<std::string_view> names = {"PATH",
                                                      "HOME",
                                                      "USER",
                                                      "LOGNAME",
                                                      "LANG",
                                                      "TMPDIR",
                                                      "XDG_CONFIG_HOME",
                                                      "XDG_DATA_HOME",
                                                      "XDG_CACHE_HOME",
                                                      "XDG_STATE_HOME",
                                                      "XDG_RUNTIME_DIR",
                                                      "XDG_CONFIG_DIRS",
                                                      "XDG_DATA_DIRS",
                                                      "SSL_CERT_FILE",
                                                      "SSL_CERT_DIR",
                                                      "HTTPS_PROXY",
                                                      "HTTP_PROXY",
                                                      "NO_PROXY",
                                                      "https_proxy",
                                                      "http_proxy",
                                                      "CODEX_HOME",
                                                      "CLAUDE_CONFIG_DIR"};
  return names;
}

bool env_allowed(std::string_view name) {
  // Any name with the "LC_" prefix is allowed, whatever follows it.
  if (name.starts_with("LC_")) return true;
  const auto& names = env_allowlist();
  // The lookup is a linear, case-sensitive scan of the 22 names, which is why the upper-case and
  // lower-case proxy spellings are both listed.
  return std::find(names.begin(), names.end(), name) != names.end();
}

void apply_env_allowlist(platform::Command& cmd, std::span<const std::string_view> also) {
  // With clear_env set, the child starts from only the variables listed in env rather than from
  // the app's own environment.
  cmd.clear_env = true;
  cmd.env.clear();
  cmd.env_remove.clear();
  for (auto& [name, value] : platform::current_environment()) {
    // A name is kept if it is on the allowlist or appears exactly in the caller's extra names.
    if (env_allowed(name) || std::find(also.begin(), also.end(), name) != also.end())
      cmd.env.emplace_back(std::move(name), std::move(value));
  }
  // These three are set after the inherited variables have been copied.
  cmd.set_env("CI", "1");
  cmd.set_env("DISABLE_AUTOUPDATER", "1");
  cmd.set_env("NO_COLOR", "1");
}

Result<ManagedChild> spawn_in_group(boost::asio::any_io_executor ex, platform::Command cmd) {
  cmd.own_group = true;
  cmd.follow_escapes = true;
  auto child = platform::Child::spawn(std::move(ex), std::move(cmd));
  // A failed start is passed back unchanged; nothing is wrapped or retried.
  if (!child) return std::move(child).error();
  return ManagedChild{std::move(*child)};
}

boost::asio::awaitable<void> kill_child(ChildSlot slot) {
  auto locked = co_await slot->lock();
  auto& current = *locked;
  if (!current) co_return;
  // The child is taken out before the kill. A reap_on_exit pass that gets the lock later therefore
  // finds the slot empty and ends, instead of reaping the same child a second time.
  ManagedChild taken = std::move(*current);
  current.reset();
  taken.child.kill();
  co_await taken.child.wait();
}

asio::awaitable<Status> write_stdin(platform::Pipe& pipe, std::string_view text, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The write and the timer race; with wait_for_one the first to finish cancels the other.
  // order[0] is the index of the winner: 0 for the write, 1 for the timer.
  auto [order, write_ec, written, timer_ec] =
      co_await asio::experimental::make_parallel_group(asio::async_write(pipe, asio::buffer(text), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)written;
  (void)timer_ec;
  // The timer finished first, so the write was cancelled and may have sent only part of the text.
  if (order[0] == 1) co_return Error("timed out").context("write to agent");
  if (write_ec) co_return Error(write_ec.message()).context("write to agent");
  co_return Status{};
}

}  // namespace process

namespace codex {

// Every single quote is removed, not escaped, so there is nothing that could end the quoting
// early. For example, it's becomes 'its'.
std::string quote_value(std::string_view text) {
  std::string out = "'";
  for (char c : text)
    if (c != '\'') out += c;
  out += '\'';
  return out;
}

}  // namespace codex

}  // namespace pelko::cli
