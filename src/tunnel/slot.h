#pragma once
// The tunnel's generations and the one connect turn: who may still act on the tunnel,
// and who works on the engine now.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/guarded.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "tunnel/state.h"

namespace velkor::tunnel {

// The engine's running connect process (it stays until the next reset takes it out),
// the tunnel's generation and the connect turn.
struct ConnectSlot {
  std::unique_ptr<platform::Process> process;
  // Bumped by every stop of the tunnel and by every new connect. A connect, and the
  // watch after it, acts only while the generation it began in is still current, so a
  // stop that comes in between is never overtaken by a late "connected".
  std::uint64_t generation = 0;
  // The generation the latest connect began: one that ended without a newer connect
  // was ended by a stop, which for a connect still under way is a cancel.
  std::uint64_t last_connect = 0;
  // One connect (or reconnect try) works on the engine at a time; later ones wait.
  bool busy = false;
  // What the connected tunnel was asked for while a watch looks after it; a reset clears
  // it, so a connect that fails before its reset knows the tunnel is still up.
  std::optional<ConnectRequest> watched;
  // Bumped when the machine woke or its network changed: the watch asks the engine at once.
  std::uint64_t checks_asked = 0;
  // Connects waiting for the turn, woken when a turn ends or a generation begins.
  std::vector<std::function<void()>> waiters;
};

// Starts a new generation and returns it; a connect's own is remembered as such.
std::uint64_t next_generation(Guarded<ConnectSlot>& slot, bool for_connect = false);
// The generation ended through a stop, with no newer connect since.
bool cancelled_by_stop(Guarded<ConnectSlot>& slot, std::uint64_t generation);
bool generation_current(Guarded<ConnectSlot>& slot, std::uint64_t generation);
// The generation the latest connect began: what a stop notes when it is sent.
std::uint64_t latest_connect(Guarded<ConnectSlot>& slot);
// Ends the generation for a stop sent when `seen` was the latest connect, and returns the
// new one; nothing, and the generation left as it is, when a connect began since: a stop
// cancels only connects that began before it.
std::optional<std::uint64_t> end_generation_for_stop(Guarded<ConnectSlot>& slot, std::uint64_t seen);

// Runs say under the slot's lock while the generation is current, so nothing is said
// after a stop or a newer connect took over (a stop takes that lock first). say may
// take the slot, to change it in the same step.
template <class F>
bool speak_if_current(Guarded<ConnectSlot>& slot, std::uint64_t generation, F say) {
  auto s = slot.lock();
  if (s->generation != generation) return false;
  if constexpr (std::is_invocable_v<F, ConnectSlot&>)
    say(*s);
  else
    say();
  return true;
}

// Waits until no other connect works on the engine; false when the generation ended meanwhile.
Task<bool> take_turn(Guarded<ConnectSlot>& slot, std::uint64_t generation);
void end_turn(Guarded<ConnectSlot>& slot);

// Ends a turn taken with take_turn however the work in it ends.
struct HeldTurn {
  explicit HeldTurn(Guarded<ConnectSlot>& s) : slot(s) {}
  Guarded<ConnectSlot>& slot;
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  ~HeldTurn() { end_turn(slot); }
};

}  // namespace velkor::tunnel
