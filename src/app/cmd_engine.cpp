#include "app/commands.h"

namespace velkor::app {

void register_engine_commands(Dispatcher&) {}

}  // namespace velkor::app
