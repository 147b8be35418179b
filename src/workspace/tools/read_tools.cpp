#include "workspace/tools/read_tools.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>

#include "files/confine.hpp"
#include "files/path_guard.hpp"
#include "files/text_codec.hpp"
#include "platform/beneath.hpp"
#include "platform/file_io.hpp"
#include "platform/read_buffer.hpp"
#include "platform/run_blocking.hpp"
#include "support/substring.hpp"
#include "support/unicode.hpp"
#include "walk/glob.hpp"
#include "walk/ordered_work.hpp"
#include "walk/walker.hpp"

namespace fs = std::filesystem;

namespace pelko::workspace::tools {

using files::crlf_to_lf;
using files::decode_text;
using files::listed_name;
using files::rel_bytes;
using files::rel_display;
using files::resolve_in_root;
using files::Sha256;
using files::StreamDecoder;
namespace {

constexpr std::size_t kListLimit = 2000;
constexpr std::size_t kInfoEntries = 200;
constexpr std::size_t kGrepLimit = 500;
constexpr std::size_t kGrepLineChars = 300;
constexpr std::uint64_t kGrepMaxFileBytes = 1'000'000;
constexpr std::size_t kSniffBytes = 8000;
constexpr std::size_t kMaxShownLineBytes = 4u << 20;
const char* const kTruncated = "… (truncated)";

std::string join_lines(const std::vector<std::string>& lines, const char* when_empty) {
  if (lines.empty()) return when_empty;
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

bool starts_with_mark(std::string_view head) {
  return (head.size() > 2 && head.substr(0, 3) == "\xEF\xBB\xBF") || head.starts_with("\xFF\xFE") ||
         head.starts_with("\xFE\xFF");
}

bool has_nul(std::string_view bytes) {
  return std::memchr(bytes.data(), 0, std::min(bytes.size(), kSniffBytes)) != nullptr;
}

platform::Command git_command(const fs::path& root, std::vector<std::string> args) {
  platform::Command cmd;
  cmd.program = "git";
  cmd.args = {"-c", "safe.bareRepository=explicit", "-C", root.string()};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Null;
  cmd.set_env("GIT_TERMINAL_PROMPT", "0");
  cmd.env_remove = {"GIT_DIR",
                    "GIT_WORK_TREE",
                    "GIT_INDEX_FILE",
                    "GIT_OBJECT_DIRECTORY",
                    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                    "GIT_CONFIG",
                    "GIT_CONFIG_PARAMETERS",
                    "GIT_CONFIG_COUNT"};
  return cmd;
}

}  // namespace

ToolOutcome workspace_info(const fs::path& root) {
  std::vector<std::string> names;
  if (auto folder = platform::open_path(root.native(), O_RDONLY | O_DIRECTORY)) {
    (void)platform::list_folder(folder->get(), [&names](std::string_view name, platform::FileKind kind) {
      names.push_back(files::listed_name(name) + (kind == platform::FileKind::Folder ? "/" : ""));
    });
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kInfoEntries) names.resize(kInfoEntries);

  std::string branch = "(not a git repo)";
  auto run = platform::run_output_blocking(git_command(root, {"rev-parse", "--abbrev-ref", "HEAD"}),
                                           std::chrono::seconds(10), 1 << 16);
  if (run && run->status.success() && !run->timed_out) branch = std::string(unicode::trim(unicode::lossy(run->out)));

  std::string content =
      "os: Linux\nshell: bash (commands run via bash -c)\nproject: " + unicode::lossy(root.filename().native()) +
      "\ngit_branch: " + branch + "\nentries:";
  if (names.empty()) content += '\n';
  for (const auto& n : names) content += "\n" + n;
  return ToolOutcome{std::move(content), {}, true};
}

ToolOutcome list_dir(const fs::path& root, const WorkspacePolicy& policy, const Json& args) {
  auto start = resolve_in_root(root, arg_str(args, "path"), true);
  if (!start) return tool_error(start.error().text());
  auto depth = arg_uint(args, "depth").value_or(1);
  walk::WalkOptions options;
  options.max_depth = static_cast<int>(std::clamp<std::uint64_t>(depth, 1, 3));
  std::vector<std::string> lines;
  bool truncated = false;
  walk::walk(start->native(), options, [&](const walk::Entry& e) {
    const std::string raw = rel_bytes(root, e.path);
    if (matches_deny_globs(policy, unicode::lossy(raw))) return true;
    if (lines.size() == kListLimit) {
      truncated = true;
      return false;
    }
    const std::string rel = listed_name(raw);
    lines.push_back(e.type == walk::EntryType::Dir ? rel + "/" : rel);
    return true;
  });
  if (truncated) lines.emplace_back(kTruncated);
  return ToolOutcome{join_lines(lines, "(empty)"), {}, true};
}

ToolOutcome glob(const fs::path& root, const WorkspacePolicy& policy, const Json& args) {
  auto pattern = walk::Glob::compile(arg_str(args, "pattern"));
  if (!pattern) return tool_error("invalid glob pattern");
  std::vector<std::string> lines;
  bool truncated = false;
  const std::string& root_text = root.native();
  walk::walk(root_text, {}, [&](const walk::Entry& e) {
    if (e.type != walk::EntryType::File) return true;
    const std::string raw = rel_bytes(root, e.path);
    const std::string rel = unicode::lossy(raw);
    if (!pattern->matches(rel) || matches_deny_globs(policy, rel)) return true;
    if (lines.size() == kListLimit) {
      truncated = true;
      return false;
    }
    lines.push_back(listed_name(raw));
    return true;
  });
  if (truncated) lines.emplace_back(kTruncated);
  return ToolOutcome{join_lines(lines, "(no matches)"), {}, true};
}

namespace {

// The expression of one grep, applied line by line. For speed it searches a whole file at once with newlines
// excluded from every match, then confirms each hit on its own line; anchors that only make sense for a whole
// text (\A, \z, a switched-off multi-line flag) fall back to matching line by line.
class LineMatcher {
  // The plain text every match of `pattern` begins with (an expression with alternatives gives none).
  static std::string required_lead(const std::string& pattern) {
    if (pattern.find('|') != std::string::npos) return {};
    const std::size_t from = pattern.starts_with('^') ? 1 : 0;
    std::size_t end = pattern.find_first_of("\\^$.|?*+()[]{}", from);
    if (end == std::string::npos) end = pattern.size();
    std::string lead = pattern.substr(from, end - from);
    // A last character that may be absent ("ab?", "ab*", "ab{0,2}") is not part of it.
    if (end < pattern.size() && (pattern[end] == '?' || pattern[end] == '*' || pattern[end] == '{')) {
      while (!lead.empty() && (static_cast<unsigned char>(lead.back()) & 0xC0) == 0x80) lead.pop_back();
      if (!lead.empty()) lead.pop_back();
    }
    return lead;
  }

 public:
  explicit LineMatcher(const std::string& pattern) {
    RE2::Options opts;
    opts.set_log_errors(false);
    line_ = std::make_unique<RE2>(pattern, opts);
    static const RE2 multi_line_off(R"(\(\?[a-zA-Z]*-[a-zA-Z]*m)");
    bool whole_text_anchor = pattern.find("\\A") != std::string::npos || pattern.find("\\z") != std::string::npos ||
                             RE2::PartialMatch(pattern, multi_line_off);
    // A plain word is found without the regex engine, skipping ahead by its two least common bytes.
    if (line_->ok() && !pattern.empty() && pattern.find_first_of("\\^$.|?*+()[]{}") == std::string::npos) {
      literal_.emplace(pattern, false);
    } else if (line_->ok()) {
      // An expression that begins with plain text (after a "^") and has no alternatives matches only where that
      // text is: it is found the same way, and each line found is then tried with the expression.
      const auto lead = required_lead(pattern);
      if (lead.size() >= 3) literal_.emplace(lead, false);
    }
    raw_literal_ = literal_ && pattern.find_first_of("\r\n") == std::string::npos &&
                   pattern.find("\xEF\xBF\xBD") == std::string::npos;
    if (line_->ok() && !whole_text_anchor) {
      RE2::Options buffer_opts = opts;
      buffer_opts.set_never_nl(true);
      auto buf = std::make_unique<RE2>("(?m)(?:" + pattern + ")", buffer_opts);
      if (buf->ok()) buffer_ = std::move(buf);
    }
  }
  bool ok() const { return line_->ok(); }
  // The pattern when it is a plain word; on the raw bytes of a file without a mark it can only be found where it
  // is found in the decoded text too, unless it holds a line break or a replacement character.
  const substring::Finder* raw_literal() const { return raw_literal_ && literal_ ? &*literal_ : nullptr; }

  // Calls `hit(line_number, line)` for each matching line of `text` (lines split at LF, no CR before an LF).
  template <class Hit>
  void each_match(std::string_view text, Hit&& hit) const {
    std::size_t line_no = 0, counted_to = 0, pos = 0;
    auto line_at = [&](std::size_t begin) {
      auto end = text.find('\n', begin);
      return text.substr(begin, (end == std::string_view::npos ? text.size() : end) - begin);
    };
    while (pos < text.size()) {
      std::size_t begin = pos;
      if (literal_ || buffer_) {
        std::size_t at;
        if (literal_) {
          at = literal_->find(text, pos);
          if (at == substring::Finder::npos) return;
        } else {
          re2::StringPiece m;
          if (!buffer_->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, &m, 1))
            return;
          at = static_cast<std::size_t>(m.data() - text.data());
        }
        auto nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        begin = nl == std::string_view::npos ? 0 : nl + 1;
        if (begin < pos) begin = pos;
      }
      std::string_view line = line_at(begin);
      line_no += substring::count_byte(text.substr(counted_to, begin - counted_to), '\n');
      counted_to = begin;
      if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *line_)) {
        if (!hit(line_no + 1, line)) return;
      }
      pos = begin + line.size() + 1;
    }
  }

 private:
  std::unique_ptr<RE2> line_;
  std::unique_ptr<RE2> buffer_;
  std::optional<substring::Finder> literal_;
  bool raw_literal_ = false;
};

struct FileHits {
  std::vector<std::string> lines;
};

// A folder of the walk, held open while its files wait to be searched, so that each file is opened by its name in
// it: no path is resolved again, and no link is followed (the walk enters folders without following links). Past
// a number of folders held open at once, a folder keeps only its path, and each of its files is opened from the
// root without following a link anywhere on the way.
struct Folder {
  Folder(const WorkspacePolicy& policy, platform::UniqueFd open, std::string path, std::string raw_rel,
         std::string shown_rel, std::atomic<std::size_t>& open_count)
      : fd(std::move(open)),
        abs(std::move(path)),
        raw(std::move(raw_rel)),
        shown(std::move(shown_rel)),
        denial(policy, shown),
        held(fd.valid() ? &open_count : nullptr) {}
  ~Folder() {
    if (held) held->fetch_sub(1, std::memory_order_relaxed);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  platform::UniqueFd fd;  // invalid when the folder is not held open
  std::string abs;        // as the walk names it
  std::string raw;        // relative to the root, its bytes as they are: "" or ending in "/"
  std::string shown;      // relative to the root as the agent sees it: "" or ending in "/"
  FolderDenial denial;
  std::atomic<std::size_t>* held;  // the count of folders held open, while this one is
};

struct FileToSearch {
  std::shared_ptr<const Folder> folder;
  std::string name;
};

FileHits search_file(const std::string& root, const Folder& folder, const std::string& name, std::string_view rel,
                     const LineMatcher& matcher, std::size_t max_lines, platform::ReadBuffer& buffer) {
  FileHits hits;
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  platform::UniqueFd fd;
  if (folder.fd.valid()) {
    if (auto opened = platform::open_at(folder.fd.get(), name.c_str(), flags | O_NOFOLLOW)) fd = std::move(*opened);
  } else {
    if (auto opened = platform::open_beneath_exact(root, folder.raw + name, flags)) fd = std::move(*opened);
  }
  if (!fd.valid()) return hits;
  auto bytes = buffer.read_regular(fd.get(), kGrepMaxFileBytes);
  if (!bytes || has_nul(*bytes)) return hits;
  const bool mark = starts_with_mark(*bytes);
  if (const auto* literal = matcher.raw_literal(); literal && !mark && literal->find(*bytes) == substring::Finder::npos)
    return hits;
  std::string owned;
  std::string_view text = *bytes;
  if (mark || !unicode::is_valid_utf8(text)) {
    owned = decode_text(text).text;
    text = owned;
  }
  if (text.find('\r') != std::string_view::npos) {
    owned = crlf_to_lf(text);
    text = owned;
  }
  matcher.each_match(text, [&](std::size_t line_no, std::string_view line) {
    hits.lines.push_back(fmt::format("{}:{}:{}", rel, line_no, unicode::first_chars(line, kGrepLineChars)));
    return hits.lines.size() < max_lines;
  });
  return hits;
}

// At most this many files wait between the walk and the answers taken, and at most this many of their folders are
// held open (the others are opened by path for each file).
constexpr std::size_t kGrepPending = 2048;
constexpr std::size_t kGrepOpenFolders = 128;

}  // namespace

ToolOutcome grep(const fs::path& root, const WorkspacePolicy& policy, const Json& args) {
  LineMatcher matcher(arg_str(args, "pattern"));
  if (!matcher.ok()) return tool_error("invalid regex");
  auto start = resolve_in_root(root, arg_str(args, "path"), true);
  if (!start) return tool_error(start.error().text());
  std::optional<walk::Glob> filter;
  if (const Json* g = json::find(args, "glob"); g && g->is_string())
    if (auto compiled = walk::Glob::compile(g->get<std::string>())) filter = std::move(*compiled);
  const std::string& root_text = root.native();

  // The folder searched, or the folder of the one file searched, opened beneath the root without following a link
  // (the path was resolved just before; one swapped for a link since then is not followed).
  const std::string start_rel = rel_bytes(root, *start);
  auto open_folder = [&](const std::string& rel) {
    auto opened = platform::open_beneath_exact(root_text, rel, O_RDONLY | O_DIRECTORY);
    return opened ? std::move(*opened) : platform::UniqueFd();
  };
  std::atomic<std::size_t> open_folders{0};
  auto folder_of = [&](platform::UniqueFd fd, std::string abs) {
    std::string raw = rel_bytes(root, abs);
    if (!raw.empty()) raw += '/';
    if (fd.valid() && open_folders.fetch_add(1, std::memory_order_relaxed) >= kGrepOpenFolders) {
      open_folders.fetch_sub(1, std::memory_order_relaxed);
      fd.reset();
    }
    std::string shown = unicode::lossy(raw);
    return std::make_shared<const Folder>(policy, std::move(fd), std::move(abs), std::move(raw), std::move(shown),
                                          open_folders);
  };

  // One thread walks, several search, and the hits are taken in walk order until the limit: the same answer as
  // a plain loop over the walk, without waiting for one file at a time.
  std::vector<std::string> lines;
  bool truncated = false;
  walk::ordered_work<FileHits, FileToSearch>(
      [&](const std::function<bool(FileToSearch)>& add) {
        if (auto st = platform::lstat_path(start->native()); st && S_ISREG(st->st_mode)) {
          const auto slash = start_rel.rfind('/');
          const std::string parent = slash == std::string::npos ? std::string() : start_rel.substr(0, slash);
          platform::UniqueFd fd = open_folder(parent);
          if (!fd.valid()) return;
          add(FileToSearch{folder_of(std::move(fd), start->parent_path().native()), start->filename().native()});
          return;
        }
        platform::UniqueFd start_fd = open_folder(start_rel);
        if (!start_fd.valid()) return;
        walk::WalkOptions options;
        options.start_fd = start_fd.release();
        std::shared_ptr<const Folder> folder;
        walk::walk(start->native(), options, [&](const walk::Entry& e) {
          if (e.type != walk::EntryType::File) return true;
          const std::string_view dir = std::string_view(e.path).substr(0, e.path.size() - e.name.size() - 1);
          if (!folder || folder->abs != dir) {
            platform::UniqueFd fd;
            if (open_folders.load(std::memory_order_relaxed) < kGrepOpenFolders)
              if (auto copy = platform::duplicate_fd(e.dir_fd)) fd = std::move(*copy);
            folder = folder_of(std::move(fd), std::string(dir));
          }
          return add(FileToSearch{folder, std::string(e.name)});
        });
      },
      [&](const FileToSearch& file) {
        thread_local platform::ReadBuffer buffer;
        thread_local std::string rel;
        const Folder& folder = *file.folder;
        rel.assign(folder.shown);
        if (unicode::is_valid_utf8(file.name)) {
          rel += file.name;
        } else {
          rel += unicode::lossy(file.name);
        }
        const std::string_view name_shown = std::string_view(rel).substr(folder.shown.size());
        if (folder.denial.denies(name_shown) || (filter && !filter->matches(rel))) return FileHits{};
        // A path that is not UTF-8 is matched in its U+FFFD form and shown as the listings show it.
        const bool lossy =
            rel.find("\xEF\xBF\xBD") != std::string::npos && !unicode::is_valid_utf8(folder.raw + file.name);
        auto hits = search_file(root_text, folder, file.name, lossy ? listed_name(folder.raw + file.name) : rel,
                                matcher, kGrepLimit + 1, buffer);
        buffer.release();
        return hits;
      },
      [&](FileHits& hits) {
        for (auto& l : hits.lines) {
          if (lines.size() == kGrepLimit) {
            truncated = true;
            return false;
          }
          lines.push_back(std::move(l));
        }
        return true;
      },
      walk::worker_threads(8), kGrepPending);
  if (truncated) lines.emplace_back(kTruncated);
  return ToolOutcome{join_lines(lines, "(no matches)"), {}, true};
}

namespace {

// Numbers the lines of a streamed text, keeping only those shown.
class LinePager {
 public:
  LinePager(std::uint64_t offset, std::uint64_t limit, std::uint64_t cap) : offset_(offset), limit_(limit), cap_(cap) {}

  void feed(std::string_view text) {
    while (!text.empty()) {
      auto nl = text.find('\n');
      std::string_view part = text.substr(0, nl == std::string_view::npos ? text.size() : nl);
      if (collecting() && current_.size() < kMaxShownLineBytes)
        current_.append(part.substr(0, kMaxShownLineBytes - current_.size()));
      open_ = open_ || !part.empty();
      if (nl == std::string_view::npos) return;
      if (!current_.empty() && current_.back() == '\r') current_.pop_back();
      end_line();
      text.remove_prefix(nl + 1);
    }
  }
  void finish() {
    if (open_) end_line();
  }

  std::uint64_t count() const { return count_; }
  std::uint64_t shown() const { return shown_; }
  const std::string& text() const { return out_; }

 private:
  bool collecting() const { return count_ + 1 >= offset_ && !stopped_ && shown_ < limit_; }

  void end_line() {
    if (collecting()) {
      if (out_.size() > cap_) {
        stopped_ = true;
      } else {
        out_ += fmt::format("{:>6}\t", count_ + 1);
        out_ += current_;
        out_ += '\n';
        ++shown_;
      }
    }
    ++count_;
    current_.clear();
    open_ = false;
  }

  std::uint64_t offset_, limit_, cap_;
  std::uint64_t count_ = 0, shown_ = 0;
  bool stopped_ = false;
  bool open_ = false;  // the current line has begun (it counts even without its LF)
  std::string current_, out_;
};

}  // namespace

ToolOutcome read_file(const fs::path& root, const WorkspacePolicy& policy, const Json& args) {
  auto path = resolve_in_root(root, arg_str(args, "path"), true);
  if (!path) return tool_error(path.error().text());
  std::string rel = rel_display(root, *path);
  if (matches_deny_globs(policy, rel))
    return tool_error("DENIED_BY_POLICY: this file is on the user's secret denylist");
  auto opened = platform::open_beneath(root.native(), rel_bytes(root, *path), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return tool_error("NOT_FOUND");
  const platform::UniqueFd file = std::move(*opened);
  auto st = platform::stat_fd(file.get());
  if (st && S_ISDIR(st->st_mode)) return tool_error("NOT_A_FILE: use list_dir for directories");
  if (!st || !S_ISREG(st->st_mode)) return tool_error("NOT_FOUND");

  std::uint64_t offset = std::max<std::uint64_t>(arg_uint(args, "offset").value_or(1), 1);
  std::uint64_t limit = arg_uint(args, "limit").value_or(2000);
  LinePager pager(offset, limit, policy.max_read_bytes());
  StreamDecoder decoder;
  Sha256 sha;
  std::uint64_t size = 0;
  std::string head;  // the first bytes, held until the binary test can be made
  bool decided = false, binary = false;
  // Small pieces: most files are small, and a buffer of a megabyte zeroed for every call cost more than reading.
  std::string chunk(64 << 10, '\0'), piece;
  auto consume = [&](std::string_view bytes, bool last) {
    piece.clear();
    decoder.feed(bytes, last, piece);
    pager.feed(piece);
  };
  for (;;) {
    auto n = platform::read_some(file.get(), chunk.data(), chunk.size());
    if (!n) return tool_error("NOT_FOUND");
    std::string_view bytes(chunk.data(), *n);
    sha.update(bytes);
    size += bytes.size();
    bool eof = *n == 0;
    if (!decided) {
      head.append(bytes);
      if (head.size() < kSniffBytes && !eof) continue;
      decided = true;
      binary = !starts_with_mark(head) && has_nul(head);
      if (!binary) consume(head, eof);
      head.clear();
    } else if (!binary) {
      consume(bytes, eof);
    }
    if (eof) break;
  }
  if (binary)
    return ToolOutcome{
        "sha256: " + sha.hex() + "\n(binary file, " + std::to_string(size) + " bytes – not shown)", {}, true};
  pager.finish();

  std::uint64_t last_shown = offset - 1 + pager.shown();
  std::string more;
  if (last_shown < pager.count())
    more = "\n(more lines available: call read_file with offset=" + std::to_string(offset + pager.shown()) + ")";
  std::string content = "path: " + rel + "\nsha256: " + sha.hex() + "\nencoding: " + decoder.encoding() +
                        "\nlines: " + std::to_string(pager.count()) + " (showing " + std::to_string(offset) + "-" +
                        std::to_string(last_shown) + ")" + more + "\n---\n" + pager.text();
  return ToolOutcome{std::move(content), {}, true};
}

ToolOutcome get_diff(const WorkspacePolicy& policy, const checkpoint::CheckpointStore& store, std::string_view baseline,
                     const Json& args) {
  std::optional<std::string> path;
  if (const Json* p = json::find(args, "path"); p && p->is_string()) path = p->get<std::string>();
  auto denied = [&policy](std::string_view rel) { return matches_deny_globs(policy, rel); };
  auto diff = checkpoint::diff_since(store, baseline, path, denied);
  if (!diff) return tool_error("DIFF_UNAVAILABLE: " + diff.error().full());
  if (diff->empty()) return ToolOutcome{"(no changes since session start)", {}, true};
  return ToolOutcome{std::move(*diff), {}, true};
}

}  // namespace pelko::workspace::tools
