#include "base/date_time.h"

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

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
  for (const char* in : {"", "2024-05-01", "2024-05-01T10:00Z", "2024-13-01T10:00:00Z",
                         "2023-02-29T10:00:00Z", "2024-05-01T10:00:00", "2024-05-01T10:00:00.Z",
                         "2024-05-01T10:00:00Zjunk", "2024-05-01T24:00:00Z",
                         "2024-05-01T10:00:00+2:00"}) {
    EXPECT_FALSE(DateTime::parse(in)) << in;
  }
}

TEST(DateTimeTest, ComparesInstantsAcrossOffsets) {
  auto a = DateTime::parse("2024-05-01T12:00:00+02:00").value();
  auto b = DateTime::parse("2024-05-01T10:00:00Z").value();
  EXPECT_EQ(a, b);
  EXPECT_LT(b, DateTime::parse("2024-05-01T10:00:00.1Z").value());
  EXPECT_EQ(a.unix_seconds(), 1714557600);
}

TEST(DateTimeTest, WritingFailsOutsideYearRangeOrWithSecondsOffset) {
  EXPECT_FALSE(DateTime::from_unix(253402300800).to_rfc3339());  // year 10000
  EXPECT_FALSE(DateTime::from_unix(0, 0, 30).to_rfc3339());
  std::string out = "x";
  EXPECT_FALSE(DateTime::from_unix(-62167219201).append_rfc3339(out));  // year -1
  EXPECT_EQ(out, "x");
}

// Leap seconds and offsets at the edges: what reads, what it reads as, and
// what writes (nothing written may be text that the reader refuses).
TEST(DateTimeTest, LeapSecondsAndOffsetsAtTheirLimits) {
  struct Read {
    const char* in;
    const char* out;  // nullptr: refused
  };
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
    auto text = t ? t->to_rfc3339() : tl::unexpected(t.error());
    if (r.out) {
      ASSERT_TRUE(text) << r.in << ": " << text.error();
      EXPECT_EQ(*text, r.out) << r.in;
    } else {
      EXPECT_FALSE(text) << r.in << " gave " << *text;
    }
  }
  EXPECT_EQ(DateTime::parse("2016-12-31T23:59:60Z")->unix_seconds(), 1483228800);

  struct Write {
    int32_t offset_seconds;
    const char* out;  // nullptr: writing fails
  };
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
      EXPECT_TRUE(DateTime::parse(*text)) << *text;
    } else {
      EXPECT_FALSE(text) << w.offset_seconds << " gave " << *text;
    }
  }
}

}  // namespace
}  // namespace quillet::base
