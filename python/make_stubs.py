"""Writes _prnctrl.pyi, the type stubs of the extension prnctrl._prnctrl, from the extension's
own member table. The package's pure-Python part (prnctrl.Printer) carries its own annotations.

Usage: make_stubs.py OUT.pyi   (with the built package on PYTHONPATH)
"""

import inspect
import os
import sys

# The sources' prnctrl/ beside this script holds no extension: the built package is the one.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != HERE]

from prnctrl import _prnctrl as prnctrl  # noqa: E402

TYPES = {
    "u8": "int",
    "u16": "int",
    "u32": "int",
    "i16": "int",
    "i32": "int",
    "string": "Optional[str]",
    "bytes": "Optional[bytes]",
    None: "None",
}

HEAD = '''\
# The type stubs of the extension prnctrl._prnctrl, written by python/make_stubs.py from its
# member table at build time.
import os
from typing import Any, Callable, List, Literal, NamedTuple, Optional, Tuple, Union

_Path = Union[str, "os.PathLike[str]"]

def _update_signal_action(code: int, warned: bool, stopping: bool) -> str: ...

_ITEM_FIELDS: Tuple[Tuple[str, str, int, int, int, str], ...]
_Tables = Any  # a sequence of (id, data as hex, items each a sequence of ten hex fields)

def _tables_text(tables: _Tables, raw: bool) -> str: ...

_UPDATE_GOES_ON_WARNING: str
_STOPPING_UPDATE: str
_INTERRUPT_STOP_CODE: int

__version__: str

class Code(NamedTuple):
    first: int
    last: int
    name: Optional[str]
    outcome: Optional[Literal["success", "failure"]]
    meaning: str

class Member(NamedTuple):
    name: str
    kind: str
    dispid: int
    params: Tuple[Tuple[str, str], ...]
    result: Optional[str]
    flags: Tuple[str, ...]
    help: str
    does: str
    param_meanings: Tuple[str, ...]
    result_meaning: Optional[str]
    param_codes: Tuple[Tuple[Code, ...], ...]
    result_codes: Tuple[Code, ...]

MEMBERS: Tuple[Member, ...]

class UpdateProgress(int):
    """{progress_doc}"""

    @property
    def update_state(self) -> int: ...
    @property
    def phase(self) -> Literal["idle", "sending", "awaitingVerdict", "restarting", "ended"]: ...
    @property
    def ending(
        self,
    ) -> Literal["none", "accepted", "refused", "noVerdict", "failed", "stopped"]: ...
    @property
    def sent_bytes(self) -> int: ...
    @property
    def image_size(self) -> int: ...
    @property
    def restarted(self) -> bool: ...
    @property
    def text(self) -> str: ...
    @property
    def active(self) -> bool: ...

class Control:
    """{class_doc}"""

    def __init__(
        self,
        *,
        sim: Union[bool, Literal["serial", "parallel", "usb"]] = False,
        serial: Optional[_Path] = None,
        parallel: Optional[_Path] = None,
        usb: Union[None, bool, str, Tuple[int, int]] = None,
        log: Optional[_Path] = None,
    ) -> None: ...
    def on_event(self, fn: Optional[Callable[[str, Any], Any]]) -> None: ...
    def close(self) -> None: ...
    @property
    def port_type(self) -> int: ...
    def _connect(self) -> Tuple[int, Optional[str]]: ...
    def _last_read(self) -> Tuple[str, int]: ...
    def _stop_update(self) -> None: ...
    def _read_tables(self) -> Tuple[str, List[Tuple[int, str, List[List[str]]]]]: ...
    def _write_tables(
        self, source: Union[str, _Tables], remove: bool
    ) -> Tuple[Optional[int], Optional[str]]: ...
    @property
    def update_progress(self) -> UpdateProgress: ...
    def __enter__(self) -> "Control": ...
    def __exit__(self, *exc: object) -> None: ...
'''


def doc_of(obj, indent):
    # The indentation a docstring written in Python carries is not part of its text.
    text = inspect.cleandoc(obj.__doc__ or "")
    text = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    pad = " " * indent
    return "\n".join((pad + line) if line and i else line for i, line in enumerate(text.split("\n")))


def main(out_path):
    lines = [
        HEAD.format(
            class_doc=doc_of(prnctrl.Control, 4),
            progress_doc=doc_of(prnctrl.UpdateProgress, 4),
        )
    ]
    seen = set()
    for row in prnctrl.MEMBERS:
        if row.name in seen:
            continue
        seen.add(row.name)
        attr = prnctrl.Control.__dict__[row.name]
        doc = doc_of(attr, 8)
        if row.kind == "method":
            params = "".join(f", {name}: {TYPES[t]}" for name, t in row.params)
            lines.append(f"    def {row.name}(self{params}) -> {TYPES[row.result]}:")
            lines.append(f'        """{doc}"""')
            lines.append("        ...")
            continue
        get = next(r for r in prnctrl.MEMBERS if r.name == row.name and r.kind == "get")
        put = next((r for r in prnctrl.MEMBERS if r.name == row.name and r.kind == "put"), None)
        lines.append("    @property")
        lines.append(f"    def {row.name}(self) -> {TYPES[get.result]}:")
        lines.append(f'        """{doc}"""')
        lines.append("        ...")
        if put is not None:
            value = TYPES[put.params[0][1]]
            lines.append(f"    @{row.name}.setter")
            lines.append(f"    def {row.name}(self, {put.params[0][0]}: {value}) -> None: ...")
    with open(out_path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
