"""prnctrl.Printer: the control as a Python program expects it.

Built on prnctrl.Control (the same session, the same members) and on the member table's own
words and result codes: each failure raises a PrinterError subclass that carries the member's
result code and what that code means.
"""

from __future__ import annotations

import inspect
import os
import signal
import sys
import textwrap
import threading
import time
from enum import IntEnum
from types import TracebackType
from typing import (
    Any,
    Callable,
    Dict,
    Iterable,
    List,
    Literal,
    NamedTuple,
    NoReturn,
    Optional,
    Tuple,
    Type,
    TypeVar,
    Union,
)

from . import _prnctrl
from ._prnctrl import MEMBERS, Control, UpdateProgress

PathLike = Union[str, "os.PathLike[str]"]
Usb = Union[bool, str, Tuple[int, int], None]
Sim = Union[bool, Literal["serial", "parallel", "usb"]]
T = TypeVar("T")


# --- the member table's words -----------------------------------------------------------------

_ROWS = {(row.name, row.kind): row for row in MEMBERS}


def _row(member: str, kind: str = "method") -> _prnctrl.Member:
    return _ROWS[(member, kind)]


def _meaning(member: str, code: int, kind: str = "method") -> str:
    """What result code `code` of `member` means, in the member table's words."""
    for c in _row(member, kind).result_codes:
        if c.first <= code <= c.last:
            return c.meaning
    return "an unknown result"


def _outcome(member: str, code: int) -> Optional[str]:
    """'success', 'failure', or None for a code that tells neither (a reply byte as it came)."""
    for c in _row(member).result_codes:
        if c.first <= code <= c.last:
            return c.outcome
    return "failure"


def _words(member: str, kind: str = "method") -> str:
    """A member's sentence and its result codes, for a docstring."""
    row = _row(member, kind)
    text = textwrap.fill(f"Through {member}: {row.does}", 76)
    if row.result_codes:
        codes = "\n".join(
            textwrap.fill(
                f"{c.first if c.first == c.last else f'{c.first} to {c.last}'}: {c.meaning}",
                76, initial_indent="  ", subsequent_indent="    ")
            for c in row.result_codes
        )
        text += f"\n\n{member}'s result codes:\n{codes}"
    return text


def _documented(*members: str) -> Callable[[T], T]:
    """Appends the members' words to the function's own docstring."""

    def add(fn: T) -> T:
        own = inspect.cleandoc(getattr(fn, "__doc__", None) or "")
        words = "\n\n".join(_words(m) for m in members)
        setattr(fn, "__doc__", f"{own}\n\n{words}" if own else words)
        return fn

    return add


# --- enums ------------------------------------------------------------------------------------


class Transport(IntEnum):
    """How connect() reached the printer: Connect's own results, so that integer code
    compares equal (Transport.SERIAL == 3)."""

    USB = 1
    PARALLEL = 2
    SERIAL = 3


class UpdatePhase(IntEnum):
    """Where a firmware update is (UpdateProgress.phase as a number)."""

    IDLE = 0
    SENDING = 1
    AWAITING_VERDICT = 2
    RESTARTING = 3
    ENDED = 4


class UpdateResult(IntEnum):
    """How a firmware update ended (UpdateProgress.ending as a number)."""

    ACCEPTED = 1
    REFUSED = 2
    NO_VERDICT = 3
    FAILED = 4
    STOPPED = 5


class LPTMode(IntEnum):
    """The IEEE 1284 mode a parallel connect negotiates: the LPTMode property's values."""

    NIBBLE = 0
    ECP = 1


class Parity(IntEnum):
    """The serial line's parity check. The control opens every serial line with 8 data bits,
    one stop bit and no parity check; no member changes that."""

    NONE = 0
    CHECKED = 1


class BaudRate(IntEnum):
    """Rates a serial printer commonly runs at (the baud property takes any value)."""

    BAUD_9600 = 9600
    BAUD_19200 = 19200
    BAUD_38400 = 38400
    BAUD_57600 = 57600
    BAUD_115200 = 115200


_PHASES = {
    "idle": UpdatePhase.IDLE,
    "sending": UpdatePhase.SENDING,
    "awaitingVerdict": UpdatePhase.AWAITING_VERDICT,
    "restarting": UpdatePhase.RESTARTING,
    "ended": UpdatePhase.ENDED,
}
_ENDINGS = {
    "accepted": UpdateResult.ACCEPTED,
    "refused": UpdateResult.REFUSED,
    "noVerdict": UpdateResult.NO_VERDICT,
    "failed": UpdateResult.FAILED,
    "stopped": UpdateResult.STOPPED,
}


class Progress(NamedTuple):
    """One look at a firmware update, as update_firmware reports it."""

    phase: UpdatePhase
    sent: int  # bytes of the image sent
    total: int  # the image's size in bytes
    result: Optional[UpdateResult]  # how it ended, once phase is ENDED
    text: str  # where the update is, or how it ended, in prnctl's words

    @classmethod
    def of(cls, p: UpdateProgress) -> "Progress":
        return cls(
            _PHASES[p.phase],
            p.sent_bytes,
            p.image_size,
            _ENDINGS.get(p.ending),
            p.text,
        )


# --- exchange tables ------------------------------------------------------------------------


class Item(NamedTuple):
    """One item of an exchange table, its ten fields named as prnctl's tables command names
    them (by where the image keeps each: attribute fields by the bits of the item's attribute
    word, two-byte fields by their offset in the item). Fields not given are zero."""

    key: bytes  # the bytes the table looks up, 1 to 255; keys ascend within a table
    attr0_3: bytes = b"\0"  # bits 0 to 3 of the attribute word, one byte 00 to 0F
    value: bytes = b""  # the bytes that stand for the key, 0 to 255
    attr4_6: bytes = b"\0"  # bits 4 to 6 of the attribute word, one byte 00 to 07
    word20: bytes = b"\0\0"  # the two bytes at offset 20 of the item
    word22: bytes = b"\0\0"  # the two bytes at offset 22 of the item
    attr7_9: bytes = b"\0"  # bits 7 to 9 of the attribute word, one byte 00 to 07
    attr12_15: bytes = b"\0"  # bits 12 to 15 of the attribute word, one byte 00 to 0F
    word18: bytes = b"\0\0"  # the two bytes at offset 18 of the item
    attr10_11: bytes = b"\0"  # bits 10 and 11 of the attribute word, one byte 00 to 03


class Table(NamedTuple):
    """One exchange table: its emulation type (1 to 4), its data and its items in key order."""

    id: int
    data: bytes = b""
    items: Tuple[Item, ...] = ()


# The item's fields are the shared model's: the same names in the same order, a fixed-width
# field's default as wide as the model has it.
assert Item._fields == tuple(f[0] for f in _prnctrl._ITEM_FIELDS), _prnctrl._ITEM_FIELDS
assert all(len(Item._field_defaults.get(name, b"")) == (low if low == high else 0)
           for name, _, low, high, _, _ in _prnctrl._ITEM_FIELDS[1:]), _prnctrl._ITEM_FIELDS


def _item_of(fields: List[str]) -> Item:
    return Item(*(bytes.fromhex(f) for f in fields))


def _model(tables: Iterable[Table]) -> List[Tuple[int, str, List[List[str]]]]:
    out = []
    for t in tables:
        if not isinstance(t, Table):
            raise TypeError(f"write_tables: a table is a prnctrl.Table, not {type(t).__name__}")
        items = []
        for item in t.items:
            if not isinstance(item, Item):
                raise TypeError(
                    f"write_tables: an item is a prnctrl.Item, not {type(item).__name__}")
            items.append([bytes(f).hex().upper() for f in item])
        out.append((t.id, bytes(t.data).hex().upper(), items))
    return out


def tables_text(tables: Iterable[Table], raw: bool = False) -> str:
    """The tables as the text prnctl's tables command prints and `tables load` reads (raw:
    items as getExchgTblInfo's item texts)."""
    return _prnctrl._tables_text(_model(tables), raw)


# --- exceptions -------------------------------------------------------------------------------


class PrinterError(Exception):
    """A call on the printer that did not do what it was asked. member is the control's member
    that reported it, code its result code (None where the member gives none) and reason what
    went wrong, in words."""

    def __init__(self, reason: str, member: Optional[str] = None, code: Optional[int] = None):
        where = f"{member} gave {code}: " if member is not None and code is not None else ""
        super().__init__(f"{where}{reason}")
        self.reason = reason
        self.member = member
        self.code = code


class ConnectError(PrinterError):
    """No printer answered connect(): reason says why, in prnctl's words ("cannot be opened:
    no such device", "no answer at 9600 baud, nor at 38400 baud")."""


class NotConnected(PrinterError):
    """The call needs a printer and none is connected (connect() first; restart() and
    update_firmware() end the connection)."""


class NoAnswer(PrinterError):
    """The printer did not answer within the time limit, or its reply was not the one asked
    for."""


class Refused(PrinterError):
    """The printer answered, and its answer was no."""


class LineFailed(PrinterError):
    """The line to the printer failed: the request did not go out, or the device went away
    while the reply was awaited."""


# --- the printer ------------------------------------------------------------------------------

EventSink = Callable[[str, Any], object]
ProgressSink = Callable[[Progress], object]


class Printer:
    """One printer, chosen as prnctl chooses it:

    Printer(sim=True | 'serial' | 'parallel' | 'usb')  the built-in simulated printers
    Printer(serial='/dev/ttyUSB0')     a serial printer on this device
    Printer(parallel='/dev/parport0')  a parallel printer on this device
    Printer(usb=True | 'VID:PID' | (vid, pid))  a USB printer
    log='prnctrl.log'                  every call and byte, saved by close()
    timeout=5.0                        seconds each read waits for the printer's next byte
    baud=BaudRate.BAUD_9600            a serial printer's rate (38400 is tried second)

    Printer.open(...) also connects; `with Printer(...) as p:` closes at the end of the block.
    Every call that talks to the printer raises a PrinterError subclass when it fails:
    NotConnected, NoAnswer, Refused or LineFailed, each with the member's result code; connect()
    raises ConnectError. Bad arguments raise TypeError or ValueError before anything is sent.
    p.control is the prnctrl.Control underneath, for what this layer does not cover.
    """

    def __init__(
        self,
        *,
        sim: Sim = False,
        serial: Optional[PathLike] = None,
        parallel: Optional[PathLike] = None,
        usb: Usb = None,
        log: Optional[PathLike] = None,
        timeout: Optional[float] = None,
        baud: Optional[int] = None,
    ) -> None:
        self._control = Control(sim=sim, serial=serial, parallel=parallel, usb=usb, log=log)
        self._lock = threading.Condition()
        self._progress: Optional[UpdateProgress] = None
        self._sinks: List[EventSink] = []
        try:
            self._control.on_event(self._on_event)
            if timeout is not None:
                self.timeout = timeout
            if baud is not None:
                self.baud = baud
        except BaseException:
            self._control.close()
            raise

    @classmethod
    def open(
        cls,
        *,
        sim: Sim = False,
        serial: Optional[PathLike] = None,
        parallel: Optional[PathLike] = None,
        usb: Usb = None,
        log: Optional[PathLike] = None,
        timeout: Optional[float] = None,
        baud: Optional[int] = None,
    ) -> "Printer":
        """A Printer on the printer chosen, connected (ConnectError when none answers)."""
        p = cls(sim=sim, serial=serial, parallel=parallel, usb=usb, log=log, timeout=timeout,
                baud=baud)
        try:
            p.connect()
        except BaseException:
            p.close()
            raise
        return p

    # -- life --

    @property
    def control(self) -> Control:
        """The prnctrl.Control underneath: every member under its own name."""
        return self._control

    def close(self) -> None:
        """Waits for a running firmware update, closes the port and saves and closes the log.
        Calls afterwards raise RuntimeError. Closing twice does nothing."""
        self._control.close()

    def __enter__(self) -> "Printer":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None:
        self.close()

    def __repr__(self) -> str:
        return repr(self._control).replace("prnctrl.Control(", "prnctrl.Printer(", 1)

    # -- settings of the line --

    @property
    def timeout(self) -> float:
        """Seconds each read waits for the printer's next byte (the Timeout property, in ms)."""
        return self._control.Timeout / 1000

    @timeout.setter
    def timeout(self, seconds: float) -> None:
        if seconds < 0:
            raise ValueError(f"timeout must be 0 or more seconds, got {seconds!r}")
        self._control.Timeout = round(seconds * 1000)

    @property
    def baud(self) -> int:
        """The rate the next serial connect opens the line at (a BaudRate, or any int)."""
        rate = self._control.baud
        return BaudRate(rate) if rate in BaudRate._value2member_map_ else rate

    @baud.setter
    def baud(self, rate: int) -> None:
        self._control.baud = int(rate)

    @property
    def lpt_mode(self) -> LPTMode:
        """The IEEE 1284 mode of the next parallel connect."""
        return LPTMode(self._control.LPTMode)

    @lpt_mode.setter
    def lpt_mode(self, mode: LPTMode) -> None:
        self._control.LPTMode = LPTMode(mode)

    @property
    def parity(self) -> Parity:
        """The serial line's parity check: always Parity.NONE (8 data bits, one stop bit)."""
        return Parity.NONE

    @property
    def connected(self) -> bool:
        """Whether a port is open and its printer is there (isConnected)."""
        return self._control.isConnected == 1

    # -- connecting --

    @_documented("Connect")
    def connect(self) -> Transport:
        """Connects to the printer chosen and tells how. Raises ConnectError with prnctl's
        reason when no printer answers: its port cannot be opened (no such device, another
        program holds it, permission denied), no USB printer was found, or the printer was
        silent (a serial one at the baud setting and at 38400 baud)."""
        result, reason = self._control._connect()
        if result == 0:
            raise ConnectError(f"no printer on {self._chosen()}: {reason}", "Connect", result)
        return Transport(result)

    def _chosen(self) -> str:
        """The printer chosen, as the arguments said it: "serial='/dev/ttyUSB0'"."""
        text = repr(self._control)
        chosen = text[text.index("(") + 1 : text.rindex(")")]
        return chosen.split(", log=")[0] or "the system's USB printer or LPT1"

    # -- the settings block --

    @_documented("getEDSVal")
    def read_settings(self, command: int = 0) -> bytes:
        """The answer of data command `command` (0 to 52) as bytes: the printer's settings
        block for the command that reads it (the simulated printers' is 0)."""
        _check_command(command)
        before = self._before()
        data = self._control.getEDSVal(command)
        if data is None:
            self._raise(before, "getEDSVal", None, "the printer's answer did not come whole",
                        reply=True)
        return data

    @_documented("setEDS")
    def write_settings(self, block: bytes) -> None:
        """Writes a whole settings block (a 24-byte header, then at least one data byte) to
        the printer; the checksum in header bytes 18 and 19 is computed afresh."""
        block = bytes(block)
        if not 24 < len(block) <= 65535 // 3:
            raise ValueError(
                f"write_settings: a block is a 24-byte header and 1 to {65535 // 3 - 24} data "
                f"bytes, got {len(block)} bytes"
            )
        text = "".join(f"{b:03d}" for b in block)
        self._verdict("setEDS", lambda: self._control.setEDS(text, len(text)))

    @_documented("resetEDS")
    def reset_settings(self, index: int) -> None:
        """Carries out reset `index` (0 to 6) of the settings block."""
        if not 0 <= index <= 6:
            raise ValueError(f"reset_settings: index must be 0 to 6, got {index!r}")
        self._verdict("resetEDS", lambda: self._control.resetEDS(index))

    # -- tests, identity, restart --

    @_documented("devTest", "devTestEx")
    def run_test(self, number: int, params: bytes = b"") -> Optional[int]:
        """Runs device test `number` (a command number, 0 to 52), with parameter bytes when
        given. None when the printer passed it; the printer's own reply byte (2 to 255) when
        it answered one; Refused when it answered that the test failed, NoAnswer when it was
        silent."""
        _check_command(number)
        params = bytes(params)
        if params:
            if b"\0" in params:
                raise ValueError("run_test: params cannot hold a zero byte (it ends them)")
            text = params.hex().upper()
            return self._verdict("devTestEx", lambda: self._control.devTestEx(number, text))
        return self._verdict("devTest", lambda: self._control.devTest(number))

    @_documented("setMAC")
    def identity(self, records: Union[bytes, Iterable[bytes]], parameter: int = 0) -> None:
        """Sends identity records (such as the network hardware address) in one frame: each
        record a 24-byte header whose bytes 16 and 17 give its data length, then the data;
        `records` is the records back to back, or a sequence of them. parameter (0 to 255)
        goes into the frame."""
        data = bytes(records) if isinstance(records, (bytes, bytearray)) else b"".join(records)
        if not 24 < len(data) <= 65535 // 2:
            raise ValueError(f"identity: records of 25 to {65535 // 2} bytes, got {len(data)}")
        if not 0 <= parameter <= 255:
            raise ValueError(f"identity: parameter must be 0 to 255, got {parameter!r}")
        text = data.hex().upper()
        before = self._before()
        code = self._control.setMAC(text, parameter)
        if code == 1 and before[0] and self._control._last_read()[1] == before[1]:
            # Refused with nothing read: setMAC's own check found a record it cannot read.
            raise ValueError(f"identity: {_meaning('setMAC', code)}")
        if _outcome("setMAC", code) != "success":
            self._raise(before, "setMAC", code, _meaning("setMAC", code))

    # -- exchange tables --

    @_documented("getEDS", "getExchgTblInfo")
    def read_tables(self) -> List[Table]:
        """The printer's exchange tables (command 44 loads its image), as prnctl's tables
        command reads them; an empty list when it has none."""
        before = self._before()
        outcome, tables = self._control._read_tables()
        if outcome == "noImage":
            self._raise(before, "getEDS", None, "no exchange-table image came", reply=True)
        if outcome != "read":
            why = ("its tables cannot be listed" if outcome == "notListed"
                   else "an item it lists is missing")
            raise NoAnswer(f"the printer's exchange-table image is not whole: {why}", "getEDS")
        return [Table(i, bytes.fromhex(d), tuple(_item_of(f) for f in items))
                for i, d, items in tables]

    @_documented("setExchgTblInfo")
    def write_tables(self, tables: Union[Iterable[Table], str]) -> None:
        """Builds an exchange-table image from tables (prnctl.Table values, or the text of
        prnctl's tables command) and writes it to the printer. ValueError, with nothing sent,
        when the tables cannot make an image (none, a bad item, keys out of order)."""
        source: Union[str, List[Tuple[int, str, List[List[str]]]]] = (
            tables if isinstance(tables, str) else _model(tables))
        before = self._before()
        code, why = self._control._write_tables(source, False)
        if code is None:
            raise ValueError(f"write_tables: {why}")
        if code != 2:
            self._raise(before, "setExchgTblInfo", code, _meaning("setExchgTblInfo", code))

    @_documented("setExchgTblInfo")
    def delete_tables(self) -> None:
        """Tells the printer to delete its exchange tables."""
        before = self._before()
        code, _ = self._control._write_tables([], True)
        assert code is not None
        if code != 2:
            self._raise(before, "setExchgTblInfo", code, _meaning("setExchgTblInfo", code))

    @_documented("restartDev")
    def restart(self) -> None:
        """Restarts the printer. The connection ends: connect() again once it is back."""
        self._verdict("restartDev", self._control.restartDev)

    # -- the firmware update --

    @_documented("updateVersion")
    def update_firmware(
        self,
        path: PathLike,
        on_progress: Optional[ProgressSink] = None,
        timeout: Optional[float] = None,
    ) -> UpdateResult:
        """Updates the printer's firmware from an image file (.mot, sent as it is) and returns
        how it ended: ACCEPTED, REFUSED, NO_VERDICT (the printer gave no sign), FAILED (the
        line failed) or STOPPED. on_progress(progress) is called on this thread with a
        Progress each time the phase or the bytes sent change; on_event callbacks hear
        ('update', progress) too. The update ends the connection.

        Ctrl-C while it runs (in the main thread) follows prnctl's rule: stopping the download
        half way can leave the printer without working firmware, so the first Ctrl-C only
        warns and the update goes on; a second one (or SIGTERM) stops it in order and
        update_firmware returns STOPPED; one more raises KeyboardInterrupt at once. After
        `timeout` seconds the update is stopped in order and TimeoutError raised.
        Raises OSError when the file cannot be read, ValueError when it is empty, and the
        PrinterError subclasses when the update cannot start."""
        name = os.fspath(path)
        with open(name, "rb") as f:
            if not f.read(1):
                raise ValueError(f"update_firmware: the image file {name!r} is empty")
        with self._lock:
            self._progress = None
        before = self._before()
        started = self._control.updateVersion(name)
        if started != 1:
            self._raise(before, "updateVersion", started, _meaning("updateVersion", started))
        deadline = None if timeout is None else time.monotonic() + timeout
        stop = _StopSignals()
        try:
            return self._follow_update(on_progress, deadline, stop)
        finally:
            stop.restore()

    def _follow_update(
        self,
        on_progress: Optional[ProgressSink],
        deadline: Optional[float],
        stop: "_StopSignals",
    ) -> UpdateResult:
        last: Optional[Progress] = None
        stopping = False
        while True:
            with self._lock:
                look = self._progress
                if look is None or look.active:
                    # Woken by each event, and by a stop signal; bounded, so that a signal
                    # that came just before the wait is seen soon.
                    self._lock.wait(0.25 if deadline is None else
                                    max(0.0, min(0.25, deadline - time.monotonic())))
                    look = self._progress
            if look is None:
                look = self._control.update_progress
            progress = Progress.of(look)
            if progress != last and not (last is None and progress.phase == UpdatePhase.IDLE):
                last = progress
                if on_progress is not None:
                    on_progress(progress)
            if progress.phase == UpdatePhase.ENDED:
                assert progress.result is not None
                if stopping:
                    print(f"prnctrl: {progress.text}", file=sys.stderr)
                return progress.result
            action = stop.take()
            if action == "warn":
                print(f"prnctrl: {_prnctrl._UPDATE_GOES_ON_WARNING}", file=sys.stderr)
            elif action == "stop" and not stopping:
                stopping = True
                print(f"prnctrl: {_prnctrl._STOPPING_UPDATE} at byte {progress.sent} of "
                      f"{progress.total}", file=sys.stderr)
                self._control._stop_update()
            elif action == "end":
                raise KeyboardInterrupt
            if deadline is not None and time.monotonic() >= deadline and not stopping:
                self._control._stop_update()
                raise TimeoutError(
                    f"update_firmware: the update did not end within the timeout; stopped at "
                    f"byte {progress.sent} of {progress.total}"
                )

    # -- events --

    def on_event(self, fn: Optional[EventSink]) -> None:
        """Calls fn(kind, value) on a thread of the module's own for each event: the
        control's own ('log', text), ('connection', isConnected), ('updateState',
        UpdateProgress), ('lost', count), and ('update', Progress) for each look at a
        firmware update. None stops the calls."""
        if fn is not None and not callable(fn):
            raise TypeError(f"on_event: fn must be callable or None, not {type(fn).__name__}")
        with self._lock:
            self._sinks = [] if fn is None else [fn]

    def _on_event(self, kind: str, value: Any) -> None:
        with self._lock:
            if kind == "updateState":
                self._progress = value
                self._lock.notify_all()
            sinks = list(self._sinks)
        for fn in sinks:
            fn(kind, value)
            if kind == "updateState":
                fn("update", Progress.of(value))

    # -- failures --

    def _before(self) -> Tuple[bool, int]:
        """What the failure of the next call is judged by: the link, and the reads so far."""
        return self._control.isConnected == 1, self._control._last_read()[1]

    def _verdict(self, member: str, call: Callable[[], int]) -> Optional[int]:
        """None when the member reports success, the code when it tells neither (the
        printer's own reply byte); raises for a failure."""
        before = self._before()
        code = call()
        outcome = _outcome(member, code)
        if outcome == "failure":
            self._raise(before, member, code, _meaning(member, code))
        return None if outcome == "success" else code

    def _raise(
        self,
        before: Tuple[bool, int],
        member: str,
        code: Optional[int],
        meaning: str,
        reply: bool = False,
    ) -> NoReturn:
        connected, reads = before
        if not connected:
            raise NotConnected("no printer is connected (connect() first)", member, code)
        end, now = self._control._last_read()
        if now == reads:
            raise LineFailed(f"the request did not go out: {meaning}", member, code)
        if end == "lineFailed":
            raise LineFailed(f"the line failed while the reply was awaited: {meaning}", member,
                             code)
        if end == "complete":
            if reply:
                raise NoAnswer(f"the printer's reply was not the one asked for: {meaning}",
                               member, code)
            raise Refused(meaning, member, code)
        raise NoAnswer(f"the printer did not answer: {meaning}", member, code)


def _check_command(number: int) -> None:
    if not isinstance(number, int) or isinstance(number, bool):
        raise TypeError(f"a command number is an int, not {type(number).__name__}")
    if not 0 <= number <= 52:
        raise ValueError(f"a command number is 0 to 52, got {number}")


class _StopSignals:
    """prnctl's rule for stop signals during an update, in the main thread: SIGINT and SIGTERM
    are counted here until restore() gives the earlier handlers back. Elsewhere it counts
    nothing."""

    def __init__(self) -> None:
        self._codes: List[int] = []
        self._warned = False
        self._stopping = False
        self._saved: Dict[int, Any] = {}
        if threading.current_thread() is not threading.main_thread():
            return
        for sig in (signal.SIGINT, signal.SIGTERM):
            self._saved[sig] = signal.signal(sig, self._handle)

    def _handle(self, signum: int, frame: Any) -> None:
        self._codes.append(128 + signum)

    def take(self) -> Optional[str]:
        """The action of the oldest signal not yet taken: 'warn', 'stop', 'end' or None."""
        if not self._codes:
            return None
        code = self._codes.pop(0)
        action: str = _prnctrl._update_signal_action(code, self._warned, self._stopping)
        if action == "warn":
            self._warned = True
        elif action == "stop":
            self._stopping = True
        return action

    def restore(self) -> None:
        for sig, handler in self._saved.items():
            signal.signal(sig, handler)
        self._saved.clear()
