#pragma once
// The error of every marketplace API call: an Error whose text is the message for the user, carrying the API's
// code and the HTTP status as its typed detail (ApiError).
#include <cstdint>
#include <string>

#include "support/error.hpp"

namespace pelko::api {

struct ApiError {
  std::string code;          // "NETWORK", "ERROR", "UNAUTHENTICATED", "PARSE", "KEYRING" or the server's own code
  std::string message;       // for the user
  std::uint16_t status = 0;  // HTTP status of the reply behind it; 0 when there was none

  // The command rejection form "CODE|message".
  std::string coded() const { return code + "|" + message; }
};

// A failed API call: text `message`, detail {code, message, status}.
Error api_error(std::uint16_t status, std::string code, std::string message);

// The API detail of `error` (context added since included); an error that carries none reads as code "ERROR" with
// the error's text, status 0.
ApiError api_error_of(const Error& error);

// The command rejection form "CODE|message" of a failed API call.
inline std::string coded(const Error& error) { return api_error_of(error).coded(); }

// Maps a failed ticket request: 400-499 becomes an Error carrying a noise::TicketRejected detail, anything else a plain
// Error; both have the message as their text (the code is dropped).
Error ticket_error(const Error& error);

}  // namespace pelko::api
