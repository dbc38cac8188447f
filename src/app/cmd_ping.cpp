#include "app/commands.h"

namespace velkor::app {

void register_ping_commands(Dispatcher&) {}

}  // namespace velkor::app
