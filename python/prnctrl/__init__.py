"""The printer control component from Python.

prnctrl.Printer is the layer a Python program uses: enums, exceptions that say why, the
firmware update's phases. prnctrl.Control is the faithful mirror of the control's interface,
every member under its own name with its own results, for code ported from a COM front end.
"""

import sys

try:
    from ._prnctrl import MEMBERS, Code, Control, Member, UpdateProgress, __version__
except ImportError as error:
    # An extension module loads only into the interpreter it was built for; say which that is
    # rather than leave a bare "No module named" behind.
    import sysconfig

    try:
        from ._built_for import EXECUTABLE, PYTHON, SOABI
    except ImportError:
        raise error from None
    if sysconfig.get_config_var("SOABI") == SOABI:
        raise
    running = f"{sys.version_info.major}.{sys.version_info.minor}"
    raise ImportError(
        f"prnctrl was built for Python {PYTHON} ({SOABI}, {EXECUTABLE}); this is Python "
        f"{running} ({sys.executable}, {sysconfig.get_config_var('SOABI')}): run it with "
        f"Python {PYTHON}, or build prnctrl with this interpreter",
        name=__name__,
    ) from error

from ._printer import (
    BaudRate,
    ConnectError,
    Item,
    LineFailed,
    LPTMode,
    NoAnswer,
    NotConnected,
    Parity,
    Printer,
    PrinterError,
    Progress,
    Refused,
    Table,
    Transport,
    UpdatePhase,
    UpdateResult,
    tables_text,
)

# The classes are prnctrl's, wherever they are written.
for _name in ("BaudRate", "ConnectError", "Item", "LPTMode", "LineFailed", "NoAnswer", "NotConnected",
              "Parity", "Printer", "PrinterError", "Progress", "Refused", "Table", "Transport",
              "UpdatePhase", "UpdateResult"):
    globals()[_name].__module__ = __name__
del _name

__all__ = [
    "BaudRate",
    "Code",
    "ConnectError",
    "Control",
    "Item",
    "LPTMode",
    "LineFailed",
    "MEMBERS",
    "Member",
    "NoAnswer",
    "NotConnected",
    "Parity",
    "Printer",
    "PrinterError",
    "Progress",
    "Refused",
    "Table",
    "Transport",
    "UpdatePhase",
    "UpdateProgress",
    "UpdateResult",
    "__version__",
    "tables_text",
]
