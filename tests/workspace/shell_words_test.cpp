#include "workspace/shell_words.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"

namespace pelko::workspace::shell {
namespace {

using Reading = std::vector<std::vector<std::string>>;

// bash itself as the reference: every program name is unknown to it (no PATH, the builtins that share names with
// programs turned off), so each simple command it runs reaches a handler that writes the command's words on
// descriptor 3. Runs in an empty folder, where no pattern matches anything and so stays as written. bash's output
// is line-buffered, so a record holding a newline would be written in pieces, and the members of a pipeline (which
// write at once) could put their records between them: newlines travel as \035, which no line holds, so each record
// is one write.
class BashReadings {
 public:
  BashReadings() {
    prelude_ = dir_.write("prelude.sh",
                          "PATH=/nonexistent\n"
                          "enable -n echo pwd type test [ true false kill . : source\n"
                          "command_not_found_handle() { local s; printf -v s '%s\\037' \"$@\"; "
                          "s=${s//$'\\n'/$'\\035'}; printf '%s\\036' \"$s\" >&3; return \"$PELKO_STATUS\"; }\n");
    std::filesystem::create_directory(dir_ / "empty");
  }

  // The commands bash ran for `line`, sorted (pipelines and background jobs run at once, in no set order). Every
  // command succeeds, so each one after `||` is skipped; a line holding one is run again with every command
  // failing, and the two runs together hold each command at least once (counted once each).
  Reading run(const std::string& line) const {
    Reading reading = run_with(line, "0");
    if (line.find("||") != std::string::npos) {
      for (auto& c : run_with(line, "1")) reading.push_back(std::move(c));
      std::sort(reading.begin(), reading.end());
      reading.erase(std::unique(reading.begin(), reading.end()), reading.end());
    }
    return reading;
  }

 private:
  Reading run_with(const std::string& line, const char* status) const {
    std::string out = testing::bash_output(line, dir_ / "empty",
                                           {{"BASH_ENV", prelude_.string()}, {"PELKO_STATUS", std::string(status)}}, 3);
    std::replace(out.begin(), out.end(), '\x1d', '\n');
    Reading reading;
    std::size_t start = 0;
    for (auto end = out.find('\x1e'); end != std::string::npos; start = end + 1, end = out.find('\x1e', start)) {
      auto& words = reading.emplace_back();
      const std::string record = out.substr(start, end - start);
      for (std::size_t w = 0, e = record.find('\x1f'); e != std::string::npos; w = e + 1, e = record.find('\x1f', w))
        words.push_back(record.substr(w, e - w));
    }
    std::sort(reading.begin(), reading.end());
    return reading;
  }

  testing::TempDir dir_;
  std::filesystem::path prelude_;
};

// The reader's commands as bash's run reports them: sorted, and once each when the line holds `||`.
Reading texts_of(const std::vector<SimpleCommand>& commands, const std::string& line) {
  Reading out;
  for (const auto& c : commands) {
    std::vector<std::string> words;
    for (const auto& w : c) words.push_back(w.text);
    if (line.find("||") == std::string::npos || std::find(out.begin(), out.end(), words) == out.end())
      out.push_back(std::move(words));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Commands as one line each, words in brackets: for a failure's message.
std::string shown(const Reading& commands) {
  std::string out;
  for (const auto& c : commands) {
    out += "\n ";
    for (const auto& w : c) out += " [" + w + "]";
  }
  return out;
}

bool syntax_ok(const std::string& line, const std::filesystem::path& cwd) {
  // bash -n reads the whole line without running any of it; status 2 marks a grammar error.
  return testing::bash_output("bash --noprofile --norc -n -c \"$PELKO_LINE\" 2>/dev/null && printf ok", cwd,
                              {{"PELKO_LINE", line}}, 1) == "ok";
}

// Lines the reader claims to read: its words must be bash's, quote by quote.
TEST(ShellWords, ReadsLinesAsBashDoes) {
  BashReadings bash;
  const char* lines[] = {
      "cat 'notes dir/notes.txt'",
      "cat notes\\ dir/notes.txt",
      "cat \"my key\"",
      "cat \"x; cat \" id_rs*",
      "cat 'a'\"b\"c\\ d e",
      "cat \"a\\\"b\" \"c\\\\d\" \"e\\f\" \"g\\$h\" \"i\\`j\"",
      "cat 'it'\\''s' \"it's\" it\\'s",
      "cat '' \"\" x''",
      "cat a\\\nb \"c\\\nd\" 'e\\\nf'",
      "cat a\\\n\n cat b",
      "cat \"tab\there\" 'nl\nhere'",
      "ls -la src && git status; cat x | cat y || cat z",
      "cat a & cat b &",
      "cat a |& cat b",
      "cat a # cat b ; cat c\ncat d",
      "cat a#b \\#c '#d'",
      "git log HEAD~1 x!y !z",
      "git log --format=\"<%an> (%h)\" '{a,b}' '$HOME' \"a;b|c&d\"",
      "cat '*' \\? \"[a]\"",
      "cat \\\\ \\x 'a\\b'",
      "  \t cat\t\ta  ",
      "cat a\rb",
      "cat é 'ü' \"ñ\"",
      ";;;",
  };
  for (const std::string line : lines) {
    const auto read = read_commands(line);
    ASSERT_TRUE(read.has_value()) << line;
    if (!syntax_ok(line, std::filesystem::temp_directory_path())) {
      EXPECT_TRUE(bash.run(line).empty()) << line;  // refused by bash as a whole: nothing runs
      continue;
    }
    EXPECT_EQ(texts_of(*read, line), bash.run(line)) << line;
  }
}

// What is marked as a pattern: exactly the unquoted, unescaped `*`, `?` and `[`.
TEST(ShellWords, MarksOnlyUnquotedPatterns) {
  const std::pair<const char*, std::vector<bool>> cases[] = {
      {"cat a* b? [c] 'd*' \"e?\" \\[f g]", {false, true, true, true, false, false, false, false}},
      {"cat \"x; cat \" id_rs*", {false, false, true}},
      {"cat 'a'*", {false, true}},
  };
  for (const auto& [line, globs] : cases) {
    const auto read = read_commands(line);
    ASSERT_TRUE(read && read->size() == 1) << line;
    std::vector<bool> got;
    for (const auto& w : read->front()) got.push_back(w.glob);
    EXPECT_EQ(got, globs) << line;
  }
}

// Anything whose words bash decides only while running, or that is more than plain commands, is left unread.
TEST(ShellWords, LeavesUnreadWhatOnlyBashCanTell) {
  const char* lines[] = {
      "cat $x",
      "cat ${x}",
      "cat \"$x\"",
      "cat $(ls)",
      "cat `ls`",
      "cat \"`ls`\"",
      "cat $((1+1))",
      "cat <(ls)",
      "cat < x",
      "cat > x",
      "cat >> x",
      "cat 2>&1",
      "cat &> x",
      "cat <<EOF\nx\nEOF",
      "cat {a,b}",
      "cat a{b,c}",
      "{ cat a; }",
      "(cat a)",
      "cat $'a'",
      "cat $\"a\"",
      "cat ~",
      "cat ~/x",
      "cat a=~/x",
      "cat a=b:~/x",
      "cat 'unclosed",
      "cat \"unclosed",
      "cat a\\",
      "a=b cat x",
      "PATH=. cat",
      "! cat x",
      "if cat x; then cat y; fi",
      "for f in a; do cat $f; done",
      "time cat x",
      "function f { cat; }",
      "f() ( cat )",
      "[[ -f x ]]",
      "coproc cat x",
      "while cat x; do :; done",
      "cat ok; case x in x) cat;; esac",
  };
  for (const char* line : lines) EXPECT_FALSE(read_commands(line).has_value()) << line;
}

// Random lines of quotes, escapes, separators, comments and patterns: wherever the reader claims to read one, bash
// runs exactly the words it read (a line bash refuses as bad grammar runs nothing of what follows the fault).
TEST(ShellWords, RandomLinesReadAsBashDoes) {
  BashReadings bash;
  std::mt19937 rng(4242);
  const std::vector<std::string> pieces = {"cat", "ls", "a", "b c", "x1", "-n", "--o=v", "é",  " ", " ",  " ",
                                           "\t",  "\n", ";", "&",   "&&", "|",  "||",    "#",  "'", "\"", "\\",
                                           "*",   "?",  "[", "]",   "=",  ":",  "!",     "$",  "{", "}",  "(",
                                           ")",   "<",  ">", "`",   ",",  ".",  "/",     "\r", "~"};
  const std::vector<std::string> inner = {"a", " ", ";", "&", "|", "#", "*", "\\", "'", "\"", "$", "`", "\n", "!"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  int read_lines = 0;
  int matched = 0;
  for (int n = 0; n < 1000; ++n) {
    std::string line = "cat ";
    const int tokens = std::uniform_int_distribution<int>(1, 14)(rng);
    for (int t = 0; t < tokens; ++t) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      if (kind == 0 || kind == 1) {
        // a quoted stretch, closed
        const char q = kind == 0 ? '\'' : '"';
        line += q;
        for (int k = std::uniform_int_distribution<int>(0, 4)(rng); k > 0; --k) {
          std::string c = pick(inner);
          if (c[0] == q) c = (q == '"') ? "\\\"" : "x";
          line += c;
        }
        line += q;
      } else if (kind == 2) {
        line += "\\" + pick(pieces).substr(0, 1);
      } else {
        line += pick(pieces);
      }
    }
    const auto read = read_commands(line);
    if (!read) continue;
    ++read_lines;
    const bool any_glob = std::any_of(read->begin(), read->end(), [](const SimpleCommand& c) {
      return std::any_of(c.begin(), c.end(), [](const Word& w) { return w.glob; });
    });
    if (any_glob) continue;  // a pattern may match names outside the empty folder ("/*")
    // bash looks a name holding a "/" up as a file, never reaching the handler.
    if (std::any_of(read->begin(), read->end(),
                    [](const SimpleCommand& c) { return c[0].text.find('/') != std::string::npos; }))
      continue;
    const auto ran = bash.run(line);
    const auto expected = texts_of(*read, line);
    if (ran == expected) {
      ++matched;
      continue;
    }
    // Only a line bash refuses as bad grammar may run less than read, and what it still ran is among the commands
    // read.
    EXPECT_FALSE(syntax_ok(line, std::filesystem::temp_directory_path()))
        << "line: " << line << "\nbash ran: " << shown(ran) << "\nread: " << shown(expected);
    for (const auto& c : ran)
      EXPECT_NE(std::find(expected.begin(), expected.end(), c), expected.end()) << "line: " << line;
  }
  // The generator must keep reaching both sides of the reader.
  EXPECT_GT(read_lines, 200);
  EXPECT_LT(read_lines, 950);
  EXPECT_GT(matched, 120);
}

}  // namespace
}  // namespace pelko::workspace::shell
