#pragma once
// Opening a new meeting's note window before the server knows the note.
//
// A page asks to open a meeting under an operation id of its choosing (a
// hyphenated UUID); the note id is derived from it, so that the page and the
// server agree on it without asking each other. Each request becomes an
// operation that remembers which window serves it and under which server
// credentials it began. The page in that window fetches what it needs to
// prepare the note, takes the prepared note over (the window then counts as
// that note's window) and reports the timing of its phases. An operation is
// forgotten when its window is destroyed; all of them, with their windows,
// when the session changes.
//
// Free of any window system: the shell is reached through `MeetingWindows`.
#include "api/client.h"
#include "base/named_lock.h"
#include "commands/error.h"
#include "json/value.h"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillet::state {
class AppState;
}

namespace quillet::meeting_open {

using Done = tl::expected<void, error::IpcError>;

// What the operations ask of the window system and of the pool's record.
// Called where the operations run; none of them calls back into `MeetingOpens`.
class MeetingWindows {
 public:
  virtual ~MeetingWindows() = default;
  // A meeting window for the operation (a ready spare or a new one): its
  // label, or the shell's error text.
  virtual tl::expected<std::string, std::string> open(const std::string& operation_id) = 0;
  virtual bool exists(const std::string& label) = 0;
  // Failures of these two are ignored.
  virtual void focus(const std::string& label) = 0;
  virtual void destroy(const std::string& label) = 0;
  // Sizes and places the window, tells its page which operation it serves and
  // reveals it later should the page not do so.
  virtual void load(const std::string& label, const std::string& operation_id) = 0;
  // The pool's record: the window's workspace, and the note it now shows.
  virtual void assign(const std::string& label, const std::optional<std::string>& workspace) = 0;
  virtual void remember(const std::string& note_id, const std::string& label) = 0;
};

struct Operation {
  std::string id;       // as received: 36 bytes, a hyphenated UUID
  std::string note_id;  // the id's last 24 hexadecimal digits
  std::string title;
  std::string window;   // label of the window that shows the meeting
  std::chrono::steady_clock::time_point started;
  api::ApiClient api;   // the credentials the operation began with
  std::uint64_t click_ms = 0;
  bool accepted = false;
};

// Whether `id` is exactly a hyphenated UUID (hexadecimal digits in either case).
bool is_operation_id(std::string_view id);
// The id without its hyphens and its first 8 digits.
std::string note_id_of(std::string_view operation_id);
// Whole milliseconds from `started` to `now` (0 when the clock reads earlier)
// plus `click_ms`, never overflowing.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point now,
                         std::uint64_t click_ms);

inline constexpr std::string_view kInvalidOperationId = "invalid operation id";

class MeetingOpens {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit MeetingOpens(MeetingWindows& windows, Clock clock = &std::chrono::steady_clock::now);

  Done open_meeting_window(state::AppState& state, const std::string& title, const std::string& operation_id,
                           std::optional<std::uint64_t> click_ms);
  // {"noteId", "operationId", "title"} of the window's operation.
  tl::expected<json::Value, error::IpcError> meeting_preparation(state::AppState& state, const std::string& window);
  Done accept_meeting_preparation(state::AppState& state, const std::string& window);
  // Writes the timing line of the phases "edit" and "visible" and answers its
  // milliseconds; nothing for other phases or a window without an operation.
  std::optional<std::uint64_t> meeting_open_timing(const std::string& window, std::string_view phase);

  void forget_window(const std::string& label);
  // The session changed: every operation goes, and its window with it.
  void reset();
  // The window labels of the operations, in no particular order.
  std::vector<std::string> snapshot();

 private:
  using Shared = std::shared_ptr<base::NamedMutex<Operation>>;
  tl::expected<Shared, error::IpcError> operation_for(const std::string& window);
  std::optional<std::string> pending_window(const api::ApiClient& client);

  MeetingWindows& windows_;
  Clock clock_;
  // "meeting-open lock": the operations by id. An operation's own lock is
  // taken inside this one, never the other way round, and neither is held
  // while the window system is asked.
  base::NamedMutex<std::unordered_map<std::string, Shared>> operations_{"meeting-open lock"};
};

}  // namespace quillet::meeting_open
