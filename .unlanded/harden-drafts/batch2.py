root='/work/wt/harden/'
def edit(p, old, new):
    s=open(root+p).read(); assert old in s, (p, old[:70]); s=s.replace(old,new,1); open(root+p,'w').write(s)

# item 3: the watched request in the slot
edit('src/tunnel/state.h','''struct TunnelRecord {''','''// What a connect was asked for: the server and the two lists the profile routes.
struct ConnectRequest {
  std::int64_t server_id = 0;
  std::string apps;
  std::string domains;
};

struct TunnelRecord {''')
edit('src/tunnel/controller.h','''struct ConnectRequest {
  std::int64_t server_id = 0;
  std::string apps;
  std::string domains;
};

''','')
edit('src/tunnel/slot.h','''#include "runtime/runtime.h"
''','''#include "runtime/runtime.h"
#include "tunnel/state.h"
''')
edit('src/tunnel/slot.h','#include <memory>\n','#include <memory>\n#include <optional>\n')
edit('src/tunnel/slot.h','''  bool busy = false;
''','''  bool busy = false;
  // The request of the connected tunnel while a watch looks after it; a reset clears it.
  std::optional<ConnectRequest> watched;
''')
edit('src/tunnel/reset.cpp','''    std::unique_ptr<platform::Process> proc = std::move(s->process);''','''    s->watched.reset();
    std::unique_ptr<platform::Process> proc = std::move(s->process);''')
edit('src/tunnel/controller.cpp','''    if (speak_if_current(env.slot, gen, [&] {
          logging::info("connect.success", "server_id=" + id + " state=" + state_log(state));
          emit_tunnel_state(env.events, TunnelState::connected);
          env.tray.set_tray_status(true);
        }))
      co_return std::string(state_json(TunnelState::connected));''','''    {
      auto s = env.slot.lock();
      if (s->generation == gen) {
        s->watched = req;
        logging::info("connect.success", "server_id=" + id + " state=" + state_log(state));
        emit_tunnel_state(env.events, TunnelState::connected);
        env.tray.set_tray_status(true);
        co_return std::string(state_json(TunnelState::connected));
      }
    }''')
edit('src/tunnel/controller.cpp','''  auto r = co_await run_connect(env, req, gen, /*quiet=*/false);
  if (r) asio::co_spawn(env.runtime.pool(), watch_tunnel(env, std::move(req), gen),
                          [](std::exception_ptr e) {
                            if (e) log_unexpected("tunnel_watch", e);
                          });
  co_return r;''','''  auto r = co_await run_connect(env, req, gen, /*quiet=*/false);
  // Failed before its reset: the tunnel that was up still is, and is watched again.
  std::optional<ConnectRequest> watch = r ? std::optional(std::move(req)) : still_watched(env.slot, gen);
  if (!r && watch) logging::info("tunnel.watch.kept", "server_id=" + id_text(watch->server_id));
  if (watch)
    asio::co_spawn(env.runtime.pool(), watch_tunnel(env, std::move(*watch), gen), [](std::exception_ptr e) {
      if (e) log_unexpected("tunnel_watch", e);
    });
  co_return r;''')
edit('src/tunnel/controller.cpp','''void reset_within(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot) {''','''std::optional<ConnectRequest> still_watched(Guarded<ConnectSlot>& slot, std::uint64_t gen) {
  auto s = slot.lock();
  if (s->generation != gen) return std::nullopt;
  return s->watched;
}

void reset_within(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot) {''')
edit('src/tunnel/controller.h','''// "connected", or the Persian message of the step that failed. Starts a new generation
// (an earlier connect still running then ends with kMsgNotRunning and no event) and
// waits for its turn; on success the tunnel is watched until the generation ends.''','''// "connected", or the Persian message of the step that failed. Starts a new generation
// (an earlier connect still running then ends with kMsgNotRunning and no event) and
// waits for its turn; on success the tunnel is watched until the generation ends. One
// that fails before its reset leaves a connected tunnel up, and watched again.''')

# items 6 and 7: the watch
p='src/tunnel/watch.cpp'
edit(p,'''// Asks until a drop: one "disconnected", or two "error" in a row. Nothing once the generation ended.
Task<std::optional<TunnelState>> wait_for_drop(ConnectEnv& env, std::uint64_t gen) {
  int errors = 0;
  while (true) {''','''// Asks until a drop: one "disconnected", two "error" in a row, or "connecting" for longer
// than a connect may take. Nothing once the generation ended.
Task<std::optional<TunnelState>> wait_for_drop(ConnectEnv& env, std::uint64_t gen) {
  int errors = 0;
  std::optional<std::chrono::steady_clock::time_point> connecting_since;
  while (true) {''')
edit(p,'''    errors = state == TunnelState::error ? errors + 1 : 0;
    if (errors >= 2) co_return state;''','''    errors = state == TunnelState::error ? errors + 1 : 0;
    if (errors >= 2) co_return state;
    if (state != TunnelState::connecting) {
      connecting_since.reset();
    } else if (!connecting_since) {
      connecting_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - *connecting_since >= env.timings.wait) {
      co_return state;
    }''')
edit(p,'''      if (!co_await pause(env.slot, gen, env.watch.backoff[attempt - 1])) co_return;
      if (co_await gave_up_without_config(env, gen, req.server_id)) co_return;''','''      if (!co_await pause(env.slot, gen, env.watch.backoff[attempt - 1])) co_return;
      if (co_await gave_up_without_config(env, gen, req.server_id)) co_return;
      // Read before each try: the user may have turned reconnecting off during the wait.
      if (!env.auto_reconnect()) {
        logging::warn("tunnel.reconnect.gave_up", "reason=turned_off server_id=" + id);
        co_await give_up(env, gen);
        co_return;
      }''')

# item 8: say what is wrong with the lock; a folder at preferences.json is kept aside
edit('src/app/host.cpp','''    error = "the data folder " + platform::path_utf8(dir) + " is " + lock.error() + " (another Velkor is running on it)";''','''    error = lock.error() == platform::kFolderInUse
                ? "the data folder " + platform::path_utf8(dir) + " is " + lock.error() +
                      " (another Velkor is running on it)"
                : "the data folder " + platform::path_utf8(dir) + " cannot be locked: " + lock.error();''')
edit('src/platform/files.h','''Result<FolderLock> lock_folder(''','''// lock_folder's failure text while another process holds the folder.
inline constexpr const char* kFolderInUse = "in use by another process";
Result<FolderLock> lock_folder(''')
edit('src/platform/posix/files.cpp','''    if (e == EWOULDBLOCK) return fail("in use by another process");''','''    if (e == EWOULDBLOCK) return fail(kFolderInUse);''')
edit('src/platform/windows/files.cpp','''    if (::GetLastError() != ERROR_SHARING_VIOLATION) return fail(win::last_error_text());
    if (std::chrono::steady_clock::now() >= deadline) return fail("in use by another process");''','''    if (::GetLastError() != ERROR_SHARING_VIOLATION)
      return fail(win::utf8(file.native()) + ": " + win::last_error_text());
    if (std::chrono::steady_clock::now() >= deadline) return fail(kFolderInUse);''')
edit('src/store/preferences.cpp','''  auto text = platform::read_file(path);
  if (!text) return {};''','''  auto text = platform::read_file(path);
  if (!text) {
    keep_aside_refused(path);
    return {};
  }''')
