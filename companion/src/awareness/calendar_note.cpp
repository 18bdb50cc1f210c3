// The meeting note of a calendar event: made on the server when the event
// has none, else fetched and brought up to date with the event.
#include "awareness/calendar.h"

#include "api/client.h"
#include "app/state.h"
#include "calendar/meeting_data.h"
#include "meeting/journal.h"
#include "recording/ops.h"
#include "runtime/async_mutex.h"
#include "runtime/coroutine_warnings.h"

#include <asio/this_coro.hpp>

#include <algorithm>

namespace quillet::calendar {

// The callers of one event key: they take turns, and a caller that waited
// takes the note of the one before it instead of making another.
struct Calendar::NoteFlight {
  explicit NoteFlight(asio::any_io_executor executor) : turn(std::move(executor)) {}
  runtime::AsyncMutex turn;
  std::optional<api::models::Note> note;
  int callers = 0;
};

namespace {

bool same_data(const std::optional<json::Value>& a, const std::optional<json::Value>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return json::same(*a, *b);
}

}  // namespace

asio::awaitable<NoteResult> Calendar::meeting_note(App& app, std::string key) {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<NoteFlight> flight;
  {
    std::lock_guard lock(flights_lock_);
    auto& slot = flights_[key];
    if (!slot) slot = std::make_shared<NoteFlight>(executor);
    flight = slot;
    ++flight->callers;
  }
  // The last caller of a key removes its flight, even when its task is
  // abandoned part way.
  struct Leave {
    Calendar& calendar;
    const std::string& key;
    ~Leave() {
      std::lock_guard lock(calendar.flights_lock_);
      auto it = calendar.flights_.find(key);
      if (it != calendar.flights_.end() && --it->second->callers == 0) calendar.flights_.erase(it);
    }
  } leave{*this, key};

  auto turn = co_await flight->turn.lock();
  if (flight->note) co_return *flight->note;
  auto made = co_await make_meeting_note(app, key);
  if (made) flight->note = *made;
  co_return made;
}

asio::awaitable<NoteResult> Calendar::make_meeting_note(App& app, const std::string& key) {
  auto snapshot = co_await load(app, /*request=*/false, /*fresh=*/true);
  if (!snapshot) co_return tl::unexpected(std::move(snapshot.error()));
  auto event = std::find_if(snapshot->events.begin(), snapshot->events.end(),
                            [&key](const Event& e) { return e.key == key; });
  if (event == snapshot->events.end()) co_return tl::unexpected(error::IpcError::not_found());
  // Without the search's answer a missing note id proves nothing: making a
  // note now could give the event a second one. The caller may try again.
  if (snapshot->notes_error) co_return tl::unexpected(std::move(*snapshot->notes_error));

  auto client = app.state.client().snapshot_in(app.state.client().workspace());
  const int32_t offset = recorder::local_offset_minutes();

  if (!event->note_id) {
    api::models::NoteInput input;
    input.type = "meeting";
    input.client_id = meeting::new_client_id();
    auto created = co_await client.create_note(merge_event(std::move(input), *event, offset));
    if (!created) co_return tl::unexpected(error::IpcError::from_api(std::move(created.error())));
    forget();
    co_return std::move(*created);
  }

  auto note = co_await client.get_note(*event->note_id);
  if (!note) co_return tl::unexpected(error::IpcError::from_api(std::move(note.error())));
  auto merged = merge_event(api::models::NoteInput::from_note(*note), *event, offset);
  if (same_data(merged.data, note->data)) {
    forget();
    co_return std::move(*note);
  }
  auto updated = co_await client.update_note(note->id, std::move(merged));
  if (!updated) co_return tl::unexpected(error::IpcError::from_api(std::move(updated.error())));
  forget();
  co_return std::move(*updated);
}

}  // namespace quillet::calendar
