// The examples the page is tested against (ui/fixtures/native-examples.json), written from what the app really
// answers and emits: each command the page calls, run once on a real app, and every event seen meanwhile. A reply or
// event whose shape no longer matches its stored example fails here; PELKO_WRITE_EXAMPLES=1 rewrites the examples.
#include "helpers/native_examples.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "helpers/rented_road.hpp"
#include "helpers/temp_dir.hpp"
#include "workspace/policy.hpp"

namespace pelko::commands {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace testing::agent_script;

// Calls `cmd` and checks its answer against the example "reply/<cmd>", or "reply/<cmd>/<variant>" for an answer
// of another shape (one that carries a field only in some cases).
Json example_reply(testing::Headless& app, const std::string& cmd, const Json& args = Json::object(),
                   const std::string& variant = "") {
  auto reply = app.call(cmd, args, 60s);
  EXPECT_TRUE(reply.ok) << cmd << ": " << reply.error;
  if (reply.ok) testing::check_native_example("reply/" + cmd + (variant.empty() ? "" : "/" + variant), reply.result);
  return reply.result;
}

void sh(const fs::path& dir, const std::string& line) {
  const std::string full = "cd '" + dir.string() + "' && { " + line + " ; } >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << line;
}

// A rented session between a seller's app and a buyer's app, with the order made and settled by the marketplace:
// every command either side calls, and every event both apps emit.
TEST(NativeExamples, RentedSessionBothSides) {
  PELKO_NEEDS_FAKE_AGENTS();
  testing::Marketplace market;
  testing::FakeRelay relay;
  testing::use_relay(market, relay);

  const Json init =
      out({{"type", "system"},
           {"subtype", "init"},
           {"model", "m"},
           {"tools", {"mcp__ws__workspace_info", "mcp__ws__read_file", "mcp__ws__edit_file", "mcp__ws__run_command"}}});
  const Json done = out({{"type", "result"}, {"usage", {{"input_tokens", 5}, {"output_tokens", 7}}}});
  testing::SellerApp seller(market);
  seller.scenario({{"start", {init}}, {"turns", {{call("workspace_info", Json::object()), done}}}});
  ASSERT_TRUE(seller->call("login", {{"email", "bob@example.com"}, {"password", "hunter2"}, {"totp", "123456"}}).ok);
  example_reply(*seller.app, "cli_detect");
  const Json probed = example_reply(*seller.app, "cli_probe", {{"providerCode", "claude-code"}});
  ASSERT_EQ(probed["probePassed"], true) << probed;
  example_reply(*seller.app, "seller_register", {{"displayName", "Máy B"}, {"reports", {probed}}});
  example_reply(*seller.app, "seller_sync");
  example_reply(*seller.app, "seller_set_paused", {{"paused", true}});
  example_reply(*seller.app, "seller_set_paused", {{"paused", false}});
  example_reply(*seller.app, "seller_set_keep_awake", {{"keepAwake", false}});
  seller.scenario(
      {{"start", {init}},
       {"turns",
        {{out({{"type", "assistant"},
               {"message",
                {{"content",
                  {{{"type", "tool_use"},
                    {"id", "u1"},
                    {"name", "mcp__ws__edit_file"},
                    {"input", Json::object()}}}}}}}),
          call("read_file", {{"path", "README.md"}}),
          call("edit_file", {{"path", "README.md"}, {"old_string", "hello world"}, {"new_string", "xin chào"}}),
          // A failed call: the text nowhere in the file.
          call("edit_file", {{"path", "README.md"}, {"old_string", "không có"}, {"new_string", "x"}}),
          call("run_command", {{"command", "head -n 1 README.md"}}), claude_text("Đã "), claude_answer("Đã xong"),
          done},
         {out({{"type", "result"}, {"is_error", true}, {"result", "Claude AI usage limit reached|1767225600"}})}}}});

  testing::HeadlessApp buyer(market);
  const fs::path project = buyer.home.path() / "project";
  buyer.home.write("project/README.md", "# Demo\nhello world\n");
  example_reply(*buyer.app, "login",
                {{"email", "alice@example.com"}, {"password", "correct horse"}, {"totp", nullptr}});
  ASSERT_TRUE(buyer->wait_event("gateway", 20s));
  example_reply(*buyer.app, "auth_state");
  const Json policy = example_reply(*buyer.app, "default_policy");

  // An order, made as the page makes it; the seller accepts it when the listing asks.
  auto rent = [&] {
    const Json order = example_reply(
        *buyer.app, "api_request", {{"method", "POST"}, {"path", "/api/v1/orders"}, {"body", {{"listingId", "l-1"}}}});
    const std::string id = json::str(order, "id");
    if (order["status"] == "AwaitingSellerConfirm") {
      EXPECT_TRUE(
          seller->call("api_request", {{"method", "POST"}, {"path", "/api/v1/seller/orders/" + id + "/accept"}}).ok);
    }
    return id;
  };
  const std::string order_id = rent();

  const Json started =
      example_reply(*buyer.app, "buyer_start", {{"orderId", order_id}, {"root", project.string()}, {"policy", policy}});
  const std::string session_id = started["sessionId"];
  buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "ready"; });
  seller.until("seller-session", "status", [](const Json& s) { return s["state"] == "connected"; });
  example_reply(*seller.app, "seller_state");
  example_reply(*buyer.app, "buyer_status");
  example_reply(*buyer.app, "buyer_current");
  example_reply(*buyer.app, "buyer_set_mode", {{"mode", "Ask"}});

  example_reply(*buyer.app, "buyer_send", {{"text", "Sửa README"}, {"images", Json::array()}, {"context", nullptr}});
  const Json question = buyer.until("buyer-session", "approval");
  example_reply(*buyer.app, "buyer_approval", {{"callId", question["callId"]}, {"choice", "Allow"}});
  buyer.until("buyer-session", "event", [](const Json& e) { return e["kind"] == "turn_completed"; });

  example_reply(*buyer.app, "buyer_changes");
  const Json checkpoints = example_reply(*buyer.app, "buyer_checkpoints");
  ASSERT_FALSE(checkpoints.empty());
  const Json baseline = checkpoints.back();
  example_reply(*buyer.app, "buyer_checkpoint_changes", {{"commit", baseline["id"]}});
  example_reply(*buyer.app, "buyer_file_diff", {{"path", "README.md"}, {"commit", baseline["id"]}});
  example_reply(*buyer.app, "buyer_revert_file", {{"path", "README.md"}, {"commit", baseline["id"]}});
  example_reply(*buyer.app, "buyer_restore", {{"commit", baseline["id"]}});
  example_reply(*buyer.app, "history_list", {{"root", project.string()}});
  example_reply(*buyer.app, "history_get", {{"orderId", order_id}, {"root", project.string()}});
  example_reply(*buyer.app, "buyer_handoff",
                {{"orderId", order_id}, {"root", project.string()}, {"priorOrderIds", Json::array()}});

  // The marketplace's own notices, which the app hands on unchanged.
  const Json notices[] = {
      {{"type", "session.usage"},
       {"payload",
        {{"orderId", order_id}, {"totalCu", 1200}, {"costVnd", 3000}, {"budgetCap", 50000}, {"percentUsed", 6}}}},
      {{"type", "session.warn_ending"}, {"payload", {{"orderId", order_id}}}},
      {{"type", "session.warn_idle"}, {"payload", {{"orderId", order_id}, {"closeInMinutes", 3}}}},
      {{"type", "session.warn_budget"}, {"payload", {{"orderId", order_id}, {"budgetCap", 50000}, {"costVnd", 45000}}}},
      {{"type", "rental.offer"}, {"payload", {{"orderId", order_id}, {"listingTitle", "Claude Pro"}}}}};
  for (const auto& frame : notices) {
    market.push_frame(frame);
    for (;;) {
      auto e = buyer->wait_event("server-event", 20s);
      ASSERT_TRUE(e) << frame;
      if ((*e)["type"] == frame["type"]) break;
    }
  }

  // A turn the agent fails: its plan's limit is reached.
  ASSERT_TRUE(buyer->call("buyer_send", {{"text", "Làm tiếp"}}).ok);
  buyer.until("buyer-session", "event", [](const Json& e) { return e["kind"] == "turn_failed"; });
  example_reply(*buyer.app, "buyer_interrupt");
  example_reply(*buyer.app, "buyer_leave");

  // The buyer comes back and ends the order; the marketplace settles it and tells both sides.
  seller.scenario({{"start", {init}}, {"turns", {{Json{{"sleep", 5000}}}}}});
  ASSERT_TRUE(buyer->call("buyer_start", {{"orderId", order_id}, {"root", project.string()}, {"policy", policy}}).ok);
  buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "ready"; });
  example_reply(*buyer.app, "buyer_end", {{"orderId", order_id}});
  seller.until("seller-session", "ended");

  // A second order whose agent reaches for a tool outside the workspace: the seller ends it with the security
  // reason, the marketplace closes it and the buyer's next ticket is refused.
  seller.scenario(
      {{"start", {init}},
       {"turns",
        {{out({{"type", "assistant"},
               {"message",
                {{"content", {{{"type", "tool_use"}, {"id", "x"}, {"name", "Bash"}, {"input", Json::object()}}}}}}}),
          Json{{"sleep", 5000}}}}}});
  const std::string second_id = rent();
  const Json second_session =
      buyer->call("buyer_start", {{"orderId", second_id}, {"root", project.string()}, {"policy", policy}}).result;
  buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "ready"; });
  ASSERT_TRUE(buyer->call("buyer_send", {{"text", "Liệt kê tệp"}}).ok);
  buyer.until("buyer-session", "notice");
  seller.until("seller-session", "ended");
  relay.command({{"op", "drop_session"}, {"session", "/" + json::str(second_session, "sessionId")}});
  buyer.until("buyer-session", "status", [](const Json& s) { return s["state"] == "closed"; });
  ASSERT_TRUE(buyer->call("buyer_leave").ok);

  // A top-up paid at the bank, then the marketplace signs the seller out.
  ASSERT_TRUE(
      buyer->call("api_request", {{"method", "POST"}, {"path", "/api/v1/topups"}, {"body", {{"amount", 50000}}}}).ok);
  market.post("topups");
  for (;;) {
    auto e = buyer->wait_event("server-event", 20s);
    ASSERT_TRUE(e) << "no topup.completed";
    if ((*e)["type"] == "topup.completed") break;
  }
  market.push_frame({{"type", "force_logout"}, {"payload", Json::object()}});
  for (;;) {
    auto e = seller->wait_event("server-event", 20s);
    ASSERT_TRUE(e) << "no force_logout";
    if ((*e)["type"] == "force_logout") break;
  }
  example_reply(*buyer.app, "logout");

  testing::check_native_events(buyer->events_seen());
  testing::check_native_events(seller->events_seen());
}

// A project folder on its own: files, search, skills, the terminal and git, as the workspace calls them.
TEST(NativeExamples, ProjectFilesTerminalAndGit) {
  testing::TempDir home;
  const fs::path root = home.path() / "repo";
  const fs::path remote = home.path() / "remote.git";
  home.write("repo/README.md", "# Demo\nhello world\n");
  home.write("repo/src/main.txt", "alpha\nbeta\n");
  home.write("repo/.claude/skills/review-code/SKILL.md",
             "---\nname: review-code\ndescription: Xem lại mã\n---\nXem lại $ARGUMENTS\n");
  fs::create_directories(home.path() / "fresh");
  const std::string git_env = "export HOME='" + home.path().string() +
                              "' GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.invalid "
                              "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.invalid; ";
  ASSERT_NO_FATAL_FAILURE(sh(home.path(), git_env + "git init -q --bare remote.git"));
  ASSERT_NO_FATAL_FAILURE(sh(root, git_env +
                                       "git init -q -b main && git add -A && git commit -qm first && "
                                       "git remote add origin '" +
                                       remote.string() + "' && git push -q -u origin main"));
  testing::Headless app({{"HOME", home.path().string()},
                         {"XDG_DATA_HOME", (home.path() / "data").string()},
                         {"PELKO_PROFILE", "E" + std::to_string(::getpid())},
                         {"PELKO_API_URL", ""},
                         {"GIT_CONFIG_NOSYSTEM", "1"},
                         {"GIT_AUTHOR_NAME", "T"},
                         {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
                         {"GIT_COMMITTER_NAME", "T"},
                         {"GIT_COMMITTER_EMAIL", "t@example.invalid"}});
  const std::string r = root.string();
  const struct {
    const char* cmd;
    Json args;
  } calls[] = {
      {"project_check", {{"root", r}}},
      {"project_list_dir", {{"root", r}, {"path", ""}}},
      {"project_read_file", {{"root", r}, {"path", "README.md"}}},
      {"project_write_file", {{"root", r}, {"path", "README.md"}, {"content", "# Demo\nxin chào\n"}}},
      {"project_find_files", {{"root", r}, {"query", "main"}}},
      {"project_search_text", {{"root", r}, {"query", "beta"}, {"caseSensitive", false}}},
      {"project_create_entry", {{"root", r}, {"path", "notes.md"}, {"isDir", false}}},
      {"project_rename_entry", {{"root", r}, {"from", "notes.md"}, {"to", "ghi-chu.md"}}},
      {"project_delete_entry", {{"root", r}, {"path", "ghi-chu.md"}}},
      {"project_list_skills", {{"root", r}}},
      {"project_read_skill", {{"root", r}, {"path", ".claude/skills/review-code/SKILL.md"}}},
      {"git_status", {{"root", r}}},
      {"git_diff", {{"root", r}, {"path", "README.md"}, {"staged", false}}},
      {"git_stage", {{"root", r}, {"paths", {"README.md"}}}},
      {"git_unstage", {{"root", r}, {"paths", {"README.md"}}}},
      {"git_commit", {{"root", r}, {"message", "Sửa README"}, {"autoStageAll", true}}},
      {"git_push", {{"root", r}}},
      {"git_pull", {{"root", r}}},
      {"git_checkout", {{"root", r}, {"branch", "thu"}, {"create", true}}},
      {"git_init", {{"root", (home.path() / "fresh").string()}}},
  };
  for (const auto& c : calls) example_reply(app, c.cmd, c.args);

  // Answers with a field of their own: a folder outside any repository, a binary file, a file too large to show,
  // a name that is not UTF-8.
  fs::create_directories(home.path() / "plain");
  example_reply(app, "git_status", {{"root", (home.path() / "plain").string()}}, "outside-repo");
  home.write("repo/logo.bin", std::string("PNG\0\1\2", 6));
  example_reply(app, "project_read_file", {{"root", r}, {"path", "logo.bin"}}, "binary");
  home.write("repo/big.log", std::string(2 * 1024 * 1024 + 1, 'x'));
  example_reply(app, "git_diff", {{"root", r}, {"path", "big.log"}, {"staged", false}}, "too-large");
  home.write("repo/odd/name-\xff.txt", "x");
  example_reply(app, "project_list_dir", {{"root", r}, {"path", "odd"}}, "undecodable");
  home.write("repo/src/main.txt", "alpha\ngamma\n");
  example_reply(app, "git_discard", {{"root", r}, {"path", "src/main.txt"}});

  // The terminal: a command's lines (written at once, so they are sent together) and its end, a command with one
  // line, then one stopped.
  example_reply(app, "project_exec", {{"root", r}, {"command", "printf 'out\\nerr\\n'; exit 3"}});
  for (const char* command : {"", "echo out"}) {
    if (*command) {
      ASSERT_TRUE(app.call("project_exec", {{"root", r}, {"command", command}}).ok);
    }
    for (;;) {
      auto e = app.wait_event("local-term", 20s);
      ASSERT_TRUE(e);
      if ((*e)["kind"] == "done") break;
    }
  }
  ASSERT_TRUE(app.call("project_exec", {{"root", r}, {"command", "sleep 30"}}).ok);
  example_reply(app, "project_exec_stop");
  ASSERT_TRUE(app.wait_event("local-term", 20s));
  testing::check_native_events(app.events_seen());
}

}  // namespace
}  // namespace pelko::commands
