/*
 * Implements the media key grammar and the JSON walks built on it. Text is cut into pieces at
 * separators (ASCII white space, bracketing characters, and some multi-byte white space). The
 * pieces that pass `is_media_key` are collected, and whole-key matches are replaced.
 * `collect_keys` and `rewrite` only look at string values, while `attach_metadata` matches objects
 * by their "key" member. These functions share no state: each call walks the value it is given.
 */
#include "media/keys.h"

#include <array>

namespace quillet::media {
namespace {

constexpr std::size_t kOwnerLength = 24;
constexpr std::array<const char*, 7> kMetadataMembers = {"originalKey", "width",       "height",     "previewKey",
                                                          "name",        "size",        "contentType"};

// Only lowercase hex digits count; an owner written with 'A'-'F' is not a key.
bool is_owner_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The length of the separator starting at `at` (0 when there is none): ASCII
// white space and the bracketing characters, or a Unicode White_Space
// character outside ASCII (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
std::size_t separator_at(std::string_view s, std::size_t at) {
  // Reading past the end yields 0, which matches no case below, so lookahead near the end of `s`
  // never reads out of bounds.
  auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  unsigned char c = byte(at);
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '"': case '\'': case '(': case ')': case '<': case '>': case '[': case ']':
      return 1;
    default:
      break;
  }
  if (c == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;
  if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;
  if (c == 0xE2) {
    unsigned char b1 = byte(at + 1), b2 = byte(at + 2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;
  }
  return 0;
}

// Whether a separator ends exactly at `end` (the byte before `end` closes one).
bool separator_ends_at(std::string_view s, std::size_t end) {
  // Separators are one to three bytes long, so each possible length is tried by starting that many
  // bytes back and checking that the separator found there has exactly that length.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (separator_at(s, end - len) == len) return true;
  }
  return false;
}

void collect_from_text(std::string_view text, std::set<std::string>& keys) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i <= text.size()) {
    // The end of the text acts as a one-byte separator, so the last piece is still checked; for "a
    // b" the pieces are "a" (at i=1) and "b" (at i=3, the end).
    std::size_t sep = i < text.size() ? separator_at(text, i) : 1;
    if (sep == 0) {
      ++i;
      continue;
    }
    // Two adjacent separators give an empty piece, which `is_media_key` rejects.
    std::string_view piece = text.substr(start, i - start);
    if (is_media_key(piece)) keys.emplace(piece);
    i += sep;
    start = i;
  }
}

std::string rewrite_text(const std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t done = 0;
  std::size_t at = text.find(from);
  while (at != std::string::npos) {
    std::size_t end = at + from.size();
    // A match counts only when both of its ends touch a separator or the string's edge; in "x o/a1
    // " the key "o/a" is not whole, because '1' follows it.
    bool whole = (at == 0 || separator_ends_at(text, at)) && (end == text.size() || separator_at(text, end) > 0);
    if (whole) {
      out.append(text, done, at - done);
      out.append(to);
      done = end;
      at = text.find(from, end);
    } else {
      // After a partial match the search moves on by one byte only, so a whole occurrence that
      // overlaps it is still found.
      at = text.find(from, at + 1);
    }
  }
  // `from` is never empty here, so every replacement moves `done` past 0; `done == 0` means
  // nothing was replaced, and the text is returned unchanged.
  if (done == 0) return text;
  out.append(text, done, std::string::npos);
  return out;
}

}  // namespace

bool is_media_key(std::string_view text) {
  if (text.empty() || text.find("..") != std::string_view::npos) return false;
  // The first '/' must sit exactly at offset 24, which fixes the owner's length and keeps any '/'
  // out of it.
  if (text.find('/') != kOwnerLength) return false;
  for (std::size_t i = 0; i < kOwnerLength; ++i) {
    if (!is_owner_digit(text[i])) return false;
  }
  std::string_view name = text.substr(kOwnerLength + 1);
  // ".." was already refused above, so this check and the '/' check below leave only names that
  // are a single plain path segment.
  if (name.empty() || name == ".") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == ' ' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Without a '/', `find` gives npos and `substr` keeps the whole text.
std::string_view key_owner(std::string_view key) { return key.substr(0, key.find('/')); }

void collect_keys(const json::Value& value, std::set<std::string>& keys) {
  if (value.is_string()) {
    collect_from_text(value.get_ref<const std::string&>(), keys);
  } else if (value.is_array() || value.is_object()) {
    // Iterating an object visits only its values, which is why member names are never searched.
    for (const auto& element : value) collect_keys(element, keys);
  }
}

void attach_metadata(json::Value& value, std::string_view key, const json::Value& metadata) {
  if (value.is_array()) {
    for (auto& element : value) attach_metadata(element, key, metadata);
    return;
  }
  if (!value.is_object()) return;
  auto own = value.find("key");
  // The "key" member must be a string equal to `key`; an object whose "key" holds a number or a
  // different key is left alone.
  if (own != value.end() && own->is_string() && own->get_ref<const std::string&>() == key && metadata.is_object()) {
    for (const char* name : kMetadataMembers) {
      auto found = metadata.find(name);
      if (found != metadata.end()) value[name] = *found;
    }
  }
  // The walk goes on into the members even after a match, so nested objects with the same "key"
  // receive the metadata too.
  for (auto& [name, member] : value.items()) attach_metadata(member, key, metadata);
}

void rewrite(json::Value& value, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position, so it changes nothing.
  if (from.empty()) return;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // A string is reassigned only when it contains `from`; the others are not copied.
    if (text.find(from) != std::string::npos) value = rewrite_text(text, from, to);
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) rewrite(element, from, to);
  }
}

}  // namespace quillet::media
