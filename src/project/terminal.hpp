#pragma once
// The workspace's local terminal: one command line at a time, run by bash in the project folder, its output lines
// and its end sent to the page as "local-term" events: {kind:"line", stream, line} for one line, {kind:"lines",
// lines:[{stream, line}, …], skipped} for several, {kind:"done", exitCode} after the last. Output is gathered as a
// terminal does: lines wait at most term_output_bounds.interval and are sent together, and of a flood only its
// first lines and its last lines (term_output_bounds) wait, the others counted in `skipped` and `skippedBytes` (the
// bytes the command wrote; the page says "… (đã bỏ qua N dòng) …"), so a command printing without pause costs
// neither the app's memory nor the page's time more than a screenful.
// Starting a new run, or Stop, ends the previous one with its whole process group (SIGTERM, then SIGKILL after
// two seconds), so a stopped development server does not keep its port. Output is decoded lossily: a byte that is
// not UTF-8 never silences a stream. Lines are split in one pass, and a line longer than max_line_bytes arrives in
// pieces, so one endless line costs neither quadratic time nor unbounded memory.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "lib/app_handle.hpp"
#include "project/files.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/output_batch.hpp"

namespace pelko::project {

inline constexpr std::string_view local_term_event = "local-term";
inline constexpr int exit_code_stopped = -2;
inline constexpr int exit_code_wait_failed = -1;
inline constexpr std::chrono::milliseconds stop_grace{2000};
// A line longer than this reaches the page in pieces of at most this many bytes (cut between characters).
inline constexpr std::size_t max_line_bytes = 64 * 1024;
// What waits for the page: as many lines as the page's view keeps, and at most 256 KiB; the first lines of a run
// (as many as the page keeps of a flood's start) never go.
inline constexpr runtime::OutputBounds term_output_bounds{std::chrono::milliseconds(50), 600, 256 * 1024, 10, 4 * 1024};

// Where the running command's stop signal is kept: one run at a time.
using StopSlot = runtime::AsyncGuarded<std::optional<runtime::OneShotSender<bool>>>;

// Starts the command line; resolves null once it runs.
boost::asio::awaitable<Answer> exec(std::shared_ptr<StopSlot> slot, std::shared_ptr<lib::AppHandle> app,
                                    std::string root, std::string command);

// Stops the running command, if any.
boost::asio::awaitable<void> exec_stop(StopSlot& slot);

}  // namespace pelko::project
