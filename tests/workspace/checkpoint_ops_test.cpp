/*
 * Tests the checkpoint operations on a sandboxed project: listing checkpoints, file_diff,
 * revert_file, restore and changed_files, and then the command handlers when no session exists.
 * CheckpointOpsTest adds a store and the id of a baseline checkpoint taken by start(). Most tests
 * call start() after writing the baseline files and before playing the agent's edits. Results are
 * checked both through the operations' own answers and through plain git on the store, via shadow.
 */
#include "workspace/checkpoint_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>

#include "commands/checkpoints.hpp"
#include "files/confine.hpp"
#include "state/app_state.hpp"
#include "workspace/checkpoint_fixture.hpp"

namespace pelko::workspace::checkpoint {
namespace {

namespace fs = std::filesystem;
using testing::changes_text;
using testing::read_file;

class CheckpointOpsTest : public testing::CheckpointSandbox {
 protected:
  CheckpointStore store;
  std::string base;

  // Opens the store and commits the project as it stands. A failure is reported here and leaves
  // `base` empty.
  void start() {
    store = open();
    auto id = create_checkpoint(store, "Baseline 1");
    ASSERT_TRUE(id.ok()) << id.error().full();
    base = *id;
  }
  // Checkpoint labels are the commit subjects, newest first as git log prints them.
  std::vector<std::string> labels() { return lines(shadow(store, {"log", "--format=%s"})); }
  // Splits on newlines, and a final newline adds no empty entry, so "a\nb\n" and "a\nb" both give
  // {"a", "b"}.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }
};

TEST_F(CheckpointOpsTest, ListIsNewestFirstAndStopsAt200) {
  start();
  auto one = list_checkpoints(store);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0]["id"], base);
  EXPECT_EQ((*one)[0]["label"], "Baseline 1");
  // A timestamp of the form YYYY-MM-DDTHH:MM:SS+hh:mm is 25 characters long.
  EXPECT_EQ((*one)[0]["at"].get<std::string>().size(), 25u);  // 2026-01-02T03:04:05+00:00
  // The dumped object starts with its "at" key.
  EXPECT_EQ(json::dump((*one)[0]).rfind("{\"at\":", 0), 0u);
  // 205 more commits in one git run.
  std::string branch = shadow(store, {"symbolic-ref", "HEAD"});
  branch.pop_back();
  std::string stream;
  // Builds a git fast-import stream. Each commit names the branch, a committer one second later
  // than the one before, and a message holding a tab. Only the first commit says `from base`, and
  // the rest follow on from it.
  for (int i = 0; i < 205; ++i) {
    std::string msg = "c\t" + std::to_string(i);
    stream += "commit " + branch + "\ncommitter Pelko <p@pelko.local> " + std::to_string(1700000000 + i) +
              " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg + "\n" + (i == 0 ? "from " + base + "\n" : "");
  }
  auto stream_file = tmp / "stream.txt";
  std::ofstream(stream_file, std::ios::binary) << stream;
  std::string cmd =
      "git --git-dir='" + store.git_dir.string() + "' fast-import --quiet < '" + stream_file.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto many = list_checkpoints(store);
  ASSERT_TRUE(many.ok());
  // The baseline plus 205 makes 206 commits, cut to 200. Newest first, they run from "c\t204" down
  // to "c\t5", leaving out c\t0 to c\t4 and the baseline.
  ASSERT_EQ(many->size(), 200u);
  EXPECT_EQ((*many)[0]["label"], "c\t204");
  EXPECT_EQ((*many)[199]["label"], "c\t5");
}

TEST_F(CheckpointOpsTest, ListOfARepositoryWithoutCommitsIsAnError) {
  store = open();
  // A freshly opened store has no commit to list.
  EXPECT_FALSE(list_checkpoints(store).ok());
}

TEST_F(CheckpointOpsTest, FileDiffBeforeAndAfter) {
  put("kept.txt", "old\n");
  put("gone.txt", "was here\n");
  start();
  put("kept.txt", "new\n");
  put("created.txt", "fresh\xff\n");
  fs::remove(root / "gone.txt");
  struct Row {
    const char* path;
    std::string rev;
    Json before;
    Json after;
  } rows[] = {
      {"kept.txt", base, "old\n", "new\n"},
      {"created.txt", base, nullptr, "fresh\xEF\xBF\xBD\n"},
      {"gone.txt", base, "was here\n", nullptr},
      {"./kept.txt", base, "old\n", "new\n"},
      {"kept.txt", std::string(40, 'a'), nullptr, "new\n"},
      {"kept.txt", "", nullptr, "new\n"},
      {"../outside.txt", base, nullptr, nullptr},
      {"/etc/passwd", base, nullptr, nullptr},
  };
  // `before` is the file at rev and `after` is the file now. Bytes that are not UTF-8 come back as
  // U+FFFD. An unknown 40-hex rev or an empty rev leaves before null but still reads after. A path
  // leading out of the project gives null on both sides, and "./kept.txt" resolves like "kept.txt"
  // while the answer echoes it as given.
  for (const auto& row : rows) {
    Json diff = file_diff(store, row.rev, row.path);
    EXPECT_EQ(diff["path"], row.path);
    EXPECT_EQ(diff["before"], row.before) << row.path;
    EXPECT_EQ(diff["after"], row.after) << row.path;
  }
}

// The file now is read through one descriptor beneath the folder and never past the shown limit: a file too
// large to show, a FIFO (which would block a plain read for ever) and a link leading out are not read.
TEST_F(CheckpointOpsTest, FileDiffReadsTheOpenedFileWithinTheLimit) {
  // One byte over the shown limit.
  const std::string big(files::max_shown_bytes + 1, 'x');
  put("big.txt", "small\n");
  put("inside.txt", "in\n");
  put("was-big.txt", big);
  start();
  put("big.txt", big);
  put("was-big.txt", "small now\n");
  // The FIFO and both links are made after the baseline, so no checkpoint holds them and `before`
  // is null.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_symlink("inside.txt", root / "to-inside");
  fs::create_symlink(tmp / "elsewhere.txt", root / "to-outside");
  std::ofstream(tmp / "elsewhere.txt") << "secret\n";
  struct Row {
    const char* path;
    Json before;
    Json after;
    Json reason;
  } rows[] = {
      {"big.txt", "small\n", nullptr, std::string(files::too_large_reason)},
      {"was-big.txt", nullptr, "small now\n", std::string(files::too_large_reason)},
      {"pipe", nullptr, nullptr, std::string(files::not_regular_text)},
      {"to-inside", nullptr, "in\n", nullptr},
      {"to-outside", nullptr, nullptr, nullptr},
  };
  // A side that is too large is null and the reason is too_large_reason, whichever side it is on.
  // The FIFO gets not_regular_text, the inside link shows its target's text, and the outside link
  // shows nothing and gives no reason.
  for (const auto& row : rows) {
    Json diff = file_diff(store, base, row.path);
    EXPECT_EQ(diff["before"], row.before) << row.path;
    EXPECT_EQ(diff["after"], row.after) << row.path;
    // value() gives null when the answer has no reason key.
    EXPECT_EQ(diff.value("reason", Json(nullptr)), row.reason) << row.path;
  }
}

TEST_F(CheckpointOpsTest, RevertPutsBackDeletesOrLeavesAlone) {
  put("a.txt", "original");
  put("dir/b.txt", "b");
  start();
  put("a.txt", "changed by agent");
  put("new.txt", "agent's file");
  fs::remove(root / "dir/b.txt");

  // A changed file gets its baseline text back, a file absent at the baseline is deleted, and a
  // deleted file is written again.
  ASSERT_TRUE(revert_file(store, base, "a.txt").ok());
  EXPECT_EQ(get("a.txt"), "original");
  ASSERT_TRUE(revert_file(store, base, "new.txt").ok());
  EXPECT_FALSE(fs::exists(root / "new.txt"));
  ASSERT_TRUE(revert_file(store, base, "dir/b.txt").ok());
  EXPECT_EQ(get("dir/b.txt"), "b");
  // A path in neither the baseline nor the project still succeeds and still records a safety
  // checkpoint, which becomes the newest label.
  ASSERT_TRUE(revert_file(store, base, "nowhere.txt").ok());
  EXPECT_EQ(labels().front(), "Trước khi hoàn tác nowhere.txt");
  // The safety checkpoint holds what the agent wrote.
  auto safety = shadow(store, {"log", "--format=%H", "--grep=hoàn tác a.txt"});
  // One 40-digit hash plus its newline means exactly one commit matches the a.txt label.
  ASSERT_EQ(safety.size(), 41u);
  EXPECT_EQ(shadow(store, {"show", safety.substr(0, 40) + ":a.txt"}), "changed by agent");
}

TEST_F(CheckpointOpsTest, RevertRefusesWhatItMustNotDo) {
  put("a.txt", "a");
  start();
  fs::create_directories(root / "folder");
  put("folder/inside.txt", "x");
  struct Row {
    const char* path;
    std::string rev;
    const char* error_start;
  } rows[] = {
      {"../x.txt", base, "DENIED_BY_POLICY: path is outside the project"},
      {"a.txt", std::string(40, 'b'), "git rev-parse"},
      {"a.txt", "HEAD~1", "Mã checkpoint không hợp lệ."},
      {"folder", base, "Is a directory"},
  };
  for (const auto& row : rows) {
    auto r = revert_file(store, row.rev, row.path);
    ASSERT_FALSE(r.ok()) << row.path;
    // rfind(x, 0) == 0 tests that the message starts with x. HEAD~1 is refused as a malformed id
    // before git sees it, while a well-formed unknown id fails inside git rev-parse.
    EXPECT_EQ(r.error().text().rfind(row.error_start, 0), 0u) << row.path << ": " << r.error().text();
  }
  // The failed revert of a folder left its contents in place.
  EXPECT_TRUE(fs::exists(root / "folder/inside.txt"));
}

TEST_F(CheckpointOpsTest, IgnoredFileInTheWayOfARevertIsKept) {
  put("a.txt", "a");
  start();
  // Files no checkpoint holds: ignored by the project, or excluded from checkpoints. Reverting them to the
  // baseline (where they did not exist) would delete them for good.
  put(".gitignore", "secret.env\n");
  put("secret.env", "TOKEN=precious");
  put("debug.log", "excluded, never checkpointed");
  // secret.env is ignored by the project and debug.log is excluded from checkpoints; each refusal
  // names the file in double quotes.
  for (const char* path : {"secret.env", "debug.log"}) {
    auto r = revert_file(store, base, path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_NE(r.error().text().find(std::string("\"") + path + "\""), std::string::npos) << r.error().text();
  }
  EXPECT_EQ(get("secret.env"), "TOKEN=precious");
  EXPECT_EQ(get("debug.log"), "excluded, never checkpointed");
  // A tracked file stays tracked when it becomes ignored, so its checkpoints hold it and a revert may proceed.
  put(".gitignore", "secret.env\na.txt\n");
  put("a.txt", "edited");
  // a.txt is in the baseline, so adding it to .gitignore does not stop the revert.
  ASSERT_TRUE(revert_file(store, base, "a.txt").ok());
  EXPECT_EQ(get("a.txt"), "a");
}

TEST_F(CheckpointOpsTest, RestoreAndUndoRoundTripExactBytes) {
  // These attributes would convert line endings on checkout, yet the restored files must match
  // byte for byte, a lone '\r' included.
  put(".gitattributes", "* text=auto eol=crlf\n");
  put("crlf.txt", "one\r\ntwo\r\n");
  put("lf.txt", "one\ntwo\n");
  put("mixed.txt", "a\r\nb\nc\r");
  put("keep.log", "excluded, untouched");
  start();
  put("lf.txt", "agent\n");
  put("added.txt", "agent added");
  fs::remove(root / "crlf.txt");
  fs::create_directories(root / "node_modules");
  put("node_modules/dep.js", "excluded, untouched");

  // restore first takes a checkpoint labelled "before-restore" that holds the agent's state, and
  // answers with its id; HEAD is left there.
  auto undo = restore(store, base);
  ASSERT_TRUE(undo.ok()) << undo.error().full();
  EXPECT_EQ(get("crlf.txt"), "one\r\ntwo\r\n");
  EXPECT_EQ(get("lf.txt"), "one\ntwo\n");
  EXPECT_EQ(get("mixed.txt"), "a\r\nb\nc\r");
  EXPECT_FALSE(fs::exists(root / "added.txt"));
  EXPECT_EQ(get("keep.log"), "excluded, untouched");
  // keep.log and node_modules, being excluded from checkpoints, stay as they were.
  EXPECT_EQ(get("node_modules/dep.js"), "excluded, untouched");
  EXPECT_EQ(labels().front(), "before-restore");
  EXPECT_EQ(shadow(store, {"rev-parse", "HEAD"}), *undo + "\n");  // HEAD does not move back

  // Restoring the undo id brings back the agent's edit, its added file and the deletion of
  // crlf.txt.
  auto again = restore(store, *undo);
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(get("lf.txt"), "agent\n");
  EXPECT_EQ(get("added.txt"), "agent added");
  EXPECT_FALSE(fs::exists(root / "crlf.txt"));
  EXPECT_EQ(get("mixed.txt"), "a\r\nb\nc\r");
}

TEST_F(CheckpointOpsTest, IgnoredFileInTheWayOfARestoreSurvives) {
  put("config.ini", "v1");
  start();
  fs::remove(root / "config.ini");
  // A checkpoint without config.ini, so that restoring base has to create the file.
  ASSERT_TRUE(create_checkpoint(store, turn_label(1)).ok());
  put(".gitignore", "config.ini\nscratch/\n");
  put("config.ini", "user's precious edit");
  // config.ini is now ignored and edited by hand. Restoring base would overwrite it, so restore
  // refuses and names the file.
  auto refused = restore(store, base);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("\"config.ini\""), std::string::npos) << refused.error().text();
  EXPECT_EQ(get("config.ini"), "user's precious edit");

  // Ignored entries out of the restored tree's way do not block it and stay as they are.
  fs::rename(root / "config.ini", root / "scratch-config.bak");
  put("scratch/tmp.txt", "ignored folder");
  put("scratch-config.bak", "user's precious edit");
  auto ok = restore(store, base);
  ASSERT_TRUE(ok.ok()) << ok.error().full();
  EXPECT_EQ(get("config.ini"), "v1");
  EXPECT_EQ(get("scratch/tmp.txt"), "ignored folder");
}

TEST_F(CheckpointOpsTest, RestoreRefusesUnknownAndMalformedCommits) {
  start();
  auto unknown = restore(store, std::string(40, 'c'));
  ASSERT_FALSE(unknown.ok());
  // A well-formed unknown id fails inside git ls-tree. A value starting with "--" is refused as
  // malformed with the fixed message and never reaches git.
  EXPECT_EQ(unknown.error().text().rfind("git ls-tree", 0), 0u) << unknown.error().text();
  auto option = restore(store, "--prefix=x/");
  ASSERT_FALSE(option.ok());
  EXPECT_EQ(option.error().text(), "Mã checkpoint không hợp lệ.");
}

TEST_F(CheckpointOpsTest, CommandsAnswerWithoutSession) {
  // A fresh AppState has no session, so every handler must refuse with the fixed no-session text.
  auto state = std::make_shared<state::AppState>();
  boost::asio::io_context io;
  using Fn = boost::asio::awaitable<lib::CommandResult> (*)(lib::CommandContext, Json);
  struct Row {
    const char* name;
    Fn fn;
    Json args;
  } rows[] = {
      {"buyer_changes", &commands::buyer_changes, Json::object()},
      {"buyer_checkpoints", &commands::buyer_checkpoints, Json::object()},
      {"buyer_checkpoint_changes", &commands::buyer_checkpoint_changes, Json{{"commit", base}}},
      {"buyer_file_diff", &commands::buyer_file_diff, Json{{"path", "a"}, {"commit", nullptr}}},
      {"buyer_revert_file", &commands::buyer_revert_file, Json{{"path", "a"}, {"commit", nullptr}}},
      {"buyer_restore", &commands::buyer_restore, Json{{"commit", "x"}}},
  };
  for (const auto& row : rows) {
    lib::CommandContext ctx{state, nullptr, row.name};
    auto f = boost::asio::co_spawn(io, row.fn(ctx, row.args), boost::asio::use_future);
    // run() leaves the context stopped once its work is done, so restart() is needed before each
    // further run.
    io.restart();
    io.run();
    auto result = f.get();
    ASSERT_FALSE(result.ok()) << row.name;
    EXPECT_EQ(result.error_text(), "Chưa có phiên làm việc.") << row.name;
  }
  // With no `commit` argument, buyer_restore complains about that instead, so it checks its
  // argument before the session.
  lib::CommandContext ctx{state, nullptr, "buyer_restore"};
  auto f = boost::asio::co_spawn(io, commands::buyer_restore(ctx, Json::object()), boost::asio::use_future);
  io.restart();
  io.run();
  EXPECT_NE(f.get().error_text().find("`commit`"), std::string::npos);
}

}  // namespace
}  // namespace pelko::workspace::checkpoint

namespace pelko::workspace::checkpoint {
namespace {

TEST_F(CheckpointOpsTest, AwkwardNamesRevertAndDiff) {
  // Names with a space, a quote, a tab, a newline, non-ASCII letters, a glob star and a
  // pathspec-magic prefix must each reach git as a literal path.
  std::vector<std::string> names = {"with space.txt", "q\"uote.txt", "t\tab.txt",       "new\nline.txt",
                                    "tiếng việt.md",  "star*.txt",   ":(glob)magic.txt"};
  for (const auto& n : names) put(n, "before " + n);
  start();
  for (const auto& n : names) put(n, "after");
  for (const auto& n : names) {
    Json diff = file_diff(store, base, n);
    EXPECT_EQ(diff["before"], "before " + n) << n;
    EXPECT_EQ(diff["after"], "after") << n;
    ASSERT_TRUE(revert_file(store, base, n).ok()) << n;
    EXPECT_EQ(get(n), "before " + n) << n;
  }
  // Once every file is reverted, nothing differs from the baseline.
  auto changes = changed_files(store, base);
  ASSERT_TRUE(changes.ok());
  EXPECT_TRUE(changes->empty()) << changes_text(*changes);
}

TEST_F(CheckpointOpsTest, LinksAreRestoredAsLinks) {
  put("target.txt", "t");
  fs::create_symlink("target.txt", root / "link");
  start();
  fs::remove(root / "link");
  put("link", "now a file");
  auto changes = changed_files(store, base);
  ASSERT_TRUE(changes.ok());
  // A link turned into a regular file counts as a type change, "T".
  EXPECT_EQ(changes_text(*changes), "T link\n");
  ASSERT_TRUE(restore(store, base).ok());
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  // restore makes a link again with the same target text, not a copy of the target's content.
  EXPECT_EQ(fs::read_symlink(root / "link"), "target.txt");
}

}  // namespace
}  // namespace pelko::workspace::checkpoint
