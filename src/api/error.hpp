#pragma once
// The error of every marketplace API call.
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

ApiError api_error(std::uint16_t status, std::string code, std::string message);

// Maps a failed ticket request: 400-499 becomes an Error carrying a noise::TicketRejected detail, anything else a plain
// Error; both have the message as their text (the code is dropped).
Error ticket_error(const ApiError& error);

}  // namespace pelko::api
