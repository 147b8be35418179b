#include "api/error.hpp"

#include "noise/channel.hpp"

namespace pelko::api {

ApiError api_error(std::uint16_t status, std::string code, std::string message) {
  return ApiError{std::move(code), std::move(message), status};
}

Error ticket_error(const ApiError& error) {
  Error out(error.message);
  if (error.status >= 400 && error.status <= 499) out.with_detail(noise::TicketRejected{error.message});
  return out;
}

}  // namespace pelko::api
