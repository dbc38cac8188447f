root='/work/wt/harden/'
def edit(p, old, new):
    s=open(root+p).read(); assert old in s, (p, old[:70]); s=s.replace(old,new,1); open(root+p,'w').write(s)
p='src/platform/posix/process.cpp'
edit(p,'#include <poll.h>\n','#include <poll.h>\n#include <sys/prctl.h>\n')
edit(p,'''  pid_t pid = ::fork();
  if (pid < 0) {''','''  const pid_t host = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {''')
edit(p,'''    ::setpgid(0, 0);
''','''    ::setpgid(0, 0);
    // Ends with the host, even one killed outright, so no engine process outlives it;
    // a host already gone before this line is seen through the parent's id.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != host) ::_exit(127);
''')
p='src/platform/windows/process.cpp'
edit(p,'''  win::Handle job(::CreateJobObjectW(nullptr, nullptr));''','''  win::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    // The job ends with its last handle, which this process holds: a host killed
    // outright takes everything it started with it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }''')
p='src/tunnel/reset.h'
edit(p,'''}  // namespace velkor::tunnel''','''// At start: a tunnel the engine holds that this run has not recorded (a host killed
// outright left it up) is reset, once and logged. Nothing without an engine, or when
// the engine says it is down.
void reset_unrecorded_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot);

}  // namespace velkor::tunnel''')
p='src/tunnel/reset.cpp'
edit(p,'''}  // namespace velkor::tunnel''','''void reset_unrecorded_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot) {
  if (record.lock()->since) return;
  auto cli = wiresock::locate_engine();
  if (!cli) return;
  auto r = wiresock::run_engine_command({*cli, {"status"}}, wiresock::kStatusTimeout);
  if (!r || r->exit_code != 0) return;
  const TunnelState state = state_from_status_output(r->out, r->err);
  if (state != TunnelState::connected && state != TunnelState::connecting) return;
  logging::warn("tunnel.unrecorded.reset", std::string("state=") + state_log(state));
  disconnect_tunnel(record, slot, {}, ResetScope::within_connect);
}

}  // namespace velkor::tunnel''')
p='src/app/tunnel_ops.h'
edit(p,'''// Tray "quit": reset without an event; the caller then ends the program.''','''// At start, in the connect turn (a connect made meanwhile goes first and this gives way):
// resets a tunnel the engine holds that this run did not record.
Task<void> reset_unrecorded_tunnel(Context& ctx);
// Tray "quit": reset without an event; the caller then ends the program.''')
p='src/app/tunnel_ops.cpp'
edit(p,'''void tray_quit(Context& ctx) { reset_tunnel(ctx); }''','''void tray_quit(Context& ctx) { reset_tunnel(ctx); }

Task<void> reset_unrecorded_tunnel(Context& ctx) {
  auto& slot = ctx.state.connect_process;
  const std::uint64_t gen = slot.lock()->generation;
  if (!co_await tunnel::take_turn(slot, gen)) co_return;
  tunnel::HeldTurn turn{slot};
  co_await ctx.runtime.blocking([&] { tunnel::reset_unrecorded_tunnel(ctx.state.tunnel, slot); });
}''')
p='src/app/host.cpp'
edit(p,'''  register_all_commands(core->dispatcher);
  return core;''','''  register_all_commands(core->dispatcher);
  asio::co_spawn(core->runtime.pool(), reset_unrecorded_tunnel(core->ctx), [](std::exception_ptr e) {
    if (e) log_unexpected("unrecorded_tunnel_reset", e);
  });
  return core;''')
edit(p,'#include "tunnel/profile.h"\n','#include "app/tunnel_ops.h"\n#include "tunnel/profile.h"\n')
