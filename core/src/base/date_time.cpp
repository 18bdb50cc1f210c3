#include "base/date_time.h"

#include <chrono>
#include <fmt/format.h>

namespace quillet::base {
namespace {

// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// Writes `value` (not negative, below 10^width) as exactly `width` digits.
char* put_digits(char* at, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool digits(size_t count, unsigned& out) {
    if (pos_ + count > text_.size()) return false;
    unsigned value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }
  bool expect(char c) { return accept_any({c, c}); }
  bool accept_any(std::initializer_list<char> options) {
    if (pos_ >= text_.size()) return false;
    for (char c : options) {
      if (text_[pos_] == c) {
        ++pos_;
        return true;
      }
    }
    return false;
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void advance() { ++pos_; }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

DateTime DateTime::from_unix(int64_t unix_seconds, uint32_t nanos, int32_t offset_seconds) {
  DateTime t;
  t.seconds_ = unix_seconds + nanos / 1'000'000'000;
  t.nanos_ = nanos % 1'000'000'000;
  t.offset_ = offset_seconds;
  return t;
}

DateTime DateTime::now_utc() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return from_unix(secs, static_cast<uint32_t>(rem), 0);
}

DateTime DateTime::with_offset(int32_t offset_seconds) const {
  DateTime t = *this;
  t.offset_ = offset_seconds;
  return t;
}

tl::expected<DateTime, std::string> DateTime::parse(std::string_view text) {
  Cursor c(text);
  unsigned year, month, day, hour, minute, second;
  auto bad = [](const char* what) { return tl::unexpected(std::string(what)); };
  if (!c.digits(4, year) || !c.expect('-') || !c.digits(2, month) || !c.expect('-') ||
      !c.digits(2, day))
    return bad("input contains invalid characters");
  if (!c.accept_any({'T', 't', ' '})) return bad("input contains invalid characters");
  if (!c.digits(2, hour) || !c.expect(':') || !c.digits(2, minute) || !c.expect(':') ||
      !c.digits(2, second))
    return bad("input contains invalid characters");
  uint32_t nanos = 0;
  if (c.peek() == '.') {
    c.advance();
    int count = 0;
    while (c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are read and dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(c.peek() - '0');
      ++count;
      c.advance();
    }
    if (count == 0) return bad("input contains invalid characters");
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (c.accept_any({'Z', 'z'})) {
    offset = 0;
  } else {
    char sign = c.peek();
    if (sign != '+' && sign != '-') return bad("premature end of input");
    c.advance();
    unsigned oh, om;
    if (!c.digits(2, oh) || !c.expect(':') || !c.digits(2, om))
      return bad("input contains invalid characters");
    if (oh > 23 || om > 59) return bad("input is out of range");
    offset = static_cast<int32_t>(oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  }
  if (!c.at_end()) return bad("trailing input");
  // A leap second (":60") is read as the first second of the next minute, as
  // the system clock would count it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return bad("input is out of range");
  int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return from_unix(local - offset, nanos, offset);
}

tl::expected<void, std::string> DateTime::append_rfc3339(std::string& out) const {
  if (offset_ % 60 != 0) return tl::unexpected(std::string("offset has a seconds part"));
  if (std::abs(offset_) >= 86400) return tl::unexpected(std::string("offset of 24 hours or more"));
  int64_t local = seconds_ + offset_;
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs_of_day = local - days * 86400;
  Civil date = civil_from_days(days);
  if (date.year < 0 || date.year > 9999)
    return tl::unexpected(fmt::format("year {} cannot be written", date.year));
  // Written digit by digit: notes carry several times each, and a whole
  // library is written at once when it is first downloaded.
  char text[36];
  char* end = text;
  end = put_digits(end, date.year, 4);
  *end++ = '-';
  end = put_digits(end, date.month, 2);
  *end++ = '-';
  end = put_digits(end, date.day, 2);
  *end++ = 'T';
  end = put_digits(end, secs_of_day / 3600, 2);
  *end++ = ':';
  end = put_digits(end, secs_of_day / 60 % 60, 2);
  *end++ = ':';
  end = put_digits(end, secs_of_day % 60, 2);
  if (nanos_ != 0) {
    *end++ = '.';
    end = put_digits(end, nanos_, 9);
    while (end[-1] == '0') --end;
  }
  if (offset_ == 0) {
    *end++ = 'Z';
  } else {
    int32_t minutes = std::abs(offset_) / 60;
    *end++ = offset_ < 0 ? '-' : '+';
    end = put_digits(end, minutes / 60, 2);
    *end++ = ':';
    end = put_digits(end, minutes % 60, 2);
  }
  out.append(text, static_cast<size_t>(end - text));
  return {};
}

tl::expected<std::string, std::string> DateTime::to_rfc3339() const {
  std::string out;
  auto ok = append_rfc3339(out);
  if (!ok) return tl::unexpected(ok.error());
  return out;
}

}  // namespace quillet::base
