#pragma once
#include "app/dispatcher.h"

namespace velkor::app {

// Each registers its own area's commands (one source file each).
void register_settings_commands(Dispatcher& d);   // bootstrap, get_settings, save_selection
void register_dev_commands(Dispatcher& d);        // dev_configs, dev_save_config, dev_delete_config
void register_catalogue_commands(Dispatcher& d);  // get_games, get_servers, check_backend
void register_tunnel_commands(Dispatcher& d);     // disconnect, tunnel_status, session_info,
                                                  // resume_after_update
void register_engine_commands(Dispatcher& d);     // engine_status
void register_install_commands(Dispatcher& d);    // install_engine, repair_engine, install_engine_from_file,
                                                  // cancel_engine_setup
void register_connect_commands(Dispatcher& d);    // connect
void register_ping_commands(Dispatcher& d);       // ping_host, probe_host
void register_account_commands(Dispatcher& d);    // login, request_code, verify_code, ...
void register_diagnostics_commands(Dispatcher& d);  // diagnostics_path, diagnostics_report
void register_library_commands(Dispatcher& d);      // installed_games

}  // namespace velkor::app
