#pragma once
// Text folding for the local search: notes and queries are folded alike, so a
// query matches whatever its letter case, accents, full-width forms, ё/е and
// й/и spellings, and Hangul written as syllables or as jamo.
#include "json/value.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillet::search::text {

// Appends the folded form of `text` to `out`. Bytes that are not UTF-8 are
// folded as U+FFFD.
void fold_into(std::string_view text, std::string& out);
std::string fold(std::string_view text);

// The folded query split at Unicode white space, empty pieces dropped.
std::vector<std::string> query_terms(std::string_view q);

// fold(title) 0x01 fold(tags, space-joined) 0x01 fold(text) 0x01 fold(data):
// the prepared text whose field of a position is the count of 0x01 before it.
std::string haystack(std::string_view title, const std::vector<std::string>& tags, std::string_view text,
                     std::string_view data);

inline constexpr size_t kDataTextLimit = 4096;

// The searchable strings and numbers of a note's data, at most 4096 bytes:
// values under secret-looking keys and "data:" URLs are left out.
std::string data_text(const json::Value& value);

}  // namespace quillet::search::text
