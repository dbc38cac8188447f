#!/usr/bin/env python3
"""Figures of the real velkor window against two minimal WebKitGTK programs, in one run.

Three columns, each started cold in turn:
- velkor: the real program, to its games screen;
- page: the bare window showing our built page with a stand-in bridge that answers the
  page's commands at once from answers recorded from the real core (velkor-headless) just
  before; the same ready probe. velkor / page is the program's own cost (core, tray,
  updater, single instance, its window set-up);
- empty: the bare window with an empty document. page / empty is the page's own cost
  (fetching, parsing and running the page, its first render, its fonts and images).

Figures:
- cold start: process start to the "games" screen (velkor, page) / to the empty document
  loaded (empty), median of N runs;
- memory after boot: the program and its WebKit helper processes, PSS and RSS;
- command round trip from the page: get_settings through window.__VELKOR__, p50/p99.
- start-up steps: each "NAME.mark step=S epoch_us=N" line the programs print on stderr
  (velkor with VELKOR_TEST_STARTUP_MARKS=1, never in its log), median ms from process start.
Every address the program could reach is a loopback one. Run under a display (xvfb-run).
"""
import collections
import json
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


def program_mappings_kib(pid):
    """The program's own process (not its web processes): PSS by mapping (a library's file
    name, [heap], [anon], [stack]) and its thread count."""
    by, name = collections.Counter(), "?"
    try:
        for line in open("/proc/%d/smaps" % pid):
            head = line.split()
            if head and "-" in head[0] and len(head) >= 5 and not line[0].isupper():
                name = os.path.basename(head[5]) if len(head) >= 6 else "[anon]"
                if name.startswith("[stack"):
                    name = "[stack]"
            elif head and head[0] == "Pss:":
                by[name] += int(head[1])
        threads = int(re.search(r"^Threads:\s+(\d+)", open("/proc/%d/status" % pid).read(), re.M).group(1))
    except (OSError, AttributeError):
        return by, 0
    return by, threads


# What the page asks while it boots; any other request is answered with null.
BOOT_COMMANDS = ("check_backend", "bootstrap", "session_info", "get_settings", "get_games", "get_servers",
                 "get_preferences", "tunnel_status", "engine_status", "dev_configs", "diagnostics_path")


def recorded_replies(headless, box, server, out_path):
    """The real core's answers to the page's boot commands, in a sandbox like the program's,
    written as the stand-in bridge's table."""
    data = tempfile.mkdtemp(prefix="velkor-bench-core-")
    try:
        p = subprocess.run([headless, "--data-dir", data, "--api-base", server.url("/api")], env=box.env,
                           input="".join(json.dumps({"id": i, "cmd": c}) + "\n" for i, c in enumerate(BOOT_COMMANDS)),
                           capture_output=True, text=True, timeout=60)
    finally:
        shutil.rmtree(data, ignore_errors=True)
    replies = {"app.version": "0", "app.name": "Velkor", "updater.check": None}
    for line in p.stdout.splitlines():
        m = json.loads(line)
        if isinstance(m.get("id"), int) and "ok" in m:
            replies[BOOT_COMMANDS[m["id"]]] = m["ok"]
    missing = [c for c in BOOT_COMMANDS if c not in replies]
    if missing:
        raise RuntimeError("velkor-headless did not answer %s: %s" % (missing, p.stderr[-2000:]))
    with open(out_path, "w") as f:
        json.dump(replies, f, ensure_ascii=False)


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
    mappings = program_mappings_kib(p.pid)
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    return ((ready - t0) * 1000.0, pss, rss, (page - t0) * 1000.0 if page else None, settled, per, own, own_settled,
            marks, mappings)


def column_table(cols, k, scale=1.0):
    return [statistics.median(x[k] for x in runs) * scale for runs in cols]


def print_row(label, vals, fmt="%12.1f", note=""):
    v, p, e = vals
    print(("%-36s " + fmt + " " + fmt + " " + fmt + " %8.2f %8.2f %8.2f%s") %
          (label, v, p, e, v / p if p else 0, p / e if e else 0, v / e if e else 0, note))


def main():
    baseline_bin, headless, page_dir, bridge_js = sys.argv[1:5]
    selector = ".games-page .card"
    server = e2e.Loopback()
    server.routes["/updates/latest.json"] = (204, b"")
    replies = os.path.join(tempfile.mkdtemp(prefix="velkor-bench-"), "replies.json")
    box = e2e.Sandbox(server)
    recorded_replies(headless, box, server, replies)
    box.remove()
    page_argv = [baseline_bin, "--page", page_dir, "--bridge", bridge_js, "--replies", replies, "--ready", selector]
    velkor, page, empty = [], [], []
    for i in range(RUNS):
        box = e2e.Sandbox(server)  # a fresh data folder each time: a cold start
        env = dict(box.env, VELKOR_TEST_READY_SELECTOR=selector, VELKOR_TEST_STARTUP_MARKS="1")
        velkor.append(one_start([box.bin], env, "velkor.ready"))
        box.remove()
        page.append(one_start(page_argv, box.env, "baseline.ready"))
        empty.append(one_start([baseline_bin], box.env, "baseline.ready"))
    shutil.rmtree(os.path.dirname(replies), ignore_errors=True)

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

    cols = (velkor, page, empty)
    print("columns: velkor = the program; page = bare window + our page + stand-in bridge;"
          " empty = bare window + empty document")
    print("ratios: velkor/page = the program's own cost (targets 1.1 start, 1.05 PSS);"
          " page/empty = the page's own cost; velkor/empty = the whole (targets 1.2, 1.1)")
    print("%-36s %12s %12s %12s %8s %8s %8s" % ("figure", "velkor", "page", "empty", "v/p", "p/e", "v/e"))
    print_row("cold start to ready, median ms", column_table(cols, 0), "%12.0f")
    print_row("memory after boot, PSS MiB", column_table(cols, 1, 1 / 1024))
    print_row("memory after boot, RSS MiB", column_table(cols, 2, 1 / 1024))
    print_row("memory %.0f s after boot, PSS MiB" % SETTLED, column_table(cols, 4, 1 / 1024))
    if all(x[6] for x in velkor + page + empty):
        # The fair figures on a shared machine: library pages shared out among the
        # program's own processes only.
        for k, when in ((6, "after boot"), (7, "%.0f s after boot" % SETTLED)):
            print_row("own PSS %s, MiB" % when, [statistics.median(x[k][0] for x in runs) / 1024 for runs in cols])
        for role in ("program", "WebKitWebProces", "WebKitNetworkPr"):
            print_row("  of which %s" % role,
                      [statistics.median(x[7][1].get(role, 0) for x in runs) / 1024 for runs in cols])
    # Where the program's own process differs from the page peer's: by mapping, median PSS.
    names = set()
    for runs in (velkor, page):
        for x in runs:
            names.update(x[9][0])
    diff = []
    for n in names:
        v = statistics.median(x[9][0].get(n, 0) for x in velkor)
        b = statistics.median(x[9][0].get(n, 0) for x in page)
        diff.append((v - b, n, v, b))
    diff.sort(reverse=True)
    print("the program's own process against the page peer's, PSS KiB by mapping (largest differences):")
    for d, n, v, b in diff[:14]:
        print("  %-34s %10.0f %10.0f %+10.0f" % (n, v, b, d))
    print("  %-34s %10.0f %10.0f" % ("threads", statistics.median(x[9][1] for x in velkor),
                                     statistics.median(x[9][1] for x in page)))
    print("%-36s %12.2f" % ("get_settings round trip p50 ms", p50))
    print("%-36s %12.2f" % ("get_settings round trip p99 ms", p99))
    print("start-up steps, median ms from process start (each step's time is the gap to the line above):")
    for name, runs in (("velkor", velkor), ("page", page), ("empty", empty)):
        steps = {}
        for r in runs:
            for step, ms in r[8].items():
                steps.setdefault(step, []).append(ms)
        order = sorted(steps, key=lambda k: statistics.median(steps[k]))
        print("  %s: %s" % (name, ", ".join("%s %.0f" % (k, statistics.median(steps[k])) for k in order)))
        if "navigate" in steps and "page_ready" in steps:
            print("    navigate -> page ready: %.0f ms (target for the page: <= 200)" %
                  (statistics.median(steps["page_ready"]) - statistics.median(steps["navigate"])))
    print("load average (1, 5, 15 min) at the end: %s; the figures are medians, the ratios against the peers"
          " measured in the same run are what count on a busy machine" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print("(%d cold starts each, %d calls; velkor runs: %s ms; page runs: %s ms)" % (
        RUNS, CALLS, ", ".join("%.0f" % v[0] for v in velkor), ", ".join("%.0f" % v[0] for v in page)))


if __name__ == "__main__":
    main()
