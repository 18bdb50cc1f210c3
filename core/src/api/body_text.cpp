/*
 * Decodes raw answer bodies into UTF-8 text. A leading byte-order mark, or else the content type's
 * charset, picks a UTF-16 decoder (either byte order), a Latin-1 decoder or lossy UTF-8.
 * Everything that does not decode becomes the replacement sequence. Small helpers built on UTF-8
 * lead bytes count characters, cut text to a number of characters and trim white space from a
 * fixed set at both ends.
 */
#include "api/body_text.h"

#include "base/ascii_case.h"
#include "base/utf8.h"

#include <algorithm>
#include <cstdint>

namespace quillet::api {
namespace {

using base::append_utf8;

// Written once for each invalid UTF-8 byte, each unpaired surrogate and a dangling odd byte.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Reads 16-bit units in the given byte order. A high surrogate followed by a low surrogate
// combines into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the
// following unit is not a low surrogate, it is left unread and decoded on the next turn.
std::string utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  std::size_t i = 0;
  auto unit = [&](std::size_t at) -> char16_t {
    auto lo = static_cast<unsigned char>(bytes[at + (little_endian ? 0 : 1)]);
    auto hi = static_cast<unsigned char>(bytes[at + (little_endian ? 1 : 0)]);
    return static_cast<char16_t>(hi << 8 | lo);
  };
  while (i + 1 < bytes.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
      char16_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) out += kReplacement;  // a dangling odd byte
  return out;
}

// Each byte is its own code point, so bytes from 0x80 upward come out as two UTF-8 bytes.
std::string latin1(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

// The value of the "charset" parameter, lower case, without quotes.
std::string charset_of(const std::string& content_type) {
  std::string ct = base::to_lower(content_type);
  auto at = ct.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = ct.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '"' || c == ' '; }),
              value.end());
  return value;
}

// Length of the white-space character at the start of `s`, or 0.
std::size_t white_prefix(std::string_view s) {
  static constexpr std::string_view kMultiByte[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  // The caller must pass non-empty text, since the first byte is read unchecked.
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 3 && s.substr(0, 2) == "\xE2\x80" && static_cast<unsigned char>(s[2]) >= 0x80 &&
      static_cast<unsigned char>(s[2]) <= 0x8A) {
    return 3;  // U+2000 to U+200A
  }
  for (auto w : kMultiByte) {
    if (s.substr(0, w.size()) == w) return w.size();
  }
  return 0;
}

}  // namespace

// Valid input comes back byte for byte unchanged. An invalid run is replaced one byte at a time,
// so three bad bytes give three replacements.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t n = base::utf8_sequence_length(bytes);
    if (n == 0) {
      out += kReplacement;
      n = 1;
    } else {
      out.append(bytes.substr(0, n));
    }
    bytes.remove_prefix(n);
  }
  return out;
}

// A byte-order mark wins over any charset and is removed from the text. A bare "utf-16" without a
// mark is read big-endian.
std::string body_text(std::string_view bytes, const std::optional<std::string>& content_type) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return utf8_lossy(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return utf16(bytes.substr(2), true);
  if (bytes.substr(0, 2) == "\xFE\xFF") return utf16(bytes.substr(2), false);
  std::string charset = content_type ? charset_of(*content_type) : std::string();
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso_8859-1" || charset == "l1") {
    return latin1(bytes);
  }
  if (charset == "utf-16le") return utf16(bytes, true);
  if (charset == "utf-16be" || charset == "utf-16") return utf16(bytes, false);
  return utf8_lossy(bytes);  // UTF-8, US-ASCII (a subset) and unknown names
}

// Counts every byte that is not a continuation byte (10xxxxxx), which equals the number of
// characters only for valid UTF-8.
std::size_t char_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts at the lead byte of character n+1. "héllo" with n = 2 gives "hé", three bytes. n = 0 gives
// an empty view, and shorter text comes back whole.
std::string_view first_chars(std::string_view utf8, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (seen == n) return utf8.substr(0, i);
      ++seen;
    }
  }
  return utf8;
}

// The front is stripped one white-space character after another. The back is stripped by moving to
// the lead byte of the last character, which is removed only if the whole of it is white space.
std::string_view trim_white(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = white_prefix(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  // From the end: step back over one character at a time.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::string_view last = s.substr(start);
    if (white_prefix(last) != last.size()) break;
    s.remove_suffix(last.size());
  }
  return s;
}
}  // namespace quillet::api
