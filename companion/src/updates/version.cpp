/*
 * Parses semantic version text into three numbers plus pre-release and build identifiers, and
 * orders versions. parse strips build metadata after the first '+', then the pre-release after the
 * first '-' in what remains, then requires exactly three dot-separated numbers. operator<=>
 * compares the numbers, then pre-release presence and identifiers, then build identifiers, through
 * compare_identifiers and compare_identifier.
 */
#include "updates/version.h"

#include <algorithm>
#include <charconv>

namespace quillet::updates {
namespace {

// Longer texts are no version anyone publishes; refusing them bounds the work.
constexpr std::size_t kMaxVersionLength = 256;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts digits only, no leading zero except "0" itself, and values within uint64; "007" and
// "18446744073709551616" both fail.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers; numeric ones without leading zeros when asked.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool strict_numbers) {
  std::vector<std::string> out;
  for (;;) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // An empty part, as in "rc..1" or a trailing ".", fails the whole list.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    // Pre-release numbers such as "01" are refused; build metadata passes false and keeps them.
    if (strict_numbers && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Numeric identifiers compare by value, a numeric one sorts below an alphanumeric one, and two
// alphanumerics compare byte-wise: "2" < "10" < "alpha".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a);
  bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Equal-length digit strings compare as numbers; build metadata may carry
    // leading zeros, so strip them first.
    auto strip = [](const std::string& s) {
      auto first = s.find_first_not_of('0');
      return first == std::string::npos ? std::string_view{} : std::string_view(s).substr(first);
    };
    // After stripping, "007" equals "7", and "0" and "00" both become empty and so compare equal.
    auto x = strip(a), y = strip(b);
    // Without leading zeros the longer digit string is larger, so values beyond uint64 still
    // order: "100" > "99".
    if (x.size() != y.size()) return x.size() <=> y.size();
    return x.compare(y) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When all shared identifiers match, the longer list is newer: "alpha" < "alpha.1", and an empty
  // list sorts first.
  return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  if (text.size() > kMaxVersionLength) return std::nullopt;
  Version v;
  // Only the first '+' splits; a second one fails, because '+' is not an identifier character
  // ("1.0.0+a+b").
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The dash search runs on text already stripped of build metadata; "1.0.0-rc-1" splits at the
  // first dash, and "rc-1" is a valid identifier.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release is newer: 1.0.0 > 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata also decides order and equality here, so 1.0.0+2 is newer than 1.0.0+1.
  return compare_identifiers(a.build, b.build);
}

}  // namespace quillet::updates
