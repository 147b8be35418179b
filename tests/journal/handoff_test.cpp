/*
 * Checks the handoff document built from order journals. The Markdown is compared against golden
 * files, and the JSON package too once the fields that change between runs are blanked. Further
 * tests cover the empty document, the truncation limits and the buyer_handoff command run on an
 * io_context. The fixture points XDG_DATA_HOME at a temp folder and unsets PELKO_PROFILE, so
 * append() writes the journals under tmp. write_fixture fills the journals of orders A and B on
 * that folder.
 */
#include "commands/handoff.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>

#include "helpers/temp_dir.hpp"
#include "journal/handoff.hpp"
#include "journal/journal.hpp"
#include "state/app_state.hpp"
#include "workspace/checkpoint_fixture.hpp"

namespace pelko::journal {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

const fs::path kGolden = fs::path(PELKO_SOURCE_DIR) / "tests" / "journal" / "golden";

class HandoffTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  ScopedEnv data{"XDG_DATA_HOME", (tmp / "data").string()};
  ScopedEnv profile{"PELKO_PROFILE", std::nullopt};
  std::string root = (tmp / "project").string();

  // The project folder must exist before any journal names it as root.
  HandoffTest() { fs::create_directories(root); }

  // A session record ties the order's following records to the folder `folder`.
  void session(const std::string& order, const std::string& folder) {
    append(order, "session", Json{{"orderNo", order}, {"provider", "codex-cli"}, {"root", folder}, {"sessionId", "s"}});
  }
  // Two orders on one folder that between them reach every section of the document.
  void write_fixture() {
    session("A", root);
    // The prompt carries an earlier order's context ahead of the new request. The command test
    // expects the objective to be only the text after "Yêu cầu tiếp theo:".
    append("A", "prompt",
           Json{{"text", "Bối cảnh từ đơn cũ:\nabc\n---\nYêu cầu tiếp theo:\nThêm trang đăng nhập"},
                {"images", Json::array()},
                {"turnId", "t1"}});
    append("A", "assistant", Json{{"text", "  Đã thêm trang đăng nhập.  "}});
    append("A", "pin", Json{{"text", "Giữ API v1"}});
    append("A", "command", Json{{"command", "npm test"}, {"exitCode", "1"}, {"tail", "1 failed"}});
    append("A", "file", Json{{"paths", {"src/b.ts", "src/a.ts"}}, {"tool", "write_file"}});
    // From here A works on another folder, so the prompt below is left out of recentPrompts
    // (checked in the command test).
    session("A", (tmp / "other").string());
    append("A", "prompt", Json{{"text", "on another folder"}});
    session("B", root);
    append("B", "prompt", Json{{"text", "Sửa lỗi test"}, {"images", Json::array()}, {"turnId", "t2"}});
    append("B", "command", Json{{"command", "npm run build"}, {"exitCode", "0"}, {"tail", "ok"}});
    // Edge records: a command with no exit code, a non-string path, a partial assistant message
    // and an empty pin.
    append("B", "command", Json{{"command", "npm test"}});
    append("B", "file", Json{{"paths", {"src/a.ts", 5}}, {"tool", "edit_file"}});
    append("B", "assistant_partial", Json{{"text", "Đang sửa..."}});
    append("B", "pin", Json{{"text", ""}});
  }
  static std::string golden(const std::string& name) { return testing::read_file(kGolden / name); }
};

TEST_F(HandoffTest, GoldenDocumentAndPackage) {
  write_fixture();
  std::vector<git::FileChange> changes = {{"M", "src/a.ts"}, {"A", "src/c.ts"}};
  auto h = build_handoff({"A", "B"}, root, changes, "diff --git a/src/a.ts b/src/a.ts\n+x");
  EXPECT_EQ(h.markdown, golden("handoff.md"));
  Json package = h.package;
  // substr(19) skips "YYYY-MM-DDTHH:MM:SS", so the check is that the time is in UTC. createdAt and
  // markdown are then blanked: the first changes between runs, the second was checked above.
  EXPECT_EQ(package["createdAt"].get<std::string>().substr(19).ends_with("+00:00"), true);
  package["createdAt"] = "";
  package["markdown"] = "";
  EXPECT_EQ(package.dump(2) + "\n", golden("handoff-package.json"));
}

TEST_F(HandoffTest, NoJournalGivesTheBareDocument) {
  auto h = build_handoff({"nothing"}, std::nullopt, {}, "");
  // rfind(..., 0) == 0 checks that the document starts with the sections.
  EXPECT_EQ(h.markdown.rfind("## Mục tiêu\n\n\n## Các yêu cầu gần đây của người dùng\n"
                             "## File đã thay đổi so với lúc bắt đầu\n- (chưa có)\n\n## Hướng dẫn cho AI tiếp nhận\n",
                             0),
            0u)
      << h.markdown;
  EXPECT_EQ(h.markdown.find("## Trích đoạn diff"), std::string::npos);
  EXPECT_EQ(h.package["objective"], "");
  EXPECT_EQ(h.package["lastAssistantMessage"], "");
  EXPECT_EQ(h.package["interruptedMidTurn"], false);
  EXPECT_EQ(h.package["constraints"], Json::array());
  EXPECT_EQ(h.package["recentPrompts"], Json::array());
  EXPECT_EQ(h.package["verification"], Json({{"knownIssues", Json::array()}, {"lastCommands", Json::array()}}));
  EXPECT_EQ(h.package["workspaceState"], Json({{"changedFiles", Json::array()}}));
  EXPECT_EQ(h.package["format"], "pelko.handoff/v1");
  // An order with no journal gives the same bare document through summary_for_order.
  EXPECT_EQ(summary_for_order("nothing", root), h.markdown);
}

// Six prompt and assistant pairs of 5002 characters each, six failing commands, 250 changes and a
// 50000-character diff, all over the limits.
TEST_F(HandoffTest, EdgeRows) {
  std::vector<Json> records;
  auto rec = [](const char* kind, Json data) { return Json{{"kind", kind}, {"data", std::move(data)}}; };
  std::string long_text(5000, 'x');
  for (int i = 0; i < 6; ++i) {
    records.push_back(rec("prompt", {{"text", "p" + std::to_string(i) + long_text}}));
    records.push_back(rec("assistant", {{"text", "a" + std::to_string(i) + long_text}}));
  }
  for (int i = 0; i < 6; ++i) {
    records.push_back(rec("command", {{"command", "c" + std::to_string(i)}, {"exitCode", "2"}, {"tail", "t"}}));
  }
  std::vector<git::FileChange> changes;
  for (int i = 0; i < 250; ++i) changes.push_back({"A", "f" + std::to_string(i)});
  auto h = build_handoff_from(records, changes, std::string(50000, 'd'));

  std::size_t blocks = 0;
  for (auto at = h.markdown.find("### "); at != std::string::npos; at = h.markdown.find("### ", at + 1)) ++blocks;
  // Only the last 8 of the 12 messages appear, p2 to a5.
  EXPECT_EQ(blocks, 8u);
  // A prompt block is cut to 700 characters ("p2" plus 698), and the last AI message to 3500.
  EXPECT_NE(h.markdown.find("### User\np2" + std::string(698, 'x') + "\n\n"), std::string::npos);
  EXPECT_NE(h.markdown.find("### AI\na5" + std::string(3498, 'x') + "\n\n"), std::string::npos);
  EXPECT_EQ(h.package["lastAssistantMessage"].get<std::string>().size(), 3500u);
  EXPECT_EQ(h.package["recentPrompts"].size(), 6u);
  // The package keeps prompts whole: "p0" plus 5000 x.
  EXPECT_EQ(h.package["recentPrompts"][0].get<std::string>().size(), 5002u);

  std::size_t bullets = 0;
  for (auto at = h.markdown.find("\n- A f"); at != std::string::npos; at = h.markdown.find("\n- A f", at + 1))
    ++bullets;
  // The document lists 200 of the 250 changes, while the package keeps all 250.
  EXPECT_EQ(bullets, 200u);
  EXPECT_EQ(h.package["workspaceState"]["changedFiles"].size(), 250u);

  auto issues = h.package["verification"]["knownIssues"];
  // The newest five failures are kept, newest first, so c0 is dropped.
  ASSERT_EQ(issues.size(), 5u);
  EXPECT_EQ(issues[0], "`c5` → exit 2: t");
  EXPECT_EQ(issues[4], "`c1` → exit 2: t");
  EXPECT_EQ(h.markdown.find("`c0`"), std::string::npos);
  EXPECT_EQ(h.package["interruptedMidTurn"], false);
  // The diff excerpt is cut to its first 40000 characters.
  EXPECT_NE(h.markdown.find("```diff\n" + std::string(40000, 'd') + "\n```\n"), std::string::npos);
}

TEST_F(HandoffTest, CommandReadsPriorOrdersOnceEachAndAnswersWithoutServer) {
  write_fixture();
  auto state = std::make_shared<state::AppState>();
  boost::asio::io_context io;
  lib::CommandContext ctx{state, nullptr, "buyer_handoff"};
  auto f = boost::asio::co_spawn(
      io, commands::buyer_handoff(ctx, Json{{"orderId", "B"}, {"root", root}, {"priorOrderIds", {"A", "", "B"}}}),
      boost::asio::use_future);
  io.run();
  auto result = f.get();
  ASSERT_TRUE(result.ok()) << result.error_text();
  auto out = json::parse(result.json_text());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)["package"]["objective"], "Thêm trang đăng nhập");
  EXPECT_EQ((*out)["package"]["recentPrompts"], Json({"Thêm trang đăng nhập", "Sửa lỗi test"}));
  EXPECT_EQ((*out)["markdown"], (*out)["package"]["markdown"]);
  EXPECT_EQ(result.json_text().rfind("{\"markdown\":", 0), 0u);
  // Without the order's live session: the files come from the journal's "file" records and there is no diff.
  std::string md = (*out)["markdown"];
  // With no changes passed in, files come from the journal's "file" records, sorted and without
  // repeats: b.ts, a.ts, a.ts become a.ts, b.ts.
  EXPECT_NE(md.find("## File đã thay đổi so với lúc bắt đầu\n- src/a.ts\n- src/b.ts\n\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("## Trích đoạn diff"), std::string::npos);

  // run() returned once its work ran out, so the io_context must be restarted before it runs
  // again.
  io.restart();
  // A null priorOrderIds reads only B's journal.
  auto g = boost::asio::co_spawn(io, commands::buyer_handoff(ctx, Json{{"orderId", "B"}, {"priorOrderIds", nullptr}}),
                                 boost::asio::use_future);
  io.run();
  auto only_b = json::parse(g.get().json_text());
  EXPECT_EQ((*only_b)["package"]["recentPrompts"], Json({"Sửa lỗi test"}));
}

}  // namespace
}  // namespace pelko::journal
