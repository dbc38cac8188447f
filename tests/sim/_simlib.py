"""Shared machinery of the stand-in programs (test fixtures, never shipped).

Every knob lives in the folder named by VELKOR_SIM_STATE; see README.md.
"""
import json
import os
import signal
import sys
import time


def state_dir():
    d = os.environ.get("VELKOR_SIM_STATE")
    if not d:
        sys.stderr.write("stand-in: VELKOR_SIM_STATE is not set\n")
        sys.exit(97)
    os.makedirs(d, exist_ok=True)
    return d


def path(name):
    return os.path.join(state_dir(), name)


def read(name, default=None):
    try:
        with open(path(name), "rb") as f:
            return f.read()
    except OSError:
        return default


def text(name, default=None):
    b = read(name)
    return default if b is None else b.decode("utf-8", "replace").strip()


def exists(name):
    return os.path.exists(path(name))


def write(name, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(path(name), "wb") as f:
        f.write(data)


def remove(name):
    try:
        os.remove(path(name))
    except OSError:
        pass


def log_call(program, args):
    line = json.dumps([program] + list(args), ensure_ascii=False)
    with open(path("calls.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


def answer(key, out=b"", err=b"", code=0):
    """Writes the answer of one call, each part replaceable by the knobs of `key`."""
    delay = text(key + ".delay")
    if delay:
        time.sleep(float(delay))
    o = read(key + ".out")
    e = read(key + ".err")
    out = o if o is not None else (out.encode() if isinstance(out, str) else out)
    err = e if e is not None else (err.encode() if isinstance(err, str) else err)
    n = text(key + ".bytes")
    if n:
        out = (b"x" * 1023 + b"\n") * (int(n) // 1024) + b"y" * (int(n) % 1024)
    sys.stdout.buffer.write(out)
    sys.stdout.flush()
    sys.stderr.buffer.write(err)
    sys.stderr.flush()
    if exists(key + ".hang"):
        while True:
            time.sleep(3600)
    sig = text(key + ".signal")
    if sig:
        num = int(sig) if sig.isdigit() else getattr(signal, "SIG" + sig.upper().removeprefix("SIG"))
        os.kill(os.getpid(), num)
        time.sleep(5)
    c = text(key + ".code")
    sys.exit(int(c) if c else code)
