#include "app/commands.h"

namespace velkor::app {

void register_install_commands(Dispatcher&) {}

}  // namespace velkor::app
