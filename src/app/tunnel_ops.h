#pragma once
// What the core's own commands and the tray need of the engine and the tunnel.
#include <cstdint>
#include <functional>

#include "app/context.h"
#include "tunnel/state.h"

namespace velkor::app {

// The tunnel state query (no engine call while no tunnel is recorded).
tunnel::TunnelState current_tunnel_state(Context& ctx);
// The engine probe's "installed" (ready) flag (the early probe's, when it is fresh).
bool engine_ready(Context& ctx);
// Stops the tunnel when it is recorded for this server id (before its configuration goes).
void release_server(Context& ctx, std::int64_t server_id);
// The one tunnel reset, with no event (sign-out uses it).
void reset_tunnel(Context& ctx);
// What a stop notes when it is sent: the latest connect's generation.
std::uint64_t stop_mark(Context& ctx);
// The user's stop (command or tray), sent at `mark`: the reset, unless a connect began
// after it was sent (then false, and the tunnel is that connect's).
bool stop_tunnel(Context& ctx, std::uint64_t mark);
// Tray "disconnect", noted now and run in the engine's lane: the stop, event
// "disconnected", tray status disconnected; nothing when a newer connect overtook it.
std::function<void()> tray_disconnect_job(Context& ctx);
// At start, in the connect turn (a connect made meanwhile goes first, and this gives
// way): resets the tunnel a run ended without its reset left up.
Task<void> reset_left_tunnel(Context& ctx);
// Tray "quit": reset without an event; the caller then ends the program.
void tray_quit(Context& ctx);
// Tray "connect to the last server": started on the core's pool, answered by events.
void spawn_tray_connect(Context& ctx);
// The window closed into the tray: true only the first time ever, which is then recorded.
bool take_close_notice(Context& ctx);

}  // namespace velkor::app
