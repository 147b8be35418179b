#pragma once
// The fast reader of large JSON texts and the UTF-8 check (json_fast.cpp), for json.cpp alone: simdjson's header, one
// of the heaviest to compile, is read by that one unit.
#include <optional>
#include <string_view>

#include "support/json.hpp"

namespace pelko::json {

// The value when simdjson reads the text and the builder takes it whole; nothing when the slow road must decide
// (a syntax error, nesting past the limit, a possible "-0", a reader out of memory). `padded`: the text is followed
// in memory by at least kPadding readable bytes.
std::optional<Json> parse_quickly(std::string_view text, bool padded);

// Whether the text is valid UTF-8 (simdjson's check, for the writer).
bool valid_utf8(std::string_view text);

}  // namespace pelko::json
