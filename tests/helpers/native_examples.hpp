#pragma once
// The examples of what the native side sends the page (events and command replies), kept in
// ui/fixtures/native-examples.json: the page's fake bridge and screen tests are fed these, so the page reads what
// the app really emits. Tests that see a real event or reply call check_native_example with it; a stored example
// whose shape (keys at every level and the type of each value) differs from what was seen, or a missing one, fails
// the test. Run the tests with PELKO_WRITE_EXAMPLES=1 to write what was seen into the file instead.
#include <string>
#include <vector>

#include "support/json.hpp"

namespace pelko::testing {

// `key` names the example: "event-name/kind" for an event ("buyer-session/event/turn_completed" where the kind has
// kinds of its own, "buyer-session/status/ready" and "buyer-session/tool/done" by the state or status, whose fields
// differ, a running tool call also by its tool ("buyer-session/tool/running/edit_file"), "server-event/order.updated"
// by the marketplace's type, the bare name for an event without kinds: "gateway", "update://progress"), "reply/command"
// for a command's reply. Writing keeps an example whose shape still holds, so the file changes only where the app's
// output did.
void check_native_example(const std::string& key, const Json& seen);

// The key of an event as it is stored.
std::string native_event_key(const std::string& name, const Json& event);

// Checks the first event of each kind among `seen` ({name, payload} records, as HeadlessApp keeps them).
void check_native_events(const std::vector<Json>& seen);

// The shape compared: objects by their keys, arrays by their first element, other values by their type.
Json example_shape(const Json& value);

}  // namespace pelko::testing
