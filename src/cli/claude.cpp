/*
 * Starts the agent CLI in stream-json mode and turns its output into events. spawn builds the
 * argument list and the environment, starts the process through process::spawn_in_group, and hands
 * its two output pipes to a pair of readers. collect_stderr keeps a bounded, UTF-8-safe tail of
 * standard error. read_stdout parses each line with map_line and tags the events with the turn id
 * held in the shared TurnCell. send_turn sets that id before writing the user line; interrupt and
 * finish write a control message or close stdin. When standard output ends, read_stdout reports a
 * failed turn built from the stderr tail.
 */
#include "cli/claude.hpp"

#include <utf8.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cmath>

#include "cli/line_reader.hpp"
#include "runtime/spawn.hpp"
#include "support/ids.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace pelko::cli::claude {

namespace asio = boost::asio;

namespace {

// The prefix the CLI gives the tools of the MCP server named "ws" in the config file.
constexpr std::string_view kWsPrefix = "mcp__ws__";

// Shared by collect_stderr, which appends under the mutex, and read_stdout, which copies the text
// and polls done; done is set once collection ends for any reason.
struct StderrTail {
  std::mutex m;
  std::string text;
  std::atomic<bool> done{false};
  std::string copy() {
    std::lock_guard l(m);
    return text;
  }
};

const Json* member(const Json& obj, std::string_view key) { return obj.is_object() ? json::find(obj, key) : nullptr; }

std::string str_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool is_type(const Json& obj, std::string_view key, std::string_view value) {
  const Json* v = member(obj, key);
  return v && v->is_string() && v->get_ref<const std::string&>() == value;
}

// Values that are not unsigned integers, such as negative or fractional numbers, count as zero.
std::uint64_t count(const Json& usage, std::string_view key) {
  const Json* v = member(usage, key);
  return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
}

// The prefix alone ("mcp__ws__") also counts as a workspace tool name.
bool workspace_tool(const std::string& name) { return name.size() >= kWsPrefix.size() && name.starts_with(kWsPrefix); }

asio::awaitable<void> collect_stderr(platform::Pipe pipe, std::shared_ptr<StderrTail> tail) {
  LineReader<platform::Pipe> reader(pipe, 1u << 20);
  for (;;) {
    auto line = co_await reader.next();
    if (!line) break;
    if (line->oversize) continue;
    // Invalid UTF-8 ends collection for good, with the tail kept so far.
    if (!utf8::is_valid(line->text.begin(), line->text.end())) break;
    std::lock_guard l(tail->m);
    tail->text += line->text;
    tail->text += '\n';
    if (tail->text.size() > kStderrTail) {
      // Keeps the last kStderrTail bytes; the cut then moves past continuation bytes (10xxxxxx) so
      // the tail begins on a character boundary. Example: a cut landing on the second byte of a
      // two-byte character moves one byte on, leaving the tail one byte shorter.
      std::size_t cut = tail->text.size() - kStderrTail;
      while (cut < tail->text.size() && (static_cast<unsigned char>(tail->text[cut]) & 0xC0) == 0x80) ++cut;
      tail->text.erase(0, cut);
    }
  }
  tail->done = true;
}

asio::awaitable<void> read_stdout(platform::Pipe pipe, std::vector<std::string> quota_patterns,
                                  std::shared_ptr<TurnCell> current_turn, EventSender events,
                                  std::shared_ptr<StderrTail> tail) {
  std::optional<std::string> model;
  double cost_seen = 0;
  LineReader<platform::Pipe> reader(pipe, kMaxOutputLine);
  for (;;) {
    auto line = co_await reader.next();
    if (!line) break;
    if (line->oversize) continue;
    if (!utf8::is_valid(line->text.begin(), line->text.end())) break;
    // Surrounding spaces are trimmed before parsing; a line that is not JSON is skipped.
    auto parsed = json::parse(trim_space(line->text));
    if (!parsed) continue;
    // Read afresh for every line, so once send_turn switches the cell, events carry the new turn
    // id.
    const std::string turn_id = current_turn->get();
    // Every result, a failed one too, moves the process's running cost on; a completed turn reports its own share.
    std::optional<double> share;
    if (is_type(*parsed, "type", "result")) {
      const Json* total = member(*parsed, "total_cost_usd");
      // A missing or non-finite total yields no share, and the event keeps whatever cost map_line
      // took from the line.
      if (total && total->is_number() && std::isfinite(total->get<double>()))
        share = turn_cost(total->get<double>(), cost_seen);
    }
    for (auto& event : map_line(*parsed, turn_id, model, quota_patterns)) {
      // Replaces the CLI's cumulative total with this turn's share. Example: totals 0.10 then 0.25
      // give turns costing 0.10 and 0.15.
      if (auto* done = std::get_if<TurnCompleted>(&event); done && done->cost_usd && share) done->cost_usd = share;
      // A failed send means the consumer is gone: stop without reporting the process's end.
      if (!events.send(std::move(event))) co_return;
    }
  }
  // The agent's last words on standard error may still be on their way: give the collector a moment to finish.
  auto ex = co_await asio::this_coro::executor;
  // At most 100 waits of 10 ms, about one second, for the collector to set done.
  for (int i = 0; i < 100 && !tail->done; ++i) {
    asio::steady_timer t(ex, std::chrono::milliseconds(10));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  const std::string err = tail->copy();
  const std::string turn_id = current_turn->get();
  // Every end of standard output is reported as a failed turn under the current id: empty stderr
  // gives the "crash" kind, otherwise the kind comes from classify_failure and the message holds
  // the tail's last 600.
  if (err.empty()) {
    events.send(TurnFailed{turn_id, "crash", "Tiến trình CLI đã dừng."});
  } else {
    events.send(TurnFailed{turn_id, classify_failure(err, quota_patterns), last_chars(err, 600)});
  }
}

}  // namespace

std::span<const std::string_view> sign_in_env() {
  static constexpr std::string_view names[] = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
                                               "ANTHROPIC_BASE_URL"};
  return names;
}

void apply_env(platform::Command& cmd, const StartArgs& args) {
  // The sign-in variable names go to process::apply_env_allowlist; a non-empty cache_dir becomes
  // XDG_CACHE_HOME.
  process::apply_env_allowlist(cmd, sign_in_env());
  if (!args.cache_dir.empty()) cmd.set_env("XDG_CACHE_HOME", args.cache_dir.string());
  cmd.set_env("DISABLE_TELEMETRY", "1");
}

double turn_cost(double total, double& seen) {
  // A total below the running figure counts whole. Example: seen 0.30 and total 0.05 give a share
  // of 0.05, and seen becomes 0.05.
  const double share = total >= seen ? total - seen : total;
  seen = total;
  return share;
}

std::vector<std::string> arguments(const StartArgs& args) {
  std::string config = args.mcp_config.string();
  // The config path is forced to valid UTF-8 before it goes on the command line.
  std::string valid = unicode::lossy(config);
  // The built-in tool list is given empty and only mcp__ws__* is allowed; map_line still reports
  // any other tool the CLI announces or uses as ForbiddenTool.
  std::vector<std::string> out = {"-p",
                                  "--input-format",
                                  "stream-json",
                                  "--output-format",
                                  "stream-json",
                                  "--verbose",
                                  "--include-partial-messages",
                                  "--tools",
                                  "",
                                  "--restricted",
                                  "--strict-mcp-config",
                                  "--mcp-config",
                                  valid,
                                  "--allowedTools",
                                  "mcp__ws__*",
                                  "--permission-prompts",
                                  "none",
                                  "--disable-slash-commands",
                                  "--no-session-persistence",
                                  "--append-system-prompt",
                                  args.system_prompt};
  // Without a model the CLI's own default applies, and the system init line reports which one it
  // chose.
  if (args.model) {
    out.push_back("--model");
    out.push_back(*args.model);
  }
  return out;
}

Result<ClaudeProcess> spawn(asio::any_io_executor ex, StartArgs args) {
  auto cmd = command_for(args.agent_path);
  cmd.args = arguments(args);
  cmd.cwd = args.work_folder;
  cmd.stdin_mode = cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Pipe;
  apply_env(cmd, args);
  PELKO_TRY_CONTEXT(auto started, process::spawn_in_group(ex, std::move(cmd)),
                    "spawn claude (" + args.agent_path + ")");
  // Each piped stream is taken from the child; a missing one fails spawn with the stream's name.
  auto in = started.child.take_stdin();
  if (!in) return Error("pipe missing").context("stdin");
  auto out = started.child.take_stdout();
  if (!out) return Error("pipe missing").context("stdout");
  auto err = started.child.take_stderr();
  if (!err) return Error("pipe missing").context("stderr");

  auto current_turn = std::make_shared<TurnCell>();
  auto tail = std::make_shared<StderrTail>();
  // Both readers share the tail: read_stdout waits briefly on its done flag before building the
  // final failure.
  runtime::spawn(ex, collect_stderr(std::move(*err), tail), "collect stderr");
  runtime::spawn(ex, read_stdout(std::move(*out), args.quota_patterns, current_turn, std::move(args.events), tail),
                 "read stdout");
  // The pid and exit descriptor are read before `started` moves into the slot.
  const pid_t pid = started.child.pid();
  auto exit_fd = started.child.exit_descriptor();
  auto slot = process::make_slot(std::move(started));
  // watch_exit empties the slot once the process exits, which is what finish polls for.
  process::watch_exit(ex, slot, pid, std::move(exit_fd));
  return ClaudeProcess{std::move(slot), std::make_shared<platform::Pipe>(std::move(*in)), current_turn};
}

std::string turn_line(const std::string& text, const std::vector<PromptImage>& images) {
  Json content = Json::array();
  // Images come first, then one text block that turn_text builds from the text and the images.
  for (const auto& image : images)
    content.push_back(Json{{"type", "image"},
                           {"source", {{"type", "base64"}, {"media_type", image.media_type}, {"data", image.data}}}});
  content.push_back(Json{{"type", "text"}, {"text", turn_text(text, images)}});
  return json::dump(Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", std::move(content)}}}}) + "\n";
}

asio::awaitable<Status> send_turn(ClaudeProcess& agent, std::string turn_id, std::string text,
                                  std::vector<PromptImage> images) {
  // Set before writing, so all output the line provokes is tagged with this turn.
  agent.current_turn->set(std::move(turn_id));
  const std::string line = turn_line(text, images);
  PELKO_CO_TRY_STATUS_CONTEXT(co_await process::write_stdin(*agent.stdin, line), "write turn");
  co_return Status{};
}

asio::awaitable<void> interrupt(ClaudeProcess& agent) {
  // An interrupt control request with a fresh request id; a write failure is ignored. The
  // interrupted turn then ends with a failed result whose terminal reason map_line recognises.
  const std::string line =
      json::dump(
          Json{{"type", "control_request"}, {"request_id", ids::uuid_v4()}, {"request", {{"subtype", "interrupt"}}}}) +
      "\n";
  (void)co_await process::write_stdin(*agent.stdin, line);
}

asio::awaitable<void> finish(ClaudeProcess& agent) {
  boost::system::error_code ignored;
  (void)agent.stdin->close(ignored);
  // The exit's watch empties the slot once the agent has gone.
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + kFinishLimit;
  // Polls every 50 ms until the slot is empty or kFinishLimit passes, then kills the child.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The lock is released before sleeping so the exit watcher can empty the slot in between.
      auto locked = co_await agent.child->lock();
      if (!*locked) co_return;
    }
    asio::steady_timer t(ex, std::chrono::milliseconds(50));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_await process::kill_child(agent.child);
}

std::vector<CliEvent> map_line(const Json& line, const std::string& turn_id, std::optional<std::string>& model,
                               const std::vector<std::string>& quota_patterns) {
  std::vector<CliEvent> events;
  if (!line.is_object()) return events;
  const std::string type = str_member(line, "type");
  // Only content_block_delta events produce anything: a thinking delta becomes a bare Thinking
  // marker, a text delta a TextDelta.
  if (type == "stream_event") {
    const Json* event = member(line, "event");
    if (!event || !is_type(*event, "type", "content_block_delta")) return events;
    const Json* delta = member(*event, "delta");
    if (!delta) return events;
    if (is_type(*delta, "type", "thinking_delta")) {
      events.emplace_back(Thinking{});
    } else if (is_type(*delta, "type", "text_delta")) {
      const Json* text = member(*delta, "text");
      if (text && text->is_string()) events.emplace_back(TextDelta{text->get<std::string>()});
    }
  } else if (type == "assistant") {
    const Json* message = member(line, "message");
    const Json* content = message ? member(*message, "content") : nullptr;
    if (!content || !content->is_array() || content->empty()) return events;
    std::string answer;
    for (const auto& block : *content) {
      // Every tool_use block yields one event: ToolRequested for workspace tools, ForbiddenTool
      // for any other name.
      if (is_type(block, "type", "tool_use")) {
        std::string name = str_member(block, "name");
        if (workspace_tool(name)) {
          while (name.starts_with(kWsPrefix)) name.erase(0, kWsPrefix.size());
          events.emplace_back(ToolRequested{std::move(name)});
        } else {
          events.emplace_back(ForbiddenTool{std::move(name)});
        }
      } else if (is_type(block, "type", "text")) {
        const Json* text = member(block, "text");
        if (text && text->is_string()) answer += text->get_ref<const std::string&>();
      }
    }
    // A message the CLI writes itself in place of an answer (an API error, "Not logged in") carries an `error`
    // member: the turn's result reports that failure, and it is no answer of the agent's.
    const Json* error = member(line, "error");
    const bool cli_notice = error && error->is_string();
    // The text blocks of one message are joined into a single AssistantText, and an empty join
    // sends none.
    if (!answer.empty() && !cli_notice) events.emplace_back(AssistantText{std::move(answer)});
  } else if (type == "result") {
    const Json* is_error = member(line, "is_error");
    const Json* subtype = member(line, "subtype");
    // A result fails when is_error is true or its subtype starts with "error".
    const bool failed =
        (is_error && is_error->is_boolean() && is_error->get<bool>()) ||
        (subtype && subtype->is_string() && subtype->get_ref<const std::string&>().starts_with("error"));
    // A turn ended by an interrupt (ours: the buyer's stop) ends with an aborted terminal reason.
    const std::string terminal_reason = str_member(line, "terminal_reason");
    // An aborted failure is reported as an interruption with a fixed message, without classifying
    // its text.
    if (failed && (terminal_reason == "aborted_streaming" || terminal_reason == "aborted_tools")) {
      events.emplace_back(TurnFailed{turn_id, kInterruptedKind, kStoppedMessage});
    } else if (failed) {
      const Json* result = member(line, "result");
      std::string message = result && result->is_string() ? result->get<std::string>() : "Lỗi từ CLI";
      events.emplace_back(TurnFailed{turn_id, classify_failure(message, quota_patterns), std::move(message)});
    } else {
      const Json* usage_member = member(line, "usage");
      const Json usage = usage_member ? *usage_member : Json::object();
      const Json* cost = member(line, "total_cost_usd");
      events.emplace_back(
          TurnCompleted{turn_id, model, count(usage, "input_tokens") + count(usage, "cache_creation_input_tokens"),
                        count(usage, "cache_read_input_tokens"), count(usage, "output_tokens"),
                        cost && cost->is_number() ? std::optional<double>(cost->get<double>()) : std::nullopt});
    }
  } else if (type == "system" && is_type(line, "subtype", "init")) {
    const Json* m = member(line, "model");
    // Each init replaces the model, and the turns that complete later report it.
    model = m && m->is_string() ? std::optional<std::string>(m->get<std::string>()) : std::nullopt;
    std::vector<std::string> tools;
    const Json* list = member(line, "tools");
    if (list && list->is_array())
      for (const auto& t : *list)
        if (auto name = value_to_string(t)) tools.push_back(std::move(*name));
    for (const auto& t : tools)
      if (!workspace_tool(t)) events.emplace_back(ForbiddenTool{t});
    events.emplace_back(SessionInit{model, std::move(tools)});
  }
  return events;
}

}  // namespace pelko::cli::claude
