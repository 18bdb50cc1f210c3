#pragma once
// A substring finder prepared once for a search term and run over many texts.
// It compares two well-chosen bytes of the term at sixteen positions of the
// text at once and checks the whole term only where both agree; the bytes are
// ones that vary most in UTF-8 text (the last byte of a multi-byte character,
// then digits and punctuation, then letters), so that few positions pass.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::search::prepared {

class Finder {
 public:
  explicit Finder(std::string needle);
  const std::string& needle() const { return needle_; }
  // The position of the first occurrence of the needle in `text`, or npos.
  // An empty needle is found at 0.
  size_t find(std::string_view text) const;

 private:
  std::string needle_;
  size_t first_probe_ = 0;   // offsets in the needle of the two bytes compared first
  size_t second_probe_ = 0;
};

}  // namespace quillet::search::prepared
