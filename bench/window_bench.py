#!/usr/bin/env python3
"""Figures of the real velkor window against a minimal WebKitGTK program, in one run.

- cold start: process start to the "games" screen (velkor) / to an empty page loaded
  (baseline), median of N runs;
- memory after boot: the program and its WebKit helper processes, PSS and RSS;
- command round trip from the page: get_settings through window.__VELKOR__, p50/p99.
- start-up steps: each "NAME.mark step=S epoch_us=N" line the programs print on stderr
  (velkor with VELKOR_TEST_STARTUP_MARKS=1, never in its log), median ms from process start.
Every address the program could reach is a loopback one. Run under a display (xvfb-run).
"""
import collections
import os
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "window"))
import e2e  # noqa: E402  (the same sandbox and WebDriver client as the tests)

RUNS = int(os.environ.get("VELKOR_BENCH_RUNS", "10"))
CALLS = int(os.environ.get("VELKOR_BENCH_CALLS", "1000"))
SETTLED = float(os.environ.get("VELKOR_BENCH_SETTLED_S", "15"))


def descendants(pid):
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % d).read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pid, per=None):
    """PSS and RSS of pid and its descendants; per, when given, collects PSS by role
    (the program itself, WebKit's web and network processes)."""
    pss = rss = 0
    for p in descendants(pid):
        try:
            name = "program" if p == pid else open("/proc/%d/comm" % p).read().strip()
            for line in open("/proc/%d/smaps_rollup" % p):
                if line.startswith("Pss:"):
                    pss += int(line.split()[1])
                    if per is not None:
                        per[name] = per.get(name, 0) + int(line.split()[1])
                elif line.startswith("Rss:"):
                    rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss


def own_pss_kib(pid):
    """PSS as if the program ran alone: each resident page is shared out only among the
    program's own processes, so WebKit programs that others run at the same time on a
    busy machine (sharing the library pages) do not lower the figure. Needs root for the
    page frame numbers; returns None without them. Also returns the figure by role."""
    frames = {}
    for p in descendants(pid):
        try:
            name = "program" if p == pid else open("/proc/%d/comm" % p).read().strip()
            ranges, start = [], None
            for line in open("/proc/%d/smaps" % p):
                head = line.split()
                if "-" in head[0] and len(head) >= 5 and not line.startswith(tuple("ABCDEFGHIJKLMNOPQRSTUVWXYZ")):
                    lo, hi = head[0].split("-")
                    start = (int(lo, 16), int(hi, 16))
                elif head[0] == "Rss:" and int(head[1]) > 0 and start:
                    ranges.append(start)
            mine = set()
            with open("/proc/%d/pagemap" % p, "rb") as pm:
                for lo, hi in ranges:
                    pm.seek(lo // 4096 * 8)
                    data = pm.read((hi - lo) // 4096 * 8)
                    for (entry,) in struct.iter_unpack("<Q", data):
                        if entry >> 63:
                            mine.add(entry & ((1 << 55) - 1))
            if 0 in mine:
                return None  # frame numbers hidden: not root
            frames[(p, name)] = mine
        except OSError:
            pass
    count = collections.Counter()
    for mine in frames.values():
        count.update(mine)
    per = {}
    for (p, name), mine in frames.items():
        per[name] = per.get(name, 0) + sum(4.0 / count[f] for f in mine)
    return sum(per.values()), per


def one_start(argv, env, marker, timeout=60):
    """Starts argv, waits for its ready line; returns (ms to ready, pss, rss, ms to the
    page's navigation start or None when the program does not report it, pss SETTLED
    seconds after ready, and that pss by process)."""
    err = tempfile.TemporaryFile()
    t0 = time.time()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    ready = page = None
    deadline = t0 + timeout
    while ready is None and time.time() < deadline:
        time.sleep(0.01)
        err.seek(0)
        m = re.search((marker + r" epoch_ms=(\d+)(?: page_start_ms=(\d+))?").encode(), err.read())
        if m:
            ready = int(m.group(1)) / 1000.0
            if m.group(2):
                page = int(m.group(2)) / 1000.0
    err.seek(0)
    marks = {m.group(1).decode(): (int(m.group(2)) / 1e6 - t0) * 1000.0
             for m in re.finditer((marker.split(".")[0] + r"\.mark step=(\w+) epoch_us=(\d+)").encode(), err.read())}
    if ready is None:
        os.killpg(p.pid, signal.SIGKILL)
        raise RuntimeError("%s never became ready" % argv[0])
    time.sleep(2.0)  # boot settles (latency pass, update check) before memory is read
    pss, rss = memory_kib(p.pid)
    # and once more when the web process has had time to give back what the boot's
    # burst left in its caches
    own = own_pss_kib(p.pid)
    time.sleep(SETTLED - 2.0)
    per = {}
    settled, _ = memory_kib(p.pid, per)
    own_settled = own_pss_kib(p.pid)
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    return ((ready - t0) * 1000.0, pss, rss, (page - t0) * 1000.0 if page else None, settled, per, own, own_settled,
            marks)


def main():
    baseline_bin = sys.argv[1]
    server = e2e.Loopback()
    server.routes["/updates/latest.json"] = (204, b"")
    velkor, base = [], []
    for i in range(RUNS):
        box = e2e.Sandbox(server)  # a fresh data folder each time: a cold start
        env = dict(box.env, VELKOR_TEST_READY_SELECTOR=".games-page .card", VELKOR_TEST_STARTUP_MARKS="1")
        velkor.append(one_start([box.bin], env, "velkor.ready"))
        box.remove()
        base.append(one_start([baseline_bin], box.env, "baseline.ready"))

    # Round trip: timed inside the page, so the driver's own overhead is not in it.
    box = e2e.Sandbox(server)
    s = e2e.Session(box)
    try:
        s.wait("return !!document.querySelector('.games-page .card')", 40, "games screen")
        r = s.js_async("""const n = arguments[0], t = [];
            for (let i = 0; i < n; i++) {
              const a = performance.now();
              await window.__VELKOR__.invoke('get_settings');
              t.push(performance.now() - a);
            }
            t.sort((x, y) => x - y);
            return [t[Math.floor(n * 0.5)], t[Math.min(n - 1, Math.floor(n * 0.99))]];""", CALLS, timeout=300)
    finally:
        s.close()
        box.remove()
        server.close()
    p50, p99 = r["ok"]

    med = lambda xs, k: statistics.median(x[k] for x in xs)
    vs, bs = med(velkor, 0), med(base, 0)
    print("%-34s %12s %12s %8s" % ("figure", "velkor", "baseline", "ratio"))
    print("%-34s %12.0f %12.0f %8.2f   (target <= 1.2)" % ("cold start to games, median ms", vs, bs, vs / bs))
    print("%-34s %12.1f %12.1f %8.2f" % ("memory after boot, PSS MiB", med(velkor, 1) / 1024, med(base, 1) / 1024,
                                          med(velkor, 1) / med(base, 1)))
    print("%-34s %12.1f %12.1f %8.2f" % ("memory after boot, RSS MiB", med(velkor, 2) / 1024, med(base, 2) / 1024,
                                          med(velkor, 2) / med(base, 2)))
    print("%-34s %12.1f %12.1f %8.2f   (target <= 1.1)" % ("memory %.0f s after boot, PSS MiB" % SETTLED,
                                                          med(velkor, 4) / 1024, med(base, 4) / 1024,
                                                          med(velkor, 4) / med(base, 4)))
    if all(x[6] for x in velkor + base):
        # The fair figures on a shared machine: library pages shared out among the
        # program's own processes only.
        for k, when in ((6, "after boot"), (7, "%.0f s after boot" % SETTLED)):
            v = statistics.median(x[k][0] for x in velkor) / 1024
            b = statistics.median(x[k][0] for x in base) / 1024
            print("%-34s %12.1f %12.1f %8.2f" % ("own PSS %s, MiB" % when, v, b, v / b))
        for role in ("program", "WebKitWebProces", "WebKitNetworkPr"):
            v = statistics.median(x[7][1].get(role, 0) for x in velkor) / 1024
            b = statistics.median(x[7][1].get(role, 0) for x in base) / 1024
            print("%-34s %12.1f %12.1f %8.2f" % ("  of which %s" % role, v, b, v / b if b else 0))
    print("%-34s %12.2f" % ("get_settings round trip p50 ms", p50))
    print("%-34s %12.2f" % ("get_settings round trip p99 ms", p99))
    print("%-34s %12.0f   (target <= 250; the rest is the page's own boot)" % ("velkor: page navigation began, ms",
                                                                           med(velkor, 3)))
    print("start-up steps, median ms from process start (each step's time is the gap to the line above):")
    for name, runs in (("velkor", velkor), ("baseline", base)):
        steps = {}
        for r in runs:
            for step, ms in r[8].items():
                steps.setdefault(step, []).append(ms)
        order = sorted(steps, key=lambda k: statistics.median(steps[k]))
        print("  %s: %s" % (name, ", ".join("%s %.0f" % (k, statistics.median(steps[k])) for k in order)))
    print("load average (1, 5, 15 min) at the end: %s; the figures are medians, the ratios against the peer"
          " measured in the same run are what count on a busy machine" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print("(%d cold starts each, %d calls; velkor runs: %s ms)" % (RUNS, CALLS, ", ".join("%.0f" % v[0] for v in velkor)))


if __name__ == "__main__":
    main()
