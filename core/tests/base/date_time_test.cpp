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

}  // namespace
}  // namespace quillet::base
