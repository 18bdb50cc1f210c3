#pragma once
// The spare window pool and the record of which window shows what.
//
// One hidden note window and one hidden compose window are kept ready with
// their pages loaded, so that opening a note, tag, topic or compose window
// costs one event instead of a new web view. Spares are built by short-lived
// threads, a little after a spare was taken or the session changed, and only
// once the user pauses typing. The record maps note ids, topic titles and tags
// to the label of the window that shows them (a spare keeps its own label
// whatever it shows) and every content window to its workspace.
//
// Free of any window system: the shell is reached through `PoolShell`.
#include "json/value.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::pool {

enum class SpareKind { Note, Compose };
std::string_view kind_word(SpareKind kind);  // "Note", "Compose"

// What a content window shows.
struct Bound {
  enum class Type { Note, Topic, Tag } type;
  std::string key;
  bool operator==(const Bound&) const = default;
};

// What the pool asks of the window system. Every call may come from any
// thread and must not call back into the pool.
class PoolShell {
 public:
  virtual ~PoolShell() = default;
  virtual bool exists(const std::string& label) = 0;
  virtual void destroy(const std::string& label) = 0;
  // Builds the kind's hidden spare window under `label`, waiting until it
  // exists; an error text when it cannot be built.
  virtual std::optional<std::string> build(const std::string& label, SpareKind kind) = 0;
  // Sends a page event to that window only; false when it cannot.
  virtual bool emit(const std::string& label, std::string_view event, const json::Value& payload) = 0;
  virtual bool signed_in() = 0;
  // Time since the user's last input of any kind.
  virtual std::chrono::milliseconds input_idle() = 0;
};

// The pool's waits; tests shorten them.
struct Pacing {
  std::chrono::milliseconds after_take{1500};
  std::chrono::milliseconds after_reset{3000};
  std::chrono::milliseconds hurried{350};
  std::chrono::milliseconds poll{50};
  std::chrono::milliseconds idle_needed{400};
  std::chrono::milliseconds idle_wait_limit{4000};
};

class Pool {
 public:
  explicit Pool(PoolShell& shell, Pacing pacing = {}, bool timing_lines = false);
  // Waits for the builder threads still running.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // "note-spare-N" or "compose-N"; one counter for both kinds, from 1.
  std::string next_label(SpareKind kind);

  // Starts a builder for the kind unless a spare or a build exists.
  void schedule(SpareKind kind, std::chrono::milliseconds delay);
  // A ready spare's label (its window exists), or none; schedules a replacement either way.
  std::optional<std::string> take(SpareKind kind);
  // Takes a spare and sends it its content ("note-load" or "compose-load");
  // a spare that cannot receive it is destroyed and none is answered.
  std::optional<std::string> deliver(SpareKind kind, const json::Value& payload);
  void spare_ready(const std::string& label);
  // The session or workspace changed: the spares go; new ones follow when signed in.
  void reset();
  // A note window was revealed: a note spare waiting for its delay starts soon.
  void hurry();
  void window_gone(const std::string& label);

  // Labels of windows that exist, from the record.
  std::optional<std::string> note_window(const std::string& note_id);
  std::optional<std::string> topic_window(const std::string& title);
  std::optional<std::string> tag_window(const std::string& tag);
  std::optional<std::string> compose_window();
  // The label the record holds for the note, without asking the window system
  // whether its window still exists: for senders off the main thread that must
  // never wait for it (a recording's levels, ten a second). The record drops a
  // window once its end reaches the pool, and the shell drops an event sent to
  // a label that has no window.
  std::optional<std::string> note_label(const std::string& note_id);

  void remember(const std::string& note_id, const std::string& label);
  void remember_topic(const std::string& title, const std::string& label);
  void remember_tag(const std::string& tag, const std::string& label);
  void assign(const std::string& label, const std::optional<std::string>& workspace);
  std::optional<std::string> workspace_for(const std::string& label);
  void set_compose_window(const std::string& label);
  std::optional<Bound> assigned(const std::string& label);
  std::vector<std::pair<std::string, Bound>> contents();

 private:
  struct Spare {
    std::string label;
    bool ready = false;
  };
  struct Slot {
    std::optional<Spare> spare;
    bool building = false;
    bool hurry = false;
    // The window being built, and whether its page said it was ready before
    // the build returned and the window was recorded as the spare.
    std::string building_label;
    bool ready_early = false;
  };
  Slot& slot(SpareKind kind) { return kind == SpareKind::Note ? note_ : compose_; }
  void build(SpareKind kind, std::chrono::milliseconds delay, std::uint64_t generation);
  void wait_idle();
  // Empties the slots whose spare has exactly this label; their kinds, note
  // slot first. The pool lock is held.
  std::vector<SpareKind> take_matching(const std::string& label);
  std::optional<std::string> existing(std::optional<std::string> label);
  std::optional<std::string> recorded(const std::map<std::string, std::string>& map, const std::string& key);
  std::optional<std::string> lookup(const std::map<std::string, std::string>& map, const std::string& key);

  PoolShell& shell_;
  const Pacing pacing_;
  const bool timing_lines_;
  std::mutex lock_;  // "pool lock": the record below
  Slot note_;
  Slot compose_;
  std::optional<std::string> compose_window_;
  std::map<std::string, std::string> notes_, topics_, tags_;
  std::map<std::string, std::string> workspaces_;
  std::uint64_t generation_ = 0;
  std::uint32_t counter_ = 0;
  int builders_ = 0;
  std::condition_variable builders_done_;
};

}  // namespace quillet::pool
