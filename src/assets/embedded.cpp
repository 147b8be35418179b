/*
 * Finds and unpacks embedded assets: find decodes and trims a request path and tries it with
 * fallbacks; decompress restores Brotli data to its recorded size.
 */
#include "assets/embedded.hpp"

#include <brotli/decode.h>

#include <sstream>

namespace pelko::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%xx" sequences decoded; a malformed one stays as written.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Needs two characters after the %; otherwise, or with a non-hex digit, the % is copied, so
    // "a%2Fb" gives "a/b" but "%zz" stays.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

const Asset* exact(std::string_view path, std::span<const Asset> files) {
  for (const auto& a : files)
    if (path == a.path) return &a;
  return nullptr;
}

}  // namespace

const Asset* find(std::string_view raw_path, std::span<const Asset> files) {
  // Decoding precedes trimming, so encoded edge slashes are trimmed too.
  std::string path = percent_decode(raw_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // For "/docs/": "docs", "docs.html", "docs/index.html", then "index.html"; null only when none
  // exists.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")})
    if (const Asset* a = exact(candidate, files)) return a;
  return nullptr;
}

std::vector<std::string> script_hashes(const Asset& asset) {
  std::vector<std::string> out;
  // A null list gives an empty vector.
  std::istringstream in(asset.script_hashes ? asset.script_hashes : "");
  for (std::string source; in >> source;) out.push_back(source);
  return out;
}

Result<std::string> decompress(const Asset& asset) {
  // Output larger or smaller than this size is an error.
  std::string out(asset.original_size, '\0');
  size_t out_size = out.size();
  if (BrotliDecoderDecompress(asset.size, asset.data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset.original_size)
    return Error("corrupt embedded asset").context(asset.path);
  return out;
}

}  // namespace pelko::assets
