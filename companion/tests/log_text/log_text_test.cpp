#include "pages/log_text.h"
#include "app/timing.h"

#include <gtest/gtest.h>

using quillet::log_text::escape_controls;

TEST(LogText, EscapesControlCharacters) {
  struct Case {
    std::string in, out;
  };
  // The explicit length 6 keeps the embedded NUL byte, which a plain C string would end at.
  const Case cases[] = {
      {"paint 12.5 ms", "paint 12.5 ms"},
      {"a\nINFO quillet_core: forged", "a\\nINFO quillet_core: forged"},
      {"\r\t\\", "\\r\\t\\\\"},
      {std::string("\x1b[2J\x00\x7f", 6), "\\u{1b}[2J\\u{00}\\u{7f}"},
      {"\xc2\x85next", "\\u{85}next"},    // NEL, a C1 control
      {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"},  // other UTF-8 kept
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.in), c.out);
}

TEST(LogText, TimingLinesCarryPageTextOnOneLine) {
  std::vector<std::string> lines;
  // The clock always returns the same time point, so timings are fixed, and each line goes into
  // lines instead of the log.
  quillet::timing::Timing t(true, [] { return std::chrono::steady_clock::time_point{}; },
                            [&](const std::string& l) { lines.push_back(l); });
  t.render("note-1", "ok\ntiming: launch setup done +0 ms");
  t.phases("note-1", {{"paint\r", 3}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "timing: render note-1 ok\\ntiming: launch setup done +0 ms");
  EXPECT_EQ(lines[1], "timing: phases note-1 paint\\r 3");
}
