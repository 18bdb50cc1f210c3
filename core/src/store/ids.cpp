/*
 * Generates random identifiers. fill reads the kernel's random source through getrandom until the
 * buffer is full. uuid_bytes sets the version 4 and variant bits, and hex renders the 16 bytes as
 * lower-case hex digits, either hyphenated or for cutting short.
 */
#include "store/ids.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>

namespace quillet::store::ids {

namespace {

void fill(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::getrandom(bytes + done, size - done, 0);
    if (got < 0) {
      // An interrupted call is retried; any other error aborts the process instead of returning
      // fewer random bytes.
      if (errno == EINTR) continue;
      // Without randomness no id can be trusted to be unique.
      std::fputs("store: no random source\n", stderr);
      std::abort();
    }
    done += static_cast<size_t>(got);
  }
}

std::array<uint8_t, 16> uuid_bytes() {
  std::array<uint8_t, 16> b;
  fill(b.data(), b.size());
  // The high nibble of byte 6 becomes 4 (version 4), and the top two bits of byte 8 become 10, the
  // standard UUID variant.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return b;
}

std::string hex(const std::array<uint8_t, 16>& b, bool hyphens) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 0xf]);
  }
  return out;
}

}  // namespace

uint8_t random_byte() {
  uint8_t b;
  fill(&b, 1);
  return b;
}

std::string uuid_v4() { return hex(uuid_bytes(), true); }

// 24 digits keep the first 12 bytes, which include the version digit 4 at digit 12 and the variant
// bits in digit 16.
std::string note_id_v4() { return hex(uuid_bytes(), false).substr(0, 24); }

}  // namespace quillet::store::ids
