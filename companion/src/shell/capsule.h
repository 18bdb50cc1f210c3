#pragma once
// The recording capsule at work: it decides again whether it shows whenever
// something may have changed (and once a second while a recording runs),
// places itself where the user left it, saves its place after a drag, stays
// a few seconds after a recording ends and then fades and goes, and answers
// its page's commands.
#include "shell/program.h"
#include "windows/capsule.h"

#include <optional>
#include <string>

namespace quillet::shell::capsule {

// The capsule's state for the whole process.
pill::Capsule& state();

// Starts a task that decides again and shows, hides or destroys the capsule.
void update(Program& app);
// The recording's follower saw a normal end: the finished state begins.
void finished(Program& app, std::optional<std::string> note_id);
// Whether levels are to reach the capsule (its last decision).
bool shown();

// Window events: a move of the capsule (its place is saved once the moves
// stop), a new size (its strip follows). Main thread.
void moved(Program& app);
void resized(Program& app);

// "pill_drag_start", "pill_drag_to", "fit_pill", "dismiss_pill" and
// "open_recording_note".
void register_commands(Program& app);

}  // namespace quillet::shell::capsule
