#include "journal/history.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "journal/journal.hpp"
#include "journal/prompt_text.hpp"
#include "journal/time.hpp"
#include "platform/file_io.hpp"

namespace pelko::journal {
namespace {

namespace fs = std::filesystem;

struct Listed {
  std::string order_id;
  std::chrono::system_clock::time_point modified;
  Json entry;
};

std::string order_id_of(std::string name) {
  while (name.size() >= 6 && name.ends_with(".jsonl")) name.resize(name.size() - 6);
  return name;
}

std::chrono::system_clock::time_point modified_time(const fs::path& path) {
  auto st = platform::stat_path(path.native());
  if (!st) return {};
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st->st_mtim.tv_sec) + std::chrono::nanoseconds(st->st_mtim.tv_nsec)));
}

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

Json history_list(const std::optional<std::string>& root) {
  std::vector<Listed> listed;
  std::error_code ec;
  fs::directory_iterator it(history_dir(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    Listed item;
    item.order_id = order_id_of(it->path().filename().string());
    item.modified = modified_time(it->path());
    auto records = read_records(item.order_id);
    item.entry = Json::object();
    item.entry["orderId"] = item.order_id;
    item.entry["title"] = title_of(records);
    item.entry["meta"] = meta_of(records);
    item.entry["entries"] = records.size();
    item.entry["updatedAt"] = rfc3339(item.modified);
    listed.push_back(std::move(item));
  }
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
