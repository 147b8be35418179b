#include "project/terminal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include "platform/process.hpp"
#include "runtime/output_batch.hpp"
#include "runtime/queue.hpp"
#include "runtime/spawn.hpp"
#include "support/lines.hpp"
#include "support/unicode.hpp"

namespace pelko::project {

namespace asio = boost::asio;

namespace {

struct Exited {
  platform::ExitStatus status;
};
struct StopAsked {};
struct ReaderEnded {};
struct GraceOver {};
using RunEvent = std::variant<Exited, StopAsked, ReaderEnded, GraceOver>;

struct TermLine {
  std::string_view stream;  // "stdout" or "stderr"
  std::string text;
  bool more = false;      // a piece of a long line that goes on in the next piece of its stream
  bool cont = false;      // a piece that goes on from the one before
  std::size_t bytes = 0;  // what the command wrote of it, when not the text's size (bytes that were not UTF-8)
};
using TermBatch = runtime::OutputBatch<TermLine>;

// What of a flood went unsent: the lines that ended in it, its bytes, and whether pieces of a long line were among
// it (then its size, not a count of lines, says how much went).
struct LeftOut {
  std::size_t lines = 0;
  std::size_t bytes = 0;
  bool pieces = false;
};

// One line as {kind:"line", stream, line, more}; several, or any after output that went, as {kind:"lines",
// lines:[{stream, line, more}, …], skipped, skippedBytes, skippedPieces} (oldest first; what went came before them).
// A line whose bytes were not all UTF-8 also carries `bytes`, what the command wrote of it.
void emit_lines(lib::AppHandle& app, std::vector<TermLine> lines, std::size_t left_out, const LeftOut& went) {
  const auto put = [](Json& to, TermLine& l) {
    to["stream"] = l.stream;
    to["line"] = std::move(l.text);
    to["more"] = l.more;
    if (l.bytes != 0) to["bytes"] = l.bytes;
  };
  Json payload = Json::object();
  if (lines.size() == 1 && left_out == 0) {
    payload["kind"] = "line";
    put(payload, lines.front());
  } else {
    Json list = Json::array();
    for (auto& l : lines) {
      Json item = Json::object();
      put(item, l);
      list.push_back(std::move(item));
    }
    payload["kind"] = "lines";
    payload["lines"] = std::move(list);
    payload["skipped"] = went.lines;
    payload["skippedBytes"] = went.bytes;
    payload["skippedPieces"] = went.pieces;
  }
  app.emit(local_term_event, payload);
}

// How many "\n" a text holds, eight bytes at a time.
std::size_t count_breaks(std::string_view text) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t breaks = 0x0A0A0A0A0A0A0A0AULL;
  std::size_t n = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t x = word ^ breaks;  // a zero byte where a "\n" was
    n += static_cast<std::size_t>(std::popcount(~(((x & low7) + low7) | x | low7)));
  }
  for (; i < text.size(); ++i) n += text[i] == '\n' ? 1 : 0;
  return n;
}

// Lines up to "\n" (a "\r" before it dropped); a last line without one is reported at the end of the stream, a "\r"
// at its end kept (no line break followed it). Each byte is looked at once, and a line longer than max_line_bytes is
// reported in pieces of at most that size cut between characters, so neither time nor memory grows with the length
// of a line. A line weighs the bytes the command wrote. Of a read holding more lines than wait for the page, those
// that the read's own later lines will push out of the batch are only counted, in one step: a flood costs a look at
// each of its bytes, not a text made for each line.
asio::awaitable<void> read_lines(platform::Pipe pipe, std::shared_ptr<TermBatch> batch, std::string_view stream,
                                 runtime::Sender<RunEvent> inbox) {
  LineSplitter lines(LineRules{max_line_bytes, LongLines::pieces, false});
  bool open = false;  // the last piece handed out goes on
  // `later`: the lines still to end in this read after this one.
  const auto add = [&](const LineView& view, std::size_t later) {
    const bool cont = std::exchange(open, view.more);
    const std::size_t bytes = view.text.size();
    if (batch->going(later + 1) > 0) {
      batch->skip(TermLine{stream, {}, view.more, cont}, bytes);
      return;
    }
    std::string line = unicode::lossy(view.text);
    const std::size_t changed = line.size() == bytes ? 0 : bytes;
    batch->add(TermLine{stream, std::move(line), view.more, cont, changed}, bytes);
  };
  // Between lines (the splitter holds nothing), the lines at the front of `input` that go are counted together: each
  // lies whole in this read, so none is longer than a piece. They end at the line break before the last `later -
  // going` lines, found from the end.
  const auto skip_going = [&](std::string_view& input, std::size_t& later) {
    const std::size_t going = batch->going(later);
    if (going == 0) return;
    std::size_t end = input.size();
    for (std::size_t found = 0; found <= later - going; ++found) {
      const void* at = ::memrchr(input.data(), '\n', end);
      end = static_cast<std::size_t>(static_cast<const char*>(at) - input.data());
    }
    const std::string_view gone = input.substr(0, end + 1);
    std::size_t breaks = 0;  // "\r\n" line breaks, whose "\r" is no part of the line
    if (std::memchr(gone.data(), '\r', gone.size()) != nullptr) {
      for (std::size_t i = 1; i < gone.size(); ++i) breaks += gone[i] == '\n' && gone[i - 1] == '\r' ? 1 : 0;
    }
    batch->skip(TermLine{stream, {}, false, false}, gone.size() - going - breaks, going);
    input.remove_prefix(gone.size());
    later -= going;
  };
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    std::string_view chunk(buf.data(), n);
    std::size_t later = count_breaks(chunk);
    for (;;) {
      auto line = lines.next(chunk);
      if (!line) break;
      if (!line->more && later > 0) --later;
      add(*line, later);
      if (!line->more) skip_going(chunk, later);
    }
    if (ec) break;
  }
  for (;;) {
    auto line = lines.finish();
    if (!line) break;
    add(*line, 0);
  }
  inbox.send(ReaderEnded{});
}

asio::awaitable<void> watch_exit(std::shared_ptr<platform::Child> child, runtime::Sender<RunEvent> inbox) {
  inbox.send(Exited{co_await child->wait()});
}

// Completes when the stop signal fires or its sender is released.
asio::awaitable<void> watch_stop(std::shared_ptr<runtime::Receiver<bool>> stop, runtime::Sender<RunEvent> inbox) {
  co_await stop->recv();
  inbox.send(StopAsked{});
}

asio::awaitable<void> grace_timer(std::shared_ptr<asio::steady_timer> timer, runtime::Sender<RunEvent> inbox) {
  auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  if (!ec) inbox.send(GraceOver{});
}

// Waits for the first of exit and stop, then for both output streams to end, and reports the end once, after the
// last lines. Runs on the readers' strand.
asio::awaitable<void> wait_run(std::shared_ptr<StopSlot> stop_slot, std::shared_ptr<lib::AppHandle> app,
                               std::shared_ptr<TermBatch> batch, std::shared_ptr<platform::Child> child,
                               std::shared_ptr<runtime::Receiver<bool>> stop, runtime::Receiver<RunEvent> inbox,
                               runtime::Sender<RunEvent> timer_tx) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<platform::ExitStatus> exited;
  bool stopped = false;
  int readers_ended = 0;
  std::shared_ptr<asio::steady_timer> grace;
  while (!(exited && readers_ended == 2)) {
    auto ev = co_await inbox.recv();
    if (!ev) break;
    if (auto* e = std::get_if<Exited>(&*ev)) {
      exited = e->status;
    } else if (std::holds_alternative<StopAsked>(*ev)) {
      // A stop after the shell exited still ends what it left running with the output open.
      if (!stopped && (!exited || readers_ended < 2)) {
        stopped = true;
        child->signal(SIGTERM);
        grace = std::make_shared<asio::steady_timer>(ex, stop_grace);
        runtime::spawn(ex, grace_timer(grace, timer_tx), "grace timer");
      }
    } else if (std::holds_alternative<ReaderEnded>(*ev)) {
      ++readers_ended;
    } else if (std::holds_alternative<GraceOver>(*ev)) {
      child->kill();
    }
  }
  if (grace) grace->cancel();

  // Empty the slot when it still holds this run's signal: only this run's signal has no receiver any more.
  stop->close();
  {
    auto slot = co_await stop_slot->lock();
    auto& held = *slot;
    if (held && held->is_closed()) held.reset();
  }

  int code = exit_code_wait_failed;
  if (stopped) {
    code = exit_code_stopped;
  } else if (exited) {
    code = exited->as_code();
  }
  batch->finish();
  Json payload = Json::object();
  payload["kind"] = "done";
  payload["exitCode"] = code;
  app->emit(local_term_event, payload);
}

}  // namespace

asio::awaitable<Answer> exec(std::shared_ptr<StopSlot> stop_slot, std::shared_ptr<lib::AppHandle> app,
                             std::string root_text, std::string command) {
  auto root = project_root(root_text);
  if (!root) co_return std::move(root).error();
  const std::string line(unicode::trim(command));
  if (line.empty()) co_return Error("Lệnh trống.");
  if (line.find('\0') != std::string::npos) co_return Error("Lệnh không được chứa ký tự NUL.");

  auto [stop_tx, stop_rx] = runtime::queue<bool>();
  {
    auto slot = co_await stop_slot->lock();
    auto& held = *slot;
    if (held) held->send(true);
    held = runtime::OneShotSender<bool>(std::move(stop_tx));
  }

  platform::Command cmd;
  cmd.program = "bash";
  cmd.args = {"--noprofile", "--norc", "-c", line};
  cmd.cwd = *root;
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Pipe;
  cmd.follow_escapes = true;
  auto ex = co_await asio::this_coro::executor;
  auto spawned = platform::Child::spawn(ex, std::move(cmd));
  if (!spawned) co_return Error("Không chạy được lệnh: " + spawned.error().root());

  auto child = std::make_shared<platform::Child>(std::move(*spawned));
  auto stop = std::make_shared<runtime::Receiver<bool>>(std::move(stop_rx));
  auto [inbox_tx, inbox_rx] = runtime::queue<RunEvent>();
  auto stdout_pipe = child->take_stdout();
  auto stderr_pipe = child->take_stderr();
  // The readers and the run's end share a strand, where the output waits for the page.
  auto readers = asio::make_strand(ex);
  auto went = std::make_shared<LeftOut>();
  auto batch = std::make_shared<TermBatch>(
      readers, term_output_bounds, [app, went](std::vector<TermLine> lines, std::size_t left_out) {
        emit_lines(*app, std::move(lines), left_out, left_out > 0 ? std::exchange(*went, LeftOut{}) : LeftOut{});
      });
  batch->on_dropped([went](const TermLine& gone, std::size_t bytes, std::size_t count) {
    if (!gone.more) went->lines += count;
    went->bytes += bytes;
    went->pieces = went->pieces || gone.more || gone.cont;
  });
  if (stdout_pipe)
    runtime::spawn(readers, read_lines(std::move(*stdout_pipe), batch, "stdout", inbox_tx), "read lines");
  if (stderr_pipe)
    runtime::spawn(readers, read_lines(std::move(*stderr_pipe), batch, "stderr", inbox_tx), "read lines");
  runtime::spawn(ex, watch_exit(child, inbox_tx), "watch exit");
  runtime::spawn(ex, watch_stop(stop, inbox_tx), "watch stop");
  runtime::spawn(readers, wait_run(stop_slot, app, batch, child, stop, std::move(inbox_rx), inbox_tx), "wait run");
  co_return Json(nullptr);
}

asio::awaitable<void> exec_stop(StopSlot& stop_slot) {
  auto slot = co_await stop_slot.lock();
  auto& held = *slot;
  if (held) {
    held->send(true);
    held.reset();
  }
}

}  // namespace pelko::project
