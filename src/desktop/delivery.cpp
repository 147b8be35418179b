#include "desktop/delivery.hpp"

#include "desktop/delivery_parts.hpp"
#include "desktop/main_thread.hpp"
#include "support/json.hpp"

namespace pelko::desktop {

std::shared_ptr<PageDelivery> PageDelivery::attach(WebKitWebView* view) {
  std::shared_ptr<PageDelivery> delivery(new PageDelivery());
  g_weak_ref_init(&delivery->view_, view);
  // Each document the view commits is a new page; the handler holds the delivery only weakly.
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        if (auto self = static_cast<std::weak_ptr<PageDelivery>*>(data)->lock()) {
          ++self->page_;
          self->held_.clear();  // the page that would have taken them has gone
        }
      }),
      new std::weak_ptr<PageDelivery>(delivery),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<PageDelivery>*>(data); }, GConnectFlags{});
  return delivery;
}

PageDelivery::~PageDelivery() { g_weak_ref_clear(&view_); }

void PageDelivery::answer(std::uint64_t asked_by, const std::string& id, bool ok, std::string text) {
  // Looked at before the script is made (no copy of a large answer for nothing) and again on the main thread.
  if (page() != asked_by) return;
  hand_over(asked_by,
            "window.__PELKO_ANSWER__ && window.__PELKO_ANSWER__(" + json::dump(Json(id)) + (ok ? ",true," : ",false,"),
            ok, std::move(text));
}

void PageDelivery::event(const std::string& name, std::string payload_json) {
  hand_over(std::nullopt, "window.__PELKO_EMIT__ && window.__PELKO_EMIT__(" + json::dump(Json(name)) + ",", true,
            std::move(payload_json));
}

void PageDelivery::hand_over(std::optional<std::uint64_t> asked_by, const std::string& head, bool json,
                             std::string text) {
  // A rejection's text is handed over as it is; a value as its JSON text, which the page parses.
  std::string as_json = json ? std::move(text) : json::dump(Json(std::move(text)));
  std::string script;
  std::string key;
  std::vector<std::string> parts;
  if (as_json.size() <= kInlineBytes) {
    script = head + (json ? json::dump(Json(std::move(as_json))) : std::move(as_json)) + ");";
  } else {
    // Cut here, off the main thread; held there until the page takes the parts.
    parts = json ? cut_list(as_json) : std::vector<std::string>{};
    const bool list = !parts.empty();
    if (!list) parts = cut_text(as_json);
    key = "held:" + std::to_string(++next_key_);
    script = head + "null," + json::dump(Json{{"key", key}, {"parts", parts.size()}, {"list", list}}) + ");";
  }
  const std::uint64_t page = asked_by.value_or(0);
  on_main_thread([self = shared_from_this(), page, check = asked_by.has_value(), script = std::move(script),
                  key = std::move(key), parts = std::move(parts)]() mutable {
    if (check && self->page() != page) return;
    self->run(self->page(), script, std::move(key), std::move(parts));
  });
}

void PageDelivery::run(std::uint64_t page, const std::string& script, std::string key, std::vector<std::string> held) {
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
  if (!view) return;
  if (!key.empty()) {
    if (held_page_ != page) held_.clear();
    held_page_ = page;
    held_[std::move(key)] = Held{std::move(held), 0};
  }
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_object_unref(view);
}

std::string PageDelivery::take_part(const std::string& key, std::size_t index) {
  auto found = held_.find(key);
  if (found == held_.end() || held_page_ != page() || index >= found->second.parts.size()) return "-";
  Held& held = found->second;
  std::string part = "+" + std::move(held.parts[index]);
  if (++held.taken == held.parts.size()) held_.erase(found);
  return part;
}

}  // namespace pelko::desktop
