#!/usr/bin/env python3
"""End-to-end tests of the real velkor window, driven through WebKit's own WebDriver.

Each scenario copies the program into a fresh temporary folder (so its data folder,
"Velkor-Data" beside it, starts empty and an update may replace it), points HOME and
the XDG folders there, and overrides every outside address with a loopback one before
the program starts. Run under a display: xvfb-run -a python3 tests/window/e2e.py
"""
import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("VELKOR_BIN", os.path.join(ROOT, "build/debug/src/shell/velkor"))
SIGN = os.environ.get("VELKOR_TEST_SIGN", os.path.join(ROOT, "build/debug/tests/velkor_test_sign"))
SIM = os.path.join(ROOT, "tests/sim")
SHOTS = os.environ.get("VELKOR_SCREENSHOTS")  # folder for screenshots of the real window, optional
DRIVER = os.environ.get("WEBKIT_WEBDRIVER", "/usr/bin/WebKitWebDriver")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Loopback:
    """A small HTTP server on 127.0.0.1: routes map a path to (status, body bytes)."""

    def __init__(self):
        self.routes = {}
        self.seen = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.seen.append(self.path)
                status, body = outer.routes.get(self.path, (404, b""))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        self.httpd.shutdown()


class Sandbox:
    """A copied program, its own folders and an environment with loopback addresses only."""

    def __init__(self, server):
        self.dir = tempfile.mkdtemp(prefix="velkor-window-")
        self.app = os.path.join(self.dir, "app")
        os.makedirs(self.app)
        self.bin = os.path.join(self.app, "velkor")
        shutil.copy2(BIN, self.bin)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELKOR_")}
        for name in ("home", "run", "config", "data", "cache"):
            os.makedirs(os.path.join(self.dir, name), mode=0o700)
        env.update({
            "HOME": os.path.join(self.dir, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "run"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
            "VELKOR_TEST_MODE": "1",
            "VELKOR_TEST_UPDATE_ENDPOINT": server.url("/updates/latest.json"),
            "VELKOR_TEST_API_BASE": server.url("/api"),
            "VELKOR_WIRESOCK_URL": server.url("/wiresock-setup.exe"),
        })
        if os.path.isdir(SIM):
            env["PATH"] = SIM + os.pathsep + env.get("PATH", "")
        self.env = env
        self.data = os.path.join(self.app, "Velkor-Data")

    def processes(self):
        """Processes started for this sandbox (the program, WebKit's helpers, stand-ins)."""
        needle = ("XDG_RUNTIME_DIR=" + self.env["XDG_RUNTIME_DIR"]).encode()
        found = []
        for d in os.listdir("/proc"):
            if d.isdigit() and int(d) != os.getpid():
                try:
                    with open("/proc/%s/environ" % d, "rb") as f:
                        if needle in f.read().split(b"\0"):
                            found.append(int(d))
                except OSError:
                    pass
        return found

    def remove(self):
        # Closing the session only hides the window (the program lives on in the tray):
        # end what this sandbox started before its folder goes.
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


class Session:
    """One WebDriver session: WebKitWebDriver starts the program and drives its page."""

    def __init__(self, sandbox):
        self.port = free_port()
        self.driver = subprocess.Popen([DRIVER, "--port=%d" % self.port], env=sandbox.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while True:
            try:
                self.request("GET", "/status")
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": sandbox.bin, "args": ["--automation"]}}}}
        self.id = self.request("POST", "/session", caps)["sessionId"]

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError("webdriver %s %s: %s" % (method, path, e.read()[:500]))

    def s(self, path):
        return "/session/%s%s" % (self.id, path)

    def js(self, script, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def js_async(self, body, *args, timeout=60):
        """body is an async function body; its returned value (or thrown text) comes back."""
        script = ("const done = arguments[arguments.length - 1];"
                  "(async (...a) => {" + body + "})(...Array.from(arguments).slice(0, -1))"
                  ".then(v => done({ok: v === undefined ? null : v}), e => done({err: String(e)}));")
        return self.request("POST", self.s("/execute/async"), {"script": script, "args": list(args)}, timeout)

    def wait(self, script, timeout=30, what=None):
        deadline = time.time() + timeout
        while True:
            v = self.js(script)
            if v:
                return v
            if time.time() > deadline:
                raise AssertionError("timed out waiting for: " + (what or script))
            time.sleep(0.2)

    def click(self, css):
        el = self.request("POST", self.s("/element"), {"using": "css selector", "value": css})
        key = next(iter(el))
        self.request("POST", self.s("/element/%s/click" % el[key]), {})

    def close(self):
        try:
            self.request("DELETE", self.s(""), timeout=10)
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()


def velkor_window_mapped(sandbox):
    """True when the program's top-level window is viewable on the X display."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if '"Velkor"' in line:
            wid = line.split()[0]
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            if "IsViewable" in info:
                return True
    return False


def tray_texts():
    """Status texts of the tray icon, when the tray host is GTK's own fallback icon
    (no StatusNotifier host on the session bus, as under plain Xvfb): its window title."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return {line.split('"')[1] for line in out.splitlines() if '"Velkor — ' in line}


def screenshot(name):
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    time.sleep(1.0)  # let the web process paint the last change
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name + ".png")], check=False)


def wait_until(pred, timeout, what):
    deadline = time.time() + timeout
    while not pred():
        if time.time() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


WG_CONF = """[Interface]
PrivateKey = aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd28=
Address = 10.7.0.2/32

[Peer]
PublicKey = d29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGU=
AllowedIPs = 0.0.0.0/0
Endpoint = 127.0.0.1:51820
"""


def scenario_window(server):
    """Boot in native mode, bridge limits, configurations with latency, close and second start."""
    box = Sandbox(server)
    server.routes["/updates/latest.json"] = (204, b"")
    s = Session(box)
    try:
        # Native mode: the bridge is there and the page reached the games screen with the core's catalogue.
        s.wait("return !!document.querySelector('.games-page .card')", 40, "games screen")
        assert s.js("return typeof window.__VELKOR__") == "object"
        r = s.js_async("return (await window.__VELKOR__.invoke('get_games')).length")
        assert r == {"ok": 23}, r
        assert s.js_async("return await window.__VELKOR__.app.version()") == {"ok": "1.2.1"}
        cards = s.js("return document.querySelectorAll('.games-page .card').length")
        assert cards >= 23, cards
        screenshot("games")

        # Operations outside the permission list and unknown commands are refused with a text.
        refused = [
            ("openPath", "return await window.__VELKOR__.opener.openPath('/')"),
            ("raw op", "return await new Promise((res, rej) => {"
                       " window.__velkor_reply = null;"  # read-only: the shim's own stays
                       " window.webkit.messageHandlers.velkor.postMessage(JSON.stringify({id: 999999, op: 'window.setTitle', args: {title: 'x'}}));"
                       " setTimeout(() => res('no answer'), 1500); })"),
            ("unknown command", "return await window.__VELKOR__.invoke('diagnostics_path')"),
            ("bad argument", "return await window.__VELKOR__.invoke('dev_delete_config', {id: 'seven'})"),
            ("file url", "return await window.__VELKOR__.opener.openUrl('file:///etc/passwd')"),
            ("picker pattern", "return await window.__VELKOR__.dialog.open({title: 't', filters: [{name: 'x', extensions: ['*.exe']}]})"),
        ]
        for name, body in refused[:1] + refused[2:]:
            r = s.js_async(body)
            assert "err" in r and r["err"], (name, r)
        # The raw message gets no success answer (the refusal goes to the shim's own reply table).
        r = s.js_async(refused[1][1])
        assert r.get("ok") == "no answer", r

        # Navigation to another origin is refused; the page stays and nothing is fetched.
        s.js("window.location.href = arguments[0]", server.url("/elsewhere"))
        time.sleep(1.5)
        assert s.js("return location.href").startswith("velkor://app/")
        assert "/elsewhere" not in server.seen
        assert s.js("return window.open(arguments[0])", server.url("/popup")) is None
        time.sleep(0.5)
        assert "/popup" not in server.seen
        # The content-security policy keeps the page from talking to other origins.
        r = s.js_async("""const seen = new Promise(res => document.addEventListener('securitypolicyviolation',
                                 e => res(e.violatedDirective), {once: true}));
                             fetch(arguments[0]).catch(() => {});
                             return await Promise.race([seen, new Promise(r => setTimeout(() => r('none'), 3000))]);""",
                       server.url("/fetched"))
        assert r.get("ok", "").startswith("connect-src") and "/fetched" not in server.seen, r

        # A configuration saved on the configuration screen is listed with a measured latency.
        s.click(".games-page .card:not(.app)")
        s.click(".games-page .btn.primary")
        s.wait("return !!document.querySelector('.servers-page')", 10, "servers screen")
        s.js("""const b = [...document.querySelectorAll('.servers-page button')]
                 .find(x => x.textContent.includes('کانفیگ')); b.click();""")
        s.wait("return !!document.querySelector('.configs-page')", 10, "configs screen")
        s.click(".configs-page .page-head .btn.primary")
        s.wait("return !!document.querySelector('.configs-page.editor')", 10, "editor")
        s.js("""const set = (el, v) => { el.value = v; el.dispatchEvent(new Event('input', {bubbles: true})); };
                set(document.querySelector('.configs-page.editor input.input'), 'Loopback test');
                set(document.querySelector('.configs-page.editor textarea'), arguments[0]);""", WG_CONF)
        screenshot("configs-editor")
        s.click(".configs-page.editor .editor-actions .btn.primary")
        s.wait("return [...document.querySelectorAll('.config-row')].some(r => r.textContent.includes('Loopback test'))",
               10, "saved configuration listed")
        stored = json.load(open(os.path.join(box.data, "dev-configs.json"), encoding="utf-8"))
        assert any(c.get("name") == "Loopback test" for c in stored), stored
        screenshot("configs")
        s.click(".configs-page .page-head .icon-btn.back")
        s.wait("""return [...document.querySelectorAll('.server-list [role=listitem], .server-list button')]
                  .some(r => r.textContent.includes('Loopback test') && r.querySelector('.num'))""",
               20, "server listed with a measured latency")
        latency = s.js("""const r = [...document.querySelectorAll('.server-list [role=listitem], .server-list button')]
                            .find(r => r.textContent.includes('Loopback test'));
                          return r.querySelector('.num').textContent""")
        digits = latency.translate(str.maketrans("۰۱۲۳۴۵۶۷۸۹", "0123456789"))
        assert digits.isdigit() and int(digits) < 1500, latency
        screenshot("servers")

        # The system's close request hides the window; the program stays.
        assert velkor_window_mapped(box)
        s.js_async("await window.__VELKOR__.window.close()")
        wait_until(lambda: not velkor_window_mapped(box), 10, "window hidden")
        assert s.js("return 1 + 1") == 2  # the page and the process are still there

        # A second start hands over to the running copy, which shows its window, and ends with 0.
        second = subprocess.run([box.bin], env=box.env, capture_output=True, timeout=30)
        assert second.returncode == 0, second
        wait_until(lambda: velkor_window_mapped(box), 10, "window shown again")
        out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        assert out.count('"Velkor — ') <= 1, "two tray icons"
        assert s.js("return location.href").startswith("velkor://app/")
    finally:
        s.close()
        box.remove()


def scenario_update(server):
    """The update dialog's calls: refused packages install nothing, a good one installs and restarts."""
    box = Sandbox(server)
    work = tempfile.mkdtemp(prefix="velkor-update-")
    marker = os.path.join(work, "relaunched")
    package = ("#!/bin/sh\necho relaunched > '%s'\n" % marker).encode()
    pkg_file = os.path.join(work, "package")
    with open(pkg_file, "wb") as f:
        f.write(package)
    subprocess.run([SIGN, work, pkg_file], check=True)
    read = lambda n: open(os.path.join(work, n)).read().strip()
    box.env["VELKOR_TEST_UPDATE_PUBKEY"] = read("pubkey.b64")
    server.routes["/pkg/velkor"] = (200, package)
    server.routes["/pkg/half"] = (200, package[: len(package) // 2])

    def offer(version, sig, path="/pkg/velkor"):
        m = {"version": version, "notes": "", "pub_date": "2026-12-01T00:00:00Z",
             "platforms": {"linux-x86_64": {"url": server.url(path), "signature": sig}}}
        server.routes["/updates/latest.json"] = (200, json.dumps(m).encode())

    original = hashlib.sha256(open(box.bin, "rb").read()).hexdigest()
    install = """const u = await window.__VELKOR__.updater.check();
                 if (!u) return 'none';
                 const ev = [];
                 await u.downloadAndInstall(e => ev.push(e.event));
                 return ev.join(',');"""
    server.routes["/updates/latest.json"] = (204, b"")
    s = Session(box)
    try:
        s.wait("return !!document.querySelector('.games-page, .update-dialog, [role=dialog]')", 40, "page booted")
        cases = [
            ("lower version", lambda: offer("1.0.0", read("good.sig.b64")), {"ok": "none"}),
            ("bad signature", lambda: offer("9.9.9", read("bad.sig.b64")), "err"),
            ("missing signature", lambda: offer("9.9.9", ""), "err"),
            ("wrong key", lambda: offer("9.9.9", read("stranger.sig.b64")), "err"),
            ("truncated download", lambda: offer("9.9.9", read("good.sig.b64"), "/pkg/half"), "err"),
        ]
        for name, prepare, expected in cases:
            prepare()
            r = s.js_async(install)
            if expected == "err":
                assert "err" in r, (name, r)
            else:
                assert r == expected, (name, r)
            assert hashlib.sha256(open(box.bin, "rb").read()).hexdigest() == original, name
            assert [n for n in os.listdir(box.app) if n.startswith("velkor.update-")] == [], name

        offer("9.9.9", read("good.sig.b64"))
        r = s.js_async(install)
        assert r.get("ok", "").startswith("Started,Progress") and r["ok"].endswith("Finished"), r
        assert open(box.bin, "rb").read() == package
        assert os.stat(box.bin).st_mode & stat.S_IXUSR
        # The restart runs the installed program (here a script that leaves a mark).
        try:
            s.js_async("await window.__VELKOR__.process.relaunch()", timeout=10)
        except Exception:
            pass  # the program ends while answering
        wait_until(lambda: os.path.exists(marker), 15, "restarted program")
    finally:
        s.close()
        box.remove()
        shutil.rmtree(work, ignore_errors=True)


def scenario_connect(server):
    """Connect from the connection screen through the stand-in engine: setup dialog, then "متصل"."""
    standins = sorted(n for n in os.listdir(SIM) if n.startswith("wiresock-setup-standin")) if os.path.isdir(SIM) else []
    if not standins:
        return "skipped: no engine stand-ins in tests/sim"
    box = Sandbox(server)
    server.routes["/updates/latest.json"] = (204, b"")
    # A machine without the engine: the Windows tools on PATH, an empty engine folder
    # that the stand-in installer (served from loopback) fills.
    tools, engine, state = (os.path.join(box.dir, n) for n in ("tools", "engine", "sim-state"))
    for d in (tools, engine, state):
        os.makedirs(d)
    for tool in ("powershell", "powershell.exe", "sc.exe"):
        os.symlink(os.path.join(SIM, tool), os.path.join(tools, tool))
    if os.path.exists("/usr/bin/python3"):
        os.symlink("/usr/bin/python3", os.path.join(tools, "python3"))
    for name, text in (("install.dir", engine), ("service.state", "missing")):
        with open(os.path.join(state, name), "w") as f:
            f.write(text)
    installer = open(os.path.join(SIM, standins[0]), "rb").read()
    server.routes["/wiresock-setup.exe"] = (200, installer)
    box.env.update({
        "PATH": os.pathsep.join([tools, engine, os.environ.get("PATH", "")]),
        "VELKOR_SIM_STATE": state,
        "VELKOR_TEST_INSTALLER_SHA256": hashlib.sha256(installer).hexdigest(),
        "VELKOR_TEST_ENGINE_READY_INTERVAL_MS": "20",
    })
    # The server list comes from the stored configurations.
    os.makedirs(box.data)
    with open(os.path.join(box.data, "dev-configs.json"), "w", encoding="utf-8") as f:
        json.dump([{"id": 1, "name": "Sim server", "country": "DE", "conf": WG_CONF}], f, indent=2)
    s = Session(box)
    try:
        s.wait("return !!document.querySelector('.games-page .card')", 40, "games screen")
        s.click(".games-page .card:not(.app)")
        s.click(".games-page .btn.primary")
        s.wait("return [...document.querySelectorAll('.server-list button')].some(b => b.textContent.includes('Sim server'))",
               10, "stored configuration listed")
        s.js("[...document.querySelectorAll('.server-list button')].find(b => b.textContent.includes('Sim server')).click()")
        s.wait("return !!document.querySelector('.connection-page .power')", 10, "connection screen")
        s.js("""window.__sawSetup = false;
                new MutationObserver(() => { if (document.querySelector('[role=progressbar]')) window.__sawSetup = true; })
                  .observe(document.body, {subtree: true, childList: true});""")
        s.click(".connection-page .power")
        try:
            s.wait("return document.querySelector('.connection-page .status').textContent.includes('متصل')", 90, "متصل")
        except AssertionError:
            screenshot("connect-failed")
            print("page:", s.js("return document.querySelector('.connection-page').innerText.slice(0, 300)"))
            log = os.path.join(box.data, "logs", "velkor.log")
            if os.path.exists(log):
                print("".join(open(log, encoding="utf-8").readlines()[-12:]))
            raise
        assert s.js("return window.__sawSetup"), "the engine setup dialog was never shown"
        fallback_tray = bool(tray_texts())
        if fallback_tray:
            wait_until(lambda: tray_texts() == {"Velkor — متصل"}, 5, "tray status connected: %s" % tray_texts())
        screenshot("connection")
        assert s.js_async("return await window.__VELKOR__.invoke('tunnel_status')") == {"ok": "connected"}
        s.click(".connection-page .power")
        s.wait("return !document.querySelector('.connection-page .status').textContent.includes('متصل')", 30,
               "disconnected")
        if fallback_tray:
            wait_until(lambda: tray_texts() == {"Velkor — قطع"}, 5, "tray status disconnected")
        settings = json.load(open(os.path.join(box.data, "session.json"), encoding="utf-8"))
        assert settings.get("last_server_id") == 1, settings
        assert not [n for n in os.listdir(box.data) if n.endswith(".conf")], os.listdir(box.data)
    finally:
        s.close()
        box.remove()


def main():
    for path, what in ((BIN, "velkor"), (SIGN, "velkor_test_sign"), (DRIVER, "WebKitWebDriver")):
        if not os.access(path, os.X_OK):
            print("missing %s: %s" % (what, path), file=sys.stderr)
            return 2
    if not os.environ.get("DISPLAY"):
        print("no display: run under xvfb-run -a", file=sys.stderr)
        return 2
    server = Loopback()
    failed = 0
    wanted = sys.argv[1:]
    for name, fn in (("window", scenario_window), ("update", scenario_update), ("connect", scenario_connect)):
        if wanted and name not in wanted:
            continue
        t0 = time.time()
        try:
            note = fn(server)
            print("PASS %s (%.1fs)%s" % (name, time.time() - t0, " " + note if note else ""))
        except Exception:
            failed += 1
            print("FAIL %s" % name)
            traceback.print_exc()
    server.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
