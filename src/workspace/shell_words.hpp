#pragma once
// How `bash -c` reads a command line into simple commands and their words, for the part of the language whose
// reading is certain without running anything: blanks, quotes, backslashes, comments and the separators ; & | &&
// || and line feeds. Whatever needs bash itself to know what it becomes (parameters, substitutions, arithmetic,
// brace and tilde expansion, redirections, here-documents, subshells and groups, unfinished quotes) makes the whole
// line unreadable here, and so does a command beginning with an assignment or a reserved word. Patterns (`*`, `?`,
// `[`) are read, and marked on the word, but not expanded.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::workspace::shell {

struct Word {
  std::string text;   // after quote removal, as the program receives it when no pattern expands
  bool glob = false;  // holds an unquoted `*`, `?` or `[`: bash would replace it by the names it matches
};

using SimpleCommand = std::vector<Word>;

// The simple commands of `line` in the order they are written (commands joined by separators only, each with at
// least one word), or nullopt when anything in the line is beyond this reader. A line bash would refuse as a
// syntax error may still be read (`;;`, `| |`): bash then runs less of it than read here, never more.
std::optional<std::vector<SimpleCommand>> read_commands(std::string_view line);

}  // namespace pelko::workspace::shell
