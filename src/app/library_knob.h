#pragma once
#include "app/context.h"

namespace velkor::app {

// Test knob read by velkor-headless only: VELKOR_TEST_GAME_PLACES, a JSON record
// {"home", "programData", "drives": [...], "registry": {"KEY|VALUE": "text"}} that
// stands for this machine's folders and registry in the installed-games look.
void apply_library_test_knob(Config& config);

}  // namespace velkor::app
