#include "app/commands.h"

namespace velkor::app {

void register_all_commands(Dispatcher& d) {
  register_settings_commands(d);
  register_dev_commands(d);
  register_catalogue_commands(d);
  register_tunnel_commands(d);
  register_engine_commands(d);
  register_install_commands(d);
  register_connect_commands(d);
  register_ping_commands(d);
  register_account_commands(d);
  register_diagnostics_commands(d);
  register_library_commands(d);
}

}  // namespace velkor::app
