/*
 * Exercises the per-order journal end to end: appending records to one JSON-lines file per order,
 * reading them back while skipping damaged lines, keeping only the session blocks that match a
 * project folder, cleaning prompt text into titles, listing history and the command wrappers
 * around all of it. The fixture points XDG_DATA_HOME at a temporary folder and unsets
 * PELKO_PROFILE, so every journal file lands under tmp/data/Pelko/history and no test touches real
 * data.
 */
#include "journal/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "commands/history.hpp"
#include "helpers/temp_dir.hpp"
#include "journal/history.hpp"
#include "journal/prompt_text.hpp"
#include "journal/time.hpp"
#include "workspace/checkpoint_fixture.hpp"

namespace pelko::journal {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class JournalTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  // Held for the fixture's lifetime, so every file_path and history_dir call in a test resolves
  // under tmp/data.
  ScopedEnv data{"XDG_DATA_HOME", (tmp / "data").string()};
  // Unset rather than empty, so the folder is the plain "Pelko" one, as the parent_path check in
  // the file name test expects.
  ScopedEnv profile{"PELKO_PROFILE", std::nullopt};

  // Appends bytes exactly as given in binary mode, bypassing append's own formatting, so a test
  // can plant malformed or unterminated lines.
  void write_raw(std::string_view order_id, const std::string& text) {
    std::ofstream(file_path(order_id), std::ios::binary | std::ios::app) << text;
  }
  // Builds the data of a "session" record; the root filter reads its "root" field, and
  // history_list reports it as an entry's meta.
  static Json session(const std::string& root) {
    return Json{{"orderNo", "N1"}, {"provider", "claude-code"}, {"root", root}, {"sessionId", "s1"}};
  }
};

// Fraction digits grow in groups of three only as far as the smallest unit needs: 120 ms gives
// ".120", 123450 µs keeps its trailing zero as ".123450", and 5 ns needs all nine digits. A whole
// second, including the epoch, gets no fraction at all.
TEST(Rfc3339, Table) {
  using namespace std::chrono;
  const auto base = sys_days{year{2026} / 3 / 5} + hours{7} + minutes{8} + seconds{9};
  struct Row {
    system_clock::duration extra;
    const char* expected;
  } rows[] = {
      {nanoseconds(0), "2026-03-05T07:08:09+00:00"},
      {milliseconds(120), "2026-03-05T07:08:09.120+00:00"},
      {microseconds(1), "2026-03-05T07:08:09.000001+00:00"},
      {microseconds(123450), "2026-03-05T07:08:09.123450+00:00"},
      {nanoseconds(5), "2026-03-05T07:08:09.000000005+00:00"},
      {nanoseconds(999999999), "2026-03-05T07:08:09.999999999+00:00"},
  };
  for (const auto& row : rows) EXPECT_EQ(rfc3339(base + row.extra), row.expected);
  EXPECT_EQ(rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

// Every character other than a letter, digit or dash is dropped, so "ord-12/ab:cd" and
// "ord-12abcd" share one file. "../../etc" cannot climb out of the history folder, and "/:."
// leaves an empty stem, giving ".jsonl".
TEST_F(JournalTest, FileNamesKeepOnlyLettersDigitsAndDashes) {
  EXPECT_EQ(file_path("ord-12/ab:cd").filename(), "ord-12abcd.jsonl");
  EXPECT_EQ(file_path("ord-12abcd"), file_path("ord-12/ab:cd"));
  EXPECT_EQ(file_path("../../etc").filename(), "etc.jsonl");
  EXPECT_EQ(file_path("/:.").filename(), ".jsonl");
  EXPECT_EQ(file_path("x").parent_path(), tmp / "data" / "Pelko" / "history");
}

// One record is one line ending in a newline, with keys in sorted order (data, kind, ts) and UTF-8
// text written unescaped. The file is created with mode 0600 and the history folder with mode
// 0700.
TEST_F(JournalTest, AppendWritesWholeSortedRecordsPrivately) {
  append("o1", "pin", Json{{"text", "giữ API cũ"}});
  auto records = read_records("o1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["kind"], "pin");
  EXPECT_EQ(records[0]["data"]["text"], "giữ API cũ");
  std::string line = testing::read_file(file_path("o1"));
  // rfind with position 0 only matches at the start, so this is a prefix check that stops before
  // the timestamp, whose value varies.
  EXPECT_EQ(line.rfind("{\"data\":{\"text\":\"giữ API cũ\"},\"kind\":\"pin\",\"ts\":\"", 0), 0u) << line;
  EXPECT_EQ(line.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat(file_path("o1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(history_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
}

// Each line is parsed on its own. Plain text, blank lines, the line with raw bytes, 200 levels of
// nesting, text after a value and the unterminated last line are all dropped. A CRLF ending still
// parses, and a bare number is kept, because records need not be objects.
TEST_F(JournalTest, DamagedLinesAreSkipped) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  write_raw("o1",
            "{\"kind\":\"prompt\",\"data\":{\"text\":\"one\"}}\n"
            "not json\n"
            "\n"
            "{\"kind\":\"bad\",\"data\":\"\xff\xfe\"}\n" +
                deep +
                "\n"
                "{\"kind\":\"assistant\",\"data\":{\"text\":\"two\"}}\r\n"
                "42\n"
                "{\"kind\":\"x\"} trailing\n"
                "{\"kind\":\"cut");
  auto records = read_records("o1");
  // The three survivors are "one", "two" (the CRLF line) and 42.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["data"]["text"], "one");
  EXPECT_EQ(records[1]["data"]["text"], "two");
  EXPECT_EQ(records[2], 42);
  EXPECT_TRUE(read_records("missing").empty());
}

// Eight threads each append 50 records of about 5 KB, 400 in all. Every one must parse, so lines
// written at the same time are never interleaved within a line.
TEST_F(JournalTest, ConcurrentAppendsAllParse) {
  std::string big(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) append("busy", "command", Json{{"tail", big}, {"n", t * 100 + i}});
    });
  }
  for (auto& th : threads) th.join();
  auto records = read_records("busy");
  EXPECT_EQ(records.size(), 400u);
}

// A session record opens a block that runs up to the next session record. Only blocks whose root
// resolves to the asked folder are kept. The symlink and the trailing slash resolve to Project;
// the lower-case "project" is a separate folder created beside it. A prompt before any session,
// and a block whose root is not text, are dropped.
TEST_F(JournalTest, RootFilterKeepsBlocksOfSessionsOnThatFolder) {
  auto project = tmp / "Project";
  fs::create_directories(project);
  fs::create_directories(tmp / "project");
  fs::create_symlink(project, tmp / "link");
  append("o1", "prompt", Json{{"text", "before any session"}});
  append("o1", "session", session(project.string()));
  append("o1", "prompt", Json{{"text", "a"}});
  append("o1", "session", session((tmp / "project").string()));
  append("o1", "prompt", Json{{"text", "other folder differing in case"}});
  append("o1", "session", session((tmp / "link").string() + "/"));
  append("o1", "prompt", Json{{"text", "b"}});
  append("o1", "session", Json{{"root", 5}});
  append("o1", "prompt", Json{{"text", "root not text"}});

  // With no root, all nine records come back.
  EXPECT_EQ(load_events("o1", std::nullopt).size(), 9u);
  auto kept = load_events("o1", project.string());
  // The four kept records are: session(Project), "a", session(link/), "b".
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[1]["data"]["text"], "a");
  EXPECT_EQ(kept[3]["data"]["text"], "b");
  EXPECT_EQ(load_events("o1", (tmp / "project").string()).size(), 2u);
  // A folder that does not exist matches nothing, and the result is empty.
  EXPECT_TRUE(load_events("o1", (tmp / "gone").string()).empty());
}

// The table pins down the behaviour: only text that starts with a context heading and has a "---"
// line is cut. The rest after the separator loses its request heading line and is trimmed. If that
// leaves nothing, the trimmed rest is used instead. If nothing follows the separator, or there is
// no heading, the whole trimmed text stays.
TEST(PromptText, StripContextPrefixTable) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  } rows[] = {
      {"plain", "  fix the bug \n", "fix the bug"},
      {"next request", "Bối cảnh từ đơn 12:\nabc\n---\nYêu cầu tiếp theo:\n  do it  ", "do it"},
      {"current request", "Bối cảnh bổ sung từ hội thoại được chọn:\nctx\n\n---\nYêu cầu hiện tại:\nnow", "now"},
      {"bare separator", "Bối cảnh từ X\n---\nrest here", "rest here"},
      {"prefix without separator", "  Bối cảnh từ X only context  ", "Bối cảnh từ X only context"},
      {"empty after first separator", "Bối cảnh từ X\n---\nYêu cầu tiếp theo:\n   ", "Yêu cầu tiếp theo:"},
      {"separator without prefix", "question\n---\nYêu cầu tiếp theo:\nx", "question\n---\nYêu cầu tiếp theo:\nx"},
      {"nothing after any separator", "Bối cảnh bổ sung\n---\n", "Bối cảnh bổ sung\n---"},
  };
  for (const auto& row : rows) EXPECT_EQ(strip_context_prefix(row.text), row.expected) << row.name;
}

// The title comes from the first prompt whose text is a non-blank string, so the number 5, the
// blank text and the assistant record are passed over. The 130 "ệ" are cut to 120 characters, each
// 3 bytes in UTF-8, which gives 360 bytes: the cut counts characters, not bytes.
TEST(PromptText, TitleIsTheFirstRequestCutTo120Characters) {
  std::string long_text;
  for (int i = 0; i < 130; ++i) long_text += "ệ";
  std::vector<Json> records = {
      Json{{"kind", "prompt"}, {"data", {{"text", 5}}}},
      Json{{"kind", "prompt"}, {"data", {{"text", "   "}}}},
      Json{{"kind", "assistant"}, {"data", {{"text", "not a prompt"}}}},
      Json{{"kind", "prompt"}, {"data", {{"text", long_text}}}},
      Json{{"kind", "prompt"}, {"data", {{"text", "later"}}}},
  };
  std::string title = title_of(records);
  EXPECT_EQ(title.size(), 120u * 3);
  EXPECT_EQ(title_of({}), "");
}

// Every file in the history folder is listed, not only .jsonl ones, newest modification time
// first. A .jsonl file is named by its stem, and any other file keeps its full name with no
// entries, an empty title and null meta. The title is the stripped prompt, and meta is the
// session's data.
TEST_F(JournalTest, HistoryListsEveryFileNewestFirst) {
  auto project = tmp / "p";
  fs::create_directories(project);
  append("old", "session", session(project.string()));
  append("old", "prompt", Json{{"text", "Bối cảnh từ A\n---\nYêu cầu tiếp theo:\nold request"}});
  append("partial", "session", session(project.string()));
  append("partial", "assistant_partial", Json{{"text", "half"}});
  append("new", "session", session(project.string()));
  append("new", "prompt", Json{{"text", "new request"}});
  append("new", "assistant", Json{{"text", "done"}});
  std::ofstream(history_dir() / "notes.txt") << "hello\n";
  // Sets the modification times an hour back plus 1 to 4 seconds, so the order is fixed and does
  // not depend on how fast the appends ran.
  auto stamp = [&](const char* name, int secs) {
    fs::last_write_time(history_dir() / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(secs));
  };
  stamp("old.jsonl", 1);
  stamp("partial.jsonl", 2);
  stamp("notes.txt", 3);
  stamp("new.jsonl", 4);

  Json all = *history_list(std::nullopt);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["orderId"], "new");
  EXPECT_EQ(all[0]["title"], "new request");
  EXPECT_EQ(all[0]["entries"], 3);
  EXPECT_EQ(all[0]["meta"]["orderNo"], "N1");
  EXPECT_EQ(all[1]["orderId"], "notes.txt");
  EXPECT_EQ(all[1]["entries"], 0);
  EXPECT_EQ(all[1]["title"], "");
  EXPECT_TRUE(all[1]["meta"].is_null());
  EXPECT_EQ(all[2]["orderId"], "partial");
  EXPECT_EQ(all[3]["title"], "old request");
  // The dump starts with "entries", "meta", "orderId" and "title", which shows the keys are
  // written in alphabetical order.
  EXPECT_EQ(json::dump(all[1]).rfind("{\"entries\":0,\"meta\":null,\"orderId\":\"notes.txt\",\"title\":\"\",", 0), 0u);

  // Filtering by root drops notes.txt. It also drops "partial", whose only record after its
  // session is an assistant_partial. updatedAt is the ts of the order's last record.
  Json filtered = *history_list(project.string());
  ASSERT_EQ(filtered.size(), 2u);
  EXPECT_EQ(filtered[0]["orderId"], "new");
  EXPECT_EQ(filtered[0]["updatedAt"], load_events("new", std::nullopt).back()["ts"]);
  EXPECT_EQ(filtered[1]["orderId"], "old");
  EXPECT_TRUE(history_list((tmp / "elsewhere").string())->empty());
}

// An empty text still counts as given: the pin is written and the answer is null. A missing `text`
// key is rejected with the key named. For history_get a null root means no filter, while a number
// as history_list's root is rejected.
TEST_F(JournalTest, CommandsReadArgumentsAndPinEmptyText) {
  lib::CommandContext ctx{nullptr, nullptr, "journal_pin"};
  auto pinned = commands::journal_pin(ctx, Json{{"orderId", "o9"}, {"text", ""}});
  ASSERT_TRUE(pinned.ok()) << pinned.error_text();
  EXPECT_EQ(pinned.json_text(), "null");
  auto records = read_records("o9");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["data"], Json({{"text", ""}}));

  auto missing = commands::journal_pin(ctx, Json{{"orderId", "o9"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error_text().find("`text`"), std::string::npos);

  lib::CommandContext get_ctx{nullptr, nullptr, "history_get"};
  auto got = commands::history_get(get_ctx, Json{{"orderId", "o9"}, {"root", nullptr}});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(json::parse(got.json_text())->size(), 1u);
  lib::CommandContext list_ctx{nullptr, nullptr, "history_list"};
  auto bad = commands::history_list(list_ctx, Json{{"root", 3}});
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace pelko::journal
