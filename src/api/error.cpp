/*
 * Attaches and reads the ApiError detail on Error. The fallback is code "ERROR" with status 0.
 * ticket_error turns only 4xx refusals into noise::TicketRejected.
 */
#include "api/error.hpp"

#include "noise/channel.hpp"

namespace pelko::api {

Error api_error(std::uint16_t status, std::string code, std::string message) {
  Error out(message);
  out.with_detail(ApiError{std::move(code), std::move(message), status});
  return out;
}

ApiError api_error_of(const Error& error) {
  if (const auto* api = error.detail<ApiError>()) return *api;
  return ApiError{"ERROR", error.text(), 0};
}

Error ticket_error(const Error& error) {
  const ApiError api = api_error_of(error);
  Error out(api.message);
  if (api.status >= 400 && api.status <= 499) out.with_detail(noise::TicketRejected{api.message});
  return out;
}

}  // namespace pelko::api
