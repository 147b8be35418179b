#include "workspace/shell_words.hpp"

#include <algorithm>
#include <array>

namespace pelko::workspace::shell {
namespace {

// Words that bash reads as part of its grammar when they begin a command, changing what the rest means.
constexpr std::array<std::string_view, 18> kReservedWords = {"!",    "[[",     "case", "coproc", "do",    "done",
                                                             "elif", "else",   "esac", "fi",     "for",   "function",
                                                             "if",   "select", "then", "time",   "until", "while"};

// A first word that bash might take for a variable assignment (`a=1 cmd`) or a reserved word; a command beginning
// with one is not a plain program call.
bool grammar_word(const std::string& text) {
  return text.find('=') != std::string::npos ||
         std::find(kReservedWords.begin(), kReservedWords.end(), text) != kReservedWords.end();
}

// Characters after which bash, in a word that looks like an assignment, expands a `~` (`a=~/x`, `p=a:~/x`).
bool tilde_may_expand_after(const std::string& text) {
  return text.empty() || text.back() == '=' || text.back() == ':';
}

class Reader {
 public:
  explicit Reader(std::string_view line) : s_(line) {}

  std::optional<std::vector<SimpleCommand>> run() {
    while (i_ < s_.size()) {
      if (!step() || unsure_) return std::nullopt;
    }
    end_command();
    if (unsure_) return std::nullopt;
    return std::move(commands_);
  }

 private:
  bool step() {
    const char c = s_[i_];
    switch (c) {
      case ' ':
      case '\t':
        end_word();
        ++i_;
        return true;
      case '\n':
      case ';':
      case '&':
      case '|':
        end_command();
        ++i_;
        return true;
      case '(':
      case ')':
      case '<':
      case '>':
      case '$':
      case '`':
      case '{':
      case '}':
        return false;
      case '#':
        if (started_) break;
        // A comment runs to the end of the line; the line feed still ends the command.
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        return true;
      case '\\':
        return escaped();
      case '\'':
        return single_quoted();
      case '"':
        return double_quoted();
      case '~':
        if (tilde_may_expand_after(word_.text)) return false;
        break;
      case '*':
      case '?':
      case '[':
        word_.glob = true;
        break;
      default:
        break;
    }
    word_.text += c;
    started_ = true;
    ++i_;
    return true;
  }

  bool escaped() {
    // A backslash that ends the line is kept by bash as it stands; nothing an agent needs, so not read.
    if (i_ + 1 >= s_.size()) return false;
    const char next = s_[i_ + 1];
    i_ += 2;
    if (next == '\n') return true;  // a line continuation: both characters vanish, the word goes on
    word_.text += next;
    started_ = true;
    return true;
  }

  bool single_quoted() {
    const auto close = s_.find('\'', i_ + 1);
    if (close == std::string_view::npos) return false;
    word_.text.append(s_.substr(i_ + 1, close - i_ - 1));
    started_ = true;
    i_ = close + 1;
    return true;
  }

  bool double_quoted() {
    for (std::size_t j = i_ + 1; j < s_.size(); ++j) {
      const char c = s_[j];
      if (c == '"') {
        started_ = true;
        i_ = j + 1;
        return true;
      }
      if (c == '$' || c == '`') return false;
      if (c == '\\' && j + 1 < s_.size()) {
        const char next = s_[j + 1];
        if (next == '\n') {
          ++j;
          continue;
        }
        if (next == '"' || next == '\\' || next == '$' || next == '`') {
          word_.text += next;
          ++j;
          continue;
        }
      }
      word_.text += c;
    }
    return false;
  }

  void end_word() {
    if (started_ && command_.empty() && grammar_word(word_.text)) unsure_ = true;
    if (started_) command_.push_back(std::move(word_));
    word_ = {};
    started_ = false;
  }

  void end_command() {
    end_word();
    if (!command_.empty()) commands_.push_back(std::move(command_));
    command_.clear();
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Word word_;
  bool started_ = false;  // the word has begun, even if empty so far (`''`)
  bool unsure_ = false;
  SimpleCommand command_;
  std::vector<SimpleCommand> commands_;
};

}  // namespace

std::optional<std::vector<SimpleCommand>> read_commands(std::string_view line) { return Reader(line).run(); }

}  // namespace pelko::workspace::shell
