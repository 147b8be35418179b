#pragma once
// What a seller session tells the page ("seller-session" events) and the marketplace ("session.event" frames).
#include <memory>
#include <string>

#include "gateway/handle.hpp"
#include "lib/app_handle.hpp"
#include "support/json.hpp"

namespace pelko::seller {

// Emits "seller-session" {kind, payload}; a failure to deliver is ignored.
void emit_session_event(lib::AppHandle& app, const std::string& kind, Json payload);

// Queues {"type":"session.event","payload":{sessionId, event, data}} on the gateway; a closed queue drops it.
void send_session_event(const gateway::GatewayHandle& gateway, const std::string& session_id, const std::string& event,
                        Json data);

}  // namespace pelko::seller
