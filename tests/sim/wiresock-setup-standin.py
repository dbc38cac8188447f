#!/usr/bin/env python3
"""Stand-in for the engine's installer (test fixture; served to the core as its download).

With "/quiet" "/norestart" it "installs" the engine: links the stand-in console client
into the folder named in `install.dir` (a folder the test put on PATH) and writes
`engine.version` and `service.state`. Knobs: `installer.code` (exit code, nothing is
installed when it is not 0), `installer.version` (default 3.4.8.1), `installer.service`
(default RUNNING; STOPPED plays an engine that never becomes ready), `installer.delay`.
"""
import os
import sys
import time

sim_dir = os.environ.get("VELKOR_SIM_DIR", "")
sys.path.insert(0, sim_dir)
import _simlib as sim  # noqa: E402

args = sys.argv[1:]
sim.log_call("installer", args)
delay = sim.text("installer.delay")
if delay:
    time.sleep(float(delay))
code = int(sim.text("installer.code") or "0")
if args != ["/quiet", "/norestart"]:
    sys.exit(2)
if code != 0:
    sys.exit(code)
target = sim.text("install.dir")
if target:
    os.makedirs(target, exist_ok=True)
    link = os.path.join(target, "wiresock-connect-cli.exe")
    if not os.path.lexists(link):
        os.symlink(os.path.join(sim_dir, "wiresock-connect-cli.exe"), link)
sim.write("engine.version", sim.text("installer.version", "3.4.8.1"))
sim.write("service.state", sim.text("installer.service", "RUNNING"))
sys.exit(0)
