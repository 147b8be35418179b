/*
 * Recovers the user's own request from a prompt by stripping a leading context block, and names a
 * conversation after its first such request.
 */
#include "journal/prompt_text.hpp"

#include "journal/journal.hpp"
#include "support/unicode.hpp"

namespace pelko::journal {

std::string strip_context_prefix(std::string_view text) {
  std::string_view trimmed = unicode::trim(text);
  if (!trimmed.starts_with("Bối cảnh từ ") && !trimmed.starts_with("Bối cảnh bổ sung")) {
    return std::string(trimmed);
  }
  // Separators are tried in this order, so a labelled split wins over the bare "\n---\n", which
  // would otherwise leave the label in the result. A separator whose remainder trims to nothing is
  // passed over.
  for (std::string_view separator : {"\n---\nYêu cầu tiếp theo:\n", "\n---\nYêu cầu hiện tại:\n", "\n---\n"}) {
    auto at = trimmed.find(separator);
    if (at == std::string_view::npos) continue;
    std::string_view rest = unicode::trim(trimmed.substr(at + separator.size()));
    if (!rest.empty()) return std::string(rest);
  }
  // A context block with no usable separator returns the whole trimmed text.
  return std::string(trimmed);
}

std::string title_of(const std::vector<Json>& records) {
  for (const auto& record : records) {
    if (kind_of(record) != "prompt") continue;
    auto text = data_text(record);
    if (!text) continue;
    std::string request = strip_context_prefix(*text);
    if (!request.empty()) return std::string(unicode::first_chars(request, 120));
  }
  return {};
}

}  // namespace pelko::journal
