#pragma once
// What both agents are told: the system prompt with the buyer's operating system, and the images of a turn.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::cli {

// One image of a buyer turn: its media type and standard Base64 data, passed to the agent as given.
struct PromptImage {
  std::string media_type;
  std::string data;
};

// The bounds of a turn's images, the same on both sides: the buyer's app sends no more, and the seller's app hands
// no more to its agent whatever a buyer sends (a peer may skip the buyer's checks).
inline constexpr std::size_t kMaxTurnImages = 4;
inline constexpr std::size_t kMaxImageData = 3145728;  // Base64 characters of one image

// Why a turn with this many images is refused (the sentence the buyer reads), or nothing.
std::optional<std::string> image_count_problem(std::size_t count);
// Why one image is refused: a media type other than PNG, JPEG or WebP, or more Base64 than the bound; or nothing.
std::optional<std::string> image_problem(std::string_view media_type, std::size_t data_size);

// The agent system prompt for a buyer on `os`. The tag comes from the buyer: control characters are removed and it
// is cut to 64 characters before it goes in.
std::string system_prompt(std::string_view os);

// The text sent with a turn: a turn made only of images gets a default request.
std::string turn_text(const std::string& text, const std::vector<PromptImage>& images);

}  // namespace pelko::cli
