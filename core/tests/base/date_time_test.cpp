/*
 * Tests DateTime's RFC 3339 reader and writer, its construction from Unix seconds, nanoseconds and
 * an offset, and comparison of instants. Written text keeps the offset it was read with, writes a
 * zero offset as Z, and drops trailing zero digits of the fraction. The reader's error messages
 * are checked as exact strings, so changing their wording breaks these tables. Writing fails
 * rather than produce a year outside 0000–9999 or an offset that is not whole minutes under a day.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

// Both "+00:00" and "-00:00" come back as Z, while "+02:00" is kept. ".500" shortens to ".5" and
// ".000" vanishes.
TEST(DateTimeTest, RoundTripsAsWritten) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2024-05-01T10:00:00.500+00:00", "2024-05-01T10:00:00.5Z"},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00+02:00"},
      {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.000000001-00:00", "2024-05-01T10:00:00.000000001Z"},
      {"2024-02-29T23:59:59.123456789-05:30", "2024-02-29T23:59:59.123456789-05:30"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59.9Z"},
  };
  for (const auto& c : cases) {
    auto t = DateTime::parse(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error();
    EXPECT_EQ(t->to_rfc3339().value(), c.out);
  }
}

TEST(DateTimeTest, RefusesMalformedText) {
  // The refused texts are a date alone, missing seconds, month 13, and February 29 in a non-leap
  // year. Also refused are a missing offset, a dot without digits, trailing junk, hour 24, and a
  // one-digit offset hour.
  for (const char* in : {"", "2024-05-01", "2024-05-01T10:00Z", "2024-13-01T10:00:00Z",
                         "2023-02-29T10:00:00Z", "2024-05-01T10:00:00", "2024-05-01T10:00:00.Z",
                         "2024-05-01T10:00:00Zjunk", "2024-05-01T24:00:00Z",
                         "2024-05-01T10:00:00+2:00"}) {
    EXPECT_FALSE(DateTime::parse(in)) << in;
  }
}

// What the reader says about each field at and past its limits, and about
// each character of the text that can be wrong.
TEST(DateTimeTest, ReadsEachFieldToItsLimitsAndNamesTheFault) {
  // Lowercase t and z and a space separator are accepted. Fraction digits past nine are read but
  // cut to nanoseconds. 1900 is not a leap year while 2000 is.
  constexpr const char* kBadChar = "input contains invalid characters";
  constexpr const char* kRange = "input is out of range";
  struct Case {
    const char* in;
    const char* out;  // the text written back, or the reader's message
  } cases[] = {
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"2024-01-31t00:00:00z", "2024-01-31T00:00:00Z"},
      {"2024-01-31 00:00:00+00:00", "2024-01-31T00:00:00Z"},
      {"2023-02-28T00:00:00Z", "2023-02-28T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"2024-05-01T10:00:00.1234567891234Z", "2024-05-01T10:00:00.123456789Z"},
      {"2024-05-01T10:00:00.010Z", "2024-05-01T10:00:00.01Z"},
      {"2024-05-01T10:00:00-00:01", "2024-05-01T10:00:00-00:01"},
      {"2024-00-01T00:00:00Z", kRange},
      {"2024-13-01T00:00:00Z", kRange},
      {"2024-04-00T00:00:00Z", kRange},
      {"2024-04-31T00:00:00Z", kRange},
      {"1900-02-29T00:00:00Z", kRange},
      {"2024-01-01T24:00:00Z", kRange},
      {"2024-01-01T00:60:00Z", kRange},
      {"2024-01-01T00:00:61Z", kRange},
      {"2024-01-01T00:00:00+24:00", kRange},
      {"2024-01-01T00:00:00+00:60", kRange},
      {"2024-99-99T99:99:99Z", kRange},
      {"", kBadChar},
      {"2024-01-01T00:00:0", kBadChar},
      {"x024-01-01T00:00:00Z", kBadChar},
      {"2024/01-01T00:00:00Z", kBadChar},
      {"2024-0a-01T00:00:00Z", kBadChar},
      {"2024-01-01X00:00:00Z", kBadChar},
      {"2024-01-01T00-00:00Z", kBadChar},
      {"2024-01-01T00:00:0xZ", kBadChar},
      {"2024-01-01T00:00:00.Z", kBadChar},
      {"2024-01-01T00:00:00+0:00", kBadChar},
      {"2024-01-01T00:00:00+00-00", kBadChar},
      {"2024-01-01T00:00:00+00:0", kBadChar},
      {"2024-01-01T00:00:00", "premature end of input"},
      {"2024-01-01T00:00:00.5", "premature end of input"},
      {"2024-01-01T00:00:00x", "premature end of input"},
      {"2024-01-01T00:00:00Zx", "trailing input"},
      {"2024-01-01T00:00:00+00:000", "trailing input"},
      {"2024-13-01T00:00:00Zx", "trailing input"},
      {"2024-13-01T00:00:00+99:00x", kRange},
  };
  // The rows also fix which fault is named when several apply. Month 13 followed by junk after Z
  // reports trailing input, so date ranges are checked only once the text has been read. An offset
  // hour of 99 is reported as out of range before the junk after it.
  for (const Case& c : cases) {
    auto t = DateTime::parse(c.in);
    // A parsed time is written back, so the expected column holds either the text or the message.
    EXPECT_EQ(t ? t->to_rfc3339().value() : t.error(), c.out) << c.in;
  }
}

// Every digit of the text is written in its place.
TEST(DateTimeTest, WritesEveryDigitInItsPlace) {
  // For example, an offset of 9*3600+45*60 = 35100 s added to 23:31:30 UTC on February 13 gives
  // 09:16:30 on the 14th. Likewise, nanos 987654320 print as eight digits because the trailing
  // zero is dropped.
  struct Case {
    int64_t unix_seconds;
    uint32_t nanos;
    int32_t offset_seconds;
    const char* out;
  } cases[] = {
      {-62167219200, 0, 0, "0000-01-01T00:00:00Z"},
      {-62135596800 - 86400, 0, 0, "0000-12-31T00:00:00Z"},
      {-59011459200, 0, 0, "0100-01-01T00:00:00Z"},
      {253402300799, 999999999, 0, "9999-12-31T23:59:59.999999999Z"},
      {1234567890, 123456789, 0, "2009-02-13T23:31:30.123456789Z"},
      {1234567890, 100000000, 0, "2009-02-13T23:31:30.1Z"},
      {1234567890, 10000000, 0, "2009-02-13T23:31:30.01Z"},
      {1234567890, 1000, 0, "2009-02-13T23:31:30.000001Z"},
      {1234567890, 10, 0, "2009-02-13T23:31:30.00000001Z"},
      {1234567890, 1, 0, "2009-02-13T23:31:30.000000001Z"},
      {1234567890, 987654320, 0, "2009-02-13T23:31:30.98765432Z"},
      {1234567890, 0, 9 * 3600 + 45 * 60, "2009-02-14T09:16:30+09:45"},
      {1234567890, 0, -(10 * 3600 + 7 * 60), "2009-02-13T13:24:30-10:07"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTime::from_unix(c.unix_seconds, c.nanos, c.offset_seconds).to_rfc3339().value(), c.out);
  }
}

TEST(DateTimeTest, ComparesInstantsAcrossOffsets) {
  auto a = DateTime::parse("2024-05-01T12:00:00+02:00").value();
  auto b = DateTime::parse("2024-05-01T10:00:00Z").value();
  // Equality and order go by instant, not by written offset. 12:00 at +02:00 equals 10:00Z, which
  // is Unix second 1714557600.
  EXPECT_EQ(a, b);
  EXPECT_LT(b, DateTime::parse("2024-05-01T10:00:00.1Z").value());
  EXPECT_EQ(a.unix_seconds(), 1714557600);
}

TEST(DateTimeTest, WritingFailsOutsideYearRangeOrWithSecondsOffset) {
  EXPECT_FALSE(DateTime::from_unix(253402300800).to_rfc3339());  // year 10000
  // An offset of 30 seconds is not a whole minute, so it cannot be written.
  EXPECT_FALSE(DateTime::from_unix(0, 0, 30).to_rfc3339());
  std::string out = "x";
  EXPECT_FALSE(DateTime::from_unix(-62167219201).append_rfc3339(out));  // year -1
  // A failed append leaves the string as it was.
  EXPECT_EQ(out, "x");
}

// Leap seconds and offsets at the edges: what reads, what it reads as, and
// what writes (nothing written may be text that the reader refuses).
TEST(DateTimeTest, LeapSecondsAndOffsetsAtTheirLimits) {
  struct Read {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // Second 60 reads as the first second of the next minute, so 23:59:60Z writes as 00:00:00Z of
  // the next day. Offsets up to ±23:59 round-trip, and ±24:00 is refused.
  const Read reads[] = {
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
      {"2016-12-31T18:59:60.5-05:00", "2016-12-31T19:00:00.5-05:00"},
      {"2015-06-30T23:59:60+00:00", "2015-07-01T00:00:00Z"},
      {"9999-12-31T23:59:60Z", nullptr},  // the next second lies in year 10000: it reads but cannot be written
      {"2016-12-31T23:59:61Z", nullptr},
      {"2016-12-31T23:60:00Z", nullptr},
      {"2024-05-01T10:00:00+23:59", "2024-05-01T10:00:00+23:59"},
      {"2024-05-01T10:00:00-23:59", "2024-05-01T10:00:00-23:59"},
      {"2024-05-01T10:00:00+24:00", nullptr},
  };
  for (const Read& r : reads) {
    auto t = DateTime::parse(r.in);
    // Parse and write failures are folded into one result, so each row checks a single value.
    auto text = t ? t->to_rfc3339() : tl::unexpected(t.error());
    if (r.out) {
      ASSERT_TRUE(text) << r.in << ": " << text.error();
      EXPECT_EQ(*text, r.out) << r.in;
    } else {
      EXPECT_FALSE(text) << r.in << " gave " << *text;
    }
  }
  // 1483228800 is 2017-01-01T00:00:00Z, the same second the leap second reads as.
  EXPECT_EQ(DateTime::parse("2016-12-31T23:59:60Z")->unix_seconds(), 1483228800);

  struct Write {
    int32_t offset_seconds;
    const char* out;  // nullptr: writing fails
  };
  // Each offset is applied to Unix second 86400 (1970-01-02T00:00Z). +86340 s (+23:59) gives 23:59
  // that day, and -86340 gives 00:01 the previous day. A full day or more either way fails.
  const Write writes[] = {
      {86340, "1970-01-02T23:59:00+23:59"}, {-86340, "1970-01-01T00:01:00-23:59"},
      {86400, nullptr},                     {-86400, nullptr},
      {90000, nullptr},                     {-2147483640, nullptr},
  };
  for (const Write& w : writes) {
    auto text = DateTime::from_unix(86400, 0, w.offset_seconds).to_rfc3339();
    if (w.out) {
      ASSERT_TRUE(text) << w.offset_seconds << ": " << text.error();
      EXPECT_EQ(*text, w.out);
      // Each written text is parsed again, so the writer never emits text the reader would refuse.
      EXPECT_TRUE(DateTime::parse(*text)) << *text;
    } else {
      EXPECT_FALSE(text) << w.offset_seconds << " gave " << *text;
    }
  }
}

}  // namespace
}  // namespace quillet::base
