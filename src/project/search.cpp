#include "project/search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "files/text_codec.hpp"
#include "platform/file_io.hpp"
#include "platform/read_buffer.hpp"
#include "support/substring.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"
#include "walk/ordered_work.hpp"
#include "walk/walker.hpp"

namespace pelko::project {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The project walk: every regular file below the root that survives the ignore files and the pruned names.
template <class Visit>
void walk_project(const std::string& root, Visit&& visit) {
  walk::WalkOptions options;
  options.filter = [](const walk::Entry& e) { return !is_ignored_name(e.name); };
  walk::walk(root, options, [&](const walk::Entry& e) {
    if (e.type != walk::EntryType::File) return true;
    return visit(e);
  });
}

std::string rel_of(const std::string& root, const std::string& abs) {
  const std::size_t skip = root == "/" ? 1 : root.size() + 1;
  return unicode::lossy(std::string_view(abs).substr(std::min(skip, abs.size())));
}

// Words split at runs of Unicode white space.
std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    auto rest = text.substr(i);
    const auto first = unicode::first_chars(rest, 1);
    const auto trimmed = unicode::trim(first);
    if (trimmed.empty()) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(first);
    }
    i += first.empty() ? 1 : first.size();
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Reads a whole regular file of at most `max` bytes; nothing when it is larger or unreadable.
// A file's bytes when it holds at most `max`; `too_large` when it is a regular file holding more.
struct SmallFile {
  std::optional<std::string_view> bytes;
  bool too_large = false;
};

SmallFile read_small_file(const std::string& path, std::uint64_t max, platform::ReadBuffer& buffer) {
  auto fd = platform::open_path(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (!fd) return {};
  SmallFile file{buffer.read_regular(fd->get(), max)};
  if (!file.bytes) {
    struct stat st {};
    file.too_large =
        ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max;
  }
  return file;
}

bool has_byte_order_mark(std::string_view b) {
  return b.substr(0, 3) == "\xEF\xBB\xBF" || b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 2) == "\xFE\xFF";
}

bool holds_lowering_into_ascii(std::string_view bytes) {
  static const auto finders = [] {
    std::vector<substring::Finder> out;
    for (auto c : lowers_into_ascii) out.emplace_back(c, false);
    return out;
  }();
  if (substring::is_ascii(bytes)) return false;
  return std::any_of(finders.begin(), finders.end(),
                     [&](const substring::Finder& f) { return f.find(bytes) != substring::Finder::npos; });
}

// What one search looks for, prepared once.
struct Needle {
  Needle(std::string text, bool case_sensitive)
      : text(std::move(text)), case_sensitive(case_sensitive), exact(this->text, false) {
    // Decoding keeps valid UTF-8 as it is, so a needle without a replacement character can only match where its
    // bytes already are; lower-casing keeps ASCII where it was, so a lower-cased ASCII needle can be looked for
    // in the raw bytes with the ASCII letters compared without case.
    if (this->text.find("\xEF\xBF\xBD") != std::string::npos) return;
    if (case_sensitive || substring::is_ascii(this->text)) {
      raw.emplace(this->text, !case_sensitive);
      return;
    }
    // A lower-cased needle outside ASCII: its longest run of ASCII can only be where the file has it, ASCII
    // letters compared without case.
    std::size_t best = 0, best_size = 0;
    for (std::size_t i = 0; i < this->text.size();) {
      std::size_t j = i;
      while (j < this->text.size() && static_cast<unsigned char>(this->text[j]) < 0x80) ++j;
      if (j - i > best_size) {
        best = i;
        best_size = j - i;
      }
      i = j + 1;
    }
    if (best_size > 0) ascii_run.emplace(std::string_view(this->text).substr(best, best_size), true);
  }
  std::string text;  // the trimmed query, lower-cased unless the search is case-sensitive
  bool case_sensitive;
  substring::Finder exact;                     // the needle byte for byte, for text already in its searched form
  std::optional<substring::Finder> raw;        // the needle as it can be found in the raw bytes of a file without mark
  std::optional<substring::Finder> ascii_run;  // for a case-insensitive needle outside ASCII: its ASCII part
};

// Whether the raw bytes of a file without mark can hold a case-insensitive needle outside ASCII. Lower-casing
// keeps ASCII text ASCII, and ASCII only comes from ASCII or from the few characters that lower-case into it.
bool may_hold_lowered(std::string_view bytes, const Needle& needle) {
  if (substring::is_ascii(bytes)) return false;
  return !needle.ascii_run || needle.ascii_run->find(bytes) != substring::Finder::npos ||
         holds_lowering_into_ascii(bytes);
}

Json make_hit(const std::string& rel, std::size_t line_no, std::size_t col, std::string_view line) {
  Json hit = Json::object();
  hit["path"] = rel;
  hit["line"] = line_no;
  hit["col"] = col;
  hit["text"] = std::string(unicode::first_chars(unicode::trim(line), 180));
  return hit;
}

// The end of the line content that starts before `end`, the line feed at `end` (or the end of the text): a
// carriage return just before a line feed is not part of the line.
std::size_t content_end(std::string_view text, std::size_t start, std::size_t end) {
  return end < text.size() && end > start && text[end - 1] == '\r' ? end - 1 : end;
}

// The hits of `finder` in `text` (valid UTF-8, searched as it stands), one per line, found by searching the
// whole text and mapping each occurrence to its line.
void scan_text(std::string_view text, const substring::Finder& finder, const std::string& rel, std::vector<Json>& out) {
  std::size_t pos = 0;      // always the start of a line
  std::size_t line_no = 0;  // the line feeds before `counted`
  std::size_t counted = 0;
  const char* const base = text.data();
  while (out.size() < search_hit_cap) {
    const std::size_t at = finder.find(text, pos);
    if (at == substring::Finder::npos) return;
    const auto* before = static_cast<const char*>(::memrchr(base + pos, '\n', at - pos));
    const std::size_t start = before ? static_cast<std::size_t>(before - base) + 1 : pos;
    const auto* after = static_cast<const char*>(std::memchr(base + at, '\n', text.size() - at));
    const std::size_t end = after ? static_cast<std::size_t>(after - base) : text.size();
    const std::size_t stop = content_end(text, start, end);
    // An occurrence that runs over the line's end holds a line break: no later one on this line fits either.
    if (at + finder.size() <= stop) {
      for (const char* p = base + counted; (p = static_cast<const char*>(std::memchr(p, '\n', base + start - p))); ++p)
        ++line_no;
      counted = start;
      out.push_back(make_hit(rel, line_no + 1, at - start + 1, text.substr(start, stop - start)));
    }
    if (end >= text.size()) return;
    pos = end + 1;
  }
}

// The hits of a case-insensitive search in decoded text that lower-casing may have changed in length: the lines
// of the lowered form and of the text go in step, since lower-casing keeps every line feed.
void scan_lowered(std::string_view text, std::string_view lowered, const std::string& needle, const std::string& rel,
                  std::vector<Json>& out) {
  std::size_t start = 0, s_start = 0, line_no = 0;
  while (start < text.size() && out.size() < search_hit_cap) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto s_end = lowered.find('\n', s_start);
    if (s_end == std::string_view::npos) s_end = lowered.size();
    const std::string_view line = text.substr(start, content_end(text, start, end) - start);
    const std::string_view searched = lowered.substr(s_start, content_end(lowered, s_start, s_end) - s_start);
    ++line_no;
    start = end + 1;
    s_start = s_end + 1;
    const auto at = searched.find(needle);
    if (at != std::string_view::npos) out.push_back(make_hit(rel, line_no, at + 1, line));
  }
}

// The hits of one file, in line order (at most the cap); `too_large` when the file was not searched for its size.
std::vector<Json> search_file(const std::string& root, const std::string& path, const Needle& needle,
                              platform::ReadBuffer& buffer, bool& too_large) {
  std::vector<Json> out;
  const auto file = read_small_file(path, search_max_bytes, buffer);
  too_large = file.too_large;
  const auto& bytes = file.bytes;
  if (!bytes || looks_binary(*bytes, search_binary_probe)) return out;
  if (needle.raw && !has_byte_order_mark(*bytes)) {
    if (needle.raw->find(*bytes) == substring::Finder::npos) {
      // Outside ASCII a few characters lower-case into ASCII (the Kelvin sign into "k").
      if (needle.case_sensitive || !holds_lowering_into_ascii(*bytes)) return out;
    } else if (needle.case_sensitive ? unicode::is_valid_utf8(*bytes) : substring::is_ascii(*bytes)) {
      // The bytes are the text, and for an ASCII file its ASCII lowering is its lower-cased form.
      scan_text(*bytes, *needle.raw, rel_of(root, path), out);
      return out;
    }
  } else if (!needle.case_sensitive && !has_byte_order_mark(*bytes) && !may_hold_lowered(*bytes, needle)) {
    return out;
  }
  const std::string text = files::decode_text(*bytes).text;
  if (needle.case_sensitive) {
    if (needle.exact.find(text) != substring::Finder::npos) scan_text(text, needle.exact, rel_of(root, path), out);
    return out;
  }
  const std::string lowered = unicode::lower(text);
  if (lowered.find(needle.text) != std::string::npos) scan_lowered(text, lowered, needle.text, rel_of(root, path), out);
  return out;
}

}  // namespace

bool is_ignored_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> pruned = {".git", "node_modules", "target", ".next", ".next-dev",
                                                             "dist", "bin",          "obj",    ".turbo"};
  for (auto p : pruned) {
    if (ascii_iequal(name, p)) return true;
  }
  return false;
}

namespace {

// The project's files as quick open searches them, in walk order: their paths and their lower-cased forms, each
// form ending in a NUL in one text (`lowered`, where a word is looked for in one pass over the whole list), kept for
// the next search (a key each) with the change time of every folder walked: a file added, removed or renamed changes
// its folder's, and then the project is walked anew. A list find_list_age old is walked anew too (an ignore file
// edited in place changes no folder). One root's list is kept, so memory follows the project being searched.
struct Folder {
  std::string path;
  struct timespec changed;
};

struct FileList {
  std::string root;
  std::vector<std::string> rel;
  std::string lowered;
  std::vector<std::uint32_t> starts;  // where each path's form starts in `lowered`
  std::vector<Folder> folders;
  std::chrono::steady_clock::time_point walked;
  // The last search, when it found every match (below the hit cap): its words and its hits in walk order. A search
  // whose every word holds the matching word of it (the next key typed) looks only at those hits.
  std::vector<std::string> words;
  std::vector<std::uint32_t> hits;
  bool whole = false;

  std::string_view form(std::uint32_t i) const {
    const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : static_cast<std::uint32_t>(lowered.size());
    return std::string_view(lowered).substr(starts[i], end - starts[i] - 1);
  }
};

std::mutex file_list_lock;
FileList file_list;

std::optional<struct timespec> changed_at(int dir_fd, const char* path) {
  struct stat st {};
  if (::fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st.st_mtim;
}

void walk_file_list(FileList& list, const std::string& root) {
  list = FileList{};
  list.root = root;
  list.walked = std::chrono::steady_clock::now();
  // Each folder's time is taken before its entries are read, so a change while it is read shows next time.
  if (auto at = changed_at(AT_FDCWD, root.c_str())) list.folders.push_back({root, *at});
  walk::WalkOptions options;
  options.filter = [](const walk::Entry& e) { return !is_ignored_name(e.name); };
  walk::walk(root, options, [&](const walk::Entry& e) {
    if (e.type == walk::EntryType::Dir) {
      const std::string name(e.name);
      if (auto at = changed_at(e.dir_fd, name.c_str())) list.folders.push_back({e.path, *at});
      return true;
    }
    if (e.type != walk::EntryType::File) return true;
    auto rel = rel_of(root, e.path);
    // A list past 4 GiB of text is cut there (the offsets are 32-bit): quick open ranks the first matches anyway.
    if (list.lowered.size() + rel.size() * 3 + 1 > UINT32_MAX) return false;
    list.starts.push_back(static_cast<std::uint32_t>(list.lowered.size()));
    list.lowered += unicode::lower(rel);
    list.lowered.push_back('\0');
    list.rel.push_back(std::move(rel));
    return true;
  });
}

bool still_current(const FileList& list, const std::string& root) {
  if (list.root != root || std::chrono::steady_clock::now() - list.walked > find_list_age) return false;
  for (const auto& f : list.folders) {
    const auto at = changed_at(AT_FDCWD, f.path.c_str());
    if (!at || at->tv_sec != f.changed.tv_sec || at->tv_nsec != f.changed.tv_nsec) return false;
  }
  return true;
}

// How well a matching path answers the words: a word that is the file's name, begins it, or lies in it counts more
// than one elsewhere in the path; a shorter path ranks higher.
int score_of(std::string_view lowered, std::size_t size, const std::vector<std::string>& words) {
  if (words.empty()) return 0;
  int score = 0;
  const auto slash = lowered.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? lowered : lowered.substr(slash + 1);
  for (const auto& t : words) {
    if (name == t) {
      score += 100;
    } else if (name.substr(0, t.size()) == t) {
      score += 40;
    } else if (name.find(t) != std::string_view::npos) {
      score += 20;
    } else {
      score += 5;
    }
  }
  return score - static_cast<int>(size / 8);
}

bool narrows(const std::vector<std::string>& words, const std::vector<std::string>& before) {
  if (words.size() != before.size()) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].find(before[i]) == std::string::npos) return false;
  }
  return true;
}

bool holds_all(std::string_view form, const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (form.find(w) == std::string_view::npos) return false;
  }
  return true;
}

// The first matches of the words in walk order, up to the hit cap. The longest word is looked for through the whole
// text at once; each path it lies in is then checked for the others.
std::vector<std::uint32_t> first_matches(const FileList& list, const std::vector<std::string>& words) {
  std::vector<std::uint32_t> hits;
  const std::uint32_t count = static_cast<std::uint32_t>(list.starts.size());
  if (words.empty()) {
    for (std::uint32_t i = 0; i < count && hits.size() < find_hit_cap; ++i) hits.push_back(i);
    return hits;
  }
  const std::string& key = *std::max_element(
      words.begin(), words.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  const char* text = list.lowered.data();
  const std::size_t size = list.lowered.size();
  std::size_t at = 0;
  while (at < size && hits.size() < find_hit_cap) {
    const void* found = ::memmem(text + at, size - at, key.data(), key.size());
    if (!found) break;
    const auto offset = static_cast<std::uint32_t>(static_cast<const char*>(found) - text);
    const auto i = static_cast<std::uint32_t>(std::upper_bound(list.starts.begin(), list.starts.end(), offset) -
                                              list.starts.begin() - 1);
    if (holds_all(list.form(i), words)) hits.push_back(i);
    at = i + 1 < count ? list.starts[i + 1] : size;
  }
  return hits;
}

}  // namespace

Answer find_files(std::string_view root_text, std::string_view query) {
  PELKO_TRY(auto root, project_root(root_text));
  auto words = tokens_of(unicode::lower(unicode::trim(query)));
  const std::string& root_str = root.native();

  std::lock_guard lock(file_list_lock);
  FileList& list = file_list;
  if (!still_current(list, root_str)) walk_file_list(list, root_str);

  // From the last search's hits when this one narrows it and they were all of its matches.
  std::vector<std::uint32_t> hits;
  if (list.whole && narrows(words, list.words)) {
    for (const auto i : list.hits) {
      if (holds_all(list.form(i), words)) hits.push_back(i);
    }
  } else {
    hits = first_matches(list, words);
  }
  list.whole = hits.size() < find_hit_cap;
  list.words = words;
  list.hits = hits;

  struct Hit {
    int score;
    std::uint32_t index;
  };
  std::vector<Hit> ranked;
  ranked.reserve(hits.size());
  for (const auto i : hits) ranked.push_back({score_of(list.form(i), list.rel[i].size(), words), i});
  std::stable_sort(ranked.begin(), ranked.end(), [&](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return list.rel[a.index] < list.rel[b.index];
  });
  Json out = Json::array();
  for (std::size_t i = 0; i < ranked.size() && i < find_result_cap; ++i) out.push_back(list.rel[ranked[i].index]);
  return out;
}

Answer search_text(std::string_view root_text, std::string_view query, bool case_sensitive) {
  PELKO_TRY(auto report, search_project(root_text, query, case_sensitive));
  return std::move(report["hits"]);
}

Answer search_project(std::string_view root_text, std::string_view query, bool case_sensitive) {
  PELKO_TRY(auto root, project_root(root_text));
  Json out = Json::array();
  std::size_t too_large = 0;
  Json too_large_paths = Json::array();
  const auto report = [&] {
    return Json{{"hits", std::move(out)}, {"tooLarge", too_large}, {"tooLargePaths", std::move(too_large_paths)}};
  };
  const auto trimmed = unicode::trim(query);
  if (trimmed.empty()) return report();
  const Needle needle(case_sensitive ? std::string(trimmed) : unicode::lower(trimmed), case_sensitive);
  const std::string& root_str = root.native();

  // The walk finds the files in order; workers read and search them ahead of the collection, which takes each
  // file's hits in walk order and stops everything at the cap.
  struct FileHits {
    std::vector<Json> hits;
    std::string too_large;  // the file's relative path when it was too large to search
  };
  walk::ordered_work<FileHits>(
      [&](const std::function<bool(const std::string&)>& add) {
        walk_project(root_str, [&](const walk::Entry& e) { return add(e.path); });
      },
      [&](const std::string& path) {
        thread_local platform::ReadBuffer buffer;
        bool large = false;
        FileHits file{search_file(root_str, path, needle, buffer, large), {}};
        if (large) file.too_large = rel_of(root_str, path);
        buffer.release();
        return file;
      },
      [&](FileHits& file) {
        if (!file.too_large.empty()) {
          ++too_large;
          if (too_large_paths.size() < search_too_large_listed) too_large_paths.push_back(std::move(file.too_large));
        }
        for (auto& h : file.hits) {
          out.push_back(std::move(h));
          if (out.size() >= search_hit_cap) return false;
        }
        return true;
      },
      walk::worker_threads(search_threads));
  return report();
}

}  // namespace pelko::project
