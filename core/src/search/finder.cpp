#include "search/finder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillet::search::prepared {

namespace {

// Lower is rarer in the texts searched: 0 the last byte of a multi-byte
// character, 1 ASCII digits and punctuation, 2 ASCII letters, 3 other
// continuation bytes, 4 lead bytes, white space and control bytes.
int commonness(std::string_view needle, size_t at) {
  const auto byte = static_cast<unsigned char>(needle[at]);
  auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (continuation(byte)) {
    const bool last = at + 1 == needle.size() || !continuation(static_cast<unsigned char>(needle[at + 1]));
    return last ? 0 : 3;
  }
  if (byte >= 0xC0 || byte <= 0x20 || byte == 0x7F) return 4;
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) return 2;
  return 1;
}

}  // namespace

Finder::Finder(std::string needle) : needle_(std::move(needle)) {
  if (needle_.size() < 2) return;
  // The rarest byte (the last of equals), then the rarest other byte value
  // (the first of equals), so that the two probes lie far apart when they can.
  int best = 5;
  for (size_t at = 0; at < needle_.size(); ++at) {
    if (int rank = commonness(needle_, at); rank <= best) {
      best = rank;
      second_probe_ = at;
    }
  }
  first_probe_ = second_probe_ == 0 ? 1 : 0;
  best = 5;
  for (size_t at = 0; at < needle_.size(); ++at) {
    if (at == second_probe_ || needle_[at] == needle_[second_probe_]) continue;
    if (int rank = commonness(needle_, at); rank < best) {
      best = rank;
      first_probe_ = at;
    }
  }
}

size_t Finder::find(std::string_view text) const {
  const size_t size = needle_.size();
  if (size == 0) return 0;
  if (size > text.size()) return std::string_view::npos;
  const char* data = text.data();
  if (size == 1) {
    const void* found = std::memchr(data, needle_[0], text.size());
    return found ? static_cast<size_t>(static_cast<const char*>(found) - data) : std::string_view::npos;
  }
  const size_t starts = text.size() - size + 1;  // positions where the needle could begin
  const char first = needle_[first_probe_], second = needle_[second_probe_];
  size_t at = 0;
#if defined(__SSE2__)
  // Sixteen starts at a time; both probes' loads stay inside the text because
  // each start lies at least the needle's length before its end.
  const __m128i firsts = _mm_set1_epi8(first), seconds = _mm_set1_epi8(second);
  for (; at + 16 <= starts; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + first_probe_));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + second_probe_));
    auto both = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, seconds))));
    for (; both != 0; both &= both - 1) {
      const size_t start = at + static_cast<size_t>(__builtin_ctz(both));
      if (std::memcmp(data + start, needle_.data(), size) == 0) return start;
    }
  }
#endif
  for (; at < starts; ++at) {
    if (data[at + first_probe_] == first && data[at + second_probe_] == second &&
        std::memcmp(data + at, needle_.data(), size) == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace quillet::search::prepared
