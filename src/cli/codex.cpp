/*
 * Runs each Codex turn as a fresh `codex exec` process in its own process group, with the prompt
 * written to its standard input and the thread id learned from an earlier run passed back as
 * `resume`. run_turn writes the turn's images into the work folder, builds the arguments and
 * environment, and spawns the process. It then stores the child in the session's slot, marking any
 * run still there as replaced, and starts the exit watch, a stderr collector and an event reader.
 * read_events maps each JSON line through map_line and publishes the thread id to the shared
 * ThreadCell. turn_usage converts cumulative token counts into per-turn ones, and when the output
 * ends without a terminal event the reader reports a failure built from the stop flags, a recorded
 * error or stderr. interrupt and finish kill the child in the slot; finish also removes the rental
 * home.
 */
#include "cli/codex.hpp"

#include <utf8.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <regex>

#include "cli/line_reader.hpp"
#include "files/whole_file.hpp"
#include "platform/file_io.hpp"
#include "runtime/offload.hpp"
#include "runtime/spawn.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"
#include "support/try.hpp"

namespace pelko::cli::codex {

namespace asio = boost::asio;

namespace {

// Passed to the stdout reader; a line the reader flags as oversize is skipped rather than parsed.
constexpr std::size_t kMaxOutputLine = 64u << 20;
// Caps both a single stderr line and the total text kept, so at most 4 MiB of stderr is held per
// run.
constexpr std::size_t kMaxStderr = 4u << 20;

// Shared between collect_stderr, which writes `text` under `m`, and read_events, which reads it.
// `done` is set only once the stderr pipe has ended, so the reader can wait for the full text
// before building a failure message.
struct StderrText {
  std::mutex m;
  std::string text;
  std::atomic<bool> done{false};
};

// Returns only whether the write succeeded; run_turn leaves out of the run any image it could not
// write.
bool write_file(const std::filesystem::path& path, const encoding::Bytes& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return files::write_private(path, text).ok();
}

// Keeps whole stderr lines until the first invalid UTF-8 line or the first line that would pass
// the cap; from then on it keeps nothing. Example: with 4 MiB minus 10 bytes already kept, a
// 20-byte line is dropped, and so is every line after it.
asio::awaitable<void> collect_stderr(platform::Pipe pipe, std::shared_ptr<StderrText> err) {
  LineReader<platform::Pipe> reader(pipe, kMaxStderr);
  bool ended = false;
  for (;;) {
    auto line = co_await reader.next();
    if (!line) break;
    if (ended || line->oversize) continue;  // keep draining so the agent never stalls on a full pipe
    // Stopping at invalid UTF-8 keeps the collected text valid for the failure message; later
    // valid lines are ignored too.
    if (!utf8::is_valid(line->text.begin(), line->text.end())) {
      ended = true;
      continue;
    }
    std::lock_guard l(err->m);
    // The extra byte is the line feed appended after each kept line.
    if (err->text.size() + line->text.size() + 1 > kMaxStderr) {
      ended = true;
      continue;
    }
    err->text += line->text;
    err->text += '\n';
  }
  // Reached only when the reader returns no line, i.e. the pipe has ended.
  err->done = true;
}

// One reader per run, with its own RunState. It stops at the end of stdout or at the first line
// that is not valid UTF-8.
asio::awaitable<void> read_events(std::string turn_id, std::vector<std::string> quota_patterns,
                                  std::shared_ptr<ThreadCell> thread_cell, std::optional<std::string> resumed,
                                  EventSender events, process::ChildSlot slot, pid_t run_pid, platform::Pipe out,
                                  std::shared_ptr<StderrText> err, std::shared_ptr<RunStop> stop,
                                  std::shared_ptr<RentalHome> home) {
  RunState state;
  LineReader<platform::Pipe> reader(out, kMaxOutputLine);
  for (;;) {
    auto line = co_await reader.next();
    if (!line) break;
    if (line->oversize) continue;
    // Unlike an oversize or unparsable line, which is skipped, invalid UTF-8 stops reading; unless
    // a terminal event came earlier, the run is then reported as failed.
    if (!utf8::is_valid(line->text.begin(), line->text.end())) break;
    auto parsed = json::parse(line->text);
    if (!parsed) continue;
    // Detects the first line of this run that names a thread, so the cell is written once per run.
    const bool announced = state.thread_id.has_value();
    auto produced = map_line(*parsed, turn_id, quota_patterns, state);
    // Publishing the id lets the next run_turn pass it as `resume`.
    if (state.thread_id && !announced) {
      std::lock_guard l(thread_cell->m);
      thread_cell->id = state.thread_id;
    }
    for (auto& event : produced) {
      if (auto* done = std::get_if<TurnCompleted>(&event))
        turn_usage(*thread_cell, state.thread_id ? state.thread_id : resumed, *done);
      events.send(std::move(event));  // a closed queue drops the event; reading goes on
    }
  }
  // The run's output has ended: a token it refreshed goes back to the seller before anything else can start a run.
  home->return_sign_in();
  // A run that ended without a completed or failed turn still gets exactly one failure. The cases
  // are checked in order: stopped (interrupted or replaced), then an "error" line, then stderr.
  if (!state.terminal) {
    if (stop->stopped) {
      events.send(TurnFailed{turn_id, kInterruptedKind,
                             stop->replaced ? "Lượt này đã dừng để chạy lượt mới." : kStoppedMessage});
    } else if (state.error) {
      events.send(TurnFailed{turn_id, classify_failure(*state.error, quota_patterns), *state.error});
    } else {
      auto ex = co_await asio::this_coro::executor;
      // Waits up to 500 × 10 ms = 5 s for collect_stderr to finish, so stderr written late still
      // reaches the message.
      for (int i = 0; i < 500 && !err->done; ++i) {
        asio::steady_timer t(ex, std::chrono::milliseconds(10));
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      std::string text;
      {
        std::lock_guard l(err->m);
        text = failure_text(err->text);
      }
      // Uses the last 600 characters of the filtered stderr, or a fixed message when nothing is
      // left.
      std::string message = is_blank(text) ? std::string("Tiến trình CLI đã dừng.") : last_chars(text, 600);
      events.send(TurnFailed{turn_id, classify_failure(text, quota_patterns), std::move(message)});
    }
  }
  // The slot is cleared only when it still holds this run's pid; a newer run that run_turn has put
  // there is left alone.
  auto locked = co_await slot->lock();
  auto& current = *locked;
  if (current && current->child.pid() == run_pid) current.reset();
}

// Returns null for a non-object, so callers can probe untyped JSON without checking it first.
const Json* member(const Json& obj, std::string_view key) { return obj.is_object() ? json::find(obj, key) : nullptr; }

// A call of Codex's own resource tools that reaches the workspace server only: a listing that names no server or
// the workspace's, a read that names the workspace's.
bool workspace_resource_call(const std::string& tool, const Json* arguments) {
  // Example: a read naming "ws" passes; a listing with no "server" or a null one passes; a read
  // with no server or another server does not.
  const Json* server = arguments ? member(*arguments, "server") : nullptr;
  const bool names_workspace = server && server->is_string() && server->get_ref<const std::string&>() == "ws";
  if (tool == "list_mcp_resources" || tool == "list_mcp_resource_templates")
    return names_workspace || !server || server->is_null();
  return tool == "read_mcp_resource" && names_workspace;
}

// A missing usage object, a missing key or a value that is not an unsigned number (a negative one
// included) counts as 0.
std::uint64_t count(const Json* usage, std::string_view key) {
  const Json* v = usage ? member(*usage, key) : nullptr;
  return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
}

}  // namespace

// A new session starts with first_turn set, no image files, an empty ThreadCell, an empty slot and
// a fresh RunStop. The initializers follow CodexSession's member order.
CodexSession new_session(std::string agent_path, std::filesystem::path work_folder, std::string bridge_exe,
                         std::string pipe_name, std::string token, std::string system_prompt,
                         std::vector<std::string> quota_patterns, std::optional<std::string> model, EventSender events,
                         std::shared_ptr<RentalHome> home) {
  return CodexSession{std::move(agent_path),
                      std::move(work_folder),
                      std::move(bridge_exe),
                      std::move(pipe_name),
                      std::move(token),
                      std::move(system_prompt),
                      std::move(quota_patterns),
                      std::move(model),
                      std::make_shared<ThreadCell>(),
                      process::make_slot(),
                      std::move(events),
                      true,
                      {},
                      std::make_shared<RunStop>(),
                      std::move(home)};
}

// arguments passes each name as "--disable <name>"; the static array keeps the returned span
// valid.
std::span<const std::string_view> disabled_features() {
  static constexpr std::string_view names[] = {
      "shell_tool",   "unified_exec",   "multi_agent",      "multi_agent_v2",
      "goals",        "view_image",     "code_mode",        "memories",
      "apps",         "plugins",        "browser_use",      "browser_use_external",
      "computer_use", "in_app_browser", "image_generation", "request_permissions_tool",
      "sleep_tool"};
  return names;
}

// The only variable passed beyond the common allowlist.
std::span<const std::string_view> sign_in_env() {
  static constexpr std::string_view names[] = {"CODEX_API_KEY"};
  return names;
}

// Points HOME, CODEX_HOME and the four XDG base folders into the rental home. Example: a home dir
// of /r/h gives XDG_CACHE_HOME=/r/h/.cache.
void apply_env(platform::Command& cmd, const RentalHome& home) {
  process::apply_env_allowlist(cmd, sign_in_env());
  cmd.set_env("HOME", home.dir().string());
  cmd.set_env("CODEX_HOME", home.codex_home().string());
  static constexpr std::pair<const char*, const char*> kBaseFolders[] = {{"XDG_CONFIG_HOME", ".config"},
                                                                         {"XDG_DATA_HOME", ".local/share"},
                                                                         {"XDG_CACHE_HOME", ".cache"},
                                                                         {"XDG_STATE_HOME", ".local/state"}};
  for (const auto& [name, folder] : kBaseFolders) cmd.set_env(name, (home.dir() / folder).string());
}

std::vector<std::string> arguments(const CodexSession& session, const std::vector<std::filesystem::path>& images,
                                   const std::optional<std::string>& resume) {
  // A read-only sandbox in the work folder. The MCP server "ws" is the bridge program, given
  // "--mcp-bridge", the pipe name and the token, each quoted by quote_value.
  std::vector<std::string> args = {"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only", "-C",
                                   session.work_folder.string(), "-c",
                                   "mcp_servers.ws.command=" + quote_value(session.bridge_exe), "-c",
                                   "mcp_servers.ws.args=[" + quote_value("--mcp-bridge") + ", " +
                                       quote_value(session.pipe_name) + ", " + quote_value(session.token) + "]",
                                   // exec mode cannot ask anyone, so without this Codex cancels every workspace tool
                                   // call itself. The buyer's own policy still decides each command and write.
                                   "-c", R"(mcp_servers.ws.default_tools_approval_mode="approve")",
                                   // Codex starts MCP servers lazily by default and may send the first model request
                                   // before the workspace tools are listed; a required server is up before it.
                                   "-c", "mcp_servers.ws.required=true",
                                   // No question tool: nobody at the seller's machine answers it.
                                   "-c", "tools.experimental_request_user_input.enabled=false"};
  for (auto feature : disabled_features()) {
    args.emplace_back("--disable");
    args.emplace_back(feature);
  }
  if (session.model) {
    args.emplace_back("-m");
    args.push_back(*session.model);
  }
  // One value per option: "-i" takes every value up to the next option, "resume" and the thread id included.
  for (const auto& image : images) args.push_back("--image=" + image.string());
  // Example: with model m, one image and thread t the list ends "-m", "m", "--image=<path>",
  // "resume", "t", "-".
  if (resume) {
    args.emplace_back("resume");
    args.push_back(*resume);
  }
  // Must come last: it makes Codex read the prompt from standard input, where run_turn writes it.
  args.emplace_back("-");
  return args;
}

// The turn id is used only when it is 1 to 64 letters, digits or hyphens; otherwise a fresh UUID
// is used, so no other characters reach the file name. Example: "t-1", index 2, "image/webp" gives
// "img_t-1_2.webp"; any unknown type gives ".png".
std::string image_file_name(const std::string& turn_id, std::size_t index, const std::string& media_type) {
  static const std::regex plain("[A-Za-z0-9-]{1,64}");
  const std::string id = std::regex_match(turn_id, plain) ? turn_id : ids::uuid_v4();
  const char* ext = media_type == "image/jpeg" ? "jpg" : media_type == "image/webp" ? "webp" : "png";
  return "img_" + id + "_" + std::to_string(index) + "." + ext;
}

asio::awaitable<Status> run_turn(CodexSession& session, std::string turn_id, std::string text,
                                 std::vector<PromptImage> images) {
  auto ex = co_await asio::this_coro::executor;
  auto cmd = command_for(session.agent_path);
  // The previous turn's image files are removed first; removal failures are ignored.
  for (const auto& earlier : std::exchange(session.image_files, {})) (void)platform::remove_path(earlier.string());
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto bytes = encoding::base64_decode(images[i].data);
    // An image with bad base64 or a failed write is left out; the others keep their original
    // index, so names stay distinct.
    if (!bytes) continue;
    const auto path = session.work_folder / image_file_name(turn_id, i, images[i].media_type);
    if (!write_file(path, *bytes)) continue;
    session.image_files.push_back(path);
  }
  std::optional<std::string> resume;
  {
    std::lock_guard l(session.thread_id->m);
    resume = session.thread_id->id;
  }
  cmd.args = arguments(session, session.image_files, resume);
  cmd.cwd = session.work_folder;
  cmd.stdin_mode = cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Pipe;
  if (!session.home) co_return Error("no home of its own").context("codex");
  apply_env(cmd, *session.home);
  // Paired with the return_sign_in that read_events calls once this run's output has ended.
  session.home->take_sign_in();
  PELKO_CO_TRY_CONTEXT(auto started, process::spawn_in_group(ex, std::move(cmd)), "spawn codex");

  std::string prompt = turn_text(text, images);
  // The system prompt is prepended only on the first turn, separated by a rule line.
  if (session.first_turn) prompt = session.system_prompt + "\n\n---\n\n" + prompt;
  session.first_turn = false;
  {
    // The stdin pipe lives only in this block, so it is released as soon as the prompt is written.
    auto in = started.child.take_stdin();
    if (!in) co_return Error("pipe missing").context("stdin");
    // On failure the new run is dropped, which kills it.
    PELKO_CO_TRY_STATUS_CONTEXT(co_await process::write_stdin(*in, prompt), "write prompt");
  }
  auto out = started.child.take_stdout();
  if (!out) co_return Error("pipe missing").context("stdout");
  auto err_pipe = started.child.take_stderr();
  if (!err_pipe) co_return Error("pipe missing").context("stderr");
  // The pid and exit descriptor are taken here because `started` is moved into the slot below.
  const pid_t pid = started.child.pid();
  auto exit_fd = started.child.exit_descriptor();
  // Each run gets its own stop flags, so marking the previous run's flags leaves this run's reader
  // untouched.
  auto stop = std::make_shared<RunStop>();
  {
    auto locked = co_await session.child->lock();
    // The old run's flags are set before it is replaced, so its reader reports the replacement
    // message instead of a stderr failure.
    if (*locked) {
      // A previous turn's run still in the slot is killed here: it stopped to make way.
      session.run_stop->replaced = true;
      session.run_stop->stopped = true;
    }
    *locked = std::move(started);
    session.run_stop = stop;
  }
  // Started only after the child is in the slot, so the watch finds it there.
  process::watch_exit(ex, session.child, pid, std::move(exit_fd));
  auto err = std::make_shared<StderrText>();
  // Both tasks run detached; the reader gets its own copies of the patterns, the sender and the
  // shared cells.
  runtime::spawn(ex, collect_stderr(std::move(*err_pipe), err), "collect stderr");
  runtime::spawn(ex,
                 read_events(std::move(turn_id), session.quota_patterns, session.thread_id, std::move(resume),
                             session.events, session.child, pid, std::move(*out), err, std::move(stop), session.home),
                 "read events");
  co_return Status{};
}

// Unknown line types produce nothing. "thread.started" records the id, "turn.completed" and
// "turn.failed" end the turn, and "error" only records its message for later.
std::vector<CliEvent> map_line(const Json& line, const std::string& turn_id,
                               const std::vector<std::string>& quota_patterns, RunState& state) {
  std::vector<CliEvent> events;
  if (!line.is_object()) return events;
  const Json* type_member = member(line, "type");
  const std::string type = type_member && type_member->is_string() ? type_member->get<std::string>() : "";
  if (type == "thread.started") {
    const Json* id = member(line, "thread_id");
    if (id && id->is_string()) state.thread_id = id->get<std::string>();
    events.emplace_back(SessionInit{std::nullopt, {}});
  } else if (type == "turn.completed") {
    const Json* usage = member(line, "usage");
    events.emplace_back(TurnCompleted{turn_id, std::nullopt, count(usage, "input_tokens"),
                                      count(usage, "cached_input_tokens"), count(usage, "output_tokens"),
                                      std::nullopt});
    state.terminal = true;
  } else if (type == "turn.failed" || type == "error") {
    std::optional<std::string> message;
    // The message comes from error.message when that is present, else from a top-level "message".
    if (line.contains("/error/message"_json_pointer)) {
      const Json& m = line["/error/message"_json_pointer];
      if (m.is_string()) message = m.get<std::string>();
    } else if (const Json* m = member(line, "message")) {
      if (m->is_string()) message = m->get<std::string>();
    }
    if (type == "error") {
      // Codex follows a turn's error with its "turn.failed"; a run that ends without one fails with this text.
      state.error = message.value_or("Lỗi từ Codex");
      return events;
    }
    if (state.terminal) return events;  // one failure, one failed turn
    // A "turn.failed" without a message reuses the text of an earlier "error", else a fixed
    // default.
    std::string text = message ? std::move(*message) : state.error.value_or("Lỗi từ Codex");
    events.emplace_back(TurnFailed{turn_id, classify_failure(text, quota_patterns), std::move(text)});
    state.terminal = true;
  } else if (type == "item.started" || type == "item.updated" || type == "item.completed") {
    const Json* item = member(line, "item");
    if (!item || !item->is_object()) return events;
    const Json* kind_member = member(*item, "type");
    // The item's kind is read from "type", falling back to "item_type".
    if (!kind_member) kind_member = member(*item, "item_type");
    if (!kind_member || !kind_member->is_string()) return events;
    const std::string& kind = kind_member->get_ref<const std::string&>();
    if (kind == "reasoning") {
      events.emplace_back(Thinking{});
    } else if (kind == "agent_message" || kind == "assistant_message") {
      const Json* text = member(*item, "text");
      // Only the completed item's text is sent, so started and updated items don't repeat it.
      if (type == "item.completed" && text && text->is_string())
        events.emplace_back(AssistantText{text->get<std::string>()});
    } else if (kind == "mcp_tool_call") {
      // Only the workspace server is the agent's: a tool of any other MCP server (one from the seller's own
      // configuration) acts on the seller's machine or accounts. Codex's own resource tools ("codex") act on the
      // servers it runs, which in a rental's home is the workspace server alone; they pass when they name it or
      // (a listing) none.
      const Json* server = member(*item, "server");
      const Json* tool = member(*item, "tool");
      const std::string name = tool && tool->is_string() ? tool->get<std::string>() : "tool";
      if (server && server->is_string() && server->get_ref<const std::string&>() == "codex" &&
          workspace_resource_call(name, member(*item, "arguments"))) {
        return events;
      }
      // Example: server "gh", tool "x" gives ForbiddenTool "mcp:gh/x". A "ws" call, or one naming
      // no server, is reported as requested only while it starts or updates.
      if (server && server->is_string() && server->get_ref<const std::string&>() != "ws") {
        events.emplace_back(ForbiddenTool{"mcp:" + server->get<std::string>() + "/" + name});
      } else if (type != "item.completed") {
        events.emplace_back(ToolRequested{name});
      }
    } else if (kind == "collab_tool_call") {
      // Waiting on no agent does nothing; every other call starts, steers or stops a sub-agent.
      const Json* tool = member(*item, "tool");
      const Json* receivers = member(*item, "receiver_thread_ids");
      // An idle wait is the tool "wait" with an empty receiver array.
      const bool idle_wait = tool && tool->is_string() && tool->get_ref<const std::string&>() == "wait" && receivers &&
                             receivers->is_array() && receivers->empty();
      if (!idle_wait) events.emplace_back(ForbiddenTool{kind});
    } else if (kind == "command_execution" || kind == "local_shell_call" || kind == "file_change") {
      events.emplace_back(ForbiddenTool{kind});
    }
  }
  return events;
}

// Codex reports running totals per thread. When the cell's totals belong to the same thread, the
// turn gets the difference; otherwise its counts pass unchanged, and either way they become the
// new baseline. Example: last input 1000, now 1500 gives 500; now 300 gives 300.
void turn_usage(ThreadCell& cell, const std::optional<std::string>& thread, TurnCompleted& done) {
  std::lock_guard l(cell.m);
  // Returning early also leaves the stored baseline as it was.
  if (!thread) return;  // a run that named no thread: its counts are its own
  const Usage now{done.input_tokens, done.cached_input_tokens, done.output_tokens};
  if (cell.totals_of == thread) {
    // A count that went down started again (a thread Codex rebuilt): it counts whole.
    auto since = [](std::uint64_t v, std::uint64_t last) { return v >= last ? v - last : v; };
    done.input_tokens = since(now.input_tokens, cell.totals.input_tokens);
    done.cached_input_tokens = since(now.cached_input_tokens, cell.totals.cached_input_tokens);
    done.output_tokens = since(now.output_tokens, cell.totals.output_tokens);
  }
  cell.totals_of = thread;
  cell.totals = now;
}

// Drops each "WARNING: " line along with the bullet, indented and blank lines that follow it; the
// first other line ends the notice. Example: "WARNING: x\n- a\n\nreal" gives "real\n", since every
// kept line gets a line feed.
std::string failure_text(std::string_view stderr_text) {
  std::string out;
  bool in_notice = false;
  std::size_t start = 0;
  while (start < stderr_text.size()) {
    std::size_t end = stderr_text.find('\n', start);
    if (end == std::string_view::npos) end = stderr_text.size();
    const std::string_view line = stderr_text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("WARNING: ")) {
      in_notice = true;
      continue;
    }
    // A notice's own lines are its bullets and indented lines.
    if (in_notice && (line.starts_with("- ") || line.starts_with("  ") || is_blank(line))) continue;
    in_notice = false;
    out += line;
    out += '\n';
  }
  return out;
}

// Marks the stop only when a run is in the slot; its reader then reports the turn as interrupted,
// unless a terminal event already came.
boost::asio::awaitable<void> interrupt(CodexSession& agent) {
  {
    auto locked = co_await agent.child->lock();
    if (*locked) agent.run_stop->stopped = true;  // only a run still going is stopped by this
  }
  co_await process::kill_child(agent.child);
}

// Kills the child, then removes the rental home on another thread through offload; a session
// without a home stops after the kill.
boost::asio::awaitable<void> finish(CodexSession& agent) {
  co_await process::kill_child(agent.child);
  if (!agent.home) co_return;
  auto remove = [home = agent.home] { home->remove(); };
  co_await runtime::offload(std::move(remove));
}

}  // namespace pelko::cli::codex
