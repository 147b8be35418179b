#include "support/substring.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelko::substring {
namespace {

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// How common a byte is in source code and prose, most common first; a byte not listed is rarer than all of them.
// Only the order matters: the search looks for the needle's two rarest bytes.
constexpr std::string_view kCommonBytes =
    " \n\tetaoinsrlcdu_mph().,;f=/*gb:\"yx>-<{}kwv0#12&[]'ETSARICNODLPF!+3BM|4?5%8qH6z79jUGWX$\\KVY@^~`QZJ\r";

int commonness(unsigned char c) {
  const auto at = kCommonBytes.find(static_cast<char>(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(kCommonBytes.size() - at);
}

#if defined(__SSE2__)
__m128i folded(__m128i block, __m128i fold) { return _mm_or_si128(block, fold); }
#endif

}  // namespace

Finder::Finder(std::string_view needle, bool ascii_nocase) : needle_(needle), fold_(needle.size(), '\0') {
  for (std::size_t i = 0; i < needle_.size(); ++i) {
    const auto c = static_cast<unsigned char>(needle_[i]);
    if (ascii_nocase && is_letter(c)) {
      needle_[i] = static_cast<char>(c | 0x20);
      fold_[i] = 0x20;
    }
  }
  // The rarest byte, then the rarest of the others; on a tie the later one, which spreads the two apart.
  auto rarest_except = [&](std::size_t skip) {
    std::size_t best = needle_.size();
    int best_common = 0;
    for (std::size_t i = 0; i < needle_.size(); ++i) {
      if (i == skip) continue;
      const int common = commonness(static_cast<unsigned char>(needle_[i]));
      if (best == needle_.size() || common <= best_common) {
        best = i;
        best_common = common;
      }
    }
    return best;
  };
  const std::size_t a = rarest_except(needle_.size());
  const std::size_t b = needle_.size() > 1 ? rarest_except(a) : a;
  first_ = a < b ? a : b;
  second_ = a < b ? b : a;
}

bool Finder::equal_at(const char* at) const {
  for (std::size_t i = 0; i < needle_.size(); ++i) {
    if ((at[i] | fold_[i]) != needle_[i]) return false;
  }
  return true;
}

std::size_t Finder::find(std::string_view hay, std::size_t from) const {
  const std::size_t n = needle_.size();
  if (n == 0 || from > hay.size() || hay.size() - from < n) return npos;
  const char* base = hay.data();
  const std::size_t last_start = hay.size() - n;  // the last offset where an occurrence can start
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i want1 = _mm_set1_epi8(needle_[first_]);
  const __m128i want2 = _mm_set1_epi8(needle_[second_]);
  const __m128i fold1 = _mm_set1_epi8(fold_[first_]);
  const __m128i fold2 = _mm_set1_epi8(fold_[second_]);
  // Sixteen candidate starts at a time: both picked bytes must match before the whole needle is compared.
  while (i + 15 <= last_start) {
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + first_));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + second_));
    const __m128i eq =
        _mm_and_si128(_mm_cmpeq_epi8(folded(b1, fold1), want1), _mm_cmpeq_epi8(folded(b2, fold2), want2));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(eq));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (equal_at(base + at)) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  const char pick = needle_[first_], pick_fold = fold_[first_];
  for (; i <= last_start; ++i) {
    if ((base[i + first_] | pick_fold) == pick && equal_at(base + i)) return i;
  }
  return npos;
}

bool is_ascii(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size(), i = 0;
  std::uint64_t any = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, 32);
    any |= w[0] | w[1] | w[2] | w[3];
    if (any & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
  return (any & 0x8080808080808080ULL) == 0;
}

std::size_t count_byte(std::string_view bytes, char c) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0, count = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(c);
  while (i + 16 <= n) {
    // Up to 255 blocks add into byte-wide counters (a match is -1) before they are summed.
    __m128i counts = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    for (std::size_t b = 0; b < blocks; ++b, i += 16)
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), want));
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) count += p[i] == c;
  return count;
}

}  // namespace pelko::substring
