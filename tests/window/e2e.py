#!/usr/bin/env python3
"""End-to-end tests of the real velkor window, driven through WebKit's own WebDriver.

Each scenario copies the program into a fresh temporary folder (so its data folder,
"Velkor-Data" beside it, starts empty and an update may replace it), points HOME and
the XDG folders there, and overrides every outside address with a loopback one before
the program starts. Run under a display and a session bus (the tray menu is reached
through it): dbus-run-session -- xvfb-run -a python3 tests/window/e2e.py
"""
import ast
import hashlib
import http.server
import json
import os
import re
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
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("VELKOR_BIN", os.path.join(ROOT, "build/debug/src/shell/velkor"))
SIGN = os.environ.get("VELKOR_TEST_SIGN", os.path.join(ROOT, "build/debug/tests/velkor_test_sign"))
SIM = os.path.join(ROOT, "tests/sim")
SHOTS = os.environ.get("VELKOR_SCREENSHOTS")  # folder for screenshots of the real window, optional
DRIVER = os.environ.get("WEBKIT_WEBDRIVER", "/usr/bin/WebKitWebDriver")
SANITIZER_LOGS = os.environ.get("VELKOR_SANITIZER_LOGS")  # set for sanitized builds
TRAY_HOST = os.environ.get("VELKOR_TEST_TRAY_HOST", os.path.join(ROOT, "build/debug/tests/velkor_test_tray_host"))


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


def velkor_windows():
    """X ids of the windows titled "Velkor" (the program's top-level window)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [p[0] for p in (line.split() for line in out.splitlines()) if len(p) > 1 and p[1] == '"Velkor":']


def velkor_window_mapped(sandbox):
    """True when the program's top-level window is viewable on the X display."""
    return any("IsViewable" in subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
               for wid in velkor_windows())


def window_origin(wid):
    """The window's upper-left corner on the screen."""
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, check=True).stdout
    return tuple(int(re.search(r"Absolute upper-left %s:\s+(-?\d+)" % axis, info).group(1)) for axis in "XY")


def program_pid(sandbox):
    """The process id of the sandbox's running velkor (not WebKit's helpers)."""
    for pid in sandbox.processes():
        try:
            if os.readlink("/proc/%d/exe" % pid) == sandbox.bin and process_alive(pid):
                return pid
        except OSError:
            pass
    raise AssertionError("velkor is not running")


def process_alive(pid):
    """Running, not ended and waiting to be reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def gdbus(dest, path, method, *args, timeout=5):
    """One method call on the session bus; the answer in GVariant text."""
    r = subprocess.run(["gdbus", "call", "--session", "--timeout", str(timeout), "--dest", dest,
                        "--object-path", path, "--method", method, "--"] + list(args),
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise OSError("%s on %s: %s" % (method, dest, r.stderr.strip()))
    return r.stdout.strip()


class TrayMenu:
    """The tray icon's menu as a tray host reaches it: the StatusNotifierItem that one of
    the program's bus connections exports, its "Menu" property, and the
    com.canonical.dbusmenu object there (GetLayout for the items, Event to click one)."""

    BUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus")
    ITEM = "org.kde.StatusNotifierItem"

    def __init__(self, pid, item_id="velkor-main", timeout=20):
        deadline = time.time() + timeout
        while True:
            found = self._find(pid, item_id)
            if found:
                break
            if time.time() > deadline:
                raise AssertionError("no tray item %s of process %d on the session bus" % (item_id, pid))
            time.sleep(0.3)
        self.dest, self.item_path = found
        menu = gdbus(self.dest, self.item_path, "org.freedesktop.DBus.Properties.Get", self.ITEM, "Menu")
        self.path = re.search(r"objectpath '([^']+)'", menu).group(1)

    def _find(self, pid, item_id):
        names = ast.literal_eval(gdbus(*self.BUS, "org.freedesktop.DBus.ListNames"))[0]
        for name in (n for n in names if n.startswith(":")):
            try:
                owner = gdbus(*self.BUS, "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
                if int(re.search(r"(\d+),\)", owner).group(1)) != pid:
                    continue
                path = self._item_path(name, "/", item_id)
            except OSError:
                continue  # gone, or not answering (the accessibility bridge's connection may not)
            if path:
                return name, path
        return None

    def _item_path(self, dest, path, item_id):
        xml = ast.literal_eval(gdbus(dest, path, "org.freedesktop.DBus.Introspectable.Introspect", timeout=2))[0]
        node = ET.fromstring(xml)
        if any(i.get("name") == self.ITEM for i in node.findall("interface")):
            got = gdbus(dest, path, "org.freedesktop.DBus.Properties.Get", self.ITEM, "Id")
            if re.search(r"<'(.*)'>", got).group(1) == item_id:
                return path
        for child in node.findall("node"):
            found = self._item_path(dest, path.rstrip("/") + "/" + child.get("name"), item_id)
            if found:
                return found
        return None

    def items(self):
        """label -> item id, for the root menu's entries."""
        layout = gdbus(self.dest, self.path, "com.canonical.dbusmenu.GetLayout", "0", "-1", "['label']")
        return {label: int(i) for i, label in re.findall(r"<\((\d+), \{'label': <'([^']*)'>\}", layout)}

    def title(self):
        """The item's status text as a tray host reads it."""
        r = gdbus(self.dest, self.item_path, "org.freedesktop.DBus.Properties.Get", self.ITEM, "Title")
        return re.search(r"<'(.*)'>", r).group(1)

    def text_direction(self):
        r = gdbus(self.dest, self.path, "org.freedesktop.DBus.Properties.Get", "com.canonical.dbusmenu", "TextDirection")
        return re.search(r"'(\w+)'", r).group(1)

    def click(self, label):
        item = self.items()[label]
        gdbus(self.dest, self.path, "com.canonical.dbusmenu.Event", str(item), "clicked", "<0>", "0")


class TrayHost:
    """The stand-in tray host (tests/window/tools/tray_host.cpp), started only when no host
    owns the watcher name on the session bus; it notes each item that registers."""

    NAME = "org.kde.StatusNotifierWatcher"

    def __init__(self):
        self.proc, self.registered = None, []
        if gdbus(*TrayMenu.BUS, "org.freedesktop.DBus.NameHasOwner", self.NAME) == "(true,)":
            return
        if not os.access(TRAY_HOST, os.X_OK):
            raise AssertionError("missing the stand-in tray host: " + TRAY_HOST)
        self.proc = subprocess.Popen([TRAY_HOST], stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

        def read():
            for line in self.proc.stdout:
                self.registered.append(line.split(" ", 1)[1].strip())
        threading.Thread(target=read, daemon=True).start()

    def close(self):
        if self.proc:
            self.proc.kill()
            self.proc.wait()


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def drag_on_page(s, wid, css, dx, dy):
    """Real pointer input: press the left button on the element's centre, move by (dx, dy)
    in steps, release. The press is held a moment first: the page asks for the move
    only once its mousedown handler ran."""
    rect = s.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                "return [r.left + r.width / 2, r.top + r.height / 2];", css)
    ox, oy = window_origin(wid)
    x, y = ox + int(rect[0]), oy + int(rect[1])
    xdotool("mousemove", x, y)
    time.sleep(0.2)
    xdotool("mousedown", 1)
    time.sleep(0.5)
    steps = 10
    for i in range(1, steps + 1):
        xdotool("mousemove", x + dx * i // steps, y + dy * i // steps)
        time.sleep(0.05)
    time.sleep(0.3)
    xdotool("mouseup", 1)


TRAY_SHOW, TRAY_CONNECT, TRAY_DISCONNECT, TRAY_QUIT = "نمایش پنجره", "اتصال به آخرین سرور", "قطع اتصال", "خروج"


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
    # The tray comes after the first screen; here only the close below may bring it.
    box.env["VELKOR_TEST_TRAY_DELAY_MS"] = "600000"
    s = Session(box)
    try:
        # Native mode: the bridge is there and the page reached the games screen with the core's catalogue.
        s.wait("return !!document.querySelector('.games-page .card')", 40, "games screen")
        assert s.js("return typeof window.__VELKOR__") == "object"
        # The GTK back end names its system; the page reads it from the bridge.
        assert s.js("return window.__VELKOR__.platform") == "linux"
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
            ("unknown command", "return await window.__VELKOR__.invoke('diagnostics_open')"),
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

        # Diagnostics: the log folder is the data folder's; the report carries the log's end, and the
        # settings dialog shows the folder and copies the report (the mark shows once the clipboard took it).
        r = s.js_async("return await window.__VELKOR__.invoke('diagnostics_path')")
        assert os.path.samefile(r["ok"], os.path.join(box.data, "logs")), r
        r = s.js_async("return await window.__VELKOR__.invoke('diagnostics_report')")
        assert r["ok"]["platform"].startswith("linux-") and any(" app.start " in l for l in r["ok"]["lines"]), r
        s.click("header [aria-label='تنظیمات']")
        s.wait("return [...document.querySelectorAll('.setting-label')].some(e => e.textContent === 'گزارش‌های اتصال')",
               10, "log folder row")
        el = s.request("POST", s.s("/element"), {"using": "xpath", "value": "//button[contains(., 'کپی اطلاعات عیب‌یابی')]"})
        s.request("POST", s.s("/element/%s/click" % next(iter(el.values()))), {})
        s.wait("return [...document.querySelectorAll('.dialog button')].some(b => b.textContent.trim() === 'کپی شد')",
               10, "diagnostics copied")
        screenshot("settings")
        s.js("document.querySelector('.dialog .btn.primary.full').click()")
        s.wait("return !document.querySelector('.dialog')", 5, "settings closed")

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
        # A save goes straight to the servers, where the new one is measured.
        s.click(".configs-page.editor .editor-actions .btn.primary")
        s.wait("return !!document.querySelector('.servers-page')", 10, "servers screen after the save")
        stored = json.load(open(os.path.join(box.data, "dev-configs.json"), encoding="utf-8"))
        assert any(c.get("name") == "Loopback test" for c in stored), stored
        s.wait("""return [...document.querySelectorAll('.server-list [role=listitem], .server-list button')]
                  .some(r => r.textContent.includes('Loopback test') && r.querySelector('.num'))""",
               20, "server listed with a measured latency")
        latency = s.js("""const r = [...document.querySelectorAll('.server-list [role=listitem], .server-list button')]
                            .find(r => r.textContent.includes('Loopback test'));
                          return r.querySelector('.num').textContent""")
        digits = latency.translate(str.maketrans("۰۱۲۳۴۵۶۷۸۹", "0123456789"))
        assert digits.isdigit() and int(digits) < 1500, latency
        screenshot("servers")

        # The system's close request hides the window; the program stays, and its tray,
        # not made yet, is made at once so the window can be brought back.
        assert velkor_window_mapped(box)
        s.js_async("await window.__VELKOR__.window.close()")
        wait_until(lambda: not velkor_window_mapped(box), 10, "window hidden")
        assert s.js("return 1 + 1") == 2  # the page and the process are still there
        if os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("gdbus"):
            assert TrayMenu(program_pid(box), timeout=5).title() == "Velkor — قطع"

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


def scenario_no_bridge(server):
    """Served by the program but without its bridge, the page shows its Persian error screen
    (never the demo), the program's log says so, and the retry loads the page again."""
    box = Sandbox(server)
    server.routes["/updates/latest.json"] = (204, b"")
    box.env["VELKOR_TEST_TRAY_DELAY_MS"] = "600000"
    box.env["VELKOR_TEST_NO_BRIDGE"] = "1"
    log = os.path.join(box.data, "logs", "velkor.log")

    def reports():
        return open(log, errors="replace").read().count("window.no_bridge") if os.path.exists(log) else 0

    def wait_reports(n):
        deadline = time.time() + 15
        while reports() < n:
            if time.time() > deadline:
                raise AssertionError("%d window.no_bridge lines in the log, wanted %d" % (reports(), n))
            time.sleep(0.2)

    s = Session(box)
    try:
        s.wait("return !!document.querySelector('[data-testid=no-bridge]')", 40, "the no-bridge screen")
        assert s.js("return typeof window.__VELKOR__") == "undefined"
        assert s.js("return typeof window.__VELKOR_DEMO__") == "undefined", "the demo backend was taken"
        assert "ارتباط صفحه با برنامه برقرار نشد" in s.js("return document.body.innerText")
        wait_reports(1)
        screenshot("no-bridge")
        s.click("[data-testid=no-bridge] button")
        wait_reports(2)
        s.wait("return !!document.querySelector('[data-testid=no-bridge]')", 20, "the screen after the retry")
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
    subprocess.run([SIGN, work, pkg_file, "9.9.9"], check=True)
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
            ("old release offered as new", lambda: offer("9.9.9", read("old.sig.b64")), "err"),
            ("another platform's package", lambda: offer("9.9.9", read("foreign.sig.b64")), "err"),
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

        # A restart that cannot start the program leaves this copy running and still the
        # one a later start hands over to.
        os.chmod(box.bin, 0o644)
        r = s.js_async("return await window.__VELKOR__.process.relaunch()", timeout=20)
        assert "err" in r, r
        os.chmod(box.bin, 0o755)
        second = subprocess.Popen([box.bin], env=box.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            assert second.wait(20) == 0
        finally:
            if second.poll() is None:
                second.kill()
                second.wait()
        assert s.js("return location.href").startswith("velkor://app/")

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


def standin_installer():
    names = sorted(n for n in os.listdir(SIM) if n.startswith("wiresock-setup-standin")) if os.path.isdir(SIM) else []
    return os.path.join(SIM, names[0]) if names else None


def engine_sandbox(server):
    """A sandbox on an engine-less machine with no update offered: (box, state folder),
    or (None, None) where the stand-ins are missing."""
    installer = standin_installer()
    if not installer:
        return None, None
    box = Sandbox(server)
    server.routes["/updates/latest.json"] = (204, b"")
    return box, engine_machine(box, server, installer)


def engine_machine(box, server, installer):
    """A machine without the engine: the Windows tools on PATH, an empty engine folder
    that the stand-in installer (served from loopback) fills, one stored configuration
    for the server list. Returns the stand-ins' state folder (calls.log, tunnel.up)."""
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
    installer = open(installer, "rb").read()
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
    return state


def sim_calls(state):
    """The stand-ins' call log: one list (program, arguments...) per call. The watch of a
    connected tunnel asks "status" now and then; those calls are left out."""
    try:
        with open(os.path.join(state, "calls.log"), encoding="utf-8") as f:
            calls = [line.rstrip("\n").split("\t") for line in f]
    except FileNotFoundError:
        return []
    return [c for c in calls if c[:2] != ["wiresock-connect-cli.exe", "status"]]


def open_connection_screen(s):
    """From the games screen: a game, then the stored "Sim server", to its connection screen."""
    s.wait("return !!document.querySelector('.games-page .card')", 40, "games screen")
    s.click(".games-page .card:not(.app)")
    s.click(".games-page .btn.primary")
    s.wait("return [...document.querySelectorAll('.server-list button')].some(b => b.textContent.includes('Sim server'))",
           10, "stored configuration listed")
    s.js("[...document.querySelectorAll('.server-list button')].find(b => b.textContent.includes('Sim server')).click()")
    s.wait("return !!document.querySelector('.connection-page .power')", 10, "connection screen")


def connect_from_page(s, box):
    """The power button, then the connected state on the page (diagnostics when it never comes)."""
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
    # The engine setup's "آماده شد" dialog closes by itself a moment later; the screen
    # under it takes clicks only then.
    s.wait("return !document.querySelector('.overlay')", 10, "setup dialog closed")


def scenario_connect(server):
    """Connect from the connection screen through the stand-in engine: setup dialog, then "متصل"."""
    box, _ = engine_sandbox(server)
    if not box:
        return "skipped: no engine stand-ins in tests/sim"
    s = Session(box)
    try:
        open_connection_screen(s)
        s.js("""window.__sawSetup = false;
                new MutationObserver(() => { if (document.querySelector('[role=progressbar]')) window.__sawSetup = true; })
                  .observe(document.body, {subtree: true, childList: true});""")
        connect_from_page(s, box)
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


def scenario_tray(server):
    """The tray menu through its D-Bus menu, as a tray host clicks it: disconnect, show, quit."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return "skipped: no session bus (scripts/test-window.sh runs one with dbus-run-session)"
    if not shutil.which("gdbus"):
        return "skipped: gdbus is missing (scripts/install.sh installs libglib2.0-bin)"
    box, state = engine_sandbox(server)
    if not box:
        return "skipped: no engine stand-ins in tests/sim"
    tunnel_up = os.path.join(state, "tunnel.up")
    # With a tray host on the bus (the other scenarios run without one: the fallback icon).
    host = TrayHost()
    status = "return (await window.__VELKOR__.invoke('tunnel_status'))"
    disconnected = "return !!document.querySelector('.connection-page .status-title.st-disconnected')"
    engine_reset = [["wiresock-connect-cli.exe", "disconnect"], ["wiresock-connect-cli.exe", "delete", "velkor"]]
    s = Session(box)
    direct = None
    try:
        open_connection_screen(s)
        pid = program_pid(box)
        menu = TrayMenu(pid)
        if host.proc:
            wait_until(lambda: any(menu.dest in r for r in host.registered), 10, "item registered with the tray host")
        assert menu.title() == "Velkor — قطع", menu.title()
        # Nothing is up: the menu offers a connect, never a stop.
        assert set(menu.items()) == {TRAY_SHOW, TRAY_CONNECT, TRAY_QUIT}, menu.items()
        assert menu.text_direction() == "rtl"  # Persian labels, laid out right to left

        # "Disconnect" while connected: the engine disconnects and drops the profile, the page
        # and the tray icon follow.
        connect_from_page(s, box)
        assert os.path.exists(tunnel_up)
        wait_until(lambda: menu.title() == "Velkor — متصل", 5, "tray status connected: %s" % menu.title())
        wait_until(lambda: set(menu.items()) == {TRAY_SHOW, TRAY_DISCONNECT, TRAY_QUIT}, 5, "menu for a connected tunnel")
        seen = len(sim_calls(state))
        menu.click(TRAY_DISCONNECT)
        s.wait(disconnected, 15, "page shows disconnected after the tray's disconnect")
        assert s.js_async(status) == {"ok": "disconnected"}
        assert sim_calls(state)[seen:] == engine_reset, sim_calls(state)[seen:]
        assert not os.path.exists(tunnel_up)
        wait_until(lambda: menu.title() == "Velkor — قطع", 5, "tray status disconnected: %s" % menu.title())
        # With nothing connected there is nothing to stop: the menu offers the connect again.
        wait_until(lambda: set(menu.items()) == {TRAY_SHOW, TRAY_CONNECT, TRAY_QUIT}, 5, "menu for no tunnel")
        assert process_alive(pid)
        assert s.js(disconnected) and s.js("return location.href").startswith("velkor://app/")

        # "Show" brings the window back, however it was hidden.
        hides = (
            # A script click: WebDriver's own waits for the hidden window to paint.
            ("the title bar's close button", lambda: s.js("document.querySelector('.titlebar .tb-btn.close').click()")),
            ("the system's close request", lambda: s.js_async("await window.__VELKOR__.window.close()")),
        )
        for how, hide in hides:
            hide()
            wait_until(lambda: not velkor_window_mapped(box), 10, "window hidden by " + how)
            menu.click(TRAY_SHOW)
            wait_until(lambda: velkor_window_mapped(box), 10, "window shown again after " + how)
        assert s.js(disconnected)

        # "Quit" while connected takes the tunnel down before the program ends.
        connect_from_page(s, box)
        menu.click(TRAY_QUIT)
        wait_until(lambda: not process_alive(pid), 15, "program ended by the tray's quit")
        assert not os.path.exists(tunnel_up)
        assert sim_calls(state)[-2:] == engine_reset, sim_calls(state)[-2:]

        # Its exit code, from a copy started directly (WebDriver's own copy is not our child).
        direct = subprocess.Popen([box.bin], env=box.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        TrayMenu(direct.pid).click(TRAY_QUIT)
        assert direct.wait(15) == 0, direct.returncode
    finally:
        s.close()
        box.remove()
        host.close()
        if direct:
            direct.wait()


def scenario_busy(server):
    """A direct command that waits on a slow engine (3 s a call) leaves the window free: the
    page's own operations and the tray's "show" are answered meanwhile; the program's own
    state (get_settings) answers before it, while a restart, which stops the tunnel first,
    waits its turn behind it."""
    box, state = engine_sandbox(server)
    if not box:
        return "skipped: no engine stand-ins in tests/sim"
    # The engine is installed, so its probe asks the two helpers.
    os.symlink(os.path.join(SIM, "wiresock-connect-cli.exe"), os.path.join(box.dir, "engine", "wiresock-connect-cli.exe"))
    with open(os.path.join(state, "service.state"), "w") as f:
        f.write("RUNNING")
    s = Session(box)
    try:
        s.wait("return !!document.querySelector('.games-page .card')", 40, "games screen")
        tray = None
        if os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("gdbus"):
            tray = TrayMenu(program_pid(box))
        for knob in ("version.delay", "service.delay"):  # the engine probe's two calls
            with open(os.path.join(state, knob), "w") as f:
                f.write("3")
        def answered_in_order(second, expected, first=False):
            s.js("""window.__order = [];
                    const note = name => () => window.__order.push(name);
                    window.__VELKOR__.invoke('engine_status').then(note('engine_status'), note('engine_status failed'));
                    %s.then(note('second'), note('second failed'));""" % second)
            r = s.js_async("await window.__VELKOR__.window.hide(); return window.__order.slice()")
            assert r == {"ok": []} or (first and r == {"ok": [expected]}), r
            wait_until(lambda: not velkor_window_mapped(box), 5, "window hidden")
            if tray:
                tray.click(TRAY_SHOW)
            else:
                s.js_async("await window.__VELKOR__.window.show()")
            wait_until(lambda: velkor_window_mapped(box), 5, "window shown again")
            if not first:
                assert s.js("return window.__order.slice()") == [], "the window waited for the slow command"
            s.wait("return window.__order.length === 2", 40, "both answers")
            want = [expected, "engine_status"] if first else ["engine_status", expected]
            assert s.js("return window.__order") == want, s.js("return window.__order")

        # The program's own state has a lane of its own: it answers before the slow engine call.
        answered_in_order("window.__VELKOR__.invoke('get_settings')", "second", first=True)
        # A restart first stops the tunnel, which waits on the engine too: after the command
        # sent before it, never on the main thread. The program cannot be started (not
        # executable), so the restart fails and this copy runs on.
        with open(os.path.join(state, "disconnect.delay"), "w") as f:
            f.write("3")
        os.chmod(box.bin, 0o644)
        answered_in_order("window.__VELKOR__.process.relaunch()", "second failed")
        os.chmod(box.bin, 0o755)
        assert any(c[:2] == ["wiresock-connect-cli.exe", "disconnect"] for c in sim_calls(state)), sim_calls(state)
    finally:
        s.close()
        box.remove()


def scenario_reconnect(server):
    """The engine drops the tunnel behind the program's back: the tray title says so, and
    follows the automatic reconnect back to connected."""
    box, state = engine_sandbox(server)
    if not box:
        return "skipped: no engine stand-ins in tests/sim"
    # A short watch; the first try waits long enough for the tray's "reconnecting" to be seen.
    box.env.update({"VELKOR_TEST_WATCH_INTERVAL_MS": "300",
                    "VELKOR_TEST_RECONNECT_BACKOFF_MS": "3000,200,200,200,200,200"})
    tunnel_up = os.path.join(state, "tunnel.up")
    s = Session(box)
    try:
        open_connection_screen(s)
        connect_from_page(s, box)
        if not tray_texts():
            return "skipped: a tray host shows the icon, so its title cannot be read"
        wait_until(lambda: tray_texts() == {"Velkor — متصل"}, 5, "tray status connected: %s" % tray_texts())
        imports = lambda: [c for c in sim_calls(state) if c[:2] == ["wiresock-connect-cli.exe", "import"]]
        assert len(imports()) == 1, sim_calls(state)
        os.remove(tunnel_up)
        wait_until(lambda: tray_texts() == {"Velkor — در حال اتصال مجدد…"}, 10,
                   "tray status after the drop: %s" % tray_texts())
        wait_until(lambda: tray_texts() == {"Velkor — متصل"}, 20, "tray status after the reconnect: %s" % tray_texts())
        assert os.path.exists(tunnel_up)
        assert len(imports()) == 2, sim_calls(state)
        s.wait("return document.querySelector('.connection-page .status').textContent.includes('متصل')", 10,
               "page connected again")
        assert s.js_async("return await window.__VELKOR__.invoke('tunnel_status')") == {"ok": "connected"}
        assert not [n for n in os.listdir(box.data) if n.endswith(".conf")], os.listdir(box.data)
    finally:
        s.close()
        box.remove()


def pick_server(s, name):
    """From the connection screen back to the server list, and the row named name."""
    s.click(".connection-page .back")
    s.wait("return [...document.querySelectorAll('.server-list button')].some(b => b.textContent.includes(%s))"
           % json.dumps(name), 10, "server list with " + name)
    s.js("[...document.querySelectorAll('.server-list button')].find(b => b.textContent.includes(arguments[0])).click()",
         name)


def add_second_server(box):
    """A second stored configuration, "Second sim" (id 2), at 127.0.0.2."""
    configs = os.path.join(box.data, "dev-configs.json")
    stored = json.load(open(configs, encoding="utf-8"))
    stored.append({"id": 2, "name": "Second sim", "country": "NL", "conf": WG_CONF.replace("127.0.0.1:", "127.0.0.2:")})
    with open(configs, "w", encoding="utf-8") as f:
        json.dump(stored, f, indent=2)


def scenario_pick(server):
    """A server picked while the core brings a dropped tunnel back: the reconnect ends and
    the tunnel moves to the picked server, so the chip names the server session_info names."""
    box, state = engine_sandbox(server)
    if not box:
        return "skipped: no engine stand-ins in tests/sim"
    add_second_server(box)
    # The first try waits long enough for the pick to land inside the reconnect.
    box.env.update({"VELKOR_TEST_WATCH_INTERVAL_MS": "300",
                    "VELKOR_TEST_RECONNECT_BACKOFF_MS": "4000,200,200,200,200,200"})
    chip = "return document.querySelector('.connection-page .conn-chip:last-of-type b').textContent"
    info = "return (await window.__VELKOR__.invoke('session_info')).server_id"
    s = Session(box)
    try:
        open_connection_screen(s)
        connect_from_page(s, box)
        os.remove(os.path.join(state, "tunnel.up"))
        s.wait("return document.querySelector('.connection-page .status').textContent.includes('در حال اتصال مجدد')",
               10, "reconnecting on the page")
        dropped = time.time()
        pick_server(s, "Second sim")
        connect_from_page_wait = "return document.querySelector('.connection-page .status-title.st-connected') != null"
        s.wait(connect_from_page_wait, 30, "connected after the pick")
        # Past the old reconnect's first try: it never comes back on the old server.
        time.sleep(max(0.0, dropped + 5 - time.time()))
        assert s.js(connect_from_page_wait), "no longer connected"
        assert s.js(chip) == "Second sim", s.js(chip)
        assert s.js_async(info) == {"ok": 2}, s.js_async(info)
        imports = [c for c in sim_calls(state) if c[:2] == ["wiresock-connect-cli.exe", "import"]]
        assert len(imports) == 2, sim_calls(state)
    finally:
        s.close()
        box.remove()


def scenario_failover(server):
    """With failover on, the picked server never comes up: the core moves the tunnel to the
    other stored server, and the page follows it (chip, session_info, a word of the switch)."""
    box, state = engine_sandbox(server)
    if not box:
        return "skipped: no engine stand-ins in tests/sim"
    add_second_server(box)
    with open(os.path.join(state, "connect.refuse"), "w") as f:
        f.write("Endpoint = 127.0.0.1:")
    chip = "return document.querySelector('.connection-page .conn-chip:last-of-type b').textContent"
    info = "return (await window.__VELKOR__.invoke('session_info')).server_id"
    s = Session(box)
    try:
        s.wait("return !!document.querySelector('.games-page .card')", 40, "games screen")
        r = s.js_async("return await window.__VELKOR__.invoke('set_preferences', {failover: true})")
        assert r.get("ok", {}).get("failover") is True, r
        open_connection_screen(s)
        connect_from_page(s, box)
        s.wait("return document.querySelector('.connection-page .conn-chip:last-of-type b').textContent == 'Second sim'",
               10, "chip on the second server")
        assert s.js_async(info) == {"ok": 2}, s.js_async(info)
        toasts = s.js("return [...document.querySelectorAll('.toast')].map(t => t.textContent).join(' | ')")
        assert "Second sim" in toasts and "برقرار شد" in toasts, toasts
        connects = [c for c in sim_calls(state) if c[:2] == ["wiresock-connect-cli.exe", "connect"]]
        assert len(connects) == 2, sim_calls(state)
    finally:
        s.close()
        box.remove()


def scenario_slow_stop(server):
    """The engine takes 6 s to disconnect: the page shows the stop at once and the program's
    own commands (get_settings) answer before the disconnect is over."""
    box, state = engine_sandbox(server)
    if not box:
        return "skipped: no engine stand-ins in tests/sim"
    s = Session(box)
    try:
        open_connection_screen(s)
        connect_from_page(s, box)
        with open(os.path.join(state, "disconnect.delay"), "w") as f:
            f.write("6")
        r = s.js_async("""
            const status = () => document.querySelector('.connection-page .status-title').textContent;
            const t0 = performance.now();
            document.querySelector('.connection-page .power').click();
            while (!status().includes('در حال قطع اتصال')) {
              if (performance.now() - t0 > 3000) throw 'no busy state: ' + status();
              await new Promise(r => requestAnimationFrame(r));
            }
            const busy = performance.now() - t0;
            const disabled = document.querySelector('.connection-page .power').disabled;
            const t1 = performance.now();
            await window.__VELKOR__.invoke('get_settings');
            const settings = performance.now() - t1;
            return {busy, disabled, settings, stillStopping: status().includes('در حال قطع اتصال')};""")
        assert "ok" in r, r
        r = r["ok"]
        print("  slow stop: busy state %.0f ms after the press, get_settings %.0f ms (engine disconnect 6 s)"
              % (r["busy"], r["settings"]))
        assert r["disabled"], "the power button stays pressable during the stop"
        assert r["stillStopping"], "get_settings waited for the engine's disconnect"
        s.wait("return document.querySelector('.connection-page .status-title.st-disconnected') != null", 30,
               "disconnected once the engine is done")
    finally:
        s.close()
        box.remove()


def scenario_drag(server):
    """Real pointer input on the frameless window's title bar moves it; its controls do not.
    Without a window manager (bare Xvfb) GTK moves the window itself, following the pointer."""
    if not shutil.which("xdotool"):
        return "skipped: xdotool is missing (scripts/install.sh installs it)"
    box = Sandbox(server)
    server.routes["/updates/latest.json"] = (204, b"")
    s = Session(box)
    try:
        s.wait("return !!document.querySelector('.games-page .card')", 40, "games screen")
        wids = velkor_windows()
        assert len(wids) == 1, wids
        wid = wids[0]
        # (where, element, move); the last one checks the move starts from the new press,
        # not from an earlier one at another place on the screen.
        cases = (
            ("title bar", ".titlebar .brand-name", (-80, 50)),
            ("step button in the title bar", ".titlebar .steps .step.active", None),
            ("version text in the title bar's no-drag part", ".titlebar .actions .version", None),
            ("title bar, after the window moved", ".titlebar .brand-name", (120, -30)),
        )
        for where, css, move in cases:
            before = window_origin(wid)
            dx, dy = move or (-90, 60)
            drag_on_page(s, wid, css, dx, dy)
            if move:
                want = (before[0] + dx, before[1] + dy)
                wait_until(lambda: all(abs(a - b) <= 3 for a, b in zip(window_origin(wid), want)), 5,
                           "window at %s after a drag by %s on the %s" % (want, move, where))
            else:
                time.sleep(0.5)
                assert window_origin(wid) == before, (where, before, window_origin(wid))
        # The move has let go of the pointer: a real click reaches the page.
        assert not s.js("return !!document.querySelector('.games-page .card.selected')")
        rect = s.js("const r = document.querySelector('.games-page .card:not(.app)').getBoundingClientRect();"
                    "return [r.left + r.width / 2, r.top + r.height / 2];")
        ox, oy = window_origin(wid)
        xdotool("mousemove", ox + int(rect[0]), oy + int(rect[1]), "click", 1)
        s.wait("return !!document.querySelector('.games-page .card.selected')", 5, "game selected by a real click")
    finally:
        s.close()
        box.remove()


KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Escape": "\ue00c", "Shift": "\ue008"}


def press(s, *names):
    """Real key presses through WebDriver's input actions; "Shift+Tab" holds Shift."""
    acts = []
    for name in names:
        mods, key = name.split("+")[:-1], KEYS[name.split("+")[-1]]
        acts += [{"type": "keyDown", "value": KEYS[m]} for m in mods]
        acts += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        acts += [{"type": "keyUp", "value": KEYS[m]} for m in mods]
    s.request("POST", s.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": acts}]})
    time.sleep(0.15)


FOCUS = """const e = document.activeElement;
           return [e.closest('[role=dialog], [role=alertdialog]')?.getAttribute('aria-label') ?? null,
                   (e.getAttribute('aria-label') || e.textContent || '').trim()];"""


def scenario_page_keys(server):
    """An update offered at once at boot reaches the screen; its failure shows; dialogs work by keyboard."""
    box = Sandbox(server)
    work = tempfile.mkdtemp(prefix="velkor-keys-")
    pkg_file = os.path.join(work, "package")
    with open(pkg_file, "wb") as f:
        f.write(b"#!/bin/sh\n")
    subprocess.run([SIGN, work, pkg_file, "9.9.9"], check=True)
    read = lambda n: open(os.path.join(work, n)).read().strip()
    box.env["VELKOR_TEST_UPDATE_PUBKEY"] = read("pubkey.b64")
    server.routes["/pkg/keys"] = (200, b"not the signed package")
    manifest = {"version": "9.9.9", "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {"linux-x86_64": {"url": server.url("/pkg/keys"), "signature": read("good.sig.b64")}}}
    # answered at once from loopback, before the page could have drawn anything
    server.routes["/updates/latest.json"] = (200, json.dumps(manifest).encode())
    s = Session(box)
    try:
        s.wait("return !!document.querySelector('[role=alertdialog]')", 40, "update dialog at boot")
        # Found at start it asks first ("later" goes on with this version).
        s.js("[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent.trim() == 'نصب اکنون').click()")
        # A package that is not the signed one: the page says so in the core's words.
        s.wait("return document.body.textContent.includes('امضای به‌روزرسانی معتبر نیست')", 30, "update failure shown")
        assert s.js("return document.querySelectorAll('[role=alertdialog] .spinner').length") == 0
        buttons = s.js("return [...document.querySelectorAll('[role=alertdialog] button')].map(b => b.textContent.trim())")
        assert buttons == ["تلاش دوباره", "ادامه با نسخه فعلی"], buttons
        assert s.js(FOCUS)[0] == "به‌روزرسانی ولکور آماده است", s.js(FOCUS)
        press(s, "Escape")
        assert s.js("return !!document.querySelector('[role=alertdialog]')"), "Escape closed the update dialog"
        screenshot("update-failed")
        server.routes["/updates/latest.json"] = (204, b"")
        for _ in range(3):
            press(s, "Tab")
            assert s.js(FOCUS)[0] == "به‌روزرسانی ولکور آماده است", s.js(FOCUS)
            if s.js(FOCUS)[1] == "ادامه با نسخه فعلی":
                break
        press(s, "Enter")
        s.wait("return !!document.querySelector('.games-page .card')", 40, "games screen after continuing")

        # Settings by keyboard: focus goes in and stays, Escape closes, focus returns to its button.
        s.js("document.querySelector('[aria-label=\"تنظیمات\"]').focus()")
        press(s, "Enter")
        s.wait("return !!document.querySelector('[role=dialog]')", 10, "settings dialog")
        for key in ["Tab"] * 6 + ["Shift+Tab"] * 6:
            press(s, key)
            assert s.js(FOCUS)[0] == "تنظیمات", (key, s.js(FOCUS))
        screenshot("settings-keyboard")
        press(s, "Escape")
        s.wait("return !document.querySelector('[role=dialog]')", 5, "settings closed by Escape")
        assert s.js(FOCUS) == [None, "تنظیمات"], s.js(FOCUS)
    finally:
        s.close()
        box.remove()
        shutil.rmtree(work, ignore_errors=True)


def sanitizer_reports():
    """Report files the sanitized program (or a sanitized tool) has written so far."""
    if not SANITIZER_LOGS or not os.path.isdir(SANITIZER_LOGS):
        return set()
    return {os.path.join(SANITIZER_LOGS, n) for n in os.listdir(SANITIZER_LOGS)}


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
    scenarios = (("window", scenario_window), ("no-bridge", scenario_no_bridge), ("update", scenario_update),
                 ("connect", scenario_connect),
                 ("tray", scenario_tray), ("busy", scenario_busy), ("drag", scenario_drag),
                 ("page-keys", scenario_page_keys),
                 ("reconnect", scenario_reconnect), ("pick", scenario_pick), ("slow-stop", scenario_slow_stop),
                 ("failover", scenario_failover))
    for name, fn in scenarios:
        if wanted and name not in wanted:
            continue
        t0 = time.time()
        reported = sanitizer_reports()
        try:
            note = fn(server)
            for path in sorted(sanitizer_reports() - reported):
                with open(path, errors="replace") as f:
                    raise AssertionError("sanitizer report %s:\n%s" % (path, f.read()))
            print("PASS %s (%.1fs)%s" % (name, time.time() - t0, " " + note if note else ""))
        except Exception:
            failed += 1
            print("FAIL %s" % name)
            traceback.print_exc()
    server.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
