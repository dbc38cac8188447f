#!/usr/bin/env python3
"""The setup program under Wine, in a fresh prefix of its own, through one installation's
life in order: silent install, the installed program without a WebView2 runtime, runtime
detection, install over a running copy and over one the quit request cannot reach, the
program's own update through the next version's setup program, silent uninstall.

Usage (needs a display: scripts/test-windows.sh runs it under xvfb-run):
    test_setup.py SETUP_EXE STAGED_FILES_DIR WORK_DIR [FAKE_WEBVIEW2_LOADER]
The setup program must be built with a short QUIT_WAIT_MS and BUSY_TRIES (the script's -D), so
the cases of a copy that does not quit take seconds. With VELKOR_TEST_SIGNING_CA set (a
certificate file), the setup program, the program and the uninstaller must carry an
Authenticode signature by it. With VELKOR_TEST_NEXT_SETUP (the next version's setup program,
packaged with the same settings), VELKOR_TEST_NEXT_FILES (its staged files) and
VELKOR_TEST_UPDATE_KEY (the minisign key whose public half the build carries, made by
update_service.py keygen), the installed program updates itself from an https server on the
update address of the settings (VELKOR_TEST_SETTINGS). VELKOR_SETUP_CASES (names' starts,
comma-separated) runs only those cases.

Wine has no access lists: every program may write under Program Files, so the program would
keep its data beside itself, a layout Windows never gives a per-machine installation. The Wine
server therefore runs without root's power over file modes, and the program folder is
read-only (file modes) except while a setup program or the uninstaller runs, as for a user
and an administrator on Windows.
"""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

import update_service

SETUP: pathlib.Path
STAGED: pathlib.Path
WORK: pathlib.Path
PREFIX: pathlib.Path
FAKE_LOADER: pathlib.Path | None = None
NEXT_SETUP: pathlib.Path | None = None
NEXT_FILES: pathlib.Path | None = None
UPDATE_KEY: pathlib.Path | None = None
TIMINGS: dict[str, float] = {}

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkor"
WEBVIEW2_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WEBVIEW2_MACHINE = r"HKLM\SOFTWARE\WOW6432Node" + "\\" + WEBVIEW2_CLIENT
WEBVIEW2_USER = r"HKCU\Software" + "\\" + WEBVIEW2_CLIENT
PROGRAM_FILES = ["velkor.exe", "WebView2Loader.dll", "WebView2Loader.LICENSE.txt", "libsodium.dll",
                 "libsodium.LICENSE.txt", "uninstall.exe", "uninstall.bin"]


def wine_env() -> dict[str, str]:
    env = dict(os.environ)
    # No Mono or Gecko: the prefix starts faster and asks nothing. No menu builder: it would
    # copy the Start-menu shortcut into this machine's own menus.
    env.update(WINEPREFIX=str(PREFIX), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    return env


def wine(*args: str, timeout: float = 120) -> subprocess.CompletedProcess:
    # Output through files, not pipes: Wine's background programs inherit the handles and
    # would hold a pipe open long after the program ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        r = subprocess.run(["wine", *args], env=wine_env(), stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(r.args, r.returncode, out.read(), err.read())


def wineserver(*args: str, timeout: float = 120) -> None:
    subprocess.run(["wineserver", *args], env=wine_env(), timeout=timeout, check=False)


def drive_c() -> pathlib.Path:
    return PREFIX / "drive_c"


def user_dir() -> pathlib.Path:
    return drive_c() / "users" / os.environ.get("USER", "root")


def install_dir() -> pathlib.Path:
    return drive_c() / "Program Files" / "Velkor"


def shortcut() -> pathlib.Path:
    return drive_c() / "ProgramData/Microsoft/Windows/Start Menu/Programs/Velkor.lnk"


def setup_log() -> str:
    path = user_dir() / "Temp" / "Velkor-Setup.log"
    return path.read_text(encoding="ascii", errors="replace") if path.exists() else ""


def reg_values(key: str) -> dict[str, str] | None:
    """The key's values as text, or None when the key does not exist."""
    r = wine("reg", "query", key)
    if r.returncode != 0:
        return None
    values = {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        m = re.match(r"^\s{4}(\S+)\s+(REG_\w+)\s+(.*)$", line)
        if m:
            values[m.group(1)] = m.group(3).strip()
    return values


def reg_set(key: str, value: str, data: str) -> None:
    r = wine("reg", "add", key, "/v", value, "/t", "REG_SZ", "/d", data, "/f")
    assert r.returncode == 0, r.stderr


def reg_delete(key: str) -> None:
    wine("reg", "delete", key, "/f")


def program_folder_writable(writable: bool) -> None:
    """The program folder as an administrator (writable) or a user (read-only) finds it."""
    folder = install_dir()
    if not folder.exists():
        return
    for path in [folder, *folder.rglob("*")]:
        mode = path.stat().st_mode
        path.chmod(mode | 0o200 if writable else mode & ~0o222)


class AsAdministrator:
    """The program folder writable for what runs inside, read-only again afterwards."""

    def __enter__(self):
        program_folder_writable(True)

    def __exit__(self, *exc):
        program_folder_writable(False)


def run_setup(*args: str) -> tuple[int, str]:
    """Runs the setup program as an administrator; returns its exit code and the log lines
    it added."""
    before = len(setup_log())
    with AsAdministrator():
        r = wine(str(SETUP), *args, timeout=180)
    log = setup_log()[before:]
    if r.returncode not in (0, 2):
        log += "\nWine said: " + r.stderr.decode("utf-8", "replace")[-2000:]
    return r.returncode, log


def wine_processes(exe_name: str) -> list[int]:
    """The Linux process ids of this prefix's Windows programs named exe_name (a trailing
    "*" takes any name that starts so)."""
    pids = []
    for proc in pathlib.Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            cmdline = (proc / "cmdline").read_bytes().decode("utf-8", "replace")
            environ = (proc / "environ").read_bytes().decode("utf-8", "replace")
        except OSError:
            continue
        program = cmdline.split("\0")[0].replace("\\", "/").lower()
        name = program.rsplit("/", 1)[-1]
        wanted = exe_name.lower()
        named = name.startswith(wanted[:-1]) if wanted.endswith("*") else name == wanted
        if named and f"WINEPREFIX={PREFIX}\0" in environ + "\0":
            pids.append(int(proc.name))
    return pids


def wait_for_log(text: str, since: int, timeout: float = 120) -> str:
    """The setup log after its first `since` characters, once it says text."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        log = setup_log()[since:]
        if text in log:
            return log
        time.sleep(0.5)
    raise AssertionError(f"the setup log never said {text!r}:\n{setup_log()[since:][-2000:]}")


def start_installed_program() -> subprocess.Popen:
    return subprocess.Popen(["wine", str(install_dir() / "velkor.exe")], env=wine_env(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for_x_window(classname: str, timeout: float = 60) -> str:
    """The X window id of a window of the Windows program with this name, once it shows."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", classname],
                           capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.5)
    raise AssertionError(f"no window of {classname} appeared within {timeout} s")


class SetupUnderWine(unittest.TestCase):
    """One prefix, one installation: each case starts where the one before left it."""

    def test_1_silent_install(self):
        started = time.monotonic()
        code, log = run_setup("/S")
        TIMINGS["silent install"] = time.monotonic() - started
        self.assertEqual(code, 0, log)
        for name in PROGRAM_FILES:
            self.assertTrue((install_dir() / name).is_file(), name)
        self.assertEqual((install_dir() / "velkor.exe").read_bytes(), (STAGED / "velkor.exe").read_bytes())
        self.assertTrue(shortcut().is_file())
        entry = reg_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        version = version_of_setup()
        target = r"C:\Program Files\Velkor"
        for name, want in [("DisplayName", "Velkor"), ("DisplayVersion", version), ("Publisher", "Velkor"),
                           ("DisplayIcon", f'"{target}\\velkor.exe",0'),
                           ("UninstallString", f'"{target}\\uninstall.exe"'),
                           ("QuietUninstallString", f'"{target}\\uninstall.exe" /S')]:
            with self.subTest(value=name):
                self.assertEqual(entry.get(name), want)
        # Persian unless chosen otherwise, kept so the uninstaller does not ask.
        self.assertEqual(reg_values(r"HKLM\Software\Velkor"),
                         {"InstallDir": target, "InstallerLanguage": "1065"})
        # EstimatedSize is in KiB: the files as installed, give or take a block.
        size_kib = int(entry["EstimatedSize"], 16)
        on_disk = sum((install_dir() / n).stat().st_size for n in PROGRAM_FILES) // 1024
        self.assertLessEqual(abs(size_kib - on_disk), len(PROGRAM_FILES) * 4, (size_kib, on_disk))
        # A fresh prefix has no WebView2 runtime.
        self.assertIn("WebView2 runtime missing", log)
        # The files as they ship: nothing staged or set aside is left in the folder.
        self.assertEqual(sorted(p.name for p in install_dir().iterdir()), sorted(PROGRAM_FILES))

    def test_1a_release_settings_and_signatures(self):
        # The program installed is the shipping build made with the release settings given.
        settings = os.environ.get("VELKOR_TEST_SETTINGS")
        if settings:
            program = (install_dir() / "velkor.exe").read_bytes()
            for line in pathlib.Path(settings).read_text().splitlines():
                if line.strip() and not line.startswith("#"):
                    key, value = line.split("=", 1)
                    with self.subTest(setting=key):
                        # Each setting is kept whole, as one string ending in a zero byte.
                        self.assertIn(value.encode() + b"\0", program, key)
        ca = os.environ.get("VELKOR_TEST_SIGNING_CA")
        if not ca:
            self.skipTest("the setup program was packaged unsigned")
        for path in (SETUP, install_dir() / "velkor.exe", install_dir() / "uninstall.exe", install_dir() / "uninstall.bin"):
            with self.subTest(file=path.name):
                r = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", str(path)],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout[-1500:] + r.stderr[-500:])
                self.assertIn("Velkor test signing", r.stdout)

    def test_2_installed_program_without_runtime(self):
        # The program's own message, closed with its default button; then exit code 2.
        started = time.monotonic()
        program = start_installed_program()
        try:
            window = wait_for_x_window("velkor.exe")
            TIMINGS["start to the runtime-missing message (Wine, 0.5 s polls)"] = time.monotonic() - started
            subprocess.run(["xdotool", "key", "--window", window, "Return"], check=True, capture_output=True)
            self.assertEqual(program.wait(timeout=60), 2)
        finally:
            if program.poll() is None:
                program.kill()
        # Started as the user, it keeps its data where Windows lets it: the user's roaming
        # folder, never beside itself under Program Files.
        self.assertIn("app.start version=" + version_of_setup(), roaming_log())
        self.assertFalse((install_dir() / "Velkor-Data").exists())

    def test_3_webview2_runtime_detection(self):
        cases = [
            # (what the registry holds, per machine, per user, what the setup log says)
            ("machine copy", "120.0.2210.91", None, "WebView2 runtime 120.0.2210.91"),
            ("machine copy removed", "0.0.0.0", None, "WebView2 runtime missing"),
            ("removed per machine, present per user", "0.0.0.0", "121.0.2277.83",
             "WebView2 runtime 121.0.2277.83"),
            ("empty version per user", None, "", "WebView2 runtime missing"),
            ("user copy removed", None, "0.0.0.0", "WebView2 runtime missing"),
        ]
        for name, machine, user, expected in cases:
            with self.subTest(name):
                reg_delete(WEBVIEW2_MACHINE)
                reg_delete(WEBVIEW2_USER)
                if machine is not None:
                    reg_set(WEBVIEW2_MACHINE, "pv", machine)
                if user is not None:
                    reg_set(WEBVIEW2_USER, "pv", user)
                code, log = run_setup("/S")
                self.assertEqual(code, 0, log)
                self.assertIn(expected, log)
        reg_delete(WEBVIEW2_MACHINE)
        reg_delete(WEBVIEW2_USER)

    def test_4_install_over_a_running_copy(self):
        program = install_dir() / "velkor.exe"
        old = 946684800  # 2000-01-01: any file the setup program writes is newer
        os.utime(program, (old, old))
        running = start_running_copy()
        try:
            # A copy that does not answer (stopped): a silent run stops, and replaces nothing.
            os.kill(running.pid, signal.SIGSTOP)
            code, log = run_setup("/S")
            os.kill(running.pid, signal.SIGCONT)
            self.assertEqual(code, 2, log)
            self.assertIn("still running", log)
            self.assertEqual(program.stat().st_mtime, old)
            # The request waited in its queue: resumed, the copy quits.
            self.assertEqual(running.wait(timeout=60), 0)

            # A copy that answers quits, and the files are replaced.
            running = start_running_copy()
            code, log = run_setup("/S")
            self.assertEqual(code, 0, log)
            self.assertRegex(log, r"quit: Velkor \(process \d+\) ended")
            self.assertEqual(running.wait(timeout=30), 0)
            self.assertGreater(program.stat().st_mtime, old)
            for name in ("velkor.exe", "WebView2Loader.dll", "libsodium.dll"):
                self.assertEqual((install_dir() / name).read_bytes(), (STAGED / name).read_bytes(), name)
        finally:
            if running.poll() is None:
                os.kill(running.pid, signal.SIGCONT)
                running.kill()

    def test_4a_page_and_core_talk_through_the_bridge(self):
        # The installed program with the fake runtime in place of WebView2: what the "page"
        # posts reaches the core, and the answers come back as the host's own scripts.
        if not FAKE_LOADER:
            self.skipTest("no fake WebView2 loader in this build")
        shutil.copyfile(FAKE_LOADER, install_dir() / "WebView2Loader.dll")
        page, calls = WORK / "page-messages.txt", WORK / "view-calls.log"
        page.write_text('{"id":7,"op":"invoke","args":{"cmd":"get_preferences","args":null}}\n'
                        '{"id":8,"op":"invoke","args":{"cmd":"no_such_command","args":null}}\n')
        calls.unlink(missing_ok=True)
        env = dict(wine_env(), VELKOR_FAKE_WEBVIEW2_PAGE=windows_path(page),
                   VELKOR_FAKE_WEBVIEW2_LOG=windows_path(calls))
        program = subprocess.Popen(["wine", str(install_dir() / "velkor.exe")], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def replies() -> list[str]:
                text = calls.read_text(encoding="utf-8", errors="replace") if calls.exists() else ""
                return [line for line in text.splitlines() if "__velkor_reply(" in line]
            deadline = time.monotonic() + 60
            while len(replies()) < 2 and time.monotonic() < deadline:
                time.sleep(0.5)
            # Each answer names its request; they need not come in the order asked.
            got = " | ".join(sorted(replies()))
            self.assertEqual(len(replies()), 2, calls.read_text() if calls.exists() else "no calls logged")
            self.assertRegex(got, r'__velkor_reply\(7,true,\{[^|]*"autoReconnect":true')
            self.assertRegex(got, r"__velkor_reply\(8,false,\"[^|]*no_such_command")
        finally:
            program.kill()
            program.wait(timeout=30)

    def test_4b_copy_the_quit_request_cannot_reach(self):
        # A copy on another desktop (standing in for another user's session): the quit
        # request does not reach it and its files stay in use. Neither the setup program nor
        # the uninstaller may claim success over it, and both leave the installation whole.
        program = install_dir() / "velkor.exe"
        old = 946684800
        os.utime(program, (old, old))
        reg_set(UNINSTALL_KEY, "DisplayVersion", "0.0.1")
        if FAKE_LOADER:
            shutil.copyfile(FAKE_LOADER, install_dir() / "WebView2Loader.dll")
        other = subprocess.Popen(["wine", "explorer", "/desktop=OtherSession,640x480", str(program)],
                                 env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not wine_processes("velkor.exe") and time.monotonic() < deadline:
                time.sleep(0.5)
            self.assertTrue(wine_processes("velkor.exe"), "the copy on the other desktop did not start")
            time.sleep(2)  # its single-instance window and DLLs loaded

            code, log = run_setup("/S")
            self.assertEqual(code, 2, log)
            self.assertIn("velkor.exe still in use", log)
            self.assertNotIn("installed", log)
            self.assertEqual(program.stat().st_mtime, old)
            self.assertEqual(reg_values(UNINSTALL_KEY).get("DisplayVersion"), "0.0.1")
            self.assertEqual(sorted(p.name for p in install_dir().iterdir() if p.name.startswith("~")), [])

            before = len(setup_log())
            with AsAdministrator():
                r = wine(str(install_dir() / "uninstall.exe"), "/S")
            log = setup_log()[before:]
            # It returns when the uninstaller has ended, with its exit code.
            self.assertEqual(r.returncode, 2, log)
            self.assertIn("files: stopped, velkor.exe in use", log)
            self.assertNotIn("uninstall: done", log)
            for name in PROGRAM_FILES:
                self.assertTrue((install_dir() / name).is_file(), name)
            self.assertIsNotNone(reg_values(UNINSTALL_KEY), "the entry went while the files stayed")
            self.assertTrue(shortcut().is_file())
        finally:
            for pid in wine_processes("velkor.exe"):
                os.kill(pid, signal.SIGKILL)
            other.kill()
            other.wait(timeout=30)

        # Once that copy has ended, the same setup program replaces it.
        time.sleep(1)
        code, log = run_setup("/S")
        self.assertEqual(code, 0, log)
        self.assertGreater(program.stat().st_mtime, old)
        self.assertEqual(program.read_bytes(), (STAGED / "velkor.exe").read_bytes())
        self.assertEqual(reg_values(UNINSTALL_KEY).get("DisplayVersion"), version_of_setup())

    def test_4c_update_through_the_setup_program(self):
        # The installed program, run as the user, finds the next version on its update
        # address, downloads the signed setup program into the user's data folder, checks it
        # and starts it in its update mode; that setup replaces every file and starts the
        # new version. A package that is not the signed one never starts.
        if not (NEXT_SETUP and NEXT_FILES and UPDATE_KEY and FAKE_LOADER and release_settings()):
            self.skipTest("no next version's setup program, update key or fake WebView2 loader")
        old, new = version_of_setup(), version_of_setup(NEXT_SETUP)
        service = UpdateService()
        try:
            with self.subTest("a swapped package"):
                # Signed as the next version, but the file served is another (this setup).
                service.offer(new, SETUP.read_bytes(), NEXT_SETUP.read_bytes())
                page = Page("swapped")
                try:
                    ok, offered = page.ask(1, "updater.check")
                    self.assertTrue(ok, offered)
                    self.assertEqual(offered["version"], new)
                    ok, why = page.ask(2, "updater.downloadAndInstall")
                    self.assertFalse(ok)
                    self.assertIn("امضای به‌روزرسانی معتبر نیست", why)
                finally:
                    page.close()
                self.assertEqual(wine_processes("velkor-setup-*"), [])
                self.assertEqual(list((roaming() / "updates").glob("*")), [])
                self.assertEqual(reg_values(UNINSTALL_KEY).get("DisplayVersion"), old)
                self.assertEqual((install_dir() / "velkor.exe").read_bytes(), (STAGED / "velkor.exe").read_bytes())

            with self.subTest("the signed package"):
                service.offer(new, NEXT_SETUP.read_bytes(), NEXT_SETUP.read_bytes())
                administrator = AdministratorWhileSetupRuns()
                administrator.start()
                started = time.monotonic()
                page = Page("update")
                try:
                    ok, offered = page.ask(1, "updater.check")
                    self.assertTrue(ok, offered)
                    # The setup quits the program, which may be gone before its answer shows;
                    # a refusal shows.
                    page.post(2, "updater.downloadAndInstall")
                    done = f"setup: update done, Velkor {new} started"
                    deadline = time.monotonic() + 180
                    while done not in setup_log()[administrator.log_start:] and time.monotonic() < deadline:
                        refused = page.answer(2)
                        self.assertFalse(refused and not refused[0], refused)
                        time.sleep(0.5)
                    log = wait_for_log(done, administrator.log_start, 1)
                    self.assertEqual(page.process.wait(timeout=60), 0)
                    deadline = time.monotonic() + 60
                    while f"app.start version={new}" not in roaming_log() and time.monotonic() < deadline:
                        time.sleep(0.2)
                    TIMINGS["update cycle: check to the new version started (Wine)"] = time.monotonic() - started
                finally:
                    administrator.stop.set()
                    page.close()
                self.assertEqual(administrator.setups_seen, 1)
                self.assertIn("quit: Velkor", log)
                # Downloaded into the user's data folder, not beside the program.
                self.assertRegex(roaming_log(), r"update\.install setup=C:\\users\\[^\\]+\\AppData\\Roaming"
                                 r"\\Velkor\\updates\\Velkor-Setup-" + re.escape(new) + r"-\d+\.exe")
                self.assertFalse((install_dir() / "Velkor-Data").exists())
                # Every file is the next version's, and so is the entry in Apps & features.
                for name in ("velkor.exe", "WebView2Loader.dll", "libsodium.dll"):
                    self.assertEqual((install_dir() / name).read_bytes(), (NEXT_FILES / name).read_bytes(), name)
                self.assertEqual(reg_values(UNINSTALL_KEY).get("DisplayVersion"), new)
                # The new version runs (held at its no-runtime message) and says which it is.
                self.assertTrue(wine_processes("velkor.exe"), "the new version is not running")
                self.assertIn(f"app.start version={new}", roaming_log())
        finally:
            service.close()
            for pid in wine_processes("velkor.exe"):
                os.kill(pid, signal.SIGKILL)

    def test_5_silent_uninstall(self):
        # The user's data, in both places the program may keep it, must survive.
        roaming = user_dir() / "AppData/Roaming/Velkor"
        beside = install_dir() / "Velkor-Data"
        for folder in (roaming, beside):
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "dev-configs.json").write_text("[]")
        # What the program itself leaves that is not the user's: its start-at-login entry,
        # an update's leftovers beside it and the packages it downloaded.
        run_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
        reg_set(run_key, "Velkor", r'"C:\Program Files\Velkor\velkor.exe" --tray')
        reg_set(run_key, "SomeoneElse", r"C:\other.exe")
        leftovers = [install_dir() / "velkor.exe.old", install_dir() / "velkor.exe.update-123456",
                     roaming / "updates" / "Velkor-Setup-9.9.9.exe", beside / "updates" / "Velkor-Setup-9.9.9.exe"]
        for path in leftovers:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"MZ")
        # uninstall.exe returns once the removal is done: everything is checked at once.
        started = time.monotonic()
        with AsAdministrator():
            r = wine(str(install_dir() / "uninstall.exe"), "/S")
        TIMINGS["silent uninstall"] = time.monotonic() - started
        self.assertEqual(r.returncode, 0, setup_log()[-2000:])
        for name in PROGRAM_FILES:
            self.assertFalse((install_dir() / name).exists(), name)
        self.assertFalse(shortcut().exists())
        self.assertIsNone(reg_values(UNINSTALL_KEY))
        self.assertIsNone(reg_values(r"HKLM\Software\Velkor"))
        for folder in (roaming, beside):
            kept = folder / "dev-configs.json"
            self.assertTrue(kept.is_file() and kept.read_text() == "[]", kept)
        for path in leftovers:
            self.assertFalse(path.exists(), path)
        run_values = reg_values(run_key) or {}
        self.assertNotIn("Velkor", run_values)
        self.assertIn("SomeoneElse", run_values)
        self.assertIn("uninstall: done", setup_log())


def version_of_setup(setup: pathlib.Path | None = None) -> str:
    return re.search(r"Velkor-Setup-(\d+\.\d+\.\d+)\.exe$", (setup or SETUP).name).group(1)


def roaming() -> pathlib.Path:
    return user_dir() / "AppData/Roaming/Velkor"


def roaming_log() -> str:
    path = roaming() / "logs/velkor.log"
    return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""


def release_settings() -> dict[str, str]:
    path = os.environ.get("VELKOR_TEST_SETTINGS")
    if not path:
        return {}
    lines = pathlib.Path(path).read_text().splitlines()
    return dict(line.split("=", 1) for line in lines if line.strip() and not line.startswith("#"))


class Page:
    """The installed program run as the user with the fake WebView2 loader: what the test
    writes is posted by the "page", and the program's answers are read back from its calls."""

    def __init__(self, name: str):
        shutil.copyfile(FAKE_LOADER, install_dir() / "WebView2Loader.dll")
        self.messages, self.calls = WORK / f"{name}-page.txt", WORK / f"{name}-calls.log"
        self.messages.write_text("")
        self.calls.unlink(missing_ok=True)
        env = dict(wine_env(), VELKOR_FAKE_WEBVIEW2_PAGE=windows_path(self.messages),
                   VELKOR_FAKE_WEBVIEW2_LOG=windows_path(self.calls))
        self.process = subprocess.Popen(["wine", str(install_dir() / "velkor.exe")], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def post(self, message_id: int, op: str) -> None:
        with self.messages.open("a") as out:
            out.write(json.dumps({"id": message_id, "op": op, "args": None}) + "\n")

    def answer(self, message_id: int) -> tuple[bool, object] | None:
        """The program's answer to a message: (ok, value), or None while there is none."""
        pattern = re.compile(r"__velkor_reply\(" + str(message_id) + r",(true|false),(.*)\)\s*;?\s*$")
        text = self.calls.read_text(encoding="utf-8", errors="replace") if self.calls.exists() else ""
        for line in text.splitlines():
            if m := pattern.search(line):
                return m.group(1) == "true", json.loads(m.group(2))
        return None

    def ask(self, message_id: int, op: str, timeout: float = 120) -> tuple[bool, object]:
        """Posts op and returns the program's answer to it."""
        self.post(message_id, op)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.poll() is None:
            if (got := self.answer(message_id)) is not None:
                return got
            time.sleep(0.2)
        if (got := self.answer(message_id)) is not None:
            return got
        calls = self.calls.read_text(encoding="utf-8", errors="replace") if self.calls.exists() else ""
        raise AssertionError(f"no answer to {op}; the program's calls:\n{calls[-3000:]}")

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)


class UpdateService:
    """The update address of the release settings, served over https from loopback by a
    throw-away authority the prefix trusts."""

    def __init__(self):
        endpoint = urllib.parse.urlsplit(release_settings()["update_endpoint"])
        self.base = endpoint.geturl().rsplit("/", 1)[0]
        self.manifest_path = endpoint.path
        folder = WORK / "update-service"
        authority = update_service.Authority(folder)
        cert, key = authority.server_files(endpoint.hostname)
        entry = folder / "authority.reg"
        entry.write_text(authority.wine_root_entry(), encoding="utf-16")
        r = wine("regedit", "/S", windows_path(entry))
        assert r.returncode == 0, r.stderr
        self.server = update_service.Server(endpoint.hostname, endpoint.port or 443, cert, key)

    def offer(self, version: str, package: bytes, signed: bytes) -> None:
        """The manifest names version at a package whose signature is signed's."""
        signature = update_service.sign(signed, UPDATE_KEY, version, PLATFORM)
        path = urllib.parse.urlsplit(self.base).path + f"/Velkor-Setup-{version}.exe"
        self.server.files[path] = package
        self.server.files[self.manifest_path] = update_service.manifest(
            version, PLATFORM, self.base + f"/Velkor-Setup-{version}.exe", signature)

    def close(self) -> None:
        self.server.close()


PLATFORM = "windows-x86_64"


class AdministratorWhileSetupRuns(threading.Thread):
    """The elevation's stand-in: Wine asks no one, so the program folder turns writable when
    a setup program from the updates folder starts, and read-only again once the setup log
    says the files are in place (before it starts the new version as the user)."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stop = threading.Event()
        self.setups_seen = 0
        self.log_start = len(setup_log())

    def run(self):
        while not self.stop.is_set():
            if wine_processes("velkor-setup-*"):
                self.setups_seen += 1
                program_folder_writable(True)
                while not self.stop.is_set() and "setup: installed into" not in setup_log()[self.log_start:]:
                    if not wine_processes("velkor-setup-*"):
                        break
                    time.sleep(0.05)
                program_folder_writable(False)
                return
            time.sleep(0.05)


def windows_path(path: pathlib.Path) -> str:
    """A file of this machine as the Windows program names it (drive Z: is the root)."""
    return "Z:" + str(path).replace("/", "\\")


def start_running_copy() -> subprocess.Popen:
    """The installed program, running: its window up with the test's fake WebView2 loader in
    place of the real one when the build has it, else held at its no-runtime message. Either
    way its single-instance window is there to ask."""
    if FAKE_LOADER:
        shutil.copyfile(FAKE_LOADER, install_dir() / "WebView2Loader.dll")
    program = start_installed_program()
    wait_for_x_window("velkor.exe")
    return program


def fresh_prefix() -> None:
    # Never reuse a prefix: each run starts from a machine that never saw Velkor.
    subprocess.run(["rm", "-rf", str(PREFIX)], check=True)
    PREFIX.parent.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    r = subprocess.run(["wineboot", "-i"], env=wine_env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
    assert r.returncode == 0, "wineboot failed"
    wine("winecfg", "/v", "win10")
    TIMINGS["fresh prefix"] = time.monotonic() - started
    # One server for the cases: each program then starts in a second, not in many. It opens
    # the files for every program, so it runs without root's power over file modes: a
    # read-only program folder then refuses the user's program (the module's comment).
    wineserver("-k")
    r = subprocess.run(["setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner", "wineserver", "-p"],
                       env=wine_env(), timeout=120, check=False)
    assert r.returncode == 0, "the Wine server could not be started without root's file rights (setpriv)"
    wine("cmd", "/c", "exit")


def main() -> int:
    global SETUP, STAGED, WORK, PREFIX, FAKE_LOADER, NEXT_SETUP, NEXT_FILES, UPDATE_KEY
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 64
    SETUP, STAGED, WORK = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    if len(sys.argv) == 5:
        FAKE_LOADER = pathlib.Path(sys.argv[4]).resolve()
    PREFIX = WORK / "prefix"
    for name in ("NEXT_SETUP", "NEXT_FILES", "UPDATE_KEY"):
        if os.environ.get("VELKOR_TEST_" + name):
            globals()[name] = pathlib.Path(os.environ["VELKOR_TEST_" + name]).resolve()
    try:
        fresh_prefix()
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(SetupUnderWine)
        # VELKOR_SETUP_CASES=test_1_,test_4c runs only those (in order) for a quick turn.
        only = [name for name in os.environ.get("VELKOR_SETUP_CASES", "").split(",") if name]
        if only:
            suite = unittest.TestSuite(case for case in suite
                                       if any(case.id().rsplit(".", 1)[-1].startswith(name) for name in only))
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        wineserver("-k")
    print(f"setup program: {SETUP.name}, {SETUP.stat().st_size} bytes")
    # What the setup program installs, as it ships (the staged files are the release's).
    for name in ("velkor.exe", "WebView2Loader.dll", "libsodium.dll"):
        if (STAGED / name).exists():
            print(f"installed {name}: {(STAGED / name).stat().st_size} bytes")
    for what, seconds in TIMINGS.items():
        print(f"{what}: {seconds:.1f} s")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
