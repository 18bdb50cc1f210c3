#pragma once
// Failures of the recorder program's capture and start.

#include <string>

namespace quillet::recorder {

struct RecorderError {
  enum class Kind {
    tap,           // capture failures, with a text
    noMicrophone,  // the input offers no usable format (or there is no input)
    language,      // no audio format fits the recogniser
  };
  Kind kind = Kind::tap;
  std::string text;  // for tap

  static RecorderError tap(std::string text) { return {Kind::tap, std::move(text)}; }
  static RecorderError no_microphone() { return {Kind::noMicrophone, {}}; }
  static RecorderError language() { return {Kind::language, {}}; }

  // The case name, and for tap the text in parentheses and quotes: tap("...").
  std::string description() const {
    switch (kind) {
      case Kind::tap:
        return "tap(\"" + text + "\")";
      case Kind::noMicrophone:
        return "noMicrophone";
      case Kind::language:
        return "language";
    }
    return {};
  }
};

}  // namespace quillet::recorder
