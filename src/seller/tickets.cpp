#include "seller/tickets.hpp"

#include "support/encoding.hpp"

namespace pelko::seller {
namespace {

// A free coroutine with its own copies: the source's callable may go before a call it started has finished.
boost::asio::awaitable<Result<std::string>> fetch_ticket(api::ApiClient api, std::string session_id,
                                                         std::string device_id) {
  std::string path = "/api/v1/sessions/" + encoding::percent_encode(session_id) + "/tickets";
  Json body{{"deviceId", device_id}};
  auto reply = co_await api::request(api, std::string("POST"), std::move(path), std::move(body));
  if (!reply) co_return api::ticket_error(reply.error());
  co_return json::str(*reply, "ticket");
}

}  // namespace

noise::TicketSource ticket_refresher(api::ApiClient api, std::string session_id, std::string device_id) {
  return [api = std::move(api), session_id = std::move(session_id), device_id = std::move(device_id)] {
    return fetch_ticket(api, session_id, device_id);
  };
}

}  // namespace pelko::seller
