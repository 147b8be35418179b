/*
 * Turns the update feed's JSON manifest into a Release for one platform key, failing with an Error
 * that names what is missing.
 */
#include "updater/feed.hpp"

#include "platform/system.hpp"
#include "support/json.hpp"

namespace pelko::updater {

std::string platform_key() { return "linux-" + platform::machine_name(); }

Result<Release> parse_manifest(std::string_view text, std::string_view platform) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return Error("the release manifest is not a JSON object");
  const Json& m = *doc;
  if (!m.contains("version") || !m["version"].is_string() || m["version"].get<std::string>().empty())
    return Error("the release manifest has no version");
  if (!m.contains("platforms") || !m["platforms"].is_object()) return Error("the release manifest has no platforms");
  const Json& platforms = m["platforms"];
  // Only the entry for the given key is read; other platforms' entries are never checked.
  const auto entry = platforms.find(std::string(platform));
  if (entry == platforms.end() || !entry->is_object())
    return Error("the release manifest has no entry for " + std::string(platform));
  Release r;
  r.version = m["version"].get<std::string>();
  if (m.contains("notes") && m["notes"].is_string()) r.notes = m["notes"].get<std::string>();
  // An empty url or signature rejects the entry, while notes that are absent or not a string are
  // simply left unset.
  r.url = json::str(*entry, "url");
  r.signature = json::str(*entry, "signature");
  if (r.url.empty() || r.signature.empty())
    return Error("the release manifest's entry for " + std::string(platform) + " lacks its url or signature");
  return r;
}

}  // namespace pelko::updater
