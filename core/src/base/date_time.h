#pragma once
// An RFC 3339 instant that keeps the UTC offset it was read with and its
// nanoseconds. Written back as read, except that a zero offset becomes "Z" and
// the fraction loses its trailing zeros (".500" → ".5", ".000" → nothing).
#include <tl/expected.hpp>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::base {

class DateTime {
 public:
  DateTime() = default;
  // seconds since the Unix epoch (UTC), nanoseconds 0..999'999'999, offset in seconds east.
  static DateTime from_unix(int64_t unix_seconds, uint32_t nanos = 0, int32_t offset_seconds = 0);
  // The system clock, in UTC.
  static DateTime now_utc();

  // Parses full date, 'T', time with seconds (":60", a leap second, counts as the
  // next minute's first), optional fraction, and 'Z' or ±hh:mm.
  static tl::expected<DateTime, std::string> parse(std::string_view text);

  // The RFC 3339 text. Fails for a local year outside 0..9999, an offset of 24
  // hours or more, or an offset with seconds.
  tl::expected<std::string, std::string> to_rfc3339() const;
  // Appends the text to `out`; on failure leaves `out` unchanged.
  tl::expected<void, std::string> append_rfc3339(std::string& out) const;

  int64_t unix_seconds() const { return seconds_; }
  uint32_t nanos() const { return nanos_; }
  int32_t offset_seconds() const { return offset_; }
  int64_t unix_millis() const { return seconds_ * 1000 + nanos_ / 1'000'000; }
  DateTime with_offset(int32_t offset_seconds) const;

  // Instants compare by the moment they name, whatever their offsets.
  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  int64_t seconds_ = 0;
  uint32_t nanos_ = 0;
  int32_t offset_ = 0;
};

}  // namespace quillet::base
