#pragma once
// The page's files, compressed with Brotli at build time and linked into the executable.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace pelko::assets {

struct Asset {
  const char* path;  // relative, "/"-separated, e.g. "index.html", "assets/index-abc.js"
  const char* mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
  // For HTML: the CSP sources ("'sha256-…'", space-separated) of the file's inline scripts, hashed at build time.
  const char* script_hashes;
};

// Every embedded file of the page (generated at build time).
std::span<const Asset> table();
// The application's icons (generated at build time): "32x32.png", "128x128.png".
std::span<const Asset> icons();

// The asset in `files` for a request path, as exact the path allows: the percent-decoded path without its
// trailing "/" (empty meaning "index.html"), else that path plus ".html", else plus "/index.html", else the page
// shell "index.html", so that every in-page route reloads into the page. None only when there is no shell.
const Asset* find(std::string_view path, std::span<const Asset> files);
inline const Asset* find(std::string_view path) { return find(path, table()); }

// The asset's script hashes as a list of CSP sources.
std::vector<std::string> script_hashes(const Asset& asset);

// The asset's bytes, decompressed.
Result<std::string> decompress(const Asset& asset);

}  // namespace pelko::assets
