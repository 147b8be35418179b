#include "seller/tickets.hpp"

#include "api/ticket_source.hpp"

namespace pelko::seller {

// The session id was checked to be one plain path component before the channel started.
noise::TicketSource ticket_refresher(api::ApiClient api, std::string session_id, std::string device_id) {
  return api::ticket_source(std::move(api), std::move(session_id), std::move(device_id));
}

}  // namespace pelko::seller
