// The buyer's app killed (SIGKILL) while real git works in a project's checkpoint store, at the moment that matters:
// git holding its HEAD and branch locks in a checkpoint's ref update, or the store half set up. The next session on
// the project has working checkpoints and says so, with the history made before the kill.
#include <fstream>

#include "commands/buyer_session_fixture.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::commands {
namespace {

class CheckpointKillTest : public BuyerSessionTest {
 protected:
  testing::TempDir hold;  // the wrapper, the hook and the test's signals to them
  fs::path bin = hold.path() / "bin";
  fs::path hooks = hold.path() / "hooks";
  fs::path arm = hold.path() / "arm";

  std::map<std::string, std::optional<std::string>> extra_env() override {
    fs::create_directories(bin);
    fs::create_directories(hooks);
    fs::create_directories(arm);
    // Real git, with the test's hook folder in place of the none the app asks for; after `init` it waits while the
    // test has armed it, so the app is killed in the middle of a store's set-up.
    write_script(bin / "git",
                 "#!/bin/sh\n"
                 "for a; do shift; [ \"$a\" = core.hooksPath=/dev/null ] && a=\"core.hooksPath=$CKPT_HOOKS\"; "
                 "set -- \"$@\" \"$a\"; done\n"
                 "/usr/bin/git \"$@\"; rc=$?\n"
                 "case \" $* \" in *\" init \"*) [ -e \"$CKPT_ARM/init\" ] && { touch \"$CKPT_ARM/reached\"; "
                 "wait_release; } ;; esac\n"
                 "exit $rc\n",
                 true);
    // Holds a checkpoint's ref update once git has taken its locks (HEAD.lock and the branch's), while armed.
    write_script(hooks / "reference-transaction",
                 "#!/bin/sh\n"
                 "cat >/dev/null\n"
                 "[ \"$1\" = prepared ] && [ -e \"$CKPT_ARM/ref\" ] && { touch \"$CKPT_ARM/reached\"; wait_release; }\n"
                 "exit 0\n",
                 true);
    return {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"CKPT_HOOKS", hooks.string()}, {"CKPT_ARM", arm.string()}};
  }

  void write_script(const fs::path& file, const std::string& body, bool with_wait) {
    std::string text = body;
    if (with_wait) {
      // A bounded wait for the test's release, so that nothing lingers whatever happens to the test.
      const std::string wait =
          "wait_release() { i=0; while [ ! -e \"$CKPT_ARM/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; "
          "i=$((i+1)); done; }\n";
      text.insert(text.find('\n') + 1, wait);
    }
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
  }

  Json start_on(const std::string& order_id, const fs::path& root) {
    auto args = start_args(order_id);
    args["root"] = root.string();
    return args;
  }

  // The app of the next run on the same profile, signed in again.
  void restart_app() {
    app = std::make_unique<testing::Headless>(app_env());
    auto signed_in = app->call("login", Json{{"email", "alice@example.com"}, {"password", "correct horse"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.error;
  }

  // The project's store (there is one per project folder).
  fs::path store_of(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(home.path() / "data")) {
      if (e.path().extension() == ".git" && e.path().parent_path().filename() == "ws" &&
          fs::exists(e.path() / "config") &&
          testing::shell_output("git --git-dir='" + e.path().string() + "' config core.worktree") ==
              fs::canonical(root).string() + "\n") {
        found.push_back(e.path());
      }
    }
    return found.size() == 1 ? found.front() : fs::path();
  }

  std::vector<std::string> checkpoint_labels() {
    std::vector<std::string> labels;
    for (auto& c : app->call("buyer_checkpoints").result) labels.push_back(c["label"]);
    return labels;
  }
};

TEST_F(CheckpointKillTest, KilledInTheMiddleOfGitTheNextSessionHasWorkingCheckpoints) {
  struct Row {
    const char* name;
    const char* armed;                   // what the wrapper or the hook waits in
    bool first_session;                  // a session is opened (and left) before the kill
    std::vector<const char*> git_locks;  // what git holds at the kill, in the store
  };
  const Row rows[] = {
      {"a checkpoint's ref update, git holding HEAD.lock and the branch lock",
       "ref",
       true,
       {"HEAD.lock", "refs/heads/master.lock"}},
      {"the store's set-up, right after git init", "init", false, {}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string order = "ord-k" + std::to_string(++n);
    const fs::path root = home.path() / ("project" + std::to_string(n));
    fs::create_directories(root);
    std::ofstream(root / "notes.txt") << "first\n";
    for (const char* f : {"ref", "init", "reached", "release"}) fs::remove(arm / f);

    define_order(order + "-a");
    std::string killed_in;
    if (row.first_session) {
      auto started = app->call("buyer_start", start_on(order + "-a", root));
      ASSERT_TRUE(started.ok) << started.error;
      ASSERT_EQ(started.result["checkpoints"], true);
      std::ofstream(root / "notes.txt") << "second\n";
      std::ofstream(arm / row.armed) << "";
      // The session's end takes the closing checkpoint, in which git stops with its locks taken.
      app->send("buyer_leave");
    } else {
      std::ofstream(arm / row.armed) << "";
      app->send("buyer_start", start_on(order + "-a", root));
    }
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(arm / "reached"); }, 60s));
    const fs::path store = store_of(root);
    for (const char* lock : row.git_locks) {
      ASSERT_FALSE(store.empty());
      EXPECT_TRUE(fs::exists(store / lock)) << lock;
    }
    app.reset();  // SIGKILL
    fs::remove(arm / row.armed);
    std::ofstream(arm / "release") << "";

    restart_app();
    define_order(order + "-b");
    auto started = app->call("buyer_start", start_on(order + "-b", root));
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(started.result["checkpoints"], true);
    auto labels = checkpoint_labels();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "Baseline A-" + order + "-b");
    if (row.first_session) {
      EXPECT_EQ(labels.back(), "Baseline A-" + order + "-a");
    }
    const fs::path now = store_of(root);
    ASSERT_FALSE(now.empty());
    for (const char* lock : row.git_locks) EXPECT_FALSE(fs::exists(now / lock)) << lock;
    EXPECT_EQ(testing::shell_output("git --git-dir='" + now.string() + "' config user.name"), "Pelko\n");
    EXPECT_EQ(testing::read_file(now / "info" / "exclude").size(), 112u);
    // The change made just before the kill is seen against the first checkpoint and can be taken back.
    if (row.first_session) {
      auto first = app->call("buyer_checkpoints").result.back()["id"];
      auto changes = app->call("buyer_checkpoint_changes", Json{{"commit", first}});
      ASSERT_TRUE(changes.ok) << changes.error;
      EXPECT_EQ(changes.result, json::parse(R"([{"path":"notes.txt","status":"M"}])").value());
    }
    ASSERT_TRUE(app->call("buyer_leave").ok);
  }
}

}  // namespace
}  // namespace pelko::commands
