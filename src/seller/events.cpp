/*
 * Wraps session events in the two envelopes the page and the marketplace expect: an app event
 * named seller-session, and a session.event frame queued on the gateway's frame sender.
 */
#include "seller/events.hpp"

namespace pelko::seller {

void emit_session_event(lib::AppHandle& app, const std::string& kind, Json payload) {
  app.emit("seller-session", Json{{"kind", kind}, {"payload", std::move(payload)}});
}

void send_session_event(const gateway::GatewayHandle& gateway, const std::string& session_id, const std::string& event,
                        Json data) {
  gateway::send_frame(gateway.frames,
                      Json{{"type", "session.event"},
                           {"payload", {{"sessionId", session_id}, {"event", event}, {"data", std::move(data)}}}});
}

}  // namespace pelko::seller
