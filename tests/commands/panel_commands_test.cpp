// The project panel's commands as the page reaches them: names, argument keys and answers through the registry.
#include <gtest/gtest.h>

#include <future>

#include "app/registry.hpp"
#include "git/git_env.hpp"
#include "state/app_state.hpp"

namespace pelko::lib {
namespace {

using namespace app;

class PanelCommands : public ::testing::Test {
 protected:
  std::pair<bool, std::string> call(const std::string& name, const Json& args) {
    std::promise<std::pair<bool, std::string>> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(invoke_handler(invoker, name, args, [&](CommandResult result) {
      const bool ok = result.ok();
      answer.set_value({ok, std::move(result).take_text()});
    }));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  testing::GitEnv env;
  runtime::Runtime rt{2};
  Invoker invoker{std::make_shared<state::AppState>(), std::make_shared<NullAppHandle>(), rt.executor()};
};

TEST_F(PanelCommands, AnswerThroughTheRegistry) {
  env.init_with_commit();
  const std::string root = env.root();
  struct Case {
    const char* name;
    Json args;
    bool ok;
    std::string payload;  // the exact answer, or empty to skip the comparison
  };
  const std::vector<Case> cases = {
      {"project_create_entry", {{"root", root}, {"path", "src/n.txt"}, {"isDir", false}}, true, R"("src/n.txt")"},
      {"project_write_file", {{"root", root}, {"path", "src/n.txt"}, {"content", "needle\n"}}, true, "null"},
      {"project_read_file",
       {{"root", root}, {"path", "src/n.txt"}},
       true,
       R"({"path":"src/n.txt","size":7,"text":"needle\n"})"},
      {"project_find_files", {{"root", root}, {"query", "n.txt"}}, true, R"(["src/n.txt"])"},
      {"project_search_text",
       {{"root", root}, {"query", "NEEDLE"}, {"caseSensitive", nullptr}},
       true,
       R"({"hits":[{"col":1,"line":1,"path":"src/n.txt","text":"needle"}],"tooLarge":0,"tooLargePaths":[]})"},
      {"project_list_skills", {{"root", root}}, true, R"({"claudeMdPath":null,"skills":[]})"},
      {"git_stage", {{"root", root}, {"paths", Json::array({"src/n.txt"})}}, true, "null"},
      {"git_diff",
       {{"root", root}, {"path", "src/n.txt"}, {"staged", true}},
       true,
       R"({"after":"needle\n","before":null,"path":"src/n.txt"})"},
      {"git_commit", {{"root", root}, {"message", "add n"}, {"autoStageAll", false}}, true, ""},
      // What the page receives for a failure it words itself: the code, a bar, git's text (none here).
      {"git_commit", {{"root", root}, {"message", "again"}, {"autoStageAll", true}}, false, "GIT_NOTHING_TO_COMMIT|"},
      // An identity must be whole and plain; a half one is refused before git runs.
      {"git_commit",
       {{"root", root}, {"message", "x"}, {"autoStageAll", true}, {"authorName", "Lan"}},
       false,
       "Tên hoặc email chưa hợp lệ (email cần có @, không chứa < > hay xuống dòng)."},
      // git's own text holding a bar keeps it: "ERROR|" in front, so the page reads no code out of it.
      {"git_checkout", {{"root", root}, {"branch", "no|such"}, {"create", false}}, false, ""},
      {"git_checkout", {{"root", root}, {"branch", "-f"}, {"create", false}}, false, "Tên nhánh không hợp lệ."},
      {"project_exec", {{"root", root}, {"command", "  "}}, false, "Lệnh trống."},
      {"project_exec_stop", Json::object(), true, "null"},
      {"git_stage", {{"root", root}}, false, ""},  // a missing argument is refused before the body runs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ok, payload] = call(c.name, c.args);
    EXPECT_EQ(ok, c.ok) << payload;
    if (!c.payload.empty()) {
      EXPECT_EQ(payload, c.payload);
    }
    if (std::string(c.name) == "git_checkout" && c.args["branch"] == "no|such") {
      EXPECT_EQ(payload.rfind("ERROR|", 0), 0u) << payload;
      EXPECT_NE(payload.find("no|such"), std::string::npos) << payload;
    }
  }
  auto [ok, status] = call("git_status", {{"root", root}});
  ASSERT_TRUE(ok) << status;
  EXPECT_EQ(Json::parse(status)["recentCommits"][0]["message"], "add n");
}

}  // namespace
}  // namespace pelko::lib
