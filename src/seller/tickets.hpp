#pragma once
#include <string>

#include "api/client.hpp"
#include "noise/channel.hpp"

namespace pelko::seller {

// The seller's relay ticket source: POST /api/v1/sessions/{id}/tickets with this device's id. A refusal (400-499)
// is a TicketRejected that closes the channel; any other failure lets the channel try again.
noise::TicketSource ticket_refresher(api::ApiClient api, std::string session_id, std::string device_id);

}  // namespace pelko::seller
