#pragma once
// What both agents are told: the system prompt with the buyer's operating system, and the images of a turn.
#include <string>
#include <string_view>
#include <vector>

namespace pelko::cli {

// One image of a buyer turn: its media type and standard Base64 data, passed to the agent as given.
struct PromptImage {
  std::string media_type;
  std::string data;
};

// The agent system prompt for a buyer on `os`. The tag comes from the buyer: control characters are removed and it
// is cut to 64 characters before it goes in.
std::string system_prompt(std::string_view os);

// The text sent with a turn: a turn made only of images gets a default request.
std::string turn_text(const std::string& text, const std::vector<PromptImage>& images);

}  // namespace pelko::cli
