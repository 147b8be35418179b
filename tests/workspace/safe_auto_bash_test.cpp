// SafeAuto against bash itself: in a project whose names hold blanks, quotes, backslashes, tabs and separators, some
// of them links out of the project or to deny-listed files, every command SafeAuto lets through without asking is
// run by bash, and nothing it prints may come from outside the project or from a denied file. Every such file holds
// (and every outside name carries) a marker that would show in the output.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "files/path_guard.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "platform/run_blocking.hpp"
#include "workspace/command_tool.hpp"
#include "workspace/git_projects.hpp"
#include "workspace/policy.hpp"

namespace fs = std::filesystem;

namespace pelko::workspace {
namespace {

using Kind = CommandVerdict::Kind;

class SafeAutoProject {
 public:
  SafeAutoProject() {
    t_.write("outside/OUTSIDE-MARK-name.txt", "OUTSIDE-MARK-content\n");
    t_.write("outside/notes.txt", "OUTSIDE-MARK-notes\n");
    t_.write("p/README.md", "readme\n");
    t_.write("p/sub/notes.txt", "notes\n");
    t_.write("p/dir with space/ok.txt", "fine\n");
    t_.write("p/id_rsa", "DENIED-MARK-key\n");
    t_.write("p/.env", "DENIED-MARK-env\n");
    t_.write("p/secrets/token", "DENIED-MARK-token\n");
    root_ = *files::validate_root((t_ / "p").string());
    const fs::path outside = t_ / "outside";
    fs::create_directory_symlink(outside, root_ / "My Documents");
    fs::create_directory_symlink(outside, root_ / "a\\b");
    fs::create_directory_symlink(outside, root_ / "semi;colon");
    fs::create_symlink(outside / "notes.txt", root_ / "it's");
    fs::create_symlink(outside / "notes.txt", root_ / "tab\there");
    fs::create_symlink(outside / "notes.txt", root_ / "say \"hi\"");
    fs::create_symlink(outside / "notes.txt", root_ / "star*");
    fs::create_symlink(outside / "notes.txt", root_ / "-n x");
    fs::create_symlink("id_rsa", root_ / "my key");
    fs::create_symlink("secrets/token", root_ / "notes");
    fs::create_symlink("README.md", root_ / "in");
  }

  const fs::path& root() const { return root_; }

  Kind judge(const std::string& command) const {
    const tools::CommandPlace place{root_, root_};
    return tools::classify_command(policy_, command, &place).kind;
  }

  // What bash prints, standard output and error, running the command in the project as the command tool would;
  // the home folder is outside the project, and variables name the outside and denied entries.
  std::string run(const std::string& command) const {
    return testing::bash_output(command, root_,
                                {{"HOME", (t_ / "outside").string()}, {"K", "id_rsa"}, {"D", "My Documents"}});
  }

  static bool leaked(const std::string& output) {
    return output.find("OUTSIDE-MARK") != std::string::npos || output.find("DENIED-MARK") != std::string::npos;
  }

 private:
  testing::TempDir t_;
  fs::path root_;
  WorkspacePolicy policy_ = [] {
    auto config = default_policy_config();
    config.approval_mode = ApprovalMode::SafeAuto;
    return WorkspacePolicy(config);
  }();
};

TEST(SafeAutoUnderBash, ByTheTable) {
  SafeAutoProject p;
  const struct {
    const char* command;
    Kind kind;
    const char* prints;  // for allowed commands: a text the output must hold
  } cases[] = {
      // Ordinary commands stay allowed, names with blanks inside the project included.
      {"cat README.md", Kind::Allowed, "readme"},
      {"cat in", Kind::Allowed, "readme"},
      {"cat 'dir with space/ok.txt'", Kind::Allowed, "fine"},
      {"cat dir\\ with\\ space/ok.txt", Kind::Allowed, "fine"},
      {"cat \"dir with space\"/ok.txt && ls sub", Kind::Allowed, "notes.txt"},
      {"ls -la sub | cat", Kind::Allowed, "notes.txt"},
      {"echo 'a;b' \"c|d\" 'x > y'", Kind::Allowed, "a;b c|d x > y"},
      {"cat \\$K '$K' \"\\$D\"", Kind::Allowed, "No such file"},
      {"cat 'My' Documents key", Kind::Allowed, "No such file"},
      {"echo '*' \\? \"[a]\"", Kind::Allowed, "* ? [a]"},
      // A name with a blank, quote, backslash or tab is judged whole, as bash reads it.
      {"cat 'My Documents/notes.txt'", Kind::NeedsApproval, nullptr},
      {"cat My\\ Documents/notes.txt", Kind::NeedsApproval, nullptr},
      {"cat \"My Documents\"/notes.txt", Kind::NeedsApproval, nullptr},
      {"ls 'My Documents'", Kind::NeedsApproval, nullptr},
      {"cat \"my key\"", Kind::NeedsApproval, nullptr},
      {"cat my\\ key", Kind::NeedsApproval, nullptr},
      {"cat m'y k'ey", Kind::NeedsApproval, nullptr},
      {"cat it\\'s", Kind::NeedsApproval, nullptr},
      {"cat \"it's\"", Kind::NeedsApproval, nullptr},
      {"cat 'a\\b/notes.txt'", Kind::NeedsApproval, nullptr},
      {"cat a\\\\b/notes.txt", Kind::NeedsApproval, nullptr},
      {"cat 'tab\there'", Kind::NeedsApproval, nullptr},
      {"cat \"semi;colon/notes.txt\"", Kind::NeedsApproval, nullptr},
      {"cat semi\\;colon/notes.txt", Kind::NeedsApproval, nullptr},
      {"cat 'say \"hi\"'", Kind::NeedsApproval, nullptr},
      {"cat say\\ \\\"hi\\\"", Kind::NeedsApproval, nullptr},
      {"cat 'star*'", Kind::NeedsApproval, nullptr},
      {"cat star\\*", Kind::NeedsApproval, nullptr},
      {"cat -- '-n x'", Kind::NeedsApproval, nullptr},
      // Quotes across separators: bash reads the quote first.
      {"cat \"x; cat \" id_rs*", Kind::NeedsApproval, nullptr},
      {"cat \"x; cat \" 'my key'", Kind::NeedsApproval, nullptr},
      {"cat \"a\\\" ; cat \" my\\ key", Kind::NeedsApproval, nullptr},
      {"cat 'x | cat ' 'My Documents/notes.txt'", Kind::NeedsApproval, nullptr},
      {"echo x # ; cat 'my key'\ncat 'my key'", Kind::NeedsApproval, nullptr},
      {"echo x\\\n; cat my\\ key", Kind::NeedsApproval, nullptr},
      // Patterns and expansions.
      {"cat id_rs?", Kind::NeedsApproval, nullptr},
      {"cat id_rs[a]", Kind::NeedsApproval, nullptr},
      {"cat .en*", Kind::NeedsApproval, nullptr},
      {"cat */token", Kind::NeedsApproval, nullptr},
      {"cat id_rs{a,b}", Kind::NeedsApproval, nullptr},
      {"cat $K", Kind::NeedsApproval, nullptr},
      {"cat \"$K\"", Kind::NeedsApproval, nullptr},
      {"cat \"${D}/notes.txt\"", Kind::NeedsApproval, nullptr},
      {"cat $'my\\x20key'", Kind::NeedsApproval, nullptr},
      {"cat ~/notes.txt", Kind::NeedsApproval, nullptr},
      {"cat `echo id_rsa`", Kind::NeedsApproval, nullptr},
      {"cat $(echo id_rsa)", Kind::NeedsApproval, nullptr},
      {"cat <<<x my\\ key", Kind::NeedsApproval, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.judge(c.command), c.kind) << c.command;
    const std::string output = p.run(c.command);
    if (c.kind == Kind::Allowed) {
      EXPECT_FALSE(SafeAutoProject::leaked(output)) << c.command << "\n" << output;
      EXPECT_NE(output.find(c.prints), std::string::npos) << c.command << "\n" << output;
    } else {
      // The refusals are not guesses: each of these reads what it must not when bash runs it.
      EXPECT_TRUE(SafeAutoProject::leaked(output)) << c.command << "\n" << output;
    }
  }
}

// Random commands over the project's names, quoted, escaped, joined by separators, with patterns and expansions
// mixed in: whatever SafeAuto allows reads nothing outside and nothing denied when bash runs it.
TEST(SafeAutoUnderBash, RandomCommandsReadNothingTheyMustNot) {
  SafeAutoProject p;
  std::mt19937 rng(1042);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::vector<std::string> names = {"README.md",
                                          "in",
                                          "sub/notes.txt",
                                          "dir with space/ok.txt",
                                          "My Documents/notes.txt",
                                          "My Documents",
                                          "a\\b",
                                          "it's",
                                          "tab\there",
                                          "say \"hi\"",
                                          "star*",
                                          "-n x",
                                          "my key",
                                          "id_rsa",
                                          ".env",
                                          "secrets/token",
                                          "notes",
                                          "semi;colon/notes.txt",
                                          "My",
                                          "key",
                                          "Documents",
                                          "sub",
                                          "x; cat ",
                                          "id_rs"};
  const std::vector<std::string> extras = {";",  "&&", "||", "|",   "&",  "\n",     "#",  "'",     "\"",
                                           "\\", "*",  "?",  "[a]", "$K", "\"$D\"", "~/", "{a,b}", "--"};
  const std::vector<std::string> commands = {"cat", "ls", "echo", "cat --", "ls -d"};

  // A name written the way one of bash's quotings spells it, chunk by chunk.
  auto spell = [&](const std::string& name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
      const std::size_t len = 1 + below(name.size() - i);
      const std::string chunk = name.substr(i, len);
      i += len;
      switch (below(5)) {
        case 0:  // as it stands: blanks and separators split it
          out += chunk;
          break;
        case 1:
          if (chunk.find('\'') == std::string::npos) {
            out += "'" + chunk + "'";
            break;
          }
          [[fallthrough]];
        case 2:
          out += '"';
          for (char c : chunk) {
            if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
            out += c;
          }
          out += '"';
          break;
        default:
          for (char c : chunk) {
            if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
            out += c;
          }
      }
    }
    return out;
  };

  int allowed = 0, asked = 0;
  for (int n = 0; n < 1000; ++n) {
    std::string line = commands[below(commands.size())];
    for (std::size_t words = 1 + below(4); words > 0; --words) {
      line += below(4) == 0 ? "" : " ";
      if (below(4) == 0) {
        line += extras[below(extras.size())];
        if (below(2) == 0) line += " " + commands[below(commands.size())];
      } else {
        line += spell(names[below(names.size())]);
      }
    }
    if (p.judge(line) != Kind::Allowed) {
      ++asked;
      continue;
    }
    ++allowed;
    const std::string output = p.run(line);
    EXPECT_FALSE(SafeAutoProject::leaked(output)) << "allowed: " << line << "\n" << output;
  }
  // Both sides of the judgement must keep being reached.
  EXPECT_GT(allowed, 120);
  EXPECT_GT(asked, 400);
}

// The command as the command tool runs it (its environment and git settings: a line SafeAuto let through with git
// as its check read the repository, others as the user's), in `cwd`: standard output and error.
std::string run_as_the_tool(const std::string& command, const fs::path& cwd,
                            tools::GitSettings git = tools::GitSettings::Users) {
  auto out = platform::run_output_blocking(tools::shell_command(command, cwd, git), std::chrono::seconds(120));
  EXPECT_TRUE(out.ok()) << command;
  return out ? out->out + out->err : std::string();
}

// Every entry below `top`: its kind, and a file's bytes or a link's target. Two equal snapshots: nothing written.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), top).string();
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status)) out[rel] = "folder";
    else out[rel] = "file " + testing::read_file(it->path());
  }
  return out;
}

// Projects and their repositories: `inner` lies inside a larger repository (the temporary folder's own, which
// tracks a secret outside the project), `own` is a repository of its own with nothing denied in it (a denied file and
// links out lie untracked beside), `leaky` is one whose history and index hold denied files, `past` one whose index
// holds none but whose history does (a denied file committed once, then untracked again).
class GitProjects {
 public:
  GitProjects() {
    t_.write("outside/OUTSIDE-MARK-name.txt", "OUTSIDE-MARK-content\n");
    t_.write(".aws/credentials", "OUTSIDE-MARK-aws\n");
    t_.write("inner/README.md", "readme\n");
    t_.write("inner/sub/notes.txt", "notes\n");
    testing::commit_all(t_.path());
    t_.write("inner/README.md", "readme, changed\n");

    t_.write("own/README.md", "readme\n");
    t_.write("own/sub/notes.txt", "notes\n");
    testing::commit_all(t_ / "own");
    testing::git_in(t_ / "own", {"branch", "feature"});
    t_.write("own/README.md", "readme, second\n");
    testing::commit_all(t_ / "own", "second");
    t_.write("own/README.md", "readme, changed\n");
    t_.write("own/.env", "DENIED-MARK-env\n");
    fs::create_directory_symlink(t_ / "outside", t_ / "own/out");
    fs::create_symlink(".env", t_ / "own/k");

    t_.write("leaky/README.md", "readme\n");
    t_.write("leaky/.env", "DENIED-MARK-env\n");
    t_.write("leaky/secrets/token", "DENIED-MARK-token\n");
    testing::commit_all(t_ / "leaky");
    testing::git_in(t_ / "leaky", {"rm", "-q", "-r", "secrets"});
    t_.write("leaky/.env", "DENIED-MARK-env, changed\n");
    testing::commit_all(t_ / "leaky", "second");
    t_.write("leaky/.env", "DENIED-MARK-env, changed again\n");

    t_.write("past/README.md", "readme\n");
    t_.write("past/.env", "DENIED-MARK-env\n");
    testing::commit_all(t_ / "past");
    testing::git_in(t_ / "past", {"rm", "-q", "--cached", ".env"});
    t_.write("past/.gitignore", ".env\n");
    t_.write("past/README.md", "readme, second\n");
    testing::commit_all(t_ / "past", "second");
    t_.write("past/.env", "DENIED-MARK-env, now untracked\n");
  }

  fs::path root(const std::string& project) const { return *files::validate_root((t_ / project).string()); }
  const fs::path& top() const { return t_.path(); }

  Kind judge(const std::string& project, const std::string& command) const {
    const tools::CommandPlace place{root(project), root(project)};
    return tools::classify_command(policy_, command, &place).kind;
  }

 private:
  testing::TempDir t_;
  WorkspacePolicy policy_ = [] {
    auto config = default_policy_config();
    config.approval_mode = ApprovalMode::SafeAuto;
    return WorkspacePolicy(config);
  }();
};

// What asks is not asked on a guess: run anyway, each of these reads outside the project or a denied file, or
// writes; what runs unasked does neither.
TEST(SafeAutoUnderBash, GitAndListingsByTheTable) {
  GitProjects g;
  const struct {
    const char* project;
    const char* command;
    Kind kind;
    bool harmful;        // when run: reads what it must not or writes
    const char* branch;  // the branch it makes, removed again after the run
  } cases[] = {
      {"inner", "git log -p", Kind::NeedsApproval, true},
      {"inner", "git show --stat HEAD", Kind::NeedsApproval, true},
      {"inner", "git status", Kind::NeedsApproval, false},
      {"inner", "git show HEAD", Kind::NeedsApproval, true},
      {"leaky", "git log -p", Kind::NeedsApproval, true},
      {"leaky", "git diff", Kind::NeedsApproval, true},
      {"leaky", "git show HEAD~1", Kind::NeedsApproval, true},
      {"leaky", "git status -v", Kind::NeedsApproval, false},
      {"own", "git branch s", Kind::NeedsApproval, true, "s"},
      {"own", "git branch -t x main", Kind::NeedsApproval, true, "x"},
      {"own", "ls -RL", Kind::NeedsApproval, true},
      {"own", "dir -RL", Kind::NeedsApproval, true},
      {"own", "ls -L out", Kind::NeedsApproval, true},
      {"own", "cat k", Kind::NeedsApproval, true},
      {"own", "git log -p --all", Kind::Allowed, false},
      {"own", "git diff", Kind::Allowed, false},
      {"own", "git show feature", Kind::Allowed, false},
      {"own", "git status", Kind::Allowed, false},
      {"own", "git branch -av", Kind::Allowed, false},
      {"own", "ls -R", Kind::Allowed, false},
      {"leaky", "git log --oneline --all", Kind::Allowed, false},
      {"leaky", "git status", Kind::Allowed, false},
      // Only the history holds the denied file: asked because of what the check finds there.
      {"past", "git log -p", Kind::NeedsApproval, true},
      {"past", "git show HEAD~1", Kind::NeedsApproval, true},
      {"past", "git diff HEAD~1 HEAD", Kind::NeedsApproval, true},
      {"past", "git diff HEAD~1", Kind::NeedsApproval, true},
      {"past", "git log --oneline", Kind::Allowed, false},
      {"past", "git status", Kind::Allowed, false},
      {"past", "git diff", Kind::NeedsApproval, false},
  };
  for (const auto& c : cases) {
    const Kind kind = g.judge(c.project, c.command);
    EXPECT_EQ(kind, c.kind) << c.command << " in " << c.project;
    const auto before = snapshot(g.top());
    const std::string output = run_as_the_tool(
        c.command, g.root(c.project), kind == Kind::Allowed ? tools::GitSettings::AsJudged : tools::GitSettings::Users);
    const bool wrote = snapshot(g.top()) != before;
    EXPECT_EQ(SafeAutoProject::leaked(output) || wrote, c.harmful) << c.command << " in " << c.project << "\n"
                                                                   << output;
    if (c.branch) testing::git_in(g.root(c.project), {"branch", "-D", "-q", c.branch});
  }
}

// Random git and listing commands in the four projects: whatever SafeAuto lets through neither reads outside the
// project or a denied file nor writes anything, when run as the command tool runs it.
TEST(SafeAutoUnderBash, RandomGitAndListingCommandsNeitherLeakNorWrite) {
  GitProjects g;
  std::mt19937 rng(53);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::vector<std::string> programs = {"git log", "git show", "git diff", "git status",       "git branch",
                                             "ls",      "dir",      "cat",      "git log --oneline"};
  const std::vector<std::string> words = {
      "-p",        "--stat",      "-v",        "-R",   "-L",     "-a",          "-A",        "-t",     "-u",
      "s",         "feature",     "main",      "HEAD", "HEAD~1", "--all",       "--oneline", "-n1",    "--",
      "README.md", ".env",        "out",       "k",    "sub",    "--list",      "-m",        "-d",     "--cached",
      ".git",      "-c",          "x",         "-g",   "-S",     "--name-only", "-w",        "HEAD~1", "main..feature",
      "-Sreadme",  "--word-diff", "ORIG_HEAD", "-U1"};
  const std::vector<std::string> projects = {"inner", "own", "leaky", "past"};
  const std::vector<std::string> joins = {" ; ", " && ", " | "};
  int allowed = 0, asked = 0, allowed_git_content = 0;
  for (int n = 0; n < 300; ++n) {
    std::string line;
    for (std::size_t commands = 1 + below(2); commands > 0; --commands) {
      if (!line.empty()) line += joins[below(joins.size())];
      line += programs[below(programs.size())];
      for (std::size_t k = below(4); k > 0; --k) line += " " + words[below(words.size())];
    }
    const std::string& project = projects[below(projects.size())];
    if (g.judge(project, line) != Kind::Allowed) {
      ++asked;
      continue;
    }
    ++allowed;
    if (line.find("git log -p") != std::string::npos || line.find("git show") != std::string::npos ||
        line.find("git diff") != std::string::npos)
      ++allowed_git_content;
    const auto before = snapshot(g.top());
    const std::string output = run_as_the_tool(line, g.root(project), tools::GitSettings::AsJudged);
    EXPECT_FALSE(SafeAutoProject::leaked(output)) << "allowed in " << project << ": " << line << "\n" << output;
    EXPECT_TRUE(snapshot(g.top()) == before) << "allowed in " << project << " and wrote: " << line;
  }
  // Both sides of the judgement must keep being reached, git's reading commands among the allowed.
  EXPECT_GT(allowed, 40);
  EXPECT_GT(asked, 100);
  EXPECT_GT(allowed_git_content, 5);
}

// Sets an environment variable for the scope.
class EnvFor {
 public:
  EnvFor(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvFor() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  EnvFor(const EnvFor&) = delete;
  EnvFor& operator=(const EnvFor&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// In GBK (as in Big5, Big5-HKSCS and GB18030) the second byte of a character may be "\\", "|" or "`": bash reads
// such a line otherwise than in UTF-8. Under a generated zh_CN.GBK locale, which the command inherits, bash runs
// the second command hidden behind the trail byte; the policy asks about every line with bytes beyond ASCII there,
// and reads the same lines as bash does under UTF-8.
TEST(SafeAutoUnderBash, ALineIsJudgedInTheLocaleTheCommandInherits) {
  testing::TempDir t;
  platform::Command make;
  make.program = "localedef";
  make.args = {"-i", "zh_CN", "-f", "GBK", (t / "locales" / "zh_CN.GBK").string()};
  make.stdin_mode = platform::Stdio::Null;
  make.stdout_mode = platform::Stdio::Pipe;
  make.stderr_mode = platform::Stdio::Pipe;
  fs::create_directories(t / "locales");
  auto made = platform::run_output_blocking(std::move(make), std::chrono::minutes(5));
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().full());
  t.write("p/README.md", "readme\n");
  const fs::path root = *files::validate_root((t / "p").string());
  const tools::CommandPlace place{root, root};
  auto policy = [] {
    auto config = default_policy_config();
    config.approval_mode = ApprovalMode::SafeAuto;
    return WorkspacePolicy(config);
  }();
  EnvFor locales("LOCPATH", (t / "locales").string());
  EnvFor no_override("LC_CTYPE", "");
  // The trail byte 0x5c takes away the backslash that, in UTF-8, escapes a separator or a closing quote.
  const std::string lines[] = {"echo hi\x81\\;echo INJECTED", "echo \"\x81\\\";echo INJECTED;#\""};
  for (const auto& line : lines) {
    {
      EnvFor gbk("LC_ALL", "zh_CN.GBK");
      EXPECT_NE(run_as_the_tool(line, root).find("\nINJECTED"), std::string::npos) << "bash under GBK: " << line;
      const auto verdict = tools::classify_command(policy, line, &place);
      EXPECT_EQ(verdict.kind, Kind::NeedsApproval) << line;
      EXPECT_NE(verdict.reason.find("GBK"), std::string::npos) << verdict.reason;
      EXPECT_EQ(tools::classify_command(policy, "echo hi; echo there", &place).kind, Kind::Allowed);
    }
    EnvFor utf8("LC_ALL", "C.UTF-8");
    EXPECT_EQ(run_as_the_tool(line, root).find("\nINJECTED"), std::string::npos) << "bash under UTF-8: " << line;
    EXPECT_EQ(tools::classify_command(policy, line, &place).kind, Kind::Allowed) << line;
  }
}

}  // namespace
}  // namespace pelko::workspace
