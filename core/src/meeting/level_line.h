#pragma once
// One level-meter line of the recorder program. The reader checks neither the
// type's text nor the levels' range; recorder control does.
#include "json/read.h"

#include <string>
#include <string_view>

namespace quillet::meeting {

struct LevelLine {
  std::string type;  // "level"
  double me = 0;     // microphone
  double them = 0;   // system or call audio

  static json::Status read_node(const json::Node& node, LevelLine& out);
  static json::Result<LevelLine> from_json(std::string_view line) {
    return json::read_text<LevelLine>(line);
  }
};

}  // namespace quillet::meeting
