#include "project/search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/unicode.hpp"
#include "walk/walker.hpp"
#include "workspace/tools/text_codec.hpp"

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
std::optional<std::string> read_small_file(const std::string& path, std::uint64_t max) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
      const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = n < 0;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (!failed) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

bool has_byte_order_mark(std::string_view b) {
  return b.substr(0, 3) == "\xEF\xBB\xBF" || b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 2) == "\xFE\xFF";
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

enum class Prefilter { NoMatch, Unknown };

// A cheap look at the raw bytes of a file without a byte-order mark, before any decoding, so that the many files
// without a match cost one pass. Decoding keeps valid UTF-8 as it is, so a needle that holds no replacement
// character can only match where its bytes already are. For a case-insensitive ASCII needle on a file that is all
// ASCII, the ASCII-lowered bytes are the lower-cased text itself and are kept in `lowered` for the line pass.
Prefilter prefilter(std::string_view bytes, const std::string& needle, bool case_sensitive, std::string& lowered) {
  if (needle.find("\xEF\xBF\xBD") != std::string::npos) return Prefilter::Unknown;
  if (case_sensitive) return bytes.find(needle) == std::string_view::npos ? Prefilter::NoMatch : Prefilter::Unknown;
  if (!is_ascii(needle)) return Prefilter::Unknown;
  std::string low(bytes.size(), '\0');
  bool high = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    high |= c >= 0x80;
    low[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  // Outside ASCII a character can lower-case into ASCII (the Kelvin sign into "k"): no shortcut there.
  if (high) return Prefilter::Unknown;
  if (low.find(needle) == std::string::npos) return Prefilter::NoMatch;
  lowered = std::move(low);
  return Prefilter::Unknown;
}

// The hits of one file, in line order (at most the cap).
std::vector<Json> search_file(const std::string& root, const std::string& path, const std::string& needle,
                              bool case_sensitive) {
  std::vector<Json> out;
  auto bytes = read_small_file(path, search_max_bytes);
  if (!bytes || looks_binary(*bytes, search_binary_probe)) return out;
  std::string lowered;
  if (!has_byte_order_mark(*bytes) && prefilter(*bytes, needle, case_sensitive, lowered) == Prefilter::NoMatch) {
    return out;
  }
  const std::string text = workspace::tools::decode_text(*bytes).text;
  bytes.reset();
  // Lower-casing keeps every line feed, so the lines of the searched form and of the text go in step.
  if (!case_sensitive && lowered.empty()) lowered = unicode::lower(text);
  const std::string_view all = case_sensitive ? std::string_view(text) : std::string_view(lowered);
  if (all.find(needle) == std::string_view::npos) return out;
  const std::string rel = rel_of(root, path);
  std::size_t start = 0;
  std::size_t s_start = 0;
  std::size_t line_no = 0;
  while (start < text.size() && out.size() < search_hit_cap) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto s_end = all.find('\n', s_start);
    if (s_end == std::string_view::npos) s_end = all.size();
    std::string_view line(text.data() + start, end - start);
    std::string_view searched = all.substr(s_start, s_end - s_start);
    if (end < text.size()) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!searched.empty() && searched.back() == '\r') searched.remove_suffix(1);
    }
    ++line_no;
    start = end + 1;
    s_start = s_end + 1;
    const auto at = searched.find(needle);
    if (at == std::string_view::npos) continue;
    Json hit = Json::object();
    hit["path"] = rel;
    hit["line"] = line_no;
    hit["col"] = at + 1;
    hit["text"] = std::string(unicode::first_chars(unicode::trim(line), 180));
    out.push_back(std::move(hit));
  }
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

Answer find_files(std::string_view root_text, std::string_view query) {
  auto root = project_root(root_text);
  if (!root) return std::move(root).error();
  const auto tokens = tokens_of(unicode::lower(unicode::trim(query)));

  struct Hit {
    int score;
    std::string rel;
  };
  std::vector<Hit> hits;
  const std::string& root_str = root->native();
  walk_project(root_str, [&](const walk::Entry& e) {
    auto rel = rel_of(root_str, e.path);
    const auto lowered = unicode::lower(rel);
    for (const auto& t : tokens) {
      if (lowered.find(t) == std::string::npos) return true;
    }
    int score = 0;
    if (!tokens.empty()) {
      const auto slash = lowered.rfind('/');
      const std::string_view name = slash == std::string::npos ? std::string_view(lowered)
                                                               : std::string_view(lowered).substr(slash + 1);
      for (const auto& t : tokens) {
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
      score -= static_cast<int>(rel.size() / 8);
    }
    hits.push_back({score, std::move(rel)});
    return hits.size() < find_hit_cap;
  });

  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.rel < b.rel;
  });
  Json out = Json::array();
  for (std::size_t i = 0; i < hits.size() && i < find_result_cap; ++i) out.push_back(std::move(hits[i].rel));
  return out;
}

Answer search_text(std::string_view root_text, std::string_view query, bool case_sensitive) {
  auto root = project_root(root_text);
  if (!root) return std::move(root).error();
  Json out = Json::array();
  const auto trimmed = unicode::trim(query);
  if (trimmed.empty()) return out;
  const std::string needle = case_sensitive ? std::string(trimmed) : unicode::lower(trimmed);
  const std::string& root_str = root->native();

  // The walk gives the files in order; workers read and search them ahead of the collector, which takes each
  // file's hits in walk order and stops everything at the cap.
  std::vector<std::string> files;
  walk_project(root_str, [&](const walk::Entry& e) {
    files.push_back(e.path);
    return true;
  });

  struct Slot {
    bool done = false;
    std::vector<Json> hits;
  };
  std::vector<Slot> slots(files.size());
  std::mutex m;
  std::condition_variable cv;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> enough{false};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= files.size() || enough.load()) return;
      auto hits = search_file(root_str, files[i], needle, case_sensitive);
      std::lock_guard l(m);
      slots[i].hits = std::move(hits);
      slots[i].done = true;
      cv.notify_all();
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, search_threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads && t < files.size(); ++t) pool.emplace_back(work);
  for (std::size_t i = 0; i < files.size() && out.size() < search_hit_cap; ++i) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return slots[i].done; });
    for (auto& h : slots[i].hits) {
      out.push_back(std::move(h));
      if (out.size() >= search_hit_cap) break;
    }
  }
  enough = true;
  for (auto& t : pool) t.join();
  return out;
}

}  // namespace pelko::project
