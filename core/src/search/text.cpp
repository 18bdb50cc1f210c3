/*
 * Folds text for case- and accent-insensitive substring search and lays it out for ranking.
 * fold_into copies ASCII and some ranges as raw bytes. It maps other characters through fixed
 * replacements or ICU's NFD decomposition with combining marks dropped, lowers each piece, and
 * finally lowers every ASCII byte it wrote. query_terms splits a folded query at Unicode white
 * space, and haystack joins folded fields with 0x01 separators. data_text flattens JSON note data
 * into space-separated numbers and strings under a byte limit.
 */
#include "search/text.h"

#include "base/utf8.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace quillet::search::text {

namespace {

void lower_ascii(std::string& out, size_t from) {
  for (size_t i = from; i < out.size(); ++i) {
    char c = out[i];
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
  }
}

// Characters that folding leaves exactly as they are.
bool stays(UChar32 c) {
  // Copied as raw bytes: ASCII, which lower_ascii lowers afterwards, and ranges treated as already
  // folded; 0x0439 is left out so that append_replaced maps it to 0x0438.
  return c < 0x80 || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0x03B1 && c <= 0x03C9) || (c >= 0x0430 && c <= 0x044F && c != 0x0439);
}

bool combining_mark(UChar32 c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// The default full lower-case mapping of one character, without context.
void append_lower(UChar32 c, std::string& out) {
  // Latin-1 capitals lie 0x20 below their lower forms, so no ICU call is made; e.g. 0xC9 gives
  // 0xE9, while 0xD7 stays as it is.
  if (c < 0x100) {
    bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    base::append_utf8(out, static_cast<char32_t>(upper ? c + 0x20 : c));
    return;
  }
  std::array<UChar, 2> in{};
  int32_t in_length = 0;
  U16_APPEND_UNSAFE(in.data(), in_length, c);
  std::array<UChar, 8> lowered{};
  UErrorCode status = U_ZERO_ERROR;
  // Uses the root locale with no surrounding context. On failure, or on output longer than eight
  // units, the character is kept unchanged.
  int32_t length = u_strToLower(lowered.data(), lowered.size(), in.data(), in_length, "", &status);
  if (U_FAILURE(status) || length > static_cast<int32_t>(lowered.size())) {
    base::append_utf8(out, static_cast<char32_t>(c));
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 mapped;
    U16_NEXT(lowered.data(), i, length, mapped);
    base::append_utf8(out, static_cast<char32_t>(mapped));
  }
}

void append_decomposed_piece(UChar32 c, std::string& out) {
  if (combining_mark(c)) return;
  // Full-width ASCII forms move down to ASCII; e.g. 0xFF21 becomes 'A' and then 'a'. The
  // ideographic space becomes a plain space.
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  else if (c == 0x3000) c = ' ';
  append_lower(c, out);
}

const UNormalizer2* nfd() {
  // Looked up once. It is null when ICU cannot supply it, and characters are then handled without
  // decomposition.
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFDInstance(&status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

void append_replaced(UChar32 c, std::string& out) {
  if (c == 0x0401 || c == 0x0451) return base::append_utf8(out, U'\u0435');
  if (c == 0x0419 || c == 0x0439) return base::append_utf8(out, U'\u0438');
  if (c >= 0x0410 && c <= 0x042F) return base::append_utf8(out, static_cast<char32_t>(c + 0x20));
  // Hangul syllables decompose by arithmetic into a leading consonant, a vowel and an optional
  // final; e.g. 0xAC01 gives s = 1, then 0x1100, 0x1161 and 0x11A8.
  if (c >= 0xAC00 && c <= 0xD7A3) {
    int32_t s = c - 0xAC00;
    base::append_utf8(out, static_cast<char32_t>(0x1100 + s / 588));
    base::append_utf8(out, static_cast<char32_t>(0x1161 + (s % 588) / 28));
    if (s % 28 != 0) base::append_utf8(out, static_cast<char32_t>(0x11A7 + s % 28));
    return;
  }
  std::array<UChar, 32> decomposition{};
  int32_t length = -1;
  if (const UNormalizer2* n = nfd()) {
    UErrorCode status = U_ZERO_ERROR;
    length = unorm2_getDecomposition(n, c, decomposition.data(), decomposition.size(), &status);
    if (U_FAILURE(status)) length = -1;
  }
  // A negative length means there is no decomposition, so the character itself goes through the
  // piece step. Otherwise accents among the pieces are dropped; e.g. 0xE9 decomposes to 'e' and
  // 0x0301, and only 'e' is kept.
  if (length < 0) return append_decomposed_piece(c, out);
  for (int32_t i = 0; i < length;) {
    UChar32 piece;
    U16_NEXT(decomposition.data(), i, length, piece);
    append_decomposed_piece(piece, out);
  }
}

}  // namespace

void fold_into(std::string_view text, std::string& out) {
  const size_t start = out.size();
  auto first_high = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  size_t ascii = static_cast<size_t>(first_high - text.begin());
  out.append(text.data(), ascii);
  if (ascii < text.size()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t run_start = static_cast<int32_t>(ascii);
    // Runs of characters that stay are copied in bulk and flushed only when a character needs
    // replacing; invalid UTF-8 becomes 0xFFFD. Lengths are int32_t, so the text must stay below
    // 2^31 bytes.
    for (int32_t i = run_start; i < length;) {
      int32_t at = i;
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      if (c >= 0 && stays(c)) continue;
      out.append(text.data() + run_start, static_cast<size_t>(at - run_start));
      if (c < 0) base::append_utf8(out, U'\uFFFD');
      else append_replaced(c, out);
      run_start = i;
    }
    out.append(text.data() + run_start, static_cast<size_t>(length - run_start));
  }
  // This covers ASCII copied in runs and ASCII produced by replacements. Bytes of multi-byte
  // characters are all 0x80 or above, so they are never in A..Z.
  lower_ascii(out, start);
}

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  fold_into(text, out);
  return out;
}

std::vector<std::string> query_terms(std::string_view q) {
  std::string folded = fold(q);
  std::vector<std::string> terms;
  const auto* bytes = reinterpret_cast<const uint8_t*>(folded.data());
  const int32_t length = static_cast<int32_t>(folded.size());
  int32_t term_start = 0;
  for (int32_t i = 0; i < length;) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Consecutive white space yields no empty term; e.g. "  Café  au" folds and splits to "cafe"
    // and "au".
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
    if (at > term_start) terms.emplace_back(folded, term_start, at - term_start);
    term_start = i;
  }
  if (length > term_start) terms.emplace_back(folded, term_start, length - term_start);
  return terms;
}

std::string haystack(std::string_view title, const std::vector<std::string>& tags, std::string_view text,
                     std::string_view data) {
  size_t tag_bytes = 0;
  for (const std::string& tag : tags) tag_bytes += tag.size();
  std::string out;
  out.reserve(title.size() + tag_bytes + text.size() + data.size() + (tags.empty() ? 0 : tags.size() - 1) + 3);
  fold_into(title, out);
  // Terms::match counts these separators to tell title, tags, text and data apart, so their order
  // and number must stay as they are.
  out.push_back('\x01');
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out.push_back(' ');
    fold_into(tags[i], out);
  }
  out.push_back('\x01');
  fold_into(text, out);
  out.push_back('\x01');
  fold_into(data, out);
  return out;
}

namespace {

bool secret_key(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  std::string_view k = lower;
  return k.find("secret") != k.npos || k.find("password") != k.npos || k.find("token") != k.npos ||
         k.ends_with("key") || k == "thumbnail" || k == "indexstatus" || k == "calculation";
}

// Appends to a buffer of at most kDataTextLimit bytes; a piece that does not
// fit is cut on a character boundary and ends the walk.
class DataText {
 public:
  bool full() const { return full_; }
  std::string take() { return std::move(out_); }

  void walk(const json::Value& value) {
    if (full_) return;
    switch (value.type()) {
      case json::Value::value_t::number_integer:
      case json::Value::value_t::number_unsigned:
      case json::Value::value_t::number_float:
        // The space follows only when the piece fitted whole, so a cut piece ends the text.
        append(value.dump()) && append(" ");
        return;
      case json::Value::value_t::string: {
        const auto& s = value.get_ref<const std::string&>();
        if (s.size() > 4 && s.starts_with("data:")) return;
        append(s) && append(" ");
        return;
      }
      case json::Value::value_t::array:
        for (const json::Value& element : value) walk(element);
        return;
      case json::Value::value_t::object:
        for (const auto& [key, member] : value.items()) {
          // Members rejected by secret_key are skipped together with everything under them;
          // booleans and null fall to the default case and add nothing.
          if (!secret_key(key)) walk(member);
        }
        return;
      default:
        return;
    }
  }

 private:
  bool append(std::string_view piece) {
    if (out_.size() + piece.size() <= kDataTextLimit) {
      out_.append(piece);
      return true;
    }
    size_t room = kDataTextLimit - out_.size();
    // Back up to the start of a character: never past a continuation byte.
    while (room > 0 && (static_cast<unsigned char>(piece[room]) & 0xC0) == 0x80) --room;
    out_.append(piece.substr(0, room));
    full_ = true;
    return false;
  }

  std::string out_;
  bool full_ = false;
};

}  // namespace

std::string data_text(const json::Value& value) {
  DataText text;
  text.walk(value);
  return text.take();
}

}  // namespace quillet::search::text
