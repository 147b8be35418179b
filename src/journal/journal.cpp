/*
 * Stores and reads the per-order journals, one JSON record per line. Writes go through try_append,
 * which stamps the time and serialises this process's appends under one mutex. Reads go through
 * read_journal, which splits the file into lines and drops any line that is empty, nested too deep
 * or not JSON. load_events and load_journal add the optional root filter on top. kind_of and
 * data_text are the tolerant accessors the journal code uses to look inside records. history_dir
 * is recomputed on each call and tries to create the folder when needed.
 */
#include "journal/journal.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "journal/time.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/file_io.hpp"
#include "platform/private_file.hpp"
#include "support/errno_error.hpp"
#include "support/lines.hpp"
#include "support/log.hpp"
#include "support/try.hpp"

namespace pelko::journal {
namespace {

namespace fs = std::filesystem;

// Checked by too_deep before a line reaches the JSON parser, so a deeply nested line is rejected
// without being parsed.
constexpr int kMaxDepth = 128;

// Appends from this process are serialised; O_APPEND and one write per line keep other writers' lines whole.
std::mutex append_mutex;

// True when the JSON text nests arrays and objects deeper than the limit (strings are skipped).
bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so \" inside a string does not end it.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      // Stray closers can drive depth below zero. Only the opening side is limited.
      --depth;
    }
  }
  return false;
}

}  // namespace

fs::path history_dir() {
  fs::path dir = platform::app_data_dir() / "history";
  // Only ENOENT leads to creating the parents, with default permissions, before one retry with
  // 0700. Any other failure, or a failed retry, is ignored.
  if (auto made = platform::make_folder(dir.native(), 0700); !made && errno_of(made.error()) == ENOENT) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    (void)platform::make_folder(dir.native(), 0700);
  }
  return dir;
}

// Characters outside [A-Za-z0-9-] are dropped, so "ab/../c" maps to "abc.jsonl". Ids that differ
// only in dropped characters share one file.
fs::path file_path(std::string_view order_id) {
  std::string name;
  for (char c : order_id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') name += c;
  }
  return history_dir() / (name + ".jsonl");
}

Status try_append(std::string_view order_id, std::string_view kind, const Json& data) {
  Json record = Json::object();
  record["ts"] = rfc3339_now();
  record["kind"] = std::string(kind);
  record["data"] = data;
  // The line is built before the lock is taken, so only the write itself happens under
  // append_mutex.
  std::string line = json::dump(record) + "\n";
  fs::path path = file_path(order_id);

  std::lock_guard l(append_mutex);
  if (auto appended = platform::append_private_line(path, line); !appended) {
    log::get("journal").warn("journal {}: {}", path.string(), appended.error().full());
    return appended;
  }
  return {};
}

void append(std::string_view order_id, std::string_view kind, const Json& data) {
  (void)try_append(order_id, kind, data);
}

std::string failure_text(std::string_view what, const Error& error) {
  std::string reason;
  switch (errno_of(error)) {
    case ENOSPC:
    case EDQUOT:
      reason = "ổ đĩa đã đầy";
      break;
    case EACCES:
    case EPERM:
      reason = "không có quyền truy cập";
      break;
    case EROFS:
      reason = "ổ đĩa chỉ cho đọc";
      break;
    case ENOTDIR:
      reason = "thư mục lịch sử đã bị thay bằng một file";
      break;
    default:
      // Any other errno falls back to the error's own root text.
      reason = error.root();
  }
  // Calls history_dir, which may try to create the folder again.
  return std::string(what) + ": " + reason + " (" + history_dir().string() + ").";
}

std::vector<Json> parse_records(std::string_view text) {
  std::vector<Json> out;
  for_each_line(text, [&](std::string_view line) {
    // Tolerates CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || too_deep(line)) return;
    if (auto value = json::parse(line); value.ok()) out.push_back(std::move(*value));
  });
  return out;
}

Result<std::vector<Json>> read_journal(std::string_view order_id) {
  const fs::path path = file_path(order_id);
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The S_ISREG check below then
  // turns such a file into no records.
  auto opened = platform::open_path(path.native(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!opened) {
    if (errno_of(opened.error()) == ENOENT) return std::vector<Json>{};
    log::get("journal").warn("journal {}: {}", path.string(), opened.error().full());
    return std::move(opened).error();
  }
  auto st = platform::stat_fd(opened->get());
  // If fstat itself fails, the file is read anyway.
  if (st && !S_ISREG(st->st_mode)) return std::vector<Json>{};  // a folder or a FIFO of that name holds no records
  auto text = platform::read_up_to(opened->get(), std::numeric_limits<std::size_t>::max());
  if (!text) {
    log::get("journal").warn("journal {}: {}", path.string(), text.error().full());
    return std::move(text).error();
  }
  return parse_records(*text);
}

std::vector<Json> read_records(std::string_view order_id) {
  auto records = read_journal(order_id);
  return records ? std::move(*records) : std::vector<Json>{};
}

std::string normalize_root(std::string_view root) {
  std::error_code ec;
  auto canonical = fs::canonical(fs::path(std::string(root)), ec);
  // An empty root, or one that cannot be resolved, compares as its raw text.
  if (ec || root.empty()) return std::string(root);
  return canonical.string();
}

std::vector<Json> filter_by_root(const std::vector<Json>& records, const std::string& root) {
  const std::string key = normalize_root(root);
  std::vector<Json> out;
  // Records before the first session record are never kept.
  bool keep = false;
  for (const auto& record : records) {
    if (kind_of(record) == "session") {
      auto session_root = data_text(record, "root");
      // A session without a text root closes the current block, just like a non-matching one.
      keep = session_root && normalize_root(*session_root) == key;
    }
    if (keep) out.push_back(record);
  }
  return out;
}

std::vector<Json> load_events(std::string_view order_id, const std::optional<std::string>& root) {
  auto records = read_records(order_id);
  if (!root) return records;
  return filter_by_root(records, *root);
}

Result<std::vector<Json>> load_journal(std::string_view order_id, const std::optional<std::string>& root) {
  PELKO_TRY(auto records, read_journal(order_id));
  if (!root) return records;
  return filter_by_root(records, *root);
}

bool has_conversation(const std::vector<Json>& records) {
  for (const auto& r : records) {
    auto kind = kind_of(r);
    if (kind == "prompt" || kind == "assistant" || kind == "assistant_partial") return true;
  }
  return false;
}

// Returns an empty string for a non-object record or a missing kind.
std::string kind_of(const Json& record) { return record.is_object() ? json::str(record, "kind") : std::string(); }

std::optional<std::string> data_text(const Json& record, std::string_view field) {
  if (!record.is_object()) return std::nullopt;
  const Json* data = json::find(record, "data");
  if (!data || !data->is_object()) return std::nullopt;
  return json::opt_str(*data, field);
}

}  // namespace pelko::journal
