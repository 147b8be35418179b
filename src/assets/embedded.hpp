#pragma once
// The page's files, compressed with Brotli at build time and linked into the executable.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::assets {

struct Asset {
  const char* path;  // relative, "/"-separated, e.g. "index.html", "assets/index-abc.js"
  const char* mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

// Every embedded file (generated at build time).
std::span<const Asset> table();

// The asset for a request path ("/" or "" mean "index.html"); none for anything not embedded.
const Asset* find(std::string_view path);

// The asset's bytes, decompressed.
Result<std::string> decompress(const Asset& asset);

}  // namespace pelko::assets
