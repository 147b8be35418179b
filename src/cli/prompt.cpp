/*
 * Builds the system prompt around a cleaned operating-system tag from the buyer, and applies the
 * turn image bounds declared in the header. Each check returns the message the buyer reads, or
 * nothing when the input passes.
 */
#include "cli/prompt.hpp"

#include <utf8.h>

#include "cli/events.hpp"
#include "support/unicode.hpp"

namespace pelko::cli {

namespace {

std::string clean_os_tag(std::string_view os) {
  // Invalid UTF-8 is replaced first. This is what makes the unchecked decoding below valid.
  const std::string valid = unicode::lossy(os);
  std::string out;
  auto it = valid.begin();
  while (it != valid.end()) {
    const auto cp = utf8::unchecked::next(it);
    // This drops C0 controls, DEL, C1 controls and the Unicode line and paragraph separators, so a
    // tag cannot break the prompt onto a new line. For example, "Linux\n" becomes "Linux".
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) continue;
    utf8::unchecked::append(cp, std::back_inserter(out));
  }
  return first_chars(out, 64);
}

}  // namespace

std::string system_prompt(std::string_view os) {
  return "You are working inside a Pelko rental session. The user's project lives on THEIR machine (" +
         clean_os_tag(os) +
         "), not on this computer.\n"
         "You have NO local filesystem or shell. Use ONLY the `ws` tools (workspace_info, list_dir, glob, grep, "
         "read_file, write_file, edit_file, delete_path, move_path, run_command, get_diff).\n"
         "All paths are relative to the project root. Every write must include `expected_sha256` of the content you "
         "last read (empty string when creating a new file). If a tool returns CONFLICT, re-read the file and "
         "retry. Commands run in the user's shell after the user approves them; prefer short, non-interactive "
         "commands.\n"
         "Never try to access files outside the project or secrets such as .env files or private keys.";
}

std::optional<std::string> image_count_problem(std::size_t count) {
  // Exactly kMaxTurnImages (4) images are still accepted; 5 are refused.
  if (count > kMaxTurnImages) return "Tối đa 4 ảnh cho mỗi lượt gửi.";
  return std::nullopt;
}

std::optional<std::string> image_problem(std::string_view media_type, std::size_t data_size) {
  if (media_type != "image/png" && media_type != "image/jpeg" && media_type != "image/webp")
    return "Chỉ hỗ trợ ảnh PNG, JPG hoặc WebP.";
  // The bound is on Base64 characters, not decoded bytes. A size equal to 3145728 passes.
  if (data_size > kMaxImageData) return "Mỗi ảnh tối đa ~2 MB.";
  return std::nullopt;
}

std::string turn_text(const std::string& text, const std::vector<PromptImage>& images) {
  // The default request is used only when images are attached; a blank turn with no images keeps
  // its own text.
  if (!images.empty() && is_blank(text)) return "Hãy xem ảnh đính kèm và xử lý giúp tôi.";
  return text;
}

}  // namespace pelko::cli
