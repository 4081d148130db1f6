"""Writes prnctrl.pyi, the type stubs of the prnctrl module, from the module's own member table.

Usage: make_stubs.py OUT.pyi   (with the built module on PYTHONPATH)
"""

import inspect
import sys

import prnctrl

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
# The type stubs of the prnctrl module, written by python/make_stubs.py from the module's
# member table at build time.
from typing import Any, Callable, Literal, NamedTuple, Optional, Tuple, Union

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
        serial: Optional[str] = None,
        parallel: Optional[str] = None,
        usb: Union[None, bool, str, Tuple[int, int]] = None,
        log: Optional[str] = None,
    ) -> None: ...
    def on_event(self, fn: Optional[Callable[[str, Union[int, str]], Any]]) -> None: ...
    def close(self) -> None: ...
    @property
    def port_type(self) -> Optional[int]: ...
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
