/*
 * Builds the history list: one JSON entry per file in the journal folder, sorted by file
 * modification time with the newest first. Each file name gives an order id, and the journal is
 * re-read through read_journal to get the title, session meta, record count and update time. An
 * unreadable journal still yields an entry, carrying an error text. With a root, a second pass
 * reloads each journal filtered to that folder. It drops journals with no prompt or assistant
 * record there, and it replaces the title, count and update time with the filtered values.
 */
#include "journal/history.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "journal/journal.hpp"
#include "journal/prompt_text.hpp"
#include "journal/time.hpp"
#include "platform/file_io.hpp"
#include "support/errno_error.hpp"
#include "support/log.hpp"

namespace pelko::journal {
namespace {

namespace fs = std::filesystem;

struct Listed {
  std::string order_id;
  std::chrono::system_clock::time_point modified;
  Json entry;
};

// Strips every trailing ".jsonl", so "a.jsonl.jsonl" gives "a". Names with other endings pass
// through unchanged.
std::string order_id_of(std::string name) {
  while (name.size() >= 6 && name.ends_with(".jsonl")) name.resize(name.size() - 6);
  return name;
}

std::chrono::system_clock::time_point modified_time(const fs::path& path) {
  auto st = platform::stat_path(path.native());
  // A file whose stat fails gets the epoch, so it sorts last.
  if (!st) return {};
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st->st_mtim.tv_sec) + std::chrono::nanoseconds(st->st_mtim.tv_nsec)));
}

// Returns the data of the first session record, or JSON null when the records hold no session.
Json meta_of(const std::vector<Json>& records) {
  for (const auto& r : records) {
    if (kind_of(r) == "session") {
      const Json* data = json::find(r, "data");
      return data ? *data : Json();
    }
  }
  return nullptr;
}

}  // namespace

Result<Json> history_list(const std::optional<std::string>& root) {
  std::vector<Listed> listed;
  std::error_code ec;
  const fs::path dir = history_dir();
  fs::directory_iterator it(dir, ec);
  // A missing folder gives an empty list. Any other error opening it fails the whole call.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log::get("journal").warn("history {}: {}", dir.string(), ec.message());
    return Error(failure_text(unreadable_history_text, errno_error(ec.value())));
  }
  // An error while advancing ends the loop, and the entries gathered so far are still returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    Listed item;
    item.order_id = order_id_of(it->path().filename().string());
    item.modified = modified_time(it->path());
    auto read = read_journal(item.order_id);
    const std::vector<Json> records = read ? std::move(*read) : std::vector<Json>{};
    item.entry = Json::object();
    item.entry["orderId"] = item.order_id;
    item.entry["title"] = title_of(records);
    item.entry["meta"] = meta_of(records);
    item.entry["entries"] = records.size();
    item.entry["updatedAt"] = rfc3339(item.modified);
    // A journal that cannot be read is listed as such, not as an empty conversation.
    if (!read) item.entry["error"] = failure_text(unreadable_history_text, read.error());
    listed.push_back(std::move(item));
  }
  // Stable, so files with equal times keep the directory's order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.modified > b.modified; });

  Json out = Json::array();
  for (auto& item : listed) {
    if (root) {
      auto records = load_events(item.order_id, root);
      bool counted = std::any_of(records.begin(), records.end(), [](const Json& r) {
        auto kind = kind_of(r);
        return kind == "prompt" || kind == "assistant";
      });
      // counted guarantees at least one record, so the records.back() below always has an element.
      if (!counted) continue;
      item.entry["title"] = title_of(records);
      item.entry["entries"] = records.size();
      if (const Json* ts = json::find(records.back(), "ts"); ts && ts->is_string()) item.entry["updatedAt"] = *ts;
    }
    out.push_back(std::move(item.entry));
  }
  return out;
}

}  // namespace pelko::journal
