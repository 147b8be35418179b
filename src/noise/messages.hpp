#pragma once
// The session messages that buyer and seller exchange inside the relay channel: one JSON object with a string
// "type" each. Writers build generic objects (keys in ascending order on the wire); readers look members up by
// name, turn a missing or mistyped member into its default, and ignore what they do not receive.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json.hpp"

namespace pelko::noise {

// One image of a buyer's turn: its media type and the standard Base64 of its bytes.
struct PromptImage {
  std::string mediaType;
  std::string data;
};

// What our buyer tells the seller about its system: the agent's commands run under bash on Linux.
inline constexpr char kBuyerOs[] = "Linux";

namespace msg {

// Buyer to seller.
Json hello(const std::optional<std::string>& handoff);
Json user_turn(const std::string& turn_id, const std::string& text, const std::vector<PromptImage>& images);
Json interrupt();
Json tool_result(const std::string& call_id, bool ok, const std::string& content);

// Seller to buyer.
Json ready(const std::string& provider, const std::string& version);
Json tool_call(const std::string& call_id, const std::string& tool, Json args);
Json event(Json cli_event);
Json notice(const std::string& message);  // level "error"
Json cli_error(const std::string& message);

// ---- What the seller reads ------------------------------------------------------------------------------------------

struct Hello {
  std::string os;                      // as sent, even empty; "Linux" when missing or not a string
  std::optional<std::string> handoff;  // only a non-empty string; anything else clears the pending handoff
};
struct UserTurn {
  std::string turnId;
  std::string text;
  std::vector<PromptImage> images;  // empty when missing or when any element does not read
};
struct Interrupt {};
struct ToolResult {
  std::string callId;
  bool ok = false;  // only a JSON true counts
  std::string content;
};
using FromBuyer = std::variant<Hello, UserTurn, Interrupt, ToolResult>;

// Nothing for a value that is not an object, has no string "type", or a type the seller does not receive.
std::optional<FromBuyer> read_from_buyer(const Json& message);

// ---- What the buyer reads -------------------------------------------------------------------------------------------

struct Ready {
  Json message;  // the whole object
};
struct ToolCall {
  std::string callId;
  std::string tool;
  Json args;  // an empty object when missing
};
struct Event {
  Json event;  // null when missing
  std::string kind;
};
struct Notice {
  Json message;
};
struct CliError {
  Json message;
};
using FromSeller = std::variant<Ready, ToolCall, Event, Notice, CliError>;

std::optional<FromSeller> read_from_seller(const Json& message);

// A list of images as the seller reads it: objects with "mediaType" and "data", or arrays of exactly those two
// strings; any element that does not read makes the whole list empty.
std::vector<PromptImage> read_images(const Json* value);

}  // namespace msg
}  // namespace pelko::noise
