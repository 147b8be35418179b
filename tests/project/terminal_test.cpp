#include "project/terminal.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "helpers/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace pelko::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records the page's events for the test to wait on, a batch of lines as one "line" event per line (what the page
// makes of it); the events as sent are kept too.
class Recorder final : public lib::AppHandle {
 public:
  void emit_text(std::string_view event, std::string payload) override {
    std::lock_guard l(m_);
    if (event != local_term_event) return;
    Json e = Json::parse(payload);
    sent_.push_back(e);
    if (e["kind"] == "lines") {
      // What went before the lines, as the page shows it: a "meta" line.
      if (e["skipped"] != 0 || e["skippedBytes"] != 0)
        events_.push_back(Json{{"kind", "line"},
                               {"stream", "meta"},
                               {"skipped", e["skipped"]},
                               {"skippedBytes", e["skippedBytes"]},
                               {"skippedPieces", e["skippedPieces"]}});
      for (const auto& item : e["lines"]) {
        Json line{{"kind", "line"}, {"stream", item["stream"]}, {"line", item["line"]}, {"more", item["more"]}};
        if (item.contains("bytes")) line["bytes"] = item["bytes"];
        events_.push_back(std::move(line));
      }
    } else {
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  std::vector<Json> sent() {
    std::lock_guard l(m_);
    return sent_;
  }
  // The next event, waiting up to the limit.
  std::optional<Json> next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, limit, [&] { return !events_.empty(); })) return std::nullopt;
    Json e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  // Lines of one stream up to the next "done", and that done's exit code.
  std::pair<std::vector<std::string>, int> until_done(std::string_view stream = "stdout") {
    std::vector<std::string> lines;
    while (auto e = next()) {
      if ((*e)["kind"] == "done") return {lines, (*e)["exitCode"].get<int>()};
      if ((*e)["stream"] == stream) lines.push_back((*e)["line"]);
    }
    ADD_FAILURE() << "no done event";
    return {lines, 999};
  }

  // Every stdout line and every exit code until `runs` runs have ended (the runs' events may interleave).
  std::pair<std::vector<std::string>, std::multiset<int>> until_runs_end(int runs) {
    std::vector<std::string> lines;
    std::multiset<int> codes;
    while (static_cast<int>(codes.size()) < runs) {
      auto e = next();
      if (!e) {
        ADD_FAILURE() << "missing done events";
        break;
      }
      if ((*e)["kind"] == "done") {
        codes.insert((*e)["exitCode"].get<int>());
      } else if ((*e)["stream"] == "stdout") {
        lines.push_back((*e)["line"]);
      }
    }
    return {lines, codes};
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Json> events_;
  std::vector<Json> sent_;
};

class Terminal : public ::testing::Test {
 protected:
  Terminal() : rt_(2, 2) { fs::create_directories(dir_ / "proj"); }
  std::string root() const { return (dir_ / "proj").string(); }
  Answer start(const std::string& command) {
    return boost::asio::co_spawn(rt_.executor(), exec(slot_, app_, root(), command), boost::asio::use_future).get();
  }
  void stop() { boost::asio::co_spawn(rt_.executor(), exec_stop(*slot_), boost::asio::use_future).get(); }

  testing::TempDir dir_;
  runtime::Runtime rt_;
  std::shared_ptr<StopSlot> slot_ = std::make_shared<StopSlot>();
  std::shared_ptr<Recorder> app_ = std::make_shared<Recorder>();
};

TEST_F(Terminal, StreamsLinesAndExitCode) {
  ASSERT_TRUE(start("  printf 'a\\r\\nb\\n\\nlast'; printf 'err\\n' >&2; pwd >&2; exit 3 "));
  std::vector<Json> events;
  while (auto e = app_->next()) {
    events.push_back(*e);
    if ((*e)["kind"] == "done") break;
  }
  std::vector<std::string> out, err;
  for (const auto& e : events) {
    if (e["kind"] == "line") (e["stream"] == "stdout" ? out : err).push_back(e["line"]);
  }
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "", "last"}));
  EXPECT_EQ(err, (std::vector<std::string>{"err", fs::canonical(root()).string()}));
  EXPECT_EQ(events.back(), (Json{{"kind", "done"}, {"exitCode", 3}}));
}

TEST_F(Terminal, LongLinesArriveInPiecesBetweenCharacters) {
  // A line of 225,002 bytes: "xx", then "aé" 75,000 times, so that a cut at exactly 64 KiB would split an "é"; then a
  // CRLF line written in two parts, so its "\r" and "\n" arrive apart.
  ASSERT_TRUE(
      start("printf xx; head -c 150000 /dev/zero | tr '\\0' a | sed 's/aa/a\xc3\xa9/g; s/$//' | tr -d '\\n';"
            " printf '\\n'; printf 'crlf\\r'; sleep 0.2; printf '\\nend'"));
  auto [lines, code] = app_->until_done();
  EXPECT_EQ(code, 0);
  ASSERT_GE(lines.size(), 4u);
  std::string joined;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), max_line_bytes);
    EXPECT_EQ(lines[i].find("\xEF\xBF\xBD"), std::string::npos) << "piece " << i << " was cut inside a character";
    joined += lines[i];
  }
  EXPECT_EQ(joined.size(), 225002u);  // nothing lost
  EXPECT_EQ(lines[lines.size() - 2], "crlf");
  EXPECT_EQ(lines.back(), "end");
}

TEST_F(Terminal, InvalidBytesDoNotSilenceTheStream) {
  ASSERT_TRUE(start("printf 'x\\xffy\\n'; echo after"));
  auto [lines, code] = app_->until_done();
  EXPECT_EQ(lines, (std::vector<std::string>{"x\xEF\xBF\xBDy", "after"}));
  EXPECT_EQ(code, 0);
}

TEST_F(Terminal, BlankCommandAndBadRoot) {
  ASSERT_TRUE(start("sleep 30"));
  auto blank = start("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "Lệnh trống.");
  // A NUL would cut the command line short: refused whole, and the run goes on.
  auto nul = start(std::string("echo a\0; rm -rf x", 17));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "Lệnh không được chứa ký tự NUL.");
  ASSERT_TRUE(start("echo x"));
  // The blank and the NUL commands did not stop the first run; "echo x" did.
  auto [lines, codes] = app_->until_runs_end(2);
  EXPECT_EQ(lines, (std::vector<std::string>{"x"}));
  EXPECT_EQ(codes, (std::multiset<int>{exit_code_stopped, 0}));

  auto bad = boost::asio::co_spawn(rt_.executor(), exec(slot_, app_, (dir_ / "nope").string(), "echo"),
                                   boost::asio::use_future)
                 .get();
  EXPECT_FALSE(bad);
}

TEST_F(Terminal, StopEndsTheGroupPromptly) {
  const auto marker = dir_ / "late";
  ASSERT_TRUE(start("(sleep 0.3; echo late > '" + marker.string() + "') & echo started; sleep 30"));
  auto first = app_->next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["line"], "started");
  const auto t0 = std::chrono::steady_clock::now();
  stop();
  auto [lines, code] = app_->until_done();
  EXPECT_EQ(code, exit_code_stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, stop_grace) << "ended by the TERM, not by the kill after it";
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(fs::exists(marker));  // the background child went with the group
  stop();                            // nothing running: nothing happens
  EXPECT_FALSE(app_->next(100ms));
}

TEST_F(Terminal, StopKillsWhatIgnoresTerm) {
  ASSERT_TRUE(start("trap '' TERM; echo ready; while :; do sleep 0.1; done"));
  ASSERT_TRUE(app_->next());
  const auto t0 = std::chrono::steady_clock::now();
  stop();
  auto [lines, code] = app_->until_done();
  EXPECT_EQ(code, exit_code_stopped);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, stop_grace - 100ms);
}

TEST_F(Terminal, SecondRunReplacesTheFirst) {
  ASSERT_TRUE(start("sleep 30"));
  ASSERT_TRUE(start("echo second; sleep 30"));
  // The first run ends stopped while the second goes on; a stop then ends the second.
  auto first_done = app_->next();
  while (first_done && (*first_done)["kind"] != "done") first_done = app_->next();
  ASSERT_TRUE(first_done);
  EXPECT_EQ((*first_done)["exitCode"], exit_code_stopped);
  stop();
  auto [lines, codes] = app_->until_runs_end(1);
  EXPECT_EQ(codes, (std::multiset<int>{exit_code_stopped}));
  // The slot is empty once the second run has ended.
  auto slot = slot_->lock_blocking();
  EXPECT_FALSE(slot->has_value());
}

// A run's output as the page receives it: the output lines in order, and how many went.
struct Received {
  std::vector<std::string> lines;
  std::vector<bool> more;   // each line's mark: a piece that goes on
  std::size_t written = 0;  // the bytes the command wrote of the lines that arrived
  std::size_t left_out = 0;
  std::size_t left_bytes = 0;
  bool left_pieces = false;
  int code = 999;
};

Received receive_run(Recorder& app) {
  Received got;
  while (auto e = app.next(60s)) {
    if ((*e)["kind"] == "done") {
      got.code = (*e)["exitCode"].get<int>();
      return got;
    }
    if ((*e)["stream"] == "meta") {
      got.left_out += (*e)["skipped"].get<std::size_t>();
      got.left_bytes += (*e)["skippedBytes"].get<std::size_t>();
      got.left_pieces = got.left_pieces || (*e)["skippedPieces"].get<bool>();
    } else {
      got.lines.push_back((*e)["line"]);
      got.more.push_back((*e)["more"].get<bool>());
      got.written += e->contains("bytes") ? (*e)["bytes"].get<std::size_t>() : got.lines.back().size();
    }
  }
  ADD_FAILURE() << "no done event";
  return got;
}

// Every event sent stays within the bounds: at most the bound's lines and bytes (or one longer line).
void expect_bounded(const std::vector<Json>& sent) {
  for (const auto& e : sent) {
    if (e["kind"] != "lines") continue;
    std::size_t lines = 0, bytes = 0;
    for (const auto& l : e["lines"]) {
      ++lines;
      bytes += l["line"].get<std::string>().size();
    }
    EXPECT_LE(lines, term_output_bounds.max_lines);
    if (lines > 1) {
      EXPECT_LE(bytes, term_output_bounds.max_bytes);
    }
  }
}

TEST_F(Terminal, OrdinaryOutputArrivesWholeAndInOrder) {
  // Right at the bounds: as many lines as the page's view keeps, and lines weighing just under the byte bound.
  std::vector<std::string> numbers, wide;
  for (int i = 1; i <= 600; ++i) numbers.push_back(std::to_string(i));
  for (int i = 1; i <= 250; ++i) {
    std::string n = std::to_string(i);
    wide.push_back(std::string(1000 - n.size(), '0') + n);
  }
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"seq 1 600", numbers},
      {"for i in $(seq 1 250); do printf '%01000d\\n' $i; done", wide},
  };
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(start(command));
    auto got = receive_run(*app_);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.left_out, 0u);
    EXPECT_EQ(got.lines, expected);
  }
  expect_bounded(app_->sent());
}

TEST_F(Terminal, AFloodKeepsTheLastLinesExactlyAndCountsWhatWent) {
  constexpr std::size_t total = 300000;
  ASSERT_TRUE(start("seq 1 " + std::to_string(total)));
  auto got = receive_run(*app_);
  EXPECT_EQ(got.code, 0);
  // Every line either arrived, in order, or was counted as gone, by its lines and its bytes; no piece among them.
  EXPECT_EQ(got.lines.size() + got.left_out, total);
  EXPECT_GT(got.left_out, 0u);
  std::size_t all_bytes = 0, arrived_bytes = 0;
  for (std::size_t i = 1; i <= total; ++i) all_bytes += std::to_string(i).size();
  for (const auto& l : got.lines) arrived_bytes += l.size();
  EXPECT_EQ(arrived_bytes + got.left_bytes, all_bytes);
  EXPECT_FALSE(got.left_pieces);
  for (std::size_t i = 1; i < got.lines.size(); ++i) {
    ASSERT_LT(std::stoul(got.lines[i - 1]), std::stoul(got.lines[i])) << "out of order at " << i;
  }
  // The last screenful is whole.
  const std::size_t keep = term_output_bounds.max_lines;
  ASSERT_GE(got.lines.size(), keep);
  for (std::size_t i = 0; i < keep; ++i) {
    ASSERT_EQ(got.lines[got.lines.size() - keep + i], std::to_string(total - keep + 1 + i));
  }
  // Gathered: a few events a second, not one per line.
  const auto sent = app_->sent();
  EXPECT_LT(sent.size(), total / 100);
  expect_bounded(sent);
}

TEST_F(Terminal, AFloodKeepsItsFirstLinesAndCountsTheBytesWritten) {
  // What a flood says first arrives, and what went is told in the bytes the command wrote, not in the text its
  // bytes that are not UTF-8 became (three bytes of U+FFFD each).
  const std::string replaced = "\xEF\xBF\xBD";
  std::string binary_line;
  for (int i = 0; i < 100; ++i) binary_line += replaced;
  std::size_t digits = 0;
  for (std::size_t i = 1; i <= 300000; ++i) digits += std::to_string(i).size();
  struct Case {
    std::string command;
    std::size_t lines, bytes;  // written, line breaks left out
    std::vector<std::string> head;
  };
  const Case cases[] = {
      {"seq 1 300000", 300000, 0, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"printf 'error: bad\\n'; seq 2 300000", 300000, 0, {"error: bad", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"head -c 3000000 /dev/zero | tr '\\0' '\\377' | fold -w 100", 30000, 3000000,
       std::vector<std::string>(10, binary_line)},
      // Line breaks of "\r\n": a line weighs its digits alone.
      {"seq 1 300000 | sed 's/$/\\r/'", 300000, digits, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(start(c.command));
    auto got = receive_run(*app_);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.lines.size() + got.left_out, c.lines);
    EXPECT_GT(got.left_out, 0u);
    ASSERT_GE(got.lines.size(), c.head.size());
    EXPECT_EQ(std::vector<std::string>(got.lines.begin(), got.lines.begin() + c.head.size()), c.head);
    if (c.bytes > 0) {
      EXPECT_EQ(got.written + got.left_bytes, c.bytes);
    }
    // The head comes on its own, before the note of what went and the last lines.
    expect_bounded(app_->sent());
  }
}

TEST_F(Terminal, AnEndlessLineIsBoundedToo) {
  // 5,000,000 bytes without a line break: pieces of 64 KiB, the last one shorter.
  constexpr std::size_t total = 5000000;
  ASSERT_TRUE(start("yes | tr -d '\\n' | head -c " + std::to_string(total)));
  auto got = receive_run(*app_);
  EXPECT_EQ(got.code, 0);
  // What went is told by its bytes, as pieces of one line: no line ended in it.
  EXPECT_EQ(got.left_out, 0u);
  EXPECT_TRUE(got.left_pieces);
  ASSERT_FALSE(got.lines.empty());
  EXPECT_EQ(got.lines.size() * max_line_bytes - (max_line_bytes - total % max_line_bytes) + got.left_bytes, total);
  for (std::size_t i = 0; i + 1 < got.lines.size(); ++i) {
    EXPECT_EQ(got.lines[i], std::string(max_line_bytes, 'y'));
    EXPECT_TRUE(got.more[i]) << i;
  }
  EXPECT_EQ(got.lines.back(), std::string(total % max_line_bytes, 'y'));
  EXPECT_FALSE(got.more.back());
  expect_bounded(app_->sent());
}

TEST_F(Terminal, MissingShell) {
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto got = start("echo x");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text().rfind("Không chạy được lệnh: ", 0), 0u);
  EXPECT_FALSE(app_->next(200ms));
}

}  // namespace
}  // namespace pelko::project
