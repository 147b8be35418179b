#include "workspace/session_runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "gateway/handle.hpp"
#include "journal/journal.hpp"
#include "runtime/offload.hpp"
#include "runtime/post_blocking.hpp"
#include "runtime/spawn.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"
#include "workspace/approvals.hpp"
#include "workspace/command_tool.hpp"
#include "workspace/tools/read_tools.hpp"
#include "workspace/tools/write_tools.hpp"
#include "workspace/turn_checkpoint.hpp"

namespace pelko::workspace {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kSummaryChars = 400;

bool blank(std::string_view text) { return unicode::trim(text).empty(); }

std::string text_of(const Json& value, std::string_view key) {
  const Json* v = value.is_object() ? json::find(value, key) : nullptr;
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

void push(const BuyerSession& session, Json message) {
  session.relay_out.send(std::move(message));  // a closed channel drops it
}

Json tool_result(const std::string& call_id, bool ok, const std::string& content) {
  return Json{{"type", "tool_result"}, {"callId", call_id}, {"ok", ok}, {"content", content}};
}

// What the page shows of a call's arguments: file contents are reduced to their size.
Json shown_args(const std::string& tool, const Json& args) {
  auto member = [&](std::string_view key) {
    const Json* v = json::find(args, key);
    return v ? *v : Json(nullptr);
  };
  if (tool == "write_file") {
    const Json content = member("content");
    return Json{{"path", member("path")},
                {"bytes", content.is_string() ? Json(content.get_ref<const std::string&>().size()) : Json(nullptr)}};
  }
  if (tool == "edit_file") return Json{{"path", member("path")}};
  return args;
}

// After the delay, tells the server which turn the buyer saw and how much output it carried.
asio::awaitable<void> report_turn(runtime::Sender<Json> frames, Json frame, std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  gateway::send_frame(frames, std::move(frame));
}

asio::awaitable<void> turn_completed(const std::shared_ptr<BuyerSession>& session, const Json& ev) {
  {
    auto partial = co_await session->partial_answer.lock();
    partial->clear();
  }
  journal::append(session->order_id, "usage", ev);

  std::optional<std::string> turn_id;
  if (const Json* v = json::find(ev, "turn_id"); v && v->is_string()) {
    turn_id = v->get<std::string>();
  } else if (const Json* w = json::find(ev, "turnId"); w && w->is_string()) {
    turn_id = w->get<std::string>();
  }
  const std::uint64_t streamed = session->streamed_chars.exchange(0);
  const std::uint64_t answered = session->answer_chars.exchange(0);
  const std::uint64_t tool_input = session->tool_input_chars.exchange(0);
  const std::uint64_t output_chars = std::max(streamed, answered) + tool_input;
  if (turn_id && !turn_id->empty() && session->gateway_frames) {
    if (auto frames = session->gateway_frames()) {
      Json frame = {
          {"type", "session.turn_seen"},
          {"payload", {{"sessionId", session->session_id}, {"turnId", *turn_id}, {"outputChars", output_chars}}}};
      auto ex = co_await asio::this_coro::executor;
      runtime::spawn(ex, report_turn(std::move(*frames), std::move(frame), session->turn_report_delay), "report turn");
    }
  }
  auto flag = co_await session->turn_checkpointed.lock();
  *flag = false;
}

asio::awaitable<void> handle_event(std::shared_ptr<BuyerSession> session, const Json& message) {
  const Json* found = json::find(message, "event");
  const Json ev = found ? *found : Json(nullptr);
  const std::string kind = text_of(ev, "kind");
  const Json* text = ev.is_object() ? json::find(ev, "text") : nullptr;
  if (kind == "text_delta" && text && text->is_string()) {
    const auto& delta = text->get_ref<const std::string&>();
    session->streamed_chars += char_count(delta);
    auto partial = co_await session->partial_answer.lock();
    append_partial(*partial, delta);
  } else if (kind == "assistant_text") {
    if (text && text->is_string()) session->answer_chars += char_count(text->get_ref<const std::string&>());
    {
      auto partial = co_await session->partial_answer.lock();
      partial->clear();
    }
    journal::append(session->order_id, "assistant", Json{{"text", text ? *text : Json(nullptr)}});
  } else if (kind == "turn_failed") {
    std::string unfinished;
    {
      auto partial = co_await session->partial_answer.lock();
      unfinished = std::exchange(*partial, {});
    }
    if (!blank(unfinished)) journal::append(session->order_id, "assistant_partial", Json{{"text", unfinished}});
    auto flag = co_await session->turn_checkpointed.lock();
    *flag = false;
  } else if (kind == "turn_completed") {
    co_await turn_completed(session, ev);
  }
  emit(session->app, "event", ev);
}

}  // namespace

void append_partial(std::string& buffer, std::string_view text) {
  buffer += text;
  if (buffer.size() <= kPartialAnswerLimit) return;
  std::size_t cut = buffer.size() - kPartialAnswerLimit;
  while (cut < buffer.size() && (static_cast<unsigned char>(buffer[cut]) & 0xC0) == 0x80) ++cut;
  buffer.erase(0, cut);
}

void on_secure(BuyerSession& session, std::optional<std::string>& handoff) {
  set_status(session, Json{{"state", "secure"}});
  Json hello = {{"type", "hello"}, {"os", "Linux"}, {"handoff", handoff ? Json(*handoff) : Json(nullptr)}};
  handoff.reset();
  push(session, std::move(hello));
}

void on_reconnecting(BuyerSession& session) { set_status(session, Json{{"state", "reconnecting"}}); }

void on_closed(BuyerSession& session, const std::string& reason) {
  set_status(session, Json{{"state", "closed"}, {"reason", reason}});
}

bool is_tool_call(const Json& message) { return text_of(message, "type") == "tool_call"; }

asio::awaitable<void> handle_message(std::shared_ptr<BuyerSession> session, Json message) {
  const std::string type = text_of(message, "type");
  if (type == "notice" || type == "cli_error") {
    emit(session->app, "notice", message);
  } else if (type == "ready") {
    set_status(*session, Json{{"state", "ready"}, {"info", message}});
  } else if (type == "event") {
    co_await handle_event(session, message);
  } else if (type == "tool_call") {
    co_await handle_tool_call(session, std::move(message));
  }
}

namespace {

bool is_reading_tool(const std::string& tool) {
  return tool == "workspace_info" || tool == "list_dir" || tool == "glob" || tool == "grep" || tool == "read_file" ||
         tool == "get_diff";
}

// The tools that only read the project: the call (empty for any other tool) runs on the blocking pool.
std::function<ToolOutcome()> reading_tool(const BuyerSession& session, const std::string& tool, const Json& args) {
  const auto& root = session.canonical_root;
  const auto& policy = session.policy;
  if (tool == "workspace_info") return [&] { return tools::workspace_info(root); };
  if (tool == "list_dir") return [&] { return tools::list_dir(root, policy, args); };
  if (tool == "glob") return [&] { return tools::glob(root, policy, args); };
  if (tool == "grep") return [&] { return tools::grep(root, policy, args); };
  if (tool == "read_file") return [&] { return tools::read_file(root, policy, args); };
  if (tool == "get_diff") return [&] { return tools::get_diff(policy, session.checkpoints, session.baseline, args); };
  return {};
}

ToolOutcome failed_unexpectedly(const std::string& tool, const std::exception& e) {
  // A fault of ours: logged, and the agent is answered so its call does not wait for ever.
  log::get("session").error("tool {} failed unexpectedly: {}", tool, e.what());
  return tools::tool_error("TOOL_FAILED: internal error");
}

// A finished call: kept for an id that comes again (the caller holds the lock).
void record(ToolCalls& calls, const std::string& call_id, const ToolOutcome& outcome) {
  calls.remember(call_id, outcome.ok, outcome.content);
  calls.running.erase(call_id);
}

// A finished call, recorded: the page is told, and the seller answered.
void report(const BuyerSession& session, const std::string& call_id, const std::string& tool,
            const ToolOutcome& outcome) {
  emit(session.app, "tool",
       Json{{"callId", call_id},
            {"tool", tool},
            {"status", outcome.ok ? "done" : "failed"},
            {"summary", std::string(unicode::first_chars(outcome.content, kSummaryChars))},
            {"touched", outcome.touched}});
  if (!outcome.touched.empty()) emit(session.app, "files", Json{{"touched", outcome.touched}});
  push(session, tool_result(call_id, outcome.ok, outcome.content));
}

// Whether a call runs, under the lock of the answered calls: an id answered before gets its answer again, a call
// after the end is refused (or, when the buyer only leaves, left to wait at the seller for the next join), and the
// run already going for an id answers it. An admitted call is counted until its answer is kept.
bool admit(BuyerSession& session, ToolCalls& calls, const std::string& call_id) {
  if (auto it = calls.done.find(call_id); it != calls.done.end()) {
    push(session, tool_result(call_id, it->second.first, it->second.second));
    return false;
  }
  if (session.ending) {
    if (!session.leaving) push(session, tool_result(call_id, false, std::string(kSessionEnded)));
    return false;
  }
  if (!calls.running.insert(call_id).second) return false;
  session.calls_in_flight.add();
  return true;
}

// Holds an admitted call's place among the calls in flight until the holder ends, its answer kept by then,
// whatever ends it.
struct InFlight {
  CallsInFlight* calls;
  explicit InFlight(CallsInFlight* held) : calls(held) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() {
    if (calls) calls->remove();
  }
};

// An admitted call: counted, and shown running on the page.
void announce(BuyerSession& session, const std::string& call_id, const std::string& tool, const Json& args) {
  session.tool_input_chars += char_count(json::dump(args));
  emit(session.app, "tool",
       Json{{"callId", call_id}, {"tool", tool}, {"args", shown_args(tool, args)}, {"status", "running"}});
}

// A reading tool, run and finished on the pool thread that runs it: its answer leaves from there, without a
// hand-over back to a task thread first (the shortest round trip for the agent's most frequent calls).
void finish_reading_call(BuyerSession& session, const std::string& call_id, const std::string& tool, const Json& args) {
  ToolOutcome outcome;
  try {
    outcome = reading_tool(session, tool, args)();
  } catch (const std::exception& e) {
    outcome = failed_unexpectedly(tool, e);
  }
  {
    auto calls = session.tool_results.lock_blocking();
    record(*calls, call_id, outcome);
  }
  report(session, call_id, tool, outcome);
}

Json args_of(const Json& message) {
  const Json* found = json::find(message, "args");
  return found ? *found : Json::object();
}

}  // namespace

asio::awaitable<ToolOutcome> run_tool(std::shared_ptr<BuyerSession> session, const std::string& call_id,
                                      const std::string& tool, const Json& args) {
  if (auto read = reading_tool(*session, tool, args)) co_return co_await runtime::offload([&] { return read(); });
  const auto& root = session->canonical_root;
  const auto& policy = session->policy;
  using WriteTool = ToolOutcome (*)(const std::filesystem::path&, const WorkspacePolicy&, const Json&);
  WriteTool write = nullptr;
  if (tool == "write_file") write = tools::write_file;
  if (tool == "edit_file") write = tools::edit_file;
  if (tool == "move_path") write = tools::move_path;
  if (tool == "delete_path") write = tools::delete_path;
  if (write) {
    const std::string before = co_await take_turn_checkpoint(*session);
    journal_call_started(session->order_id, call_id, tool);
    auto changing = co_await session->changes.lock();
    auto outcome = co_await runtime::offload([&] { return write(root, policy, args); });
    changing.unlock();
    // The turn's checkpoint goes with the record: a later session on the folder tells the change against it,
    // not against its own baseline, which already holds the change.
    if (outcome.ok) {
      Json data{{"tool", tool}, {"paths", outcome.touched}};
      if (!before.empty()) data["checkpoint"] = before;
      journal::append(session->order_id, "file", data);
    }
    journal_call_answered(session->order_id, call_id, outcome.ok, outcome.content);
    co_return outcome;
  }
  if (tool == "run_command") co_return co_await tools::run_command(session, call_id, args);
  co_return tools::tool_error("UNKNOWN_TOOL: " + tool);
}

asio::awaitable<void> handle_tool_call(std::shared_ptr<BuyerSession> session, Json message) {
  const std::string call_id = text_of(message, "callId");
  const std::string tool = text_of(message, "tool");
  {
    auto calls = co_await session->tool_results.lock();
    if (!admit(*session, *calls, call_id)) co_return;
  }
  const InFlight in_flight{&session->calls_in_flight};
  const Json args = args_of(message);
  announce(*session, call_id, tool, args);

  if (is_reading_tool(tool)) {
    co_await runtime::offload([&] { finish_reading_call(*session, call_id, tool, args); });
    co_return;
  }

  ToolOutcome outcome;
  try {
    outcome = co_await run_tool(session, call_id, tool, args);
  } catch (const std::exception& e) {
    outcome = failed_unexpectedly(tool, e);
  }
  {
    auto calls = co_await session->tool_results.lock();
    if (outcome.unanswered) {
      calls->running.erase(call_id);
    } else {
      record(*calls, call_id, outcome);
    }
  }
  if (!outcome.unanswered) report(*session, call_id, tool, outcome);
}

void start_tool_call(const asio::any_io_executor& ex, std::shared_ptr<BuyerSession> session, Json message) {
  std::string tool = text_of(message, "tool");
  if (is_reading_tool(tool)) {
    // With the lock free (no call ahead of this one waits for it), a reading tool is admitted here and handed to
    // the pool, which answers it: no task of its own, nothing handed back to a task thread afterwards.
    if (auto calls = session->tool_results.try_lock()) {
      try {
        std::string call_id = text_of(message, "callId");
        auto in_flight = std::make_shared<InFlight>(nullptr);  // held by the pool's work once it is handed over
        const bool run = admit(*session, **calls, call_id);
        calls->unlock();
        if (!run) return;
        in_flight->calls = &session->calls_in_flight;
        Json args = args_of(message);
        announce(*session, call_id, tool, args);
        runtime::post_blocking(
            ex,
            [session, call_id = std::move(call_id), tool, args = std::move(args), in_flight] {
              finish_reading_call(*session, call_id, tool, args);
            },
            "handle tool call");
      } catch (const std::exception& e) {
        // As the call's own task would end: logged, and the session's task goes on.
        log::get("session").error("task handle tool call ended by an exception: {}", e.what());
      }
      return;
    }
  }
  runtime::spawn(ex, handle_tool_call(std::move(session), std::move(message)), "handle tool call");
}

asio::awaitable<void> shutdown(std::shared_ptr<BuyerSession> session, Closing how) {
  if (how == Closing::Leave) session->leaving = true;
  session->ending = true;
  std::string unfinished;
  {
    auto partial = co_await session->partial_answer.lock();
    unfinished = std::exchange(*partial, {});
  }
  if (!blank(unfinished)) journal::append(session->order_id, "assistant_partial", Json{{"text", unfinished}});
  if (how == Closing::Leave) {
    co_await withdraw_all_approvals(*session);
  } else {
    co_await deny_all_approvals(*session);
  }
  // Nothing the agent started may go on changing the folder once the closing checkpoint is taken.
  session->commands.stop_all();
  co_await session->commands.wait_idle();
  {
    // A call admitted before the mark above counted itself under this lock; later ones do not run.
    auto calls = co_await session->tool_results.lock();
  }
  co_await session->calls_in_flight.wait_idle();
  // The answers go with the session's id: a call the seller sends again after the next join gets its answer again
  // instead of a second run (the answer may have been lost with the closing channel).
  if (session->left_sessions) {
    ToolCalls answered;
    {
      auto calls = co_await session->tool_results.lock();
      answered = *calls;
    }
    session->left_sessions->keep(session->session_id, std::move(answered));
  }
  if (session->relay_close) session->relay_close();
  co_await runtime::offload([&] {
    auto made = checkpoint::create_checkpoint(session->checkpoints, checkpoint::kSessionEndLabel);
    if (!made && session->checkpoints.enabled)
      log::get("session").warn("session end checkpoint: {}", made.error().full());
  });
}

}  // namespace pelko::workspace
