#pragma once
// The eleven workspace tools a rented agent may use: name, description and input schema, in their fixed order.
// The descriptions are all the agent learns of the tools, so their wording is part of the contract.
#include <string_view>

#include "support/json.hpp"

namespace pelko::bridge {

// A fresh copy of the catalogue (a JSON array).
Json tool_catalogue();

// True when `name` is exactly (byte for byte) the name of a catalogue tool.
bool is_catalogue_tool(std::string_view name);

}  // namespace pelko::bridge
