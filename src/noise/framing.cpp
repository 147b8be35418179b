#include "noise/framing.hpp"

#include <algorithm>

namespace pelko::noise {

std::vector<std::uint8_t> frame(std::uint8_t flag, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(1 + bytes.size());
  out.push_back(flag);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Result<std::span<const std::uint8_t>> seal_chunk(Transport& transport, std::string_view text, std::size_t index,
                                                 WorkBuffer& work) {
  const std::size_t begin = index * kChunkLen;
  const std::size_t len = std::min(kChunkLen, text.size() - std::min(begin, text.size()));
  const bool last = index + 1 >= chunk_count(text.size());
  const auto plain = std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + begin, len);
  auto sealed = transport.encrypt(plain, work.noise_area());
  if (!sealed) return std::move(sealed).error().context("encrypt");
  return work.framed(last ? kFlagLastChunk : kFlagMoreChunks, *sealed);
}

Result<std::optional<Json>> Reassembler::add(Transport& transport, std::uint8_t flag,
                                             std::span<const std::uint8_t> body, WorkBuffer& work) {
  auto opened = transport.decrypt(body, work.noise_area());
  if (!opened) return std::move(opened).error().context("decrypt");
  if (partial_.size() + *opened > kMaxMessageBytes) {
    reset();
    return Error("message larger than " + std::to_string(kMaxMessageBytes) + " bytes");
  }
  partial_.append(reinterpret_cast<const char*>(work.noise_area().data()), *opened);
  if (flag != kFlagLastChunk) return std::optional<Json>();
  auto value = json::parse(partial_);
  partial_.clear();
  return std::optional<Json>(value ? std::move(*value) : Json(nullptr));
}

}  // namespace pelko::noise
