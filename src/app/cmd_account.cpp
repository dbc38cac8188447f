#include "app/commands.h"

namespace velkor::app {

void register_account_commands(Dispatcher&) {}

}  // namespace velkor::app
