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
// A message that needed more than this is not taken as the measure of the next one.
constexpr std::size_t kKeepBytes = 4u << 20;
}  // namespace

Json MessageText::parse() const {
  auto value = json::parse_padded(view());
  return value ? std::move(*value) : Json(nullptr);
}

void Reassembler::reserve(std::size_t more) {
  const std::size_t need = size_ + more + json::kPadding;
  if (need <= capacity_) return;
  const std::size_t capacity = std::max({need, 2 * capacity_, size_ == 0 ? last_capacity_ : 0});
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = capacity;
}

void Reassembler::reset() {
  bytes_.reset();
  size_ = capacity_ = last_capacity_ = 0;
}

Result<std::optional<MessageText>> Reassembler::add_text(Transport& transport, std::uint8_t flag,
                                                         std::span<const std::uint8_t> body) {
  reserve(body.size());
  auto opened = transport.decrypt(body, std::span(reinterpret_cast<std::uint8_t*>(bytes_.get()) + size_, body.size()));
  if (!opened) return std::move(opened).error().context("decrypt");
  if (size_ + *opened > kMaxMessageBytes) {
    reset();
    return Error("message larger than " + std::to_string(kMaxMessageBytes) + " bytes");
  }
  size_ += *opened;
  if (flag != kFlagLastChunk) return std::optional<MessageText>();
  MessageText text{std::move(bytes_), size_};
  last_capacity_ = capacity_ <= kKeepBytes ? capacity_ : 0;
  size_ = capacity_ = 0;
  return std::optional<MessageText>(std::move(text));
}

Result<std::optional<Json>> Reassembler::add(Transport& transport, std::uint8_t flag,
                                             std::span<const std::uint8_t> body, WorkBuffer&) {
  auto text = add_text(transport, flag, body);
  if (!text) return std::move(text).error();
  if (!*text) return std::optional<Json>();
  return std::optional<Json>((*text)->parse());
}

}  // namespace pelko::noise
