"""The package prnctrl as a program meets it: the example scripts run as written and type-check
against the package's annotations and the extension's stubs (mypy), and an interpreter the
extension was not built for is told which one it was built for."""

import glob
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from conftest import MODULE_DIR, ROOT

EXAMPLES = sorted((ROOT / "python" / "examples").glob("*.py"))
# The interpreter the extension was built for: the one running these tests.
PYTHON = sys.executable


def run(args, cwd, env_path=MODULE_DIR, timeout=120):
    env = dict(os.environ, PYTHONPATH=str(env_path), PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)


def test_the_first_session_runs_as_written(tmp_path, image_file):
    image = image_file(20)
    done = run([PYTHON, str(ROOT / "python" / "examples" / "first_session.py"), image], tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:3] == ["connected over USB", "test 22: passed", "tables: [(1, 1)]"], done.stdout
    assert "SENDING" in done.stdout and lines[-1] == "update: ACCEPTED", done.stdout
    assert (tmp_path / "settings.bin").read_bytes().startswith(b"PRNSIM EDS")


def mypy(*args, cwd):
    if shutil.which("mypy") is None and run([PYTHON, "-m", "mypy", "--version"], cwd).returncode:
        pytest.skip("mypy is not installed (Debian's python3-mypy)")
    env = dict(os.environ, MYPYPATH=str(MODULE_DIR))
    return subprocess.run([PYTHON, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", str(cwd / ".mypy"), *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300)


def test_the_examples_and_the_package_type_check(tmp_path):
    assert EXAMPLES
    checked = mypy(*map(str, EXAMPLES), cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout
    checked = mypy("-p", "prnctrl", cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout


# The checker sees what the stubs say: a script that misuses the layer does not pass.
def test_mypy_finds_a_misused_call(tmp_path):
    script = tmp_path / "wrong.py"
    script.write_text(
        "import prnctrl\n"
        "with prnctrl.Printer(sim='lpt') as p:\n"          # not a simulated printer
        "    n: str = p.connect()\n"                       # a Transport
        "    p.run_test('22')\n"                           # an int
        "    p.control.Connect(None)\n"                    # an int
        "    r: int = p.update_firmware('fw.mot').nam\n"   # no such attribute
    )
    checked = mypy(str(script), cwd=tmp_path)
    assert checked.returncode == 1, checked.stdout
    for line in (2, 3, 4, 5, 6):
        assert f"wrong.py:{line}: error" in checked.stdout, checked.stdout


def built_for():
    return sysconfig.get_config_var("SOABI")


def test_another_interpreter_is_told_which_one_the_extension_was_built_for(tmp_path):
    # A copy of the package as a wheel for another interpreter holds it: an extension named
    # for that interpreter's ABI, which this one does not load.
    package = tmp_path / "prnctrl"
    shutil.copytree(MODULE_DIR / "prnctrl", package)
    so = next(package.glob("_prnctrl.*.so"))
    so.rename(package / so.name.replace(built_for(), "cpython-399-x86_64-linux-gnu"))
    marker = package / "_built_for.py"
    marker.write_text(marker.read_text().replace(built_for(), "cpython-399-x86_64-linux-gnu")
                      .replace('PYTHON = "', 'PYTHON = "3.99" #'))
    done = run([PYTHON, "-c", "import prnctrl"], tmp_path, env_path=tmp_path)
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: prnctrl was built for Python 3.99 "
                           "(cpython-399-x86_64-linux-gnu"), done.stderr
    assert f"this is Python {sys.version_info.major}.{sys.version_info.minor}" in last


def other_interpreters():
    """Interpreters on this machine of another version than this one, at most two."""
    found = {}
    patterns = ["/usr/bin/python3.*", "/usr/local/bin/python3.*",
                os.path.expanduser("~/.pyenv/versions/3.*/bin/python3")]
    mine = f"{sys.version_info.major}.{sys.version_info.minor}"
    for path in sorted(p for pattern in patterns for p in glob.glob(pattern)):
        if not os.access(path, os.X_OK) or path.endswith("-config"):
            continue
        version = subprocess.run([path, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                                 capture_output=True, text=True).stdout.strip()
        if version and version != mine and version not in found:
            found[version] = path
    return list(found.values())[:2]


def test_a_real_other_interpreter_gets_the_message(tmp_path):
    others = other_interpreters()
    if not others:
        pytest.skip("no interpreter of another version on this machine")
    for python in others:
        done = run([python, "-c", "import prnctrl"], tmp_path)
        assert done.returncode == 1, (python, done.stderr)
        assert (f"prnctrl was built for Python {sys.version_info.major}."
                f"{sys.version_info.minor} ({built_for()}") in done.stderr, (python, done.stderr)
        assert f"({python}" in done.stderr or python in done.stderr, done.stderr
