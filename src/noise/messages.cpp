/*
 * Builds and parses the JSON session messages that pass between buyer and seller. Each writer
 * starts from an object holding only "type" and then adds its own fields. Each reader dispatches
 * on the string "type" and fills one alternative of a variant. Image lists are written in object
 * form, and read_images accepts that form or a two-string array.
 */
#include "noise/messages.hpp"

namespace pelko::noise::msg {
namespace {

// Every writer starts here, so "type" is set before any message-specific field.
Json typed(const char* type) {
  Json m = Json::object();
  m["type"] = type;
  return m;
}

// Two shapes are accepted: an object whose "mediaType" and "data" are both strings (other members
// are ignored), or an array of exactly two strings in the order mediaType, data. A three-element
// array or an object with a numeric "data" gives nothing.
std::optional<PromptImage> read_image(const Json& v) {
  if (v.is_object()) {
    const Json* media = json::find(v, "mediaType");
    const Json* data = json::find(v, "data");
    if (!media || !data || !media->is_string() || !data->is_string()) return std::nullopt;
    return PromptImage{media->get<std::string>(), data->get<std::string>()};
  }
  if (v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string())
    return PromptImage{v[0].get<std::string>(), v[1].get<std::string>()};
  return std::nullopt;
}

}  // namespace

Json hello(const std::optional<std::string>& handoff) {
  Json m = typed("hello");
  m["os"] = kBuyerOs;
  // A missing handoff is written as an explicit null, so the "handoff" key is present in every
  // hello.
  m["handoff"] = handoff ? Json(*handoff) : Json(nullptr);
  return m;
}

Json user_turn(const std::string& turn_id, const std::string& text, const std::vector<PromptImage>& images) {
  Json m = typed("user_turn");
  m["turnId"] = turn_id;
  m["text"] = text;
  Json list = Json::array();
  // Images go out in object form, which read_image reads back.
  for (const auto& img : images) list.push_back(Json{{"data", img.data}, {"mediaType", img.mediaType}});
  m["images"] = std::move(list);
  return m;
}

Json interrupt() { return typed("interrupt"); }

Json tool_result(const std::string& call_id, bool ok, const std::string& content) {
  Json m = typed("tool_result");
  m["callId"] = call_id;
  m["ok"] = ok;
  m["content"] = content;
  return m;
}

Json ready(const std::string& provider, const std::string& version) {
  Json m = typed("ready");
  m["provider"] = provider;
  m["version"] = version;
  return m;
}

Json tool_call(const std::string& call_id, const std::string& tool, Json args) {
  Json m = typed("tool_call");
  m["callId"] = call_id;
  m["tool"] = tool;
  // A null args, which includes a default-constructed Json, becomes an empty object, so the
  // receiver sees an object rather than null.
  m["args"] = args.is_null() ? Json::object() : std::move(args);
  return m;
}

Json event(Json cli_event) {
  Json m = typed("event");
  m["event"] = std::move(cli_event);
  return m;
}

Json notice(const std::string& message) {
  Json m = typed("notice");
  m["level"] = "error";
  m["message"] = message;
  return m;
}

Json cli_error(const std::string& message) {
  Json m = typed("cli_error");
  m["message"] = message;
  return m;
}

std::vector<PromptImage> read_images(const Json* value) {
  std::vector<PromptImage> out;
  if (!value || !value->is_array()) return out;
  for (const auto& v : *value) {
    auto img = read_image(v);
    // One unreadable element discards the images already read. For
    // [{"mediaType":"image/png","data":"..."}, 5] the result is an empty vector, not one image.
    if (!img) return {};
    out.push_back(std::move(*img));
  }
  return out;
}

std::optional<FromBuyer> read_from_buyer(const Json& m) {
  const Json* type = json::find(m, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const auto& t = type->get_ref<const std::string&>();
  if (t == "hello") {
    Hello h;
    const Json* os = json::find(m, "os");
    h.os = os && os->is_string() ? os->get<std::string>() : std::string(kBuyerOs);
    auto handoff = json::opt_str(m, "handoff");
    // An empty string is treated like an absent handoff, so h.handoff stays empty.
    if (handoff && !handoff->empty()) h.handoff = std::move(handoff);
    return h;
  }
  if (t == "user_turn")
    return UserTurn{json::str(m, "turnId"), json::str(m, "text"), read_images(json::find(m, "images"))};
  if (t == "interrupt") return Interrupt{};
  if (t == "tool_result") return ToolResult{json::str(m, "callId"), json::boolean(m, "ok"), json::str(m, "content")};
  return std::nullopt;
}

std::optional<FromSeller> read_from_seller(const Json& m) {
  const Json* type = json::find(m, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const auto& t = type->get_ref<const std::string&>();
  // Ready, Notice and CliError keep the whole object and leave the choice of fields to the caller.
  if (t == "ready") return Ready{m};
  if (t == "tool_call") {
    const Json* args = json::find(m, "args");
    // A missing "args" becomes an empty object, matching what tool_call writes.
    return ToolCall{json::str(m, "callId"), json::str(m, "tool"), args ? *args : Json::object()};
  }
  if (t == "event") {
    const Json* ev = json::find(m, "event");
    // kind is filled after the event is stored because it is read from the stored copy, e.event.
    Event e{ev ? *ev : Json(nullptr), {}};
    e.kind = json::str(e.event, "kind");
    return e;
  }
  if (t == "notice") return Notice{m};
  if (t == "cli_error") return CliError{m};
  return std::nullopt;
}

}  // namespace pelko::noise::msg
