#include "assets/embedded.hpp"

#include <brotli/decode.h>

namespace pelko::assets {

const Asset* find(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& a : table())
    if (path == a.path) return &a;
  return nullptr;
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.original_size, '\0');
  size_t out_size = out.size();
  if (BrotliDecoderDecompress(asset.size, asset.data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset.original_size)
    return Error("corrupt embedded asset").context(asset.path);
  return out;
}

}  // namespace pelko::assets
