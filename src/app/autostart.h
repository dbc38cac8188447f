#pragma once
// Starting with the system: the entry that starts the window program in the tray, and
// the connect that such a start makes when the user asked for one.
#include <optional>

#include "app/context.h"
#include "common/result.h"
#include "store/settings.h"
#include "tunnel/controller.h"

namespace velkor::app {

inline constexpr const char* kAutostartName = "Velkor";
// Set only by the entry: the program starts in the tray without its window.
inline constexpr const char* kBackgroundArg = "--background";

// Writes the entry (with this run's program path) or removes it.
Result<void> apply_autostart(const Config& config, bool on);
// At every start with the preference on: an entry naming another program (the
// program moved) or none at all is written again.
void refresh_autostart(Context& ctx);

// The last selection's programs and route domains joined as the page joins them, to
// the last server; nothing when there is no server, or no game, custom program or
// companion app to route.
std::optional<tunnel::ConnectRequest> last_selection_request(const store::Settings& settings);

// Started by the entry with "connect on start" on: once the engine is ready, the
// last selection connects to the last server through the connect command's path.
Task<void> connect_on_start(Context& ctx);

// After an update's restart: the tunnel noted before the update comes back, with the same
// ready-engine rule as the connect at start.
Task<void> resume_on_start(Context& ctx, tunnel::ConnectRequest request);

// The tray's "connect to the last server": the same connect, asked for now. With nothing
// to connect, or no ready engine, the window opens instead, where the page says why.
Task<void> tray_connect(Context& ctx);

}  // namespace velkor::app
