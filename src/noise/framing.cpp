#include "noise/framing.hpp"

#include <algorithm>
#include <cstring>

#include "support/try.hpp"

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
  PELKO_TRY_CONTEXT(auto sealed, transport.encrypt(plain, work.noise_area()), "encrypt");
  return work.framed(last ? kFlagLastChunk : kFlagMoreChunks, sealed);
}

namespace {
// Buffers that grew past this for one large message are neither kept as spares nor the measure of the next one.
constexpr std::size_t kKeepBytes = 4u << 20;
}  // namespace

void SpareBuffers::put(std::string text) {
  if (text.capacity() > kKeepBytes) return;
  text.clear();
  std::lock_guard lock(m_);
  if (strings_.size() < 2) strings_.push_back(std::move(text));
}

void SpareBuffers::put(MessageText text) {
  if (!text.bytes || text.capacity > kKeepBytes) return;
  std::lock_guard lock(m_);
  if (texts_.size() < 2) texts_.push_back(std::move(text));
}

std::string SpareBuffers::take_string() {
  std::lock_guard lock(m_);
  if (strings_.empty()) return {};
  std::string text = std::move(strings_.back());
  strings_.pop_back();
  return text;
}

MessageText SpareBuffers::take_text(std::size_t capacity) {
  std::lock_guard lock(m_);
  for (auto it = texts_.begin(); it != texts_.end(); ++it) {
    if (it->capacity < capacity) continue;
    MessageText text = std::move(*it);
    texts_.erase(it);
    text.size = 0;
    return text;
  }
  return {};
}

Json MessageText::parse() const {
  auto value = json::parse_padded(view());
  return value ? std::move(*value) : Json(nullptr);
}

void Reassembler::reserve(std::size_t more) {
  const std::size_t need = size_ + more + json::kPadding;
  if (need <= capacity_) return;
  if (size_ == 0 && spares_) {
    if (MessageText spare = spares_->take_text(std::max(need, last_capacity_)); spare.bytes) {
      bytes_ = std::move(spare.bytes);
      capacity_ = spare.capacity;
      return;
    }
  }
  // Up to kKeepBytes the room doubles, so a stream of messages of a few chunks copies little. A message that grows
  // past that takes the cap's room at once: the system gives a block that large its pages only as the chunks are
  // written into them, and the text is never copied again, so the buffer never holds two copies of a large text.
  std::size_t capacity = std::max({need, 2 * capacity_, size_ == 0 ? last_capacity_ : 0});
  if (capacity > kKeepBytes) capacity = std::max(need, cap_);
  capacity = std::min(capacity, std::max(need, cap_));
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
  // The chunk's plaintext is its body less the tag: a chunk that would carry the message past the cap is refused
  // before any room is made for it (a body shorter than a tag fails to decrypt below).
  const std::size_t plain = body.size() - std::min(body.size(), kTagLen);
  if (size_ + plain + json::kPadding > cap_) {
    reset();
    return Error("message larger than " + std::to_string(cap_ - json::kPadding) + " bytes");
  }
  reserve(plain);
  PELKO_TRY_CONTEXT(auto opened,
                    transport.decrypt(body, std::span(reinterpret_cast<std::uint8_t*>(bytes_.get()) + size_, plain)),
                    "decrypt");
  size_ += opened;
  if (flag != kFlagLastChunk) return std::optional<MessageText>();
  MessageText text{std::move(bytes_), size_, capacity_};
  last_capacity_ = capacity_ <= kKeepBytes ? capacity_ : 0;
  size_ = capacity_ = 0;
  return std::optional<MessageText>(std::move(text));
}

Result<std::optional<Json>> Reassembler::add(Transport& transport, std::uint8_t flag,
                                             std::span<const std::uint8_t> body, WorkBuffer&) {
  auto text = add_text(transport, flag, body);
  if (!text) return std::move(text).error();
  const auto& complete = *text;
  if (!complete) return std::optional<Json>();
  return std::optional<Json>(complete->parse());
}

}  // namespace pelko::noise
