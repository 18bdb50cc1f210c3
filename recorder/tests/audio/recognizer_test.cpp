/*
 * Checks, row by row, that SpeechFailure::from turns an engine error (domain, numeric code,
 * description) into either no failure or a failure whose code depends on the domain and the number
 * together, and whose message is the description. Each row runs under a trace naming its domain
 * and code.
 */
#include "MeetingAudio/recognizer.h"

#include <gtest/gtest.h>

namespace quillet::meeting_audio {
namespace {

struct FailureCase {
  const char* domain;
  long code;
  std::optional<std::string> expected_code;
};

TEST(SpeechFailureTest, EngineErrorsMapByDomainAndCode) {
  const FailureCase cases[] = {
      {"kAFAssistantErrorDomain", 1110, std::nullopt},
      {"kLSRErrorDomain", 102, "language_unavailable"},
      {"kLSRErrorDomain", 201, "language_unavailable"},
      {"kAFAssistantErrorDomain", 1700, "speech_denied"},
      {"kAFAssistantErrorDomain", 1101, "language_unavailable"},
      // Codes count only within their own domain.
      {"kLSRErrorDomain", 1700, "recognizer_failed"},
      {"kAFAssistantErrorDomain", 102, "recognizer_failed"},
      {"NSPOSIXErrorDomain", 2, "recognizer_failed"},
  };
  for (const auto& c : cases) {
    auto failure = SpeechFailure::from({c.domain, c.code, "the description"});
    SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.code));
    // ASSERT ends the whole test on a mismatch, so neither optional is dereferenced below when
    // only one of them holds a value.
    ASSERT_EQ(failure.has_value(), c.expected_code.has_value());
    if (failure) {
      EXPECT_EQ(failure->code, *c.expected_code);
      EXPECT_EQ(failure->message, "the description");
    }
  }
}

}  // namespace
}  // namespace quillet::meeting_audio
