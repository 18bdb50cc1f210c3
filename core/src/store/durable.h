#pragma once
// Three-way merge of a note edited on a stale base. Inputs are the note's
// JSON value form: base (what the edit started from), local (what the edit
// produced) and current (what is stored now). Where both changes cannot be
// kept, current wins. Pure functions: no clock, no I/O, never fail.
#include "json/value.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::store::durable {

// One change of a token sequence against its base: base tokens [start, end)
// are replaced by `insert` (end == start for a pure insertion).
template <typename Token>
struct Edit {
  size_t start = 0;
  size_t end = 0;
  std::vector<Token> insert;
  friend bool operator==(const Edit&, const Edit&) = default;
};

// Products of middle lengths above this fall back from characters to lines,
// and from lines to keeping current.
inline constexpr uint64_t kMergeCellLimit = 1'000'000;

json::Value merge_value(const json::Value& base, const json::Value& local, const json::Value& current,
                        std::string_view path);

std::string merge_text(std::string_view base, std::string_view local, std::string_view current);

// Tokens: characters (Unicode scalar values) or lines.
std::vector<char32_t> merge_tokens(const std::vector<char32_t>& base, const std::vector<char32_t>& local,
                                   const std::vector<char32_t>& current);
std::vector<std::string_view> merge_tokens(const std::vector<std::string_view>& base,
                                           const std::vector<std::string_view>& local,
                                           const std::vector<std::string_view>& current);

std::vector<Edit<char32_t>> diff_tokens(const std::vector<char32_t>& base, const std::vector<char32_t>& changed);
std::vector<Edit<std::string_view>> diff_tokens(const std::vector<std::string_view>& base,
                                                const std::vector<std::string_view>& changed);

}  // namespace quillet::store::durable
