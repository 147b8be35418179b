/*
 * Parses NUL-separated git porcelain status output, in both v1 and v2, into staged and unstaged
 * change lists; v2 also yields the branch head, commit and ahead/behind counts. It also turns
 * these lists and log lines into JSON. Paths pass through unicode::lossy and status characters
 * through status_text. each_record serves both the v1 parser and unstaged_paths, and
 * unstaged_paths and relative_to keep only paths under a prefix and strip it.
 */
#include "git/changes.hpp"

#include "support/lines.hpp"
#include "support/unicode.hpp"

namespace pelko::git {

namespace {

// A status byte as a one-character text: the character with the byte's number.
std::string status_text(unsigned char byte) {
  // ASCII passes unchanged, and a higher byte becomes its two-byte UTF-8 form; for example, 0xE9
  // gives C3 A9.
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  std::string out;
  out += static_cast<char>(0xC0 | (byte >> 6));
  out += static_cast<char>(0x80 | (byte & 0x3F));
  return out;
}

bool is_rename_or_copy(char c) { return c == 'R' || c == 'C'; }

}  // namespace

namespace {

// Calls `record(x, y, path)` for every well-formed record, with the path's raw bytes.
template <class Fn>
void each_record(std::string_view bytes, Fn record) {
  std::size_t cursor = 0;
  while (cursor < bytes.size()) {
    const auto nul = bytes.find('\0', cursor);
    if (nul == std::string_view::npos) break;
    const auto entry = bytes.substr(cursor, nul - cursor);
    cursor = nul + 1;
    // A record needs the two status characters, a space and at least one path byte; shorter
    // records are skipped.
    if (entry.size() < 4 || entry[2] != ' ') continue;
    // A rename or copy, in the index or in the working tree, is followed by the path it had before.
    if (is_rename_or_copy(entry[0]) || is_rename_or_copy(entry[1])) {
      // The next record holds the old path, so it is skipped rather than read as an entry.
      const auto next = bytes.find('\0', cursor);
      if (next != std::string_view::npos) cursor = next + 1;
    }
    record(entry[0], entry[1], entry.substr(3));
  }
}

}  // namespace

ChangeLists parse_porcelain(std::string_view bytes) {
  ChangeLists out;
  each_record(bytes, [&out](char x, char y, std::string_view raw) {
    const auto path = unicode::lossy(raw);
    if (x == '?' && y == '?') {
      out.changes.push_back({"U", path});
    } else if (x != '!' && y != '!') {
      // A file changed in both the index and the working tree appears in both lists.
      if (x != ' ') out.staged.push_back({status_text(static_cast<unsigned char>(x)), path});
      if (y != ' ') out.changes.push_back({status_text(static_cast<unsigned char>(y)), path});
    }
  });
  return out;
}

namespace {

// What follows the first `n` space-separated fields of a record (a path may hold spaces); empty when they are
// missing.
std::string_view after_fields(std::string_view record, int n) {
  // For example, with n = 7, "M. N... 100644 100644 100644 h1 h2 a b.txt" gives "a b.txt".
  for (int i = 0; i < n; ++i) {
    const auto space = record.find(' ');
    if (space == std::string_view::npos) return {};
    record.remove_prefix(space + 1);
  }
  return record;
}

std::uint64_t signed_count(std::string_view piece) {
  // A leading sign is dropped, so "+3" and "-2" give 3 and 2, and any other non-digit gives 0.
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) piece.remove_prefix(1);
  std::uint64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

BranchStatus parse_porcelain_v2(std::string_view bytes) {
  BranchStatus out;
  auto add = [&out](char x, char y, std::string_view raw) {
    // An empty path, which comes from missing fields, adds nothing.
    if (raw.empty()) return;
    // v2 writes "." where v1 leaves a space.
    if (x == '.') x = ' ';
    if (y == '.') y = ' ';
    const auto path = unicode::lossy(raw);
    if (x != ' ') out.lists.staged.push_back({status_text(static_cast<unsigned char>(x)), path});
    if (y != ' ') out.lists.changes.push_back({status_text(static_cast<unsigned char>(y)), path});
  };
  std::size_t cursor = 0;
  while (cursor < bytes.size()) {
    const auto nul = bytes.find('\0', cursor);
    if (nul == std::string_view::npos) break;
    const auto record = bytes.substr(cursor, nul - cursor);
    cursor = nul + 1;
    // A record needs its type character, a space and some content.
    if (record.size() < 3 || record[1] != ' ') continue;
    const auto rest = record.substr(2);
    switch (record[0]) {
      case '#':
        if (rest.starts_with("branch.oid ")) {
          out.oid = rest.substr(11);
        } else if (rest.starts_with("branch.head ")) {
          out.head = rest.substr(12);
        } else if (rest.starts_with("branch.ab ")) {
          // For example, "branch.ab +2 -1" gives ahead 2 and behind 1, and a missing second count
          // gives 0.
          const auto counts = rest.substr(10);
          const auto space = counts.find(' ');
          out.ahead = signed_count(counts.substr(0, space));
          out.behind = space == std::string_view::npos ? 0 : signed_count(counts.substr(space + 1));
        }
        break;
      case '1':  // <XY> <sub> <mH> <mI> <mW> <hH> <hI> <path>
        if (rest.size() > 2) add(rest[0], rest[1], after_fields(rest, 7));
        break;
      case '2': {  // the same and <X><score> before the path, then the path it had before as one more field
        // A type-2 record is followed by the path it had before, which is skipped here.
        const auto next = bytes.find('\0', cursor);
        if (next != std::string_view::npos) cursor = next + 1;
        if (rest.size() > 2) add(rest[0], rest[1], after_fields(rest, 8));
        break;
      }
      case 'u':  // <XY> <sub> <m1> <m2> <m3> <mW> <h1> <h2> <h3> <path>
        if (rest.size() > 2) add(rest[0], rest[1], after_fields(rest, 9));
        break;
      case '?':
        if (!rest.empty()) out.lists.changes.push_back({"U", unicode::lossy(rest)});
        break;
      default:  // "!" (ignored) and anything unknown
        break;
    }
  }
  return out;
}

std::vector<std::string> unstaged_paths(std::string_view bytes, std::string_view prefix) {
  std::vector<std::string> paths;
  each_record(bytes, [&](char x, char y, std::string_view raw) {
    const bool unstaged = (x == '?' && y == '?') || (x != '!' && y != '!' && y != ' ');
    // Only paths strictly inside the prefix count: prefix "src/" turns "src/a.c" into "a.c" and
    // drops "src/" itself. Paths stay raw bytes here.
    if (unstaged && raw.size() > prefix.size() && raw.substr(0, prefix.size()) == prefix) {
      paths.emplace_back(raw.substr(prefix.size()));
    }
  });
  return paths;
}

void relative_to(std::vector<FileChange>& list, std::string_view prefix) {
  // With an empty prefix every entry stays; otherwise entries outside the prefix are removed and
  // the rest lose the prefix.
  if (prefix.empty()) return;
  std::vector<FileChange> kept;
  kept.reserve(list.size());
  for (auto& c : list) {
    if (c.path.size() > prefix.size() && c.path.compare(0, prefix.size(), prefix) == 0) {
      kept.push_back({std::move(c.status), c.path.substr(prefix.size())});
    }
  }
  list = std::move(kept);
}

std::optional<RecentCommit> parse_log_line(std::string_view line) {
  std::string_view pieces[5];
  std::size_t n = 0;
  // Splits off the first four fields, and everything after the fourth separator becomes the fifth.
  // Fewer than four separators give nullopt.
  while (n < 4) {
    const auto sep = line.find(log_field_separator);
    if (sep == std::string_view::npos) break;
    pieces[n++] = line.substr(0, sep);
    line.remove_prefix(sep + 1);
  }
  if (n < 4) return std::nullopt;
  pieces[4] = line;
  return RecentCommit{std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2]), std::string(pieces[3]),
                      std::string(pieces[4])};
}

Json file_changes_json(const std::vector<FileChange>& list) {
  Json out = Json::array();
  for (const auto& c : list) out.push_back(Json{{"path", c.path}, {"status", c.status}});
  return out;
}

Json recent_commit_json(const RecentCommit& c) {
  return Json{
      {"hash", c.hash}, {"shortHash", c.short_hash}, {"message", c.message}, {"author", c.author}, {"at", c.at}};
}

std::vector<std::string> nonempty_lines(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view piece) {
    // Lines are trimmed, and blank ones are dropped.
    const auto line = unicode::trim(piece);
    if (!line.empty()) out.emplace_back(line);
  });
  return out;
}

}  // namespace pelko::git
