/*
 * Tracks the presence of every window except the pill: the focus order, titles, keep, pin, park
 * and frame marks, and a bounded list of closed content windows for reopen. Window events drive
 * it. Gaining focus moves a label to the end of the focus order. A close request snapshots the
 * window into pending_. Destruction moves that snapshot into closed_ (unless quitting), clears the
 * label's state and re-evaluates whether the program stays shown. The lock guards only the
 * registry's own containers and is never held around a call to the host.
 */
#include "windows/presence.h"

#include "base/log.h"
#include "windows/kinds.h"
#include "store/trim.h"

#include <algorithm>

namespace quillet::presence {
namespace {

constexpr char kTarget[] = "quillet_companion_lib::presence";

std::string_view kind_word(pool::Bound::Type type) {
  switch (type) {
    case pool::Bound::Type::Note: return "note";
    case pool::Bound::Type::Topic: return "topic";
    case pool::Bound::Type::Tag: return "tag";
  }
  // This return is reached only for a value outside the enum.
  return "note";
}

// The position of `label` in the focus order; -1 when it never had the focus.
long focus_position(const std::vector<std::string>& order, const std::string& label) {
  auto found = std::ranges::find(order, label);
  // Labels are appended on focus, so a higher position means more recent focus.
  return found == order.end() ? -1 : static_cast<long>(found - order.begin());
}

}  // namespace

void Registry::on_window_event(const std::string& label, Event event) {
  // The pill is ignored for every event.
  if (label == kPillLabel) return;
  switch (event) {
    case Event::FocusGained: {
      {
        std::lock_guard guard(lock_);
        // Erasing before appending keeps each label in the order once, with the most recent at the
        // back.
        std::erase(focus_order_, label);
        focus_order_.push_back(label);
      }
      host_.refresh_menu();
      if (host_.popover_shown()) host_.announce_open_windows();
      return;
    }
    case Event::CloseRequested: {
      if (host_.quitting()) return;
      // Covered windows are parked and ordered out for every close request, before any check that
      // this window is a content window.
      park_covered(label);
      if (!host_.exists(label)) return;
      auto bound = host_.assigned(label);
      if (!bound) return;  // not a content window: nothing to reopen
      bool pinned = false;
      {
        std::lock_guard guard(lock_);
        // Windows marked not kept through set_info are never saved for reopen.
        if (not_kept_.contains(label)) return;
        pinned = pinned_.contains(label);
      }
      // The frame and workspace are read now, while the window still exists; the check above
      // guarantees that.
      Saved saved{host_.frame(label), bound->type, bound->key, host_.workspace_for(label), pinned};
      std::lock_guard guard(lock_);
      pending_[label] = std::move(saved);
      return;
    }
    case Event::Destroyed: {
      const bool quitting = host_.quitting();
      {
        std::lock_guard guard(lock_);
        // Only windows that had a close request join closed_, so a window destroyed without one
        // cannot be reopened.
        if (auto found = pending_.find(label); found != pending_.end()) {
          Saved saved = std::move(found->second);
          pending_.erase(found);
          if (!quitting) {
            // An older entry for the same kind and key is dropped, so each content item appears
            // once, newest at the back. The oldest entries fall off past kClosedLimit.
            std::erase_if(closed_, [&](const Saved& s) { return s.kind == saved.kind && s.key == saved.key; });
            closed_.push_back(std::move(saved));
            while (closed_.size() > kClosedLimit) closed_.pop_front();
          }
        }
        titles_.erase(label);
        not_kept_.erase(label);
        std::erase(focus_order_, label);
        pinned_.erase(label);
        parked_.erase(label);
        framed_.erase(label);
      }
      // The check is deferred because the host may still list the destroyed window at this point.
      refresh_without(label);
      host_.refresh_menu();
      if (host_.popover_shown()) host_.announce_open_windows();
      return;
    }
    case Event::Other: return;
  }
}

void Registry::park_covered(const std::string& closing) {
  const auto covered = host_.covered_windows(closing);
  if (covered.empty()) return;
  const auto hidden = host_.shortcut_hidden();
  const auto compose = host_.compose_window();
  for (const std::string& label : covered) {
    if (label == kPillLabel) continue;
    // Only content, settings and compose windows are parked, and only if the shortcut did not hide
    // them. Each covered window is ordered out either way.
    const bool tracked = host_.assigned(label) || label == windows::kSettingsLabel || label == compose;
    if (tracked && std::ranges::find(hidden, label) == hidden.end()) park(label);
    host_.order_out(label);
  }
}

void Registry::set_info(const std::string& label, std::string_view title, std::optional<bool> keep) {
  // The product title is shown for an empty title, but the stored title stays empty.
  const std::string trimmed(store::trim_space(title));
  host_.set_title(label, trimmed.empty() ? std::string(kProductTitle) : trimmed);
  {
    std::lock_guard guard(lock_);
    titles_[label] = trimmed;
    // A keep of none leaves the current mark as it is.
    if (keep == true) not_kept_.erase(label);
    if (keep == false) not_kept_.insert(label);
  }
  if (host_.popover_shown()) host_.announce_open_windows();
}

std::vector<windows::OpenWindow> Registry::open_list() {
  std::map<std::string, std::string> titles;
  std::vector<std::string> order;
  {
    std::lock_guard guard(lock_);
    titles = titles_;
    order = focus_order_;
  }
  auto title_of = [&](const std::string& label) {
    auto found = titles.find(label);
    return found == titles.end() ? std::string() : found->second;
  };
  std::vector<std::pair<std::string, pool::Bound>> shown;
  for (auto& [label, bound] : host_.contents())
    if (host_.exists(label) && is_shown(label)) shown.emplace_back(label, bound);
  // Most recent focus first; never-focused windows after all others.
  auto rank = [&](const std::string& label) {
    const long position = focus_position(order, label);
    return position < 0 ? -1 : position;
  };
  std::ranges::stable_sort(shown, [&](const auto& a, const auto& b) {
    const long ra = rank(a.first), rb = rank(b.first);
    // Focused windows come before never-focused ones, and higher positions come first. The stable
    // sort keeps the host's order among never-focused windows.
    if ((ra < 0) != (rb < 0)) return rb < 0;
    return ra > rb;
  });
  std::vector<windows::OpenWindow> rows;
  std::vector<long> positions;
  for (const auto& [label, bound] : shown) {
    const std::string kind(kind_word(bound.type));
    // Notes take the title given through set_info, while topics and tags show their key.
    const std::string title = bound.type == pool::Bound::Type::Note ? title_of(label) : bound.key;
    rows.push_back({kind, bound.key, title});
    positions.push_back(focus_position(order, label));
  }
  if (auto compose = host_.compose_window(); compose && host_.exists(*compose) && is_shown(*compose)) {
    windows::OpenWindow row{"compose", "", title_of(*compose)};
    const long position = focus_position(order, *compose);
    auto before = rows.end();
    if (!rows.empty() && !order.empty()) {
      // The compose row goes before the first row with a lower focus position. With positions [5,
      // 2, -1] and compose at 3, it lands at index 1. A never-focused compose window (-1) finds no
      // lower position and goes last.
      auto lower = std::ranges::find_if(positions, [&](long p) { return p < position; });
      if (lower != positions.end()) before = rows.begin() + (lower - positions.begin());
    }
    rows.insert(before, std::move(row));
  }
  return rows;
}

void Registry::reopen() {
  std::optional<Saved> last;
  {
    std::lock_guard guard(lock_);
    if (closed_.empty()) return;
    last = std::move(closed_.back());
    // The newest entry is removed before opening, and a failed open does not put it back.
    closed_.pop_back();
  }
  // The menu is refreshed before opening so that it reflects the shortened list.
  host_.refresh_menu();
  if (auto opened = host_.open(*last); !opened) QLOG_WARN(kTarget, "reopen: {}", opened.error());
}

bool Registry::can_reopen() {
  std::lock_guard guard(lock_);
  return !closed_.empty();
}

void Registry::forget_closed() {
  {
    std::lock_guard guard(lock_);
    closed_.clear();
  }
  host_.refresh_menu();
}

std::vector<Saved> Registry::closed() {
  std::lock_guard guard(lock_);
  return {closed_.begin(), closed_.end()};
}

void Registry::note_resize(const std::string& label) {
  // A resize of a window that is on screen and not minimized clears its parked mark.
  if (host_.visible(label) != true || host_.minimized(label) == true) return;
  unpark(label);
}

void Registry::forget_state(const std::string& label) { unpark(label); }

void Registry::set_shown(bool shown) {
  bool changed = false;
  {
    std::lock_guard guard(lock_);
    changed = shown_ != shown;
    shown_ = shown;
  }
  if (!changed) return;
  // The activation policy is changed only when the shown state actually changes.
  if (auto set = host_.set_activation_policy(shown); !set) QLOG_INFO(kTarget, "activation policy: {}", set.error());
}

bool Registry::shown() {
  std::lock_guard guard(lock_);
  return shown_;
}

bool Registry::is_shown(const std::string& label) {
  // The host answers may be empty, and an empty answer counts as not shown. A parked window counts
  // as shown.
  if (host_.visible(label) == true || host_.minimized(label) == true) return true;
  return is_parked(label);
}

bool Registry::any_shown_except(std::string_view label) {
  for (const std::string& each : host_.labels())
    if (each != label && each != kPillLabel && is_shown(each)) return true;
  return false;
}

// The pill is already skipped, so passing its label excludes nothing else.
bool Registry::any_window_shown() { return any_shown_except(kPillLabel); }

void Registry::refresh_without(const std::string& label) {
  // The check runs later through the host, not inside the current event.
  host_.later(std::chrono::milliseconds(0), [this, label] {
    // The last window went: another program's window gets the focus before
    // the program steps back into the tray.
    if (!any_shown_except(label) && shown() && host_.hand_focus()) {
      // The shown state is recomputed after kAfterHandOver instead of right away.
      host_.later(kAfterHandOver, [this, label] { set_shown(any_shown_except(label)); });
      return;
    }
    set_shown(any_shown_except(label));
  });
}

void Registry::set_pinned(const std::string& label, bool pinned) {
  std::lock_guard guard(lock_);
  if (pinned) pinned_.insert(label);
  else pinned_.erase(label);
}

bool Registry::is_pinned(const std::string& label) {
  std::lock_guard guard(lock_);
  return pinned_.contains(label);
}

void Registry::park(const std::string& label) {
  std::lock_guard guard(lock_);
  parked_.insert(label);
}

void Registry::unpark(const std::string& label) {
  std::lock_guard guard(lock_);
  parked_.erase(label);
}

bool Registry::is_parked(const std::string& label) {
  std::lock_guard guard(lock_);
  return parked_.contains(label);
}

void Registry::hold_frame(const std::string& label) {
  std::lock_guard guard(lock_);
  framed_.insert(label);
}

bool Registry::holds_frame(const std::string& label, bool initial) {
  std::lock_guard guard(lock_);
  if (!framed_.contains(label)) return false;
  // An initial query keeps the mark. The first query that is not initial returns true and clears
  // it, so any later one returns false.
  if (!initial) framed_.erase(label);
  return true;
}

std::vector<std::string> Registry::focus_copy() {
  std::lock_guard guard(lock_);
  return focus_order_;
}

std::optional<std::string> Registry::front_window() {
  const auto order = focus_copy();
  // Walks from the most recent focus backward to the newest content window that exists and is
  // shown.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (host_.assigned(*it) && host_.exists(*it) && is_shown(*it)) return *it;
  return std::nullopt;
}

void Registry::bring_all_forward() {
  const auto order = focus_copy();
  std::vector<std::string> candidates;
  for (const std::string& label : host_.labels()) {
    if (label == kPillLabel) continue;
    // Parked windows count even though they are not visible.
    if (host_.visible(label) == true && host_.minimized(label) != true) candidates.push_back(label);
    else if (is_parked(label)) candidates.push_back(label);
  }
  {
    std::lock_guard guard(lock_);
    // Every parked mark is cleared, because all the parked windows are shown below.
    parked_.clear();
  }
  // Never-focused windows first, the most recently focused last (on top).
  std::ranges::stable_sort(candidates, [&](const std::string& a, const std::string& b) {
    // Never-focused windows (-1) sort first, so the most recent one is shown last and receives the
    // focus.
    return focus_position(order, a) < focus_position(order, b);
  });
  if (!candidates.empty()) {
    for (const std::string& label : candidates) host_.show(label);
    host_.focus(candidates.back());
    return;
  }
  // With nothing visible or parked, only the most recently focused minimized window is restored.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (host_.exists(*it) && host_.minimized(*it) == true) {
      host_.unminimize(*it);
      host_.focus(*it);
      return;
    }
  }
}

}  // namespace quillet::presence
