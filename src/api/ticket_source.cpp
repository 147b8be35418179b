#include "api/ticket_source.hpp"

#include "api/error.hpp"

namespace pelko::api {

namespace {

// Parameters, not captures: they are copied into the coroutine's frame and live as long as the request.
boost::asio::awaitable<Result<std::string>> fetch_ticket(ApiClient client, std::string session_id,
                                                         std::string device_id) {
  Json body = Json::object();
  body["deviceId"] = device_id;
  auto reply = co_await post_json(client, "/api/v1/sessions/" + session_id + "/tickets", std::move(body));
  if (!reply) co_return ticket_error(reply.error());
  co_return json::str(*reply, "ticket");
}

}  // namespace

noise::TicketSource ticket_source(ApiClient client, std::string session_id, std::string device_id) {
  return [client = std::move(client), session_id = std::move(session_id), device_id = std::move(device_id)] {
    return fetch_ticket(client, session_id, device_id);
  };
}

}  // namespace pelko::api
