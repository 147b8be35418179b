#pragma once
// The marketplace's relay tickets: one request per connection attempt after the first, made the same way by the
// buyer's and the seller's side of a session.
#include <string>

#include "api/client.hpp"
#include "noise/channel.hpp"

namespace pelko::api {

// POST "/api/v1/sessions/{session_id}/tickets" {"deviceId": device_id} with the client's renewal on 401. The reply's
// "ticket" text is the ticket (empty when it has none); a 400–499 answer is a noise::TicketRejected that ends the
// channel, any other failure a plain error that counts as a failed attempt.
noise::TicketSource ticket_source(ApiClient client, std::string session_id, std::string device_id);

}  // namespace pelko::api
