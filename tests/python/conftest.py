"""Fixtures of the prnctrl module's tests: the built module on sys.path, prnsim on a pseudo-
terminal, firmware images.

PRNCTRL_PYTHON_DIR names the folder of the built module (default build/native/python), PRNSIM
the simulator (default build/native/sim/prnsim).
"""

import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# Absolute: the tests run programs in folders of their own.
MODULE_DIR = Path(
    os.environ.get("PRNCTRL_PYTHON_DIR", ROOT / "build" / "native" / "python")
).resolve()
PRNSIM = Path(os.environ.get("PRNSIM", ROOT / "build" / "native" / "sim" / "prnsim"))

sys.path.insert(0, str(MODULE_DIR))


@pytest.fixture
def sim_control():
    import prnctrl

    with prnctrl.Control(sim=True) as c:
        yield c


@pytest.fixture
def prnsim(tmp_path):
    """Starts prnsim with the given arguments on a link of its own; returns the link's path.
    Every prnsim started is stopped at the end of the test."""
    started = []

    def start(*args):
        link = tmp_path / f"ttyPRN{len(started)}"
        proc = subprocess.Popen(
            [str(PRNSIM), "--link", str(link), *args],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )
        started.append(proc)
        deadline = time.monotonic() + 10
        while not link.is_symlink():
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"prnsim did not start: {proc.stderr.read().decode()}")
            time.sleep(0.02)
        return str(link)

    yield start
    for proc in started:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def srecord_image(data_records):
    """A well-formed S-record file, as the simulated printers judge a firmware image good: a
    header record, data records of 32 bytes (S3, 4-byte addresses), a termination record."""

    def record(kind, body):
        raw = bytes([len(body) + 1]) + bytes(body)
        raw += bytes([~sum(raw) & 0xFF])
        return f"S{kind}{raw.hex().upper()}\r\n"

    text = record("0", [0, 0, ord("F"), ord("W")])
    for address in range(0, data_records * 32, 32):
        body = list(address.to_bytes(4, "big")) + [(address + i * 13) & 0xFF for i in range(32)]
        text += record("3", body)
    return text + record("7", [0, 0, 0, 0])


@pytest.fixture
def image_file(tmp_path):
    """A firmware image of the given number of data records, as a file; returns its path."""

    def make(data_records, name="image.mot"):
        path = tmp_path / name
        path.write_text(srecord_image(data_records), newline="")
        return str(path)

    return make
