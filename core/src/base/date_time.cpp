/*
 * Converts between RFC 3339 text and DateTime's stored form, which is UTC seconds since the Unix
 * epoch, nanoseconds and the offset the text carried. parse reads a fixed 19-character prefix by
 * position, then an optional fraction and a required zone. It checks the ranges, turns the date
 * into days with days_from_civil and subtracts the offset. append_rfc3339 adds the offset back and
 * splits the result into days and seconds of the day. It then turns the days into a date with
 * civil_from_days and writes the digits two at a time.
 */
#include "base/date_time.h"

#include <chrono>
#include <fmt/format.h>

namespace quillet::base {
namespace {

// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so January and February belong to the year
  // before.
  y -= m <= 2;
  // This is floor division into 400-year eras, so negative years land in the era below.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080. Then 4*146097 +
  // 135080 = 719468, so the result is 0.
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
  // Trace for day 0: z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10 give month 1, day 1
  // and year 1969 + 1 = 1970.
  return {y + (m <= 2), m, d};
}

// "00" to "99", for writing two digits at a time.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value` (below 100) as two digits.
char* put_pair(char* at, unsigned value) {
  at[0] = kPairs[2 * value];
  at[1] = kPairs[2 * value + 1];
  return at + 2;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// The subtraction wraps for characters below '0', so one test of 9 or less rejects every
// non-digit; a space gives a value near four billion.
unsigned digit(char c) { return static_cast<unsigned char>(c) - static_cast<unsigned>('0'); }
bool is_digit(char c) { return digit(c) <= 9; }

// Reads the two characters at `at` as a number from 00 to 99; false if either
// is not a digit.
bool pair_at(std::string_view text, size_t at, unsigned& out) {
  // Reads at and at + 1 with no bounds check, so callers make sure the text is long enough first.
  // out is set even when the pair fails.
  const unsigned high = digit(text[at]), low = digit(text[at + 1]);
  out = high * 10 + low;
  return high <= 9 && low <= 9;
}

}  // namespace

DateTime DateTime::from_unix(int64_t unix_seconds, uint32_t nanos, int32_t offset_seconds) {
  DateTime t;
  // Whole seconds in nanos carry over: nanos 1'500'000'000 adds one second and keeps 500'000'000.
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
  // Integer division truncates toward zero, so a time before the epoch needs one more borrow: ns
  // −1 gives secs −1 and rem 999'999'999.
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
  auto bad = [](const char* what) { return tl::unexpected(std::string(what)); };
  // Every date-time starts "yyyy-mm-ddThh:mm:ss" (the 'T' also 't' or a space):
  // those 19 characters are read by position.
  constexpr size_t kStart = 19;
  unsigned century, year_of_century, month, day, hour, minute, second;
  // The length test runs first because pair_at does not check bounds.
  if (text.size() < kStart || !pair_at(text, 0, century) || !pair_at(text, 2, year_of_century) ||
      text[4] != '-' || !pair_at(text, 5, month) || text[7] != '-' || !pair_at(text, 8, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !pair_at(text, 11, hour) ||
      text[13] != ':' || !pair_at(text, 14, minute) || text[16] != ':' || !pair_at(text, 17, second))
    return bad("input contains invalid characters");
  // Two digit pairs limit the year to 0000 through 9999.
  const unsigned year = century * 100 + year_of_century;
  size_t pos = kStart;
  auto peek = [&] { return pos < text.size() ? text[pos] : '\0'; };
  uint32_t nanos = 0;
  if (peek() == '.') {
    ++pos;
    const size_t first = pos;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
      // Digits past the ninth are read and dropped.
      if (pos - first < 9) nanos = nanos * 10 + digit(text[pos]);
    }
    if (pos == first) return bad("input contains invalid characters");
    // Short fractions are scaled up to nanoseconds: ".5" reads 5 and is multiplied by 10 eight
    // times, giving 500'000'000.
    for (size_t i = pos - first; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  const char zone = peek();
  if (zone == 'Z' || zone == 'z') {
    ++pos;
  } else {
    // A zone is required, so text that ends after the seconds or the fraction fails here.
    if (zone != '+' && zone != '-') return bad("premature end of input");
    ++pos;
    unsigned oh, om;  // "hh:mm"
    // The remaining-length check comes first, so pair_at and text[pos + 2] stay inside the text.
    if (text.size() - pos < 5 || !pair_at(text, pos, oh) || text[pos + 2] != ':' || !pair_at(text, pos + 3, om))
      return bad("input contains invalid characters");
    pos += 5;
    if (oh > 23 || om > 59) return bad("input is out of range");
    // Example: "-05:30" gives −(5*3600 + 30*60) = −19800.
    offset = static_cast<int32_t>(oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  }
  if (pos != text.size()) return bad("trailing input");
  // A leap second (":60") is read as the first second of the next minute, as
  // the system clock would count it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return bad("input is out of range");
  // Example: "1970-01-01T05:30:00+05:30" gives local 19800 and offset 19800, so the instant is
  // Unix second 0.
  int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return from_unix(local - offset, nanos, offset);
}

tl::expected<void, std::string> DateTime::append_rfc3339(std::string& out) const {
  if (offset_ % 60 != 0) return tl::unexpected(std::string("offset has a seconds part"));
  if (std::abs(offset_) >= 86400) return tl::unexpected(std::string("offset of 24 hours or more"));
  int64_t local = seconds_ + offset_;
  // This is floor division again: local −1 gives day −1 with 86399 seconds into it, which is
  // 23:59:59 on 1969-12-31.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs_of_day = local - days * 86400;
  Civil date = civil_from_days(days);
  if (date.year < 0 || date.year > 9999)
    return tl::unexpected(fmt::format("year {} cannot be written", date.year));
  // Written two digits at a time: notes carry several times each, and a whole
  // library is written at once when it is first downloaded.
  const auto clock = static_cast<unsigned>(secs_of_day);
  // This holds the longest text of 35 characters: 19 for date and time, a point and nine digits,
  // and a six-character offset.
  char text[36];
  char* end = text;
  end = put_pair(end, static_cast<unsigned>(date.year / 100));
  end = put_pair(end, static_cast<unsigned>(date.year % 100));
  *end++ = '-';
  end = put_pair(end, date.month);
  *end++ = '-';
  end = put_pair(end, date.day);
  *end++ = 'T';
  end = put_pair(end, clock / 3600);
  *end++ = ':';
  end = put_pair(end, clock / 60 % 60);
  *end++ = ':';
  end = put_pair(end, clock % 60);
  if (nanos_ != 0) {
    // Nine digits, then the trailing zeros are dropped.
    *end++ = '.';
    *end++ = static_cast<char>('0' + nanos_ / 100'000'000);
    const uint32_t rest = nanos_ % 100'000'000;
    end = put_pair(end, rest / 1'000'000);
    end = put_pair(end, rest / 10'000 % 100);
    end = put_pair(end, rest / 100 % 100);
    // All nine digits are written before the trim. Because nanos is non-zero, the trim stops at a
    // non-zero digit and never removes the point. For example, 120'000'000 is written as
    // ".120000000" and ends as ".12".
    end = put_pair(end, rest % 100);
    while (end[-1] == '0') --end;
  }
  if (offset_ == 0) {
    *end++ = 'Z';
  } else {
    // Example: an offset of −19800 gives 330 minutes, written "-05:30".
    const auto minutes = static_cast<unsigned>(std::abs(offset_) / 60);
    *end++ = offset_ < 0 ? '-' : '+';
    end = put_pair(end, minutes / 60);
    *end++ = ':';
    end = put_pair(end, minutes % 60);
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
