#pragma once
// Hands answers and events to the page, as scripts run in it (main thread), in the order they were given. Each value
// goes as its JSON text, which the page parses with JSON.parse; a text larger than kInlineBytes is held here and
// announced instead, and the page takes it in parts, one request to the bridge at a time (delivery_parts.hpp says
// how a text is cut, bridge_script.hpp how the page takes them). What a page has not taken when another document
// replaces it is dropped.
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelko::desktop {

class PageDelivery : public std::enable_shared_from_this<PageDelivery> {
 public:
  // Main thread: counts the documents `view` commits from now on.
  static std::shared_ptr<PageDelivery> attach(WebKitWebView* view);
  ~PageDelivery();
  PageDelivery(const PageDelivery&) = delete;
  PageDelivery& operator=(const PageDelivery&) = delete;

  // The document the view shows now (any thread): an answer goes only to the page that asked.
  std::uint64_t page() const { return page_.load(); }

  // Any thread. The answer to call `id` of page `asked_by`: its result's JSON text, or the rejection's text. Dropped
  // when that page has gone.
  void answer(std::uint64_t asked_by, const std::string& id, bool ok, std::string text);
  // Any thread. An event with its payload's JSON text, to whichever page shows.
  void event(const std::string& name, std::string payload_json);

  // Main thread. Part `index` of the held text `key`, prefixed "+" ("-" alone when there is no such part); the
  // text is let go once its last part has been taken.
  std::string take_part(const std::string& key, std::size_t index);

 private:
  PageDelivery() = default;
  struct Held {
    std::vector<std::string> parts;
    std::size_t taken = 0;
  };
  // Where the page is told of `text` (JSON, or when `json` is false a plain text), whole or held.
  void hand_over(std::optional<std::uint64_t> asked_by, const std::string& head, bool json, std::string text);
  // Main thread: runs `script` in the view when it still shows `page`, holding `held` under `key` first when given.
  void run(std::uint64_t page, const std::string& script, std::string key, std::vector<std::string> held);

  GWeakRef view_{};
  std::atomic<std::uint64_t> page_{0};
  std::atomic<std::uint64_t> next_key_{0};
  // Held texts by key, of the page `held_page_` (main thread).
  std::map<std::string, Held> held_;
  std::uint64_t held_page_ = 0;
};

}  // namespace pelko::desktop
