#include "app/commands.h"

namespace velkor::app {

void register_connect_commands(Dispatcher&) {}

}  // namespace velkor::app
