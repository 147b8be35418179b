/*
 * Checks that an installed agent CLI can serve sessions: it makes a scratch workspace and a
 * private agent home, starts a bridge server and the agent, and sends one test turn. Bridge calls,
 * agent events and a time limit are merged into one inbox, whose items set Flags until the turn
 * ends, the time runs out or the event stream closes. finish turns the flags and any failure text
 * into steps, capabilities and a verdict, and every exit path removes the scratch folders and
 * stops what it started. to_json renders the report as ordered JSON.
 */
#include "probe/probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <variant>

#include "bridge/server.hpp"
#include "cli/codex_home.hpp"
#include "cli/prompt.hpp"
#include "platform/private_dir.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"
#include "seller/agent.hpp"
#include "seller/sessions_dir.hpp"
#include "support/ids.hpp"

namespace pelko::probe {
namespace asio = boost::asio;

namespace {

// The system the probe's canned workspace claims to be.
constexpr char kProbeOs[] = "Linux";

// Marker items of the inbox: TimedOut is sent by the armed timer, the two Closed values by the
// pumps when their source queue ends.
struct TimedOut {};
struct CallsClosed {};
struct EventsClosed {};
using Item = std::variant<TimedOut, bridge::BridgeCall, CallsClosed, cli::CliEvent, EventsClosed>;

// logged_in starts true and only an auth_expired failure clears it; builtin_off is set again in
// run before the wait begins.
struct Flags {
  bool logged_in = true;
  bool headless = false;
  bool bridge = false;
  bool builtin_off = false;
  bool usage = false;
};

// The dashes are removed from the UUID; the same name is used for the workspace folder and for the
// agent home, so both are found and removed together.
std::string scratch_name() {
  std::string id = ids::uuid_v4();
  std::erase(id, '-');
  return "probe-" + id;
}

// Removes the folder and everything in it; the agent's bridge token lives in its configuration file there.
void remove_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// True only for a non-empty list in which every name starts with mcp__ws__ (rfind at 0 is a prefix
// test): {"mcp__ws__read"} passes, {} and {"Bash", "mcp__ws__read"} fail.
bool all_bridge_tools(const std::vector<std::string>& tools) {
  if (tools.empty()) return false;
  for (const auto& t : tools)
    if (t.rfind("mcp__ws__", 0) != 0) return false;
  return true;
}

// Set means present, non-empty and not exactly "0"; "false" therefore counts as set.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

// The seller's Claude Code settings (the user's settings.json), or null when there are none that parse.
Json claude_settings() {
  // CLAUDE_CONFIG_DIR wins over HOME/.claude; with neither set, or with a file that is missing,
  // does not parse or is not an object, the result is null.
  std::filesystem::path folder;
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) {
    folder = dir;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::filesystem::path(home) / ".claude";
  } else {
    return nullptr;
  }
  std::ifstream in(folder / "settings.json");
  if (!in) return nullptr;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto parsed = json::parse(text);
  return parsed && parsed->is_object() ? *parsed : Json(nullptr);
}

// What a seller whose Claude Code reports no sign-in can do. The agent runs restricted, which reads no settings
// file, with only the sign-in variables of the app's environment: a login of the CLI's own (`claude auth login`,
// subscription or Console) or an API key or token in the environment works; a key helper or variables set in
// settings.json and the cloud providers' sign-ins do not.
std::string claude_sign_in_advice() {
  static constexpr const char* kCloud[] = {"CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX",
                                           "CLAUDE_CODE_USE_FOUNDRY"};
  const Json settings = claude_settings();
  const Json* env = settings.is_object() ? json::find(settings, "env") : nullptr;
  auto in_settings = [&](const char* name) { return env && env->is_object() && json::find(*env, name) != nullptr; };
  // The advice is chosen in order: a cloud provider switch in the environment or in the settings'
  // env comes first, then credentials held only in settings.json, then plain sign-in advice.
  for (const char* name : kCloud) {
    if (env_set(name) || in_settings(name))
      return "Pelko chưa hỗ trợ Claude Code qua Amazon Bedrock, Google Vertex AI hay Microsoft Foundry. Hãy đăng nhập "
             "bằng lệnh `claude auth login`, hoặc đặt ANTHROPIC_API_KEY trong môi trường khi mở Pelko, rồi kiểm tra "
             "lại.";
  }
  // apiKeyHelper counts at the top level of settings.json, the three key variables only inside its
  // env object.
  const bool helper = settings.is_object() && json::find(settings, "apiKeyHelper") != nullptr;
  if (helper || in_settings("ANTHROPIC_API_KEY") || in_settings("ANTHROPIC_AUTH_TOKEN") ||
      in_settings("CLAUDE_CODE_OAUTH_TOKEN"))
    return "Pelko chạy Claude Code ở chế độ hạn chế, không đọc settings.json: apiKeyHelper và khóa đặt trong mục env "
           "của tệp đó không được dùng. Hãy đăng nhập bằng lệnh `claude auth login`, hoặc đặt ANTHROPIC_API_KEY trong "
           "môi trường khi mở Pelko, rồi kiểm tra lại.";
  return "Claude Code chưa đăng nhập. Hãy chạy lệnh `claude auth login` (tài khoản Claude hoặc Anthropic Console), "
         "hoặc đặt ANTHROPIC_API_KEY trong môi trường khi mở Pelko, rồi kiểm tra lại.";
}

// What a seller whose Codex reports no sign-in can do. Each run has a home of its own that holds only the sign-in
// of the seller's auth.json (`codex login`, ChatGPT or an API key); a key in CODEX_HOME/.env is not read there.
std::string codex_sign_in_advice() {
  return "Codex chưa đăng nhập. Hãy chạy lệnh `codex login` (tài khoản ChatGPT hoặc khóa API), hoặc đặt "
         "CODEX_API_KEY trong môi trường khi mở Pelko, rồi kiểm tra lại. Khóa đặt trong tệp .env của Codex không "
         "được dùng.";
}

// Applies one agent event to the flags; true when the wait ends.
bool on_event(const cli::CliEvent& event, bool claude, Flags& flags, std::optional<std::string>& failure,
              ProbeReport& report) {
  // Each init appends its model; for Codex builtin_off keeps the true it was given in run, since
  // only Claude's tool list is checked here.
  if (auto* init = std::get_if<cli::SessionInit>(&event)) {
    if (init->model) report.models.push_back(*init->model);
    if (claude) flags.builtin_off = all_bridge_tools(init->tools);
    report.capabilities["tools"] = init->tools;
    return false;
  }
  if (auto* done = std::get_if<cli::TurnCompleted>(&event)) {
    flags.headless = true;
    // Usage counts when the turn reported any tokens: 0 in and 0 out leaves it false, 0 in and 5
    // out sets it.
    flags.usage = done->input_tokens + done->output_tokens != 0;
    return true;
  }
  if (auto* failed = std::get_if<cli::TurnFailed>(&event)) {
    // The CLI's message is cut to 300 characters; on auth_expired it is kept, trimmed, in brackets
    // after the advice for the provider.
    failure = cli::first_chars(failed->message, 300);
    if (failed->error_kind == "auth_expired") {
      flags.logged_in = false;
      failure =
          (claude ? claude_sign_in_advice() : codex_sign_in_advice()) + " (CLI báo: " + cli::trim_space(*failure) + ")";
    }
    return true;
  }
  // A forbidden tool records a failure but does not end the wait, so later events and bridge calls
  // are still taken.
  if (auto* forbidden = std::get_if<cli::ForbiddenTool>(&event)) {
    flags.builtin_off = false;
    failure = "CLI vẫn có công cụ tích hợp: " + forbidden->name;
  }
  return false;
}

// Why the probe failed when the CLI said nothing of it: the first check it did not pass.
std::string unmet_reason(const Flags& flags, bool reached) {
  if (!reached) return "CLI dừng mà không trả lời yêu cầu chạy thử.";
  if (!flags.builtin_off) return "CLI không báo danh sách công cụ chỉ gồm cầu nối workspace.";
  if (!flags.bridge) return "CLI không gọi cầu nối workspace (MCP) khi chạy thử.";
  return "Kiểm tra chưa đạt.";
}

void finish(ProbeReport& report, const Flags& flags, const std::optional<std::string>& failure, bool claude) {
  // Reached means the CLI either finished its turn or called the bridge; sign-in counts only when
  // it did.
  const bool reached = flags.headless || flags.bridge;
  report.steps.push_back({"logged_in", "Đã đăng nhập tài khoản AI", flags.logged_in && reached, std::nullopt});
  report.steps.push_back({"headless", "Chạy không tương tác (streaming)", reached, std::nullopt});
  report.steps.push_back(
      {"builtin_off", "Công cụ tích hợp đã bị tắt", flags.builtin_off,
       claude ? std::nullopt : std::optional<std::string>("Codex: bảo vệ bằng cơ chế chặn khi chạy (thử nghiệm)")});
  report.steps.push_back({"bridge", "Cầu nối workspace (MCP) hoạt động", flags.bridge, std::nullopt});
  report.steps.push_back({"usage", "Báo cáo lượng sử dụng", flags.usage, std::nullopt});
  report.capabilities["headless"] = flags.headless;
  report.capabilities["mcpBridge"] = flags.bridge;
  report.capabilities["builtinToolsDisabled"] = flags.builtin_off;
  report.capabilities["usageTokens"] = flags.usage;
  // Usage is reported as a step but is not needed to pass; a failure text from the CLI takes
  // precedence over the first unmet check.
  report.probe_passed = flags.logged_in && flags.bridge && flags.builtin_off && flags.headless;
  report.failure_reason =
      report.probe_passed ? std::nullopt : std::optional<std::string>(failure.value_or(unmet_reason(flags, reached)));
  // Signed in as far as anyone can tell: a CLI that never answered has not shown it is.
  report.logged_in = flags.logged_in && reached;
}

}  // namespace

OrderedJson to_json(const ProbeReport& report) {
  OrderedJson steps = OrderedJson::array();
  for (const auto& s : report.steps) {
    OrderedJson step = OrderedJson::object();
    step["key"] = s.key;
    step["label"] = s.label;
    step["ok"] = s.ok;
    step["detail"] = s.detail ? OrderedJson(*s.detail) : OrderedJson(nullptr);
    steps.push_back(std::move(step));
  }
  OrderedJson out = OrderedJson::object();
  out["providerCode"] = report.provider_code;
  out["version"] = report.version;
  out["loggedIn"] = report.logged_in;
  out["probePassed"] = report.probe_passed;
  out["failureReason"] = report.failure_reason ? OrderedJson(*report.failure_reason) : OrderedJson(nullptr);
  // Capabilities are held as Json and copied into the ordered type through their text form.
  out["capabilities"] = OrderedJson::parse(report.capabilities.dump());
  out["models"] = report.models;
  out["steps"] = std::move(steps);
  return out;
}

// Marks a probe that stopped before its turn ran: one failed start step carrying the message, and
// everything gathered about capabilities and models cleared.
ProbeReport push_step(ProbeReport report, std::string message) {
  report.steps.push_back({"start", "Khởi chạy CLI", false, message});
  report.logged_in = false;
  report.probe_passed = false;
  report.failure_reason = std::move(message);
  report.capabilities = Json::object();
  report.models.clear();
  return report;
}

asio::awaitable<ProbeReport> run(cli::CliInstall install, std::vector<std::string> quota_patterns,
                                 ProbeOptions options) {
  auto ex = co_await asio::this_coro::executor;
  const bool claude = install.provider_code == "claude-code";
  ProbeReport report;
  report.provider_code = install.provider_code;
  report.version = install.version;
  // The install step is always true here: it records the version and path the caller found.
  report.steps.push_back({"installed", "CLI đã cài đặt", true, "v" + install.version + " · " + install.path});

  const std::string name = scratch_name();
  const auto folder = seller::sessions_dir() / name;
  {
    std::error_code ec;
    // An error creating the workspace is not reported here.
    std::filesystem::create_directories(folder, ec);
  }
  // The agent's own folder, as a session has one: Codex's home, Claude Code's cache.
  const auto home = seller::agent_homes_dir() / name;
  // The agent home must be private to this user; when it cannot be made, the workspace already
  // created is removed before returning.
  if (auto made = platform::ensure_private_dir(home, platform::OpenToOthers::refuse); !made) {
    remove_folder(folder);
    co_return push_step(std::move(report), "Không tạo được thư mục riêng cho CLI: " + made.error().text());
  }
  std::shared_ptr<cli::codex::RentalHome> codex_home;
  if (!claude) {
    // Any sign-in variable of Codex in the environment counts as a key, which unusable_sign_in
    // weighs with the seller's own home.
    const bool key_in_env = std::ranges::any_of(cli::codex::sign_in_env(),
                                                [](std::string_view v) { return env_set(std::string(v).c_str()); });
    std::optional<std::string> refused = cli::codex::unusable_sign_in(cli::codex::seller_home(), key_in_env);
    if (!refused) {
      // The rental home sits under home/codex and is built from the seller's Codex home; it has
      // its own remove, called before home is removed on each later exit.
      auto made = cli::codex::RentalHome::make(home / "codex", cli::codex::seller_home());
      if (made) codex_home = std::move(*made);
      else refused = "Không đọc được cấu hình của Codex: " + made.error().text() + ". Hãy sửa tệp rồi kiểm tra lại.";
    }
    if (refused) {
      remove_folder(folder);
      remove_folder(home);
      co_return push_step(std::move(report), std::move(*refused));
    }
  }

  // The bridge server sends each tool call it receives into this queue; call_rx is read only once
  // the pumps start.
  auto [call_tx, call_rx] = runtime::queue<bridge::BridgeCall>();
  auto server = bridge::start_server(ex, std::move(call_tx));
  if (!server) {
    remove_folder(folder);
    if (codex_home) codex_home->remove();
    remove_folder(home);
    co_return push_step(std::move(report), "pipe: " + server.error().text());
  }
  auto [event_tx, event_rx] = runtime::queue<cli::CliEvent>();

  // The system prompt is given only to Claude; the events sender moves into the agent, so the
  // event queue closes when the agent is stopped.
  seller::AgentStart start{claude ? seller::AgentKind::Claude : seller::AgentKind::Codex,
                           install.path,
                           folder,
                           {},
                           server->pipe_name,
                           server->token,
                           std::move(quota_patterns),
                           claude ? cli::system_prompt(kProbeOs) : std::string(),
                           std::move(event_tx),
                           home};
  std::optional<std::string> early;
  std::optional<seller::CliHandle> agent;
  if (claude) {
    // Claude gets its MCP configuration as a file written into the workspace before it starts; a
    // failure here leaves agent empty and sets early.
    if (auto config = bridge::write_mcp_config(folder, *server); !config) {
      early = config.error().text();
    } else {
      start.mcp_config = *config;
      auto started = seller::start_agent(ex, std::move(start));
      if (!started) early = "Không khởi chạy được CLI: " + started.error().text();
      else agent.emplace(std::move(*started));
    }
  } else {
    // Without a bridge executable the session still starts; its turn then cannot reach the tools.
    auto exe = bridge::exe_path();
    // Codex starts from the fields moved out of start, with an empty path when no bridge
    // executable is found.
    agent.emplace(cli::codex::new_session(std::move(start.agent_path), folder, exe ? *exe : std::string(),
                                          std::move(start.pipe_name), std::move(start.token), std::string(),
                                          std::move(start.quota_patterns), std::nullopt, std::move(start.events),
                                          codex_home));
  }
  if (agent) {
    // A turn that cannot be handed over stops the agent at once, so the early exit below has
    // nothing left to stop.
    auto handed = co_await seller::deliver_turn(*agent, std::string(kTurnId), std::string(kTestPrompt), {});
    if (!handed) {
      co_await seller::stop_agent(*agent);
      agent.reset();
      early = "Không gửi được yêu cầu: " + handed.error().text();
    }
  }
  if (early) {
    // Every early exit stops the bridge server and removes the workspace, the rental home and the
    // agent home in that order.
    server->stop.send(bridge::StopSignal{});
    remove_folder(folder);
    if (codex_home) codex_home->remove();
    remove_folder(home);
    co_return push_step(std::move(report), std::move(*early));
  }

  Flags flags;
  // Codex's built-in tools are not checked from its tool list, so the step is taken as met and
  // finish adds its detail.
  flags.builtin_off = !claude;
  std::optional<std::string> failure;

  auto [inbox_tx, inbox] = runtime::queue<Item>();
  // Both sources feed the one inbox, each ending with its own Closed marker, so the loop below
  // waits on a single queue.
  runtime::pump(
      ex, std::move(call_rx), inbox_tx, [](bridge::BridgeCall c) { return Item(std::move(c)); }, Item(CallsClosed{}));
  runtime::pump(
      ex, std::move(event_rx), inbox_tx, [](cli::CliEvent e) { return Item(std::move(e)); }, Item(EventsClosed{}));
  // The time-out holds a sender of the inbox only until it is armed, so the inbox still closes when all else ends.
  auto timer = std::make_shared<asio::steady_timer>(ex);
  // The inbox sender is kept only until the timer is armed: it then moves into the timer's
  // coroutine, and the inbox can close once the pumps and that coroutine have ended.
  std::optional<runtime::Sender<Item>> timer_tx = std::move(inbox_tx);
  // Runs at most once: it moves the sender out and resets timer_tx, so later bridge calls find it
  // empty and do not re-arm the timer.
  auto start_timer = [&] {
    timer->expires_after(options.limit);
    runtime::spawn(
        ex,
        [timer, tx = std::move(*timer_tx)]() -> asio::awaitable<void> {
          auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
          if (!ec) tx.send(Item(TimedOut{}));
        },
        "probe time limit");
    timer_tx.reset();
  };
  // With limit_from_first_call the timer is armed by the first bridge call instead, so slow
  // start-up does not count against the limit.
  if (!options.limit_from_first_call) start_timer();

  // The wait ends on a timeout, a completed or failed turn, the event queue closing, or the inbox
  // closing when all its senders are gone.
  bool waiting = true;
  while (waiting) {
    auto item = co_await inbox.recv();
    if (!item) break;
    if (std::holds_alternative<TimedOut>(*item)) {
      // A failure already recorded is kept over the timeout message.
      if (!failure) failure = "Hết thời gian chờ CLI phản hồi (120s).";
      waiting = false;
    } else if (auto* call = std::get_if<bridge::BridgeCall>(&*item)) {
      // Set from each call in turn, so the last call decides; every call is answered with the
      // canned workspace as a success.
      flags.bridge = call->tool == "workspace_info";
      call->reply.send(bridge::ToolReply{true, kCannedWorkspace});
      if (timer_tx) start_timer();
    } else if (auto* event = std::get_if<cli::CliEvent>(&*item)) {
      waiting = !on_event(*event, claude, flags, failure, report);
    } else if (std::holds_alternative<EventsClosed>(*item)) {
      waiting = false;
    }
  }
  // Cancelling makes the timer's wait end with an error, so its coroutine sends nothing and drops
  // its sender.
  timer->cancel();

  // The agent is stopped before the bridge server, then the same folders as on an early exit are
  // removed, and only then is the report completed.
  if (agent) co_await seller::stop_agent(*agent);  // always here: without one the probe ended early
  server->stop.send(bridge::StopSignal{});
  remove_folder(folder);
  if (codex_home) codex_home->remove();
  remove_folder(home);
  finish(report, flags, failure, claude);
  co_return report;
}

}  // namespace pelko::probe
