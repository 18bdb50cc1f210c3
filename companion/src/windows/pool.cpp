/*
 * Keeps one hidden spare window of each kind and records which window shows what, all under a
 * single lock. schedule marks the kind's slot as building and starts a detached thread running
 * build. That thread waits out its delay (cut short by hurry), waits for an input pause, and draws
 * a label only if no reset happened in the meantime. It then has the shell build the window and
 * stores it as the spare or destroys it. take and deliver hand spares out and schedule their
 * replacements. reset bumps the generation so that builds still in flight discard their windows.
 * The destructor waits until builders_ returns to zero.
 */
#include "windows/pool.h"

#include "base/log.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace quillet::pool {
namespace {

constexpr std::string_view kTarget = "quillet_companion_lib::pool";
using Clock = std::chrono::steady_clock;

// Both prefixes draw on the same counter_, so labels stay unique across kinds.
std::string_view prefix(SpareKind kind) { return kind == SpareKind::Note ? "note-spare-" : "compose-"; }

}  // namespace

std::string_view kind_word(SpareKind kind) { return kind == SpareKind::Note ? "Note" : "Compose"; }

Pool::Pool(PoolShell& shell, Pacing pacing, bool timing_lines)
    : shell_(shell), pacing_(pacing), timing_lines_(timing_lines) {}

// Builder threads are detached and capture this. Waiting here keeps them from touching a destroyed
// pool, and each builder decrements the count and notifies as its last step.
Pool::~Pool() {
  std::unique_lock lock(lock_);
  builders_done_.wait(lock, [this] { return builders_ == 0; });
}

std::string Pool::next_label(SpareKind kind) {
  std::lock_guard lock(lock_);
  // The counter is pre-incremented, so the first label ends in 1.
  return fmt::format("{}{}", prefix(kind), ++counter_);
}

void Pool::schedule(SpareKind kind, std::chrono::milliseconds delay) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(lock_);
    Slot& s = slot(kind);
    // A kind has at most one spare or one build at a time, so a call while either exists does
    // nothing.
    if (s.spare || s.building) return;
    s.building = true;
    s.hurry = false;
    // The generation is captured under the lock. build compares it again to tell whether a reset
    // happened while it waited.
    generation = generation_;
    // The builder is counted before the thread starts, so the destructor waits even for a thread
    // that has not run yet.
    ++builders_;
  }
  try {
    std::thread([this, kind, delay, generation] { build(kind, delay, generation); }).detach();
  } catch (const std::system_error& e) {
    // No spare this time; the next take, reset or destroyed spare tries again.
    QLOG_WARN(kTarget, "spare {}: the builder thread did not start: {}", kind_word(kind), e.what());
    std::lock_guard lock(lock_);
    slot(kind).building = false;
    --builders_;
    builders_done_.notify_all();
  }
}

// The wait sleeps only for the rest of the pause it needs: with 150 ms idle and 400 ms needed, it
// sleeps 250 ms. After idle_wait_limit it gives up and builds anyway. A negative idle value counts
// as zero.
void Pool::wait_idle() {
  const auto began = Clock::now();
  while (Clock::now() - began < pacing_.idle_wait_limit) {
    const auto idle = std::max(shell_.input_idle(), std::chrono::milliseconds(0));
    if (idle >= pacing_.idle_needed) return;
    std::this_thread::sleep_for(pacing_.idle_needed - idle);
  }
}

void Pool::build(SpareKind kind, std::chrono::milliseconds delay, std::uint64_t generation) {
  const auto started = Clock::now();
  // The hurry flag is polled every poll interval. With a 1500 ms delay and hurry called at 200 ms,
  // the build starts after roughly 200 + 350 ms instead.
  while (Clock::now() - started < delay) {
    bool hurried = false;
    {
      std::lock_guard lock(lock_);
      hurried = slot(kind).hurry;
    }
    if (hurried) {
      std::this_thread::sleep_for(pacing_.hurried);
      break;
    }
    std::this_thread::sleep_for(pacing_.poll);
  }
  wait_idle();

  std::optional<std::string> label;
  {
    std::lock_guard lock(lock_);
    // building_label is set with the label so that a ready signal arriving before build returns
    // can be matched.
    if (generation == generation_) {
      label = fmt::format("{}{}", prefix(kind), ++counter_);
      slot(kind).building_label = *label;
    }
  }
  // When signed out nothing is built, even though a counter value was already used.
  if (label && !shell_.signed_in()) label.reset();

  std::optional<std::string> failure;
  if (label) {
    const auto before = Clock::now();
    failure = shell_.build(*label, kind);
    if (timing_lines_) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
      std::fprintf(stderr, "timing: operation %s spare-built %lld ms\n", label->c_str(), static_cast<long long>(ms));
    }
  }

  std::unique_lock lock(lock_);
  Slot& s = slot(kind);
  s.building = false;
  // The early flag is consumed here, so it never carries over to the next build of this slot.
  const bool ready_early = std::exchange(s.ready_early, false);
  s.building_label.clear();
  // With no label there is nothing to keep or destroy; only the flags above are cleared.
  if (!label) {
  } else if (failure) {
    QLOG_INFO(kTarget, "spare {}: {}", kind_word(kind), *failure);
  } else if (generation == generation_) {
    s.spare = Spare{*label, ready_early};
  } else {
    // This destroy runs while the pool lock is held.
    shell_.destroy(*label);  // built for a session or workspace that has gone
  }
  --builders_;
  builders_done_.notify_all();
}

void Pool::spare_ready(const std::string& label) {
  std::lock_guard lock(lock_);
  // The label does not say its kind, so both slots are checked.
  for (Slot* s : {&note_, &compose_}) {
    if (s->spare && s->spare->label == label) s->spare->ready = true;
    // The page can say so before its build has returned: kept for then.
    if (s->building && s->building_label == label) s->ready_early = true;
  }
}

std::optional<std::string> Pool::take(SpareKind kind) {
  std::optional<std::string> label;
  {
    std::lock_guard lock(lock_);
    Slot& s = slot(kind);
    // A spare whose page has not yet said it is ready stays in its slot, and the schedule below
    // then does nothing.
    if (s.spare && s.spare->ready) {
      label = s.spare->label;
      s.spare.reset();
    }
  }
  schedule(kind, pacing_.after_take);
  // Existence is checked outside the lock. A window gone by now gives none, though the slot was
  // already emptied and its replacement scheduled.
  return existing(label);
}

std::optional<std::string> Pool::deliver(SpareKind kind, const json::Value& payload) {
  auto label = take(kind);
  if (!label) return std::nullopt;
  if (shell_.emit(*label, kind == SpareKind::Note ? "note-load" : "compose-load", payload)) return label;
  // The taken spare cannot be reused. take has already scheduled its replacement.
  shell_.destroy(*label);
  return std::nullopt;
}

void Pool::hurry() {
  std::lock_guard lock(lock_);
  // Only a note build in flight can be hurried. schedule clears the flag when the next build
  // starts.
  if (note_.building) note_.hurry = true;
}

void Pool::reset() {
  std::vector<std::string> gone;
  {
    std::lock_guard lock(lock_);
    // Builds still in flight now see a different generation and destroy their windows when they
    // finish.
    ++generation_;
    for (Slot* s : {&note_, &compose_}) {
      if (s->spare) gone.push_back(s->spare->label);
      s->spare.reset();
    }
  }
  // Windows are destroyed after the lock is released, and only if they still exist.
  for (const auto& label : gone)
    if (shell_.exists(label)) shell_.destroy(label);
  if (shell_.signed_in()) {
    schedule(SpareKind::Note, pacing_.after_reset);
    schedule(SpareKind::Compose, pacing_.after_reset);
  }
}

void Pool::window_gone(const std::string& label) {
  std::vector<SpareKind> emptied;
  {
    std::lock_guard lock(lock_);
    // Entries are matched by value, since one label can be recorded under several keys.
    for (auto* map : {&notes_, &topics_, &tags_})
      std::erase_if(*map, [&](const auto& entry) { return entry.second == label; });
    workspaces_.erase(label);
    if (compose_window_ == label) compose_window_.reset();
    // A spare that was itself closed empties its slot, and a replacement is scheduled after the
    // lock is released.
    emptied = take_matching(label);
  }
  for (SpareKind kind : emptied) schedule(kind, pacing_.after_take);
}

std::vector<SpareKind> Pool::take_matching(const std::string& label) {
  std::vector<SpareKind> emptied;
  for (SpareKind kind : {SpareKind::Note, SpareKind::Compose}) {
    Slot& s = slot(kind);
    if (s.spare && s.spare->label == label) {
      s.spare.reset();
      emptied.push_back(kind);
    }
  }
  return emptied;
}

std::optional<std::string> Pool::existing(std::optional<std::string> label) {
  if (label && !shell_.exists(*label)) return std::nullopt;
  return label;
}

// Returns a copy taken under the lock.
std::optional<std::string> Pool::recorded(const std::map<std::string, std::string>& map, const std::string& key) {
  std::lock_guard lock(lock_);
  if (auto found = map.find(key); found != map.end()) return found->second;
  return std::nullopt;
}

std::optional<std::string> Pool::lookup(const std::map<std::string, std::string>& map, const std::string& key) {
  return existing(recorded(map, key));
}

std::optional<std::string> Pool::note_window(const std::string& note_id) { return lookup(notes_, note_id); }
std::optional<std::string> Pool::note_label(const std::string& note_id) { return recorded(notes_, note_id); }
std::optional<std::string> Pool::topic_window(const std::string& title) { return lookup(topics_, title); }
std::optional<std::string> Pool::tag_window(const std::string& tag) { return lookup(tags_, tag); }

std::optional<std::string> Pool::compose_window() {
  std::optional<std::string> label;
  {
    std::lock_guard lock(lock_);
    label = compose_window_;
  }
  return existing(label);
}

// A later window for the same note replaces the earlier label.
void Pool::remember(const std::string& note_id, const std::string& label) {
  std::lock_guard lock(lock_);
  notes_[note_id] = label;
}

void Pool::remember_topic(const std::string& title, const std::string& label) {
  std::lock_guard lock(lock_);
  topics_[title] = label;
}

void Pool::remember_tag(const std::string& tag, const std::string& label) {
  std::lock_guard lock(lock_);
  tags_[tag] = label;
}

// With no workspace, the label's workspace entry is removed.
void Pool::assign(const std::string& label, const std::optional<std::string>& workspace) {
  std::lock_guard lock(lock_);
  if (workspace) workspaces_[label] = *workspace;
  else workspaces_.erase(label);
}

std::optional<std::string> Pool::workspace_for(const std::string& label) {
  std::lock_guard lock(lock_);
  auto found = workspaces_.find(label);
  return found == workspaces_.end() ? std::nullopt : std::optional(found->second);
}

void Pool::set_compose_window(const std::string& label) {
  std::lock_guard lock(lock_);
  compose_window_ = label;
}

// The maps are searched in the order notes, topics, tags, and the first entry holding the label
// wins.
std::optional<Bound> Pool::assigned(const std::string& label) {
  std::lock_guard lock(lock_);
  for (auto [map, type] : {std::pair{&notes_, Bound::Type::Note}, std::pair{&topics_, Bound::Type::Topic},
                           std::pair{&tags_, Bound::Type::Tag}}) {
    for (const auto& [key, value] : *map)
      if (value == label) return Bound{type, key};
  }
  return std::nullopt;
}

// A label recorded under several keys appears once for each of them.
std::vector<std::pair<std::string, Bound>> Pool::contents() {
  std::lock_guard lock(lock_);
  std::vector<std::pair<std::string, Bound>> out;
  for (auto [map, type] : {std::pair{&notes_, Bound::Type::Note}, std::pair{&topics_, Bound::Type::Topic},
                           std::pair{&tags_, Bound::Type::Tag}}) {
    for (const auto& [key, label] : *map) out.emplace_back(label, Bound{type, key});
  }
  return out;
}

}  // namespace quillet::pool
