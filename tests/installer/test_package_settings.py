#!/usr/bin/env python3
"""scripts/package-windows.sh's release settings: a shipping package is refused with
development values (loopback, plain http, empty, malformed) and named in the error; a
settings file is read as KEY=VALUE lines. Only the check runs (--check): nothing is built."""

import pathlib
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "package-windows.sh"
GOOD = {
    "api_base": "https://api.example.com/v1",
    "update_endpoint": "https://updates.example.com/manifest.json",
    "update_pubkey": (ROOT / "tests/installer/test-release.conf").read_text()
    .split("update_pubkey=")[1].split("\n")[0],
    "engine_url": "https://downloads.example.com/engine.exe",
    "engine_sha256": "064e775d362abba7f37ab6bdc8eef71727a407b480ea9fab082b7bf88eb33e27",
    "support_address": "mailto:support@example.com",
}


def check(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["bash", str(SCRIPT), "--check", *args], capture_output=True, text=True, timeout=60)


def as_args(settings: dict[str, str]) -> list[str]:
    return [a for k, v in settings.items() for a in ("--set", f"{k}={v}")]


class ReleaseSettings(unittest.TestCase):
    def test_fit_values_pass(self):
        r = check(*as_args(GOOD))
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_development_values_are_refused(self):
        cases = [
            ("api_base", "http://127.0.0.1:3000", "not an https address"),
            ("api_base", "https://127.0.0.1:3000", "points at this machine"),
            ("api_base", "https://localhost/api", "points at this machine"),
            ("api_base", "https://LOCALHOST:8443", "points at this machine"),
            ("update_endpoint", "https://[::1]:8080/m.json", "points at this machine"),
            ("update_endpoint", "https://user@127.0.0.2/m.json", "points at this machine"),
            ("update_endpoint", "", "update_endpoint is empty"),
            ("engine_url", "https://0.0.0.0/x", "points at this machine"),
            ("engine_url", "ftp://downloads.example.com/x", "not an https address"),
            ("update_pubkey", "", "update_pubkey is empty"),
            # The key line alone, not the whole .pub file: the program would reject it.
            ("update_pubkey", "RWQBI0VniavN7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f", "update_pubkey is not"),
            ("update_pubkey", "bm90IGEga2V5", "update_pubkey is not"),
            ("engine_sha256", "064e775d", "engine_sha256 is not"),
            ("support_address", "", "support_address is empty"),
            ("support_address", "support@example.com", "not an https address"),
            ("support_address", "http://help.example.com", "not an https address"),
            ("support_address", "https://localhost/help", "points at this machine"),
            ("support_address", "mailto:support@localhost.localhost", "points at this machine"),
            ("support_address", "mailto:support", "not one mail address"),
            ("support_address", "mailto:a@example.com,b@example.com", "not one mail address"),
            ("support_address", "mailto:a@example.com?body=x", "not one mail address"),
        ]
        for key, value, says in cases:
            with self.subTest(key=key, value=value):
                r = check(*as_args(dict(GOOD, **{key: value})))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(says, r.stderr)

    def test_settings_file(self):
        with tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False) as f:
            f.write("# release 1.2.1\r\n\n" + "".join(f"{k}={v}\r\n" for k, v in GOOD.items()))
        try:
            r = check("--settings", f.name)
            self.assertEqual(r.returncode, 0, r.stderr)
            # The command line overrides the file.
            r = check("--settings", f.name, "--set", "api_base=http://127.0.0.1:3000")
            self.assertEqual(r.returncode, 1)
            self.assertIn("api_base", r.stderr)
            # An unknown key is a mistake, not a setting to ignore.
            r = check("--settings", f.name, "--set", "api_bsae=https://api.example.com")
            self.assertEqual(r.returncode, 64)
            self.assertIn('unknown setting "api_bsae"', r.stderr)
        finally:
            pathlib.Path(f.name).unlink()

    def test_version_is_x_y_z(self):
        # The setup program's name, Apps & features and the updater's comparison all take it.
        for version in ("1.2", "v1.2.3", "1.2.3-beta", "1.2.3 "):
            with self.subTest(version=version):
                r = check(*as_args(GOOD), "--version", version)
                self.assertEqual(r.returncode, 64, r.stderr)
                self.assertIn("--version takes x.y.z", r.stderr)
        self.assertEqual(check(*as_args(GOOD), "--version", "1.10.0").returncode, 0)

    def test_support_may_be_mail_or_web(self):
        for value in ("mailto:support@example.com", "MAILTO:help.desk+velkor@mail.example.co.uk",
                      "https://example.com/support"):
            with self.subTest(value=value):
                r = check(*as_args(dict(GOOD, support_address=value)))
                self.assertEqual(r.returncode, 0, r.stderr)

    def test_nothing_given_is_refused(self):
        r = check()
        self.assertEqual(r.returncode, 1)
        for key in GOOD:
            self.assertIn(f"{key} is empty", r.stderr)


if __name__ == "__main__":
    unittest.main()
