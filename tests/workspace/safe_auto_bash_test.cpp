// SafeAuto against bash itself: in a project whose names hold blanks, quotes, backslashes, tabs and separators, some
// of them links out of the project or to deny-listed files, every command SafeAuto lets through without asking is
// run by bash, and nothing it prints may come from outside the project or from a denied file. Every such file holds
// (and every outside name carries) a marker that would show in the output.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>

#include "files/path_guard.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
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

}  // namespace
}  // namespace pelko::workspace
