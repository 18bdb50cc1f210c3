#pragma once
// The page command "main_side_glide": the popover's side panel, one step at
// a time, answered with the width granted ("open") or given back ("shut").
#include "shell/program.h"

namespace quillet::shell::side_glide {

void register_command(Program& app);

}  // namespace quillet::shell::side_glide
