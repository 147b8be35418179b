#include "noise/framing.hpp"

#include <algorithm>
#include <cstring>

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

namespace {
// Buffers that grew past this for one large message give their memory back once it is done.
constexpr std::size_t kKeepBytes = 4u << 20;
}  // namespace

void WorkBuffer::trim_text() {
  if (text_.capacity() > kKeepBytes) std::string().swap(text_);
}

void Reassembler::reserve(std::size_t more) {
  const std::size_t need = size_ + more + json::kPadding;
  if (need <= capacity_) return;
  const std::size_t capacity = std::max(need, 2 * capacity_);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = capacity;
}

void Reassembler::reset() {
  bytes_.reset();
  size_ = capacity_ = 0;
}

Result<std::optional<Json>> Reassembler::add(Transport& transport, std::uint8_t flag,
                                             std::span<const std::uint8_t> body, WorkBuffer&) {
  reserve(body.size());
  auto opened = transport.decrypt(body, std::span(reinterpret_cast<std::uint8_t*>(bytes_.get()) + size_, body.size()));
  if (!opened) return std::move(opened).error().context("decrypt");
  if (size_ + *opened > kMaxMessageBytes) {
    reset();
    return Error("message larger than " + std::to_string(kMaxMessageBytes) + " bytes");
  }
  size_ += *opened;
  if (flag != kFlagLastChunk) return std::optional<Json>();
  auto value = json::parse_padded(std::string_view(bytes_.get(), size_));
  size_ = 0;
  if (capacity_ > kKeepBytes) reset();
  return std::optional<Json>(value ? std::move(*value) : Json(nullptr));
}

}  // namespace pelko::noise
