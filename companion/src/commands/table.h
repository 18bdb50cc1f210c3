#pragma once
// The table of every command that the pages may invoke: its name, whether it
// runs on the main thread (synchronous) or as a task (asynchronous), and the
// keyed arguments it reads with their kinds, in the order it reads them.
#include <span>
#include <string_view>

namespace quillet::commands {

enum class Kind {
  Text,
  Flag,
  Number,
  Count,
  Colour,
  PhaseList,
  Json,
  ShortcutTarget,
  RecordingOptions,
};

struct Param {
  std::string_view key;
  Kind kind;
  bool optional = false;
};

enum class Mode { Sync, Async };

struct Spec {
  std::string_view name;
  Mode mode;
  std::span<const Param> params;
};

// Every command, in the order of their tables.
std::span<const Spec> all();
// The command with exactly this name (case-sensitive), or nullptr.
const Spec* find(std::string_view name);

}  // namespace quillet::commands
