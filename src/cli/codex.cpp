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
#include "files/text_codec.hpp"
#include "platform/file_io.hpp"
#include "runtime/spawn.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"
#include "support/try.hpp"

namespace pelko::cli::codex {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxOutputLine = 64u << 20;
constexpr std::size_t kMaxStderr = 4u << 20;

struct StderrText {
  std::mutex m;
  std::string text;
  std::atomic<bool> done{false};
};

bool write_file(const std::filesystem::path& path, const encoding::Bytes& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return files::write_private(path, text).ok();
}

asio::awaitable<void> collect_stderr(platform::Pipe pipe, std::shared_ptr<StderrText> err) {
  LineReader<platform::Pipe> reader(pipe, kMaxStderr);
  bool ended = false;
  for (;;) {
    auto line = co_await reader.next();
    if (!line) break;
    if (ended || line->oversize) continue;  // keep draining so the agent never stalls on a full pipe
    if (!utf8::is_valid(line->text.begin(), line->text.end())) {
      ended = true;
      continue;
    }
    std::lock_guard l(err->m);
    if (err->text.size() + line->text.size() + 1 > kMaxStderr) {
      ended = true;
      continue;
    }
    err->text += line->text;
    err->text += '\n';
  }
  err->done = true;
}

asio::awaitable<void> read_events(std::string turn_id, std::vector<std::string> quota_patterns,
                                  std::shared_ptr<ThreadCell> thread_cell, EventSender events, process::ChildSlot slot,
                                  pid_t run_pid, platform::Pipe out, std::shared_ptr<StderrText> err) {
  bool terminal = false;
  LineReader<platform::Pipe> reader(out, kMaxOutputLine);
  for (;;) {
    auto line = co_await reader.next();
    if (!line) break;
    if (line->oversize) continue;
    if (!utf8::is_valid(line->text.begin(), line->text.end())) break;
    auto parsed = json::parse(line->text);
    if (!parsed) continue;
    std::optional<std::string> thread_id;
    auto produced = map_line(*parsed, turn_id, quota_patterns, terminal, thread_id);
    if (thread_id) {
      std::lock_guard l(thread_cell->m);
      thread_cell->id = std::move(thread_id);
    }
    for (auto& event : produced) events.send(std::move(event));  // a closed queue drops the event; reading goes on
  }
  if (!terminal) {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 500 && !err->done; ++i) {
      asio::steady_timer t(ex, std::chrono::milliseconds(10));
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    std::string text;
    {
      std::lock_guard l(err->m);
      text = err->text;
    }
    events.send(TurnFailed{turn_id, classify_failure(text, quota_patterns), first_chars(text, 600)});
  }
  auto locked = co_await slot->lock();
  auto& current = *locked;
  if (current && current->child.pid() == run_pid) current.reset();
}

const Json* member(const Json& obj, std::string_view key) { return obj.is_object() ? json::find(obj, key) : nullptr; }

std::uint64_t count(const Json* usage, std::string_view key) {
  const Json* v = usage ? member(*usage, key) : nullptr;
  return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
}

}  // namespace

CodexSession new_session(std::string agent_path, std::filesystem::path work_folder, std::string bridge_exe,
                         std::string pipe_name, std::string token, std::string system_prompt,
                         std::vector<std::string> quota_patterns, std::optional<std::string> model,
                         EventSender events) {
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
                      {}};
}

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
  cmd.args = {"exec",
              "--json",
              "--skip-git-repo-check",
              "--sandbox",
              "read-only",
              "-C",
              session.work_folder.string(),
              "-c",
              "mcp_servers.ws.command=" + quote_value(session.bridge_exe),
              "-c",
              "mcp_servers.ws.args=[" + quote_value("--mcp-bridge") + ", " + quote_value(session.pipe_name) + ", " +
                  quote_value(session.token) + "]"};
  if (session.model) {
    cmd.args.push_back("-m");
    cmd.args.push_back(*session.model);
  }
  for (const auto& earlier : std::exchange(session.image_files, {})) (void)platform::remove_path(earlier.string());
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto bytes = encoding::base64_decode(images[i].data);
    if (!bytes) continue;
    const auto path = session.work_folder / image_file_name(turn_id, i, images[i].media_type);
    if (!write_file(path, *bytes)) continue;
    session.image_files.push_back(path);
    cmd.args.push_back("-i");
    cmd.args.push_back(path.string());
  }
  {
    std::lock_guard l(session.thread_id->m);
    if (const auto& id = session.thread_id->id) {
      cmd.args.push_back("resume");
      cmd.args.push_back(*id);
    }
  }
  cmd.args.push_back("-");
  cmd.cwd = session.work_folder;
  cmd.stdin_mode = cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Pipe;
  process::apply_env_allowlist(cmd);
  PELKO_CO_TRY_CONTEXT(auto started, process::spawn_in_group(ex, std::move(cmd)), "spawn codex");

  std::string prompt = turn_text(text, images);
  if (session.first_turn) prompt = session.system_prompt + "\n\n---\n\n" + prompt;
  session.first_turn = false;
  {
    auto in = started.child.take_stdin();
    if (!in) co_return Error("pipe missing").context("stdin");
    // On failure the new run is dropped, which kills it.
    PELKO_CO_TRY_STATUS_CONTEXT(co_await process::write_stdin(*in, prompt), "write prompt");
  }
  auto out = started.child.take_stdout();
  if (!out) co_return Error("pipe missing").context("stdout");
  auto err_pipe = started.child.take_stderr();
  if (!err_pipe) co_return Error("pipe missing").context("stderr");
  const pid_t pid = started.child.pid();
  auto exit_fd = started.child.exit_descriptor();
  {
    auto locked = co_await session.child->lock();
    *locked = std::move(started);  // a previous turn's run still in the slot is killed here
  }
  process::watch_exit(ex, session.child, pid, std::move(exit_fd));
  auto err = std::make_shared<StderrText>();
  runtime::spawn(ex, collect_stderr(std::move(*err_pipe), err), "collect stderr");
  runtime::spawn(ex,
                 read_events(std::move(turn_id), session.quota_patterns, session.thread_id, session.events,
                             session.child, pid, std::move(*out), err),
                 "read events");
  co_return Status{};
}

std::vector<CliEvent> map_line(const Json& line, const std::string& turn_id,
                               const std::vector<std::string>& quota_patterns, bool& terminal,
                               std::optional<std::string>& thread_id) {
  std::vector<CliEvent> events;
  if (!line.is_object()) return events;
  const Json* type_member = member(line, "type");
  const std::string type = type_member && type_member->is_string() ? type_member->get<std::string>() : "";
  if (type == "thread.started") {
    const Json* id = member(line, "thread_id");
    if (id && id->is_string()) thread_id = id->get<std::string>();
    events.emplace_back(SessionInit{std::nullopt, {}});
  } else if (type == "turn.completed") {
    const Json* usage = member(line, "usage");
    events.emplace_back(TurnCompleted{turn_id, std::nullopt, count(usage, "input_tokens"),
                                      count(usage, "cached_input_tokens"), count(usage, "output_tokens"),
                                      std::nullopt});
    terminal = true;
  } else if (type == "turn.failed" || type == "error") {
    std::string message = "Lỗi từ Codex";
    if (line.contains("/error/message"_json_pointer)) {
      const Json& m = line["/error/message"_json_pointer];
      if (m.is_string()) message = m.get<std::string>();
    } else if (const Json* m = member(line, "message")) {
      if (m->is_string()) message = m->get<std::string>();
    }
    events.emplace_back(TurnFailed{turn_id, classify_failure(message, quota_patterns), std::move(message)});
    terminal = true;
  } else if (type == "item.started" || type == "item.updated" || type == "item.completed") {
    const Json* item = member(line, "item");
    if (!item || !item->is_object()) return events;
    const Json* kind_member = member(*item, "type");
    if (!kind_member) kind_member = member(*item, "item_type");
    if (!kind_member || !kind_member->is_string()) return events;
    const std::string& kind = kind_member->get_ref<const std::string&>();
    if (kind == "reasoning") {
      events.emplace_back(Thinking{});
    } else if (kind == "agent_message" || kind == "assistant_message") {
      const Json* text = member(*item, "text");
      if (type == "item.completed" && text && text->is_string())
        events.emplace_back(AssistantText{text->get<std::string>()});
    } else if (kind == "mcp_tool_call") {
      if (type != "item.completed") {
        const Json* tool = member(*item, "tool");
        events.emplace_back(ToolRequested{tool && tool->is_string() ? tool->get<std::string>() : "tool"});
      }
    } else if (kind == "command_execution" || kind == "local_shell_call" || kind == "file_change") {
      events.emplace_back(ForbiddenTool{kind});
    }
  }
  return events;
}

boost::asio::awaitable<void> interrupt(CodexSession& agent) { co_await process::kill_child(agent.child); }

}  // namespace pelko::cli::codex
