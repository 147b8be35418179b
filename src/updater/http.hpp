#pragma once
// The update feed's web client: a small text fetch for the manifest and a streamed download for the package. The
// system's proxy variables are honoured; only http and https are spoken, and an https start never falls back to
// plain http on a redirect.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace pelko::updater {

// Called for each received piece: its length and the size the response announced (none when it announced none).
using ChunkFn = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

// The body of a successful (2xx) reply, at most max_bytes long.
Result<std::string> fetch_text(const std::string& url, std::size_t max_bytes);

// A successful reply's body, received piece by piece (each piece reported to `on_chunk`).
Result<std::string> download(const std::string& url, const ChunkFn& on_chunk);

}  // namespace pelko::updater
