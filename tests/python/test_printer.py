"""prnctrl.Printer, the idiomatic layer: its journeys on the built-in simulated printers and on
prnsim, every failure raised with its reason and the member's result code, the firmware update's
phases for each ending, prnctl's Ctrl-C rule during an update."""

import os
import signal
import threading

import prnctrl
import pytest
from prnctrl import (
    ConnectError,
    LineFailed,
    NoAnswer,
    NotConnected,
    Refused,
    Transport,
    UpdatePhase,
    UpdateResult,
)


def journey(p):
    """Reads the settings block, writes it back with one byte changed, reads the change, resets
    it, runs a test: what the example script does."""
    block = p.read_settings()
    assert block.startswith(b"PRNSIM EDS")
    changed = block[:24] + bytes([block[24] ^ 0xFF]) + block[25:]
    p.write_settings(changed)
    assert p.read_settings()[24] == changed[24]
    p.reset_settings(0)
    assert p.read_settings() == block
    assert p.run_test(22) is None


@pytest.mark.parametrize(
    "sim,transport",
    [("serial", Transport.SERIAL), ("parallel", Transport.PARALLEL), ("usb", Transport.USB),
     (True, Transport.USB)],
)
def test_a_journey_on_each_simulated_printer(sim, transport):
    with prnctrl.Printer(sim=sim) as p:
        got = p.connect()
        assert got is transport and got == int(transport) and p.connected
        journey(p)


def test_a_journey_on_prnsim_and_open_connects(prnsim):
    link = prnsim("--instant")
    with prnctrl.Printer.open(serial=link, timeout=2) as p:
        assert p.connected and p.timeout == 2.0
        journey(p)
        p.restart()
        assert not p.connected
        with pytest.raises(NotConnected):
            p.read_settings()


def test_the_settings_of_the_line_are_intenums():
    with prnctrl.Printer(sim="parallel", baud=prnctrl.BaudRate.BAUD_38400) as p:
        assert p.baud is prnctrl.BaudRate.BAUD_38400 and p.control.baud == 38400
        p.baud = 1200  # any rate is taken
        assert p.baud == 1200
        assert p.lpt_mode is prnctrl.LPTMode.NIBBLE
        p.lpt_mode = prnctrl.LPTMode.ECP
        assert p.control.LPTMode == 1 and p.lpt_mode == 1
        assert p.parity is prnctrl.Parity.NONE
        assert p.connect() is Transport.PARALLEL


# Each call's docstring carries the words of the members it stands on, from the member table.
def test_docstrings_carry_the_member_tables_words():
    flat = lambda text: " ".join(text.split())  # noqa: E731
    stands_on = {
        "connect": ["Connect"], "read_settings": ["getEDSVal"], "write_settings": ["setEDS"],
        "reset_settings": ["resetEDS"], "run_test": ["devTest", "devTestEx"],
        "identity": ["setMAC"], "restart": ["restartDev"], "update_firmware": ["updateVersion"],
        "read_tables": ["getEDS", "getExchgTblInfo"], "write_tables": ["setExchgTblInfo"],
        "delete_tables": ["setExchgTblInfo"],
    }
    rows = {m.name: m for m in prnctrl.MEMBERS if m.kind == "method"}
    for name, members in stands_on.items():
        doc = flat(getattr(prnctrl.Printer, name).__doc__)
        for member in members:
            assert flat(rows[member].does) in doc, (name, member)
            for code in rows[member].result_codes:
                assert flat(code.meaning) in doc, (name, member, code)


def reason(error):
    return f"{type(error).__name__}({error.member}, {error.code}): {error}"


# The port cannot be opened, another program holds it, the printer is silent at both rates: the
# reasons prnctl gives, with Connect's result code.
def test_connect_raises_with_prnctls_reason(prnsim, tmp_path):
    silent = prnsim("--instant", "--fault", "silent")
    busy = prnsim("--instant")
    cases = [
        (dict(serial=str(tmp_path / "ttyNone")), "cannot be opened: no such device"),
        (dict(serial=busy), "cannot be opened: another program holds it"),
        (dict(serial=silent, timeout=0.3), "no answer at 9600 baud, nor at 38400 baud"),
        (dict(serial=silent, timeout=0.3, baud=38400), "no answer at 38400 baud"),
    ]
    with prnctrl.Printer(serial=busy) as holder:
        holder.connect()
        for kwargs, words in cases:
            with prnctrl.Printer(**kwargs) as p:
                with pytest.raises(ConnectError) as caught:
                    p.connect()
                e = caught.value
                assert (e.member, e.code) == ("Connect", 0), reason(e)
                assert e.reason.endswith(": " + words) and str(e).endswith(words), reason(e)
                assert repr(kwargs.get("serial")) in str(e), reason(e)
                assert not p.connected


def test_a_printer_that_refuses_or_is_silent_raises_with_the_members_code(prnsim):
    refusing = prnsim("--instant", "--fault", "verdict=1")
    silent_at_22 = prnsim("--instant", "--fault", "silent,row=22")
    with prnctrl.Printer.open(serial=refusing) as p:
        block = p.read_settings()
        cases = [
            (lambda: p.write_settings(block), Refused, "setEDS", 1, "refused the block"),
            (lambda: p.reset_settings(2), Refused, "resetEDS", 1, "refused the reset"),
            (lambda: p.run_test(22), Refused, "devTest", 0, "answered 0x01"),
        ]
        for call, kind, member, code, words in cases:
            with pytest.raises(kind) as caught:
                call()
            e = caught.value
            assert (e.member, e.code) == (member, code) and words in str(e), reason(e)
    with prnctrl.Printer.open(serial=silent_at_22, timeout=0.3) as p:
        with pytest.raises(NoAnswer) as caught:
            p.run_test(22)
        assert (caught.value.member, caught.value.code) == ("devTest", 0), reason(caught.value)
        assert "did not answer" in str(caught.value)
        p.run_test(23)  # the line is still good


def test_a_line_that_vanishes_mid_read_raises_line_failed(prnsim):
    # The probe of connect takes 10 bytes, command 0 three: the device goes once it has them.
    link = prnsim("--instant", "--fault", "vanish=13")
    with prnctrl.Printer.open(serial=link, timeout=1) as p:
        with pytest.raises(LineFailed) as caught:
            p.read_settings()
        assert caught.value.member == "getEDSVal" and "line failed" in str(caught.value)
        # Nothing goes out on it any more.
        with pytest.raises(LineFailed) as caught:
            p.run_test(22)
        assert "did not go out" in str(caught.value), reason(caught.value)


def test_calls_without_a_connection_raise_not_connected():
    with prnctrl.Printer(sim=True) as p:
        cases = [
            (p.read_settings, "getEDSVal", None),
            (lambda: p.write_settings(bytes(25)), "setEDS", 0),
            (lambda: p.reset_settings(0), "resetEDS", 0),
            (lambda: p.run_test(22), "devTest", 0),
            (lambda: p.run_test(22, b"\x01"), "devTestEx", 1),
            (lambda: p.identity(RECORD), "setMAC", 0),
            (p.restart, "restartDev", 0),
        ]
        for call, member, code in cases:
            with pytest.raises(NotConnected) as caught:
                call()
            assert (caught.value.member, caught.value.code) == (member, code), reason(caught.value)
            assert "connect() first" in str(caught.value)


def test_bad_arguments_raise_before_anything_is_sent():
    with prnctrl.Printer(sim=True) as p:
        p.connect()
        reads = p.control._last_read()[1]
        cases = [
            (lambda: p.read_settings(53), ValueError, "0 to 52"),
            (lambda: p.run_test("22"), TypeError, "int"),
            (lambda: p.write_settings(bytes(24)), ValueError, "24-byte header"),
            (lambda: p.reset_settings(7), ValueError, "0 to 6"),
            (lambda: p.run_test(22, b"\x01\x00"), ValueError, "zero byte"),
            (lambda: p.identity(bytes(10)), ValueError, "records"),
            (lambda: setattr(p, "timeout", -1), ValueError, "timeout"),
            (lambda: prnctrl.Printer(sim=True, timeout=-1), ValueError, "timeout"),
            (lambda: prnctrl.Printer(sim=True, baud=-1), ValueError, "baud"),
        ]
        for call, kind, words in cases:
            with pytest.raises(kind, match=words):
                call()
        assert p.control._last_read()[1] == reads  # nothing was asked of the printer


# A record: a 24-byte header whose bytes 16 and 17 give the data length, then the data.
RECORD = bytes(16) + (6).to_bytes(2, "big") + bytes(6) + bytes.fromhex("001A2B3C4D5E")


def test_identity_records_go_out_in_one_frame(prnsim):
    link = prnsim("--instant")
    with prnctrl.Printer.open(serial=link) as p:
        p.identity(RECORD, parameter=1)
        p.identity([RECORD, RECORD])
        with pytest.raises(ValueError, match="record could not be read"):
            p.identity(RECORD + b"\x01")  # a byte past the last record


def phases(progress):
    runs = []
    for look in progress:
        if not runs or runs[-1] != look.phase:
            runs.append(look.phase)
    return runs


def junk(tmp_path):
    path = tmp_path / "junk.bin"
    path.write_bytes(b"not an image\r\n" * 50)
    return str(path)


# The simulated USB printer judges the image (S-records are taken, anything else refused);
# prnsim on a pseudo-terminal shows no verdict at all.
@pytest.mark.parametrize(
    "where,image,result,order",
    [
        ("usb", "good", UpdateResult.ACCEPTED,
         [UpdatePhase.SENDING, UpdatePhase.AWAITING_VERDICT, UpdatePhase.RESTARTING]),
        ("usb", "junk", UpdateResult.REFUSED, [UpdatePhase.SENDING, UpdatePhase.AWAITING_VERDICT]),
        ("prnsim", "good", UpdateResult.NO_VERDICT,
         [UpdatePhase.SENDING, UpdatePhase.AWAITING_VERDICT]),
    ],
)
def test_an_update_reports_its_phases_in_order_and_its_ending(
        where, image, result, order, prnsim, image_file, tmp_path):
    path = image_file(400) if image == "good" else junk(tmp_path)
    chooser = dict(sim="usb") if where == "usb" else dict(serial=prnsim("--baud", "9600"))
    seen, events = [], []
    with prnctrl.Printer.open(**chooser) as p:
        p.on_event(lambda kind, value: events.append(value) if kind == "update" else None)
        assert p.update_firmware(path, on_progress=seen.append, timeout=60) is result
        assert not p.connected  # the update ends the connection
    assert all(isinstance(s, prnctrl.Progress) for s in seen)
    runs = phases(seen)
    # Each phase once, in the update's order; a short one may pass between two looks.
    assert runs == sorted(runs) and runs[-1] == UpdatePhase.ENDED, seen
    assert [ph for ph in order if ph in runs] == [ph for ph in runs if ph in order], seen
    assert UpdatePhase.AWAITING_VERDICT in runs, seen
    assert seen[-1].result is result and all(s.result is None for s in seen[:-1]), seen
    size = os.path.getsize(path)
    assert (seen[-1].sent, seen[-1].total) == (size, size)
    sending = [s.sent for s in seen if s.phase == UpdatePhase.SENDING]
    assert sending == sorted(sending), seen
    assert phases(events)[-1] == UpdatePhase.ENDED and events[-1].result is result, events


def test_a_second_ctrl_c_stops_the_update_in_order(prnsim, image_file, capsys):
    # About 160 KB at 115200 baud, written 64 KiB at a time: the looks at the send come at 0,
    # 65536 and 131072 bytes sent, some 5 s apart.
    path = image_file(2000)
    link = prnsim("--baud", "9600")
    seen = []

    def progress(look):
        seen.append(look)
        sent = [s for s in seen if s.phase == UpdatePhase.SENDING]
        # Ctrl-C at the first look at the send, again at the next one: the write under way
        # goes out whole, the rest of the image does not.
        if len(sent) in (1, 2) and look.phase == UpdatePhase.SENDING:
            os.kill(os.getpid(), signal.SIGINT)

    before = signal.getsignal(signal.SIGINT)
    with prnctrl.Printer.open(serial=link) as p:
        assert p.update_firmware(path, on_progress=progress, timeout=120) is UpdateResult.STOPPED
    assert signal.getsignal(signal.SIGINT) is before  # given back
    err = capsys.readouterr().err
    warning = ("prnctrl: stopping now can leave the printer without working firmware; the "
               "update goes on (Ctrl-C again to stop it)")
    assert warning in err and "prnctrl: stopping the update at byte " in err, err
    assert err.index(warning) < err.index("stopping the update at byte"), err
    sent = [s for s in seen if s.phase == UpdatePhase.SENDING]
    assert len(sent) == 2 and sent[1].sent > 0, seen  # it went on after the first Ctrl-C
    assert seen[-1].phase == UpdatePhase.ENDED and seen[-1].sent < seen[-1].total, seen
    assert UpdatePhase.AWAITING_VERDICT not in phases(seen), seen


def test_an_update_past_its_timeout_is_stopped_and_raises(prnsim, image_file):
    link = prnsim("--baud", "9600")
    with prnctrl.Printer.open(serial=link) as p:
        with pytest.raises(TimeoutError, match="stopped at byte"):
            p.update_firmware(image_file(400), timeout=0.5)
        look = p.control.update_progress
        assert (look.phase, look.ending) == ("ended", "stopped"), look


def test_an_update_that_cannot_start_raises(tmp_path, image_file):
    empty = tmp_path / "empty.mot"
    empty.write_bytes(b"")
    with prnctrl.Printer(sim="usb") as p:
        with pytest.raises(FileNotFoundError):
            p.update_firmware(tmp_path / "missing.mot")
        with pytest.raises(ValueError, match="empty"):
            p.update_firmware(empty)
        with pytest.raises(NotConnected) as caught:
            p.update_firmware(image_file(1))
        assert (caught.value.member, caught.value.code) == ("updateVersion", 0)


def test_ctrl_c_outside_the_main_thread_is_not_taken(image_file):
    # Signals reach only the main thread's handlers: elsewhere the update just runs.
    outcome = []
    with prnctrl.Printer.open(sim="usb") as p:
        t = threading.Thread(target=lambda: outcome.append(p.update_firmware(image_file(10))))
        t.start()
        t.join(60)
    assert outcome == [UpdateResult.ACCEPTED]


TABLES = [
    prnctrl.Table(1, b"\x01\x02", (prnctrl.Item(b"A", b"\x01", b"BC"),
                                   prnctrl.Item(b"B", value=b"", word20=b"\x12\x34"))),
    prnctrl.Table(3, items=(prnctrl.Item(b"\x80\x81", attr10_11=b"\x03"),)),
]


def test_exchange_tables_go_to_the_printer_and_come_back():
    with prnctrl.Printer.open(sim="usb") as p:
        assert [t.id for t in p.read_tables()] == [1, 2]  # the simulator's own
        p.write_tables(TABLES)
        assert p.read_tables() == TABLES
        p.delete_tables()
        assert p.read_tables() == []


def test_exchange_tables_as_prnctls_text():
    text = prnctrl.tables_text(TABLES)
    assert text.splitlines()[:3] == [
        "table 1", "data 0102", "item key=41 attr0_3=01 value=4243 attr4_6=00 word20=0000 "
        "word22=0000 attr7_9=00 attr12_15=00 word18=0000 attr10_11=00"]
    assert "item 8081;00;;00;0000;0000;00;00;0000;03" in prnctrl.tables_text(TABLES, raw=True)
    # Fields at zero are written too: the text reads back as these tables.
    assert "item key=42 attr0_3=00 value= attr4_6=00 word20=1234" in text
    with prnctrl.Printer.open(sim="usb") as p:
        # The text prnctl's tables command reads, the fields' former names too.
        p.write_tables(text + "table 4\nitem key=43 attr2=02 value=44 word9=0001\n")
        got = p.read_tables()
        assert [t.id for t in got] == [1, 3, 4]
        assert got[2].items == (prnctrl.Item(b"C", b"\x02", b"D", word18=b"\x00\x01"),)
        assert prnctrl.tables_text(got[2:]) == (
            "table 4\nitem key=43 attr0_3=02 value=44 attr4_6=00 word20=0000 word22=0000 "
            "attr7_9=00 attr12_15=00 word18=0001 attr10_11=00\n")


def test_tables_that_make_no_image_are_refused_before_anything_is_sent():
    descending = [prnctrl.Table(1, items=(prnctrl.Item(b"B"), prnctrl.Item(b"A")))]
    cases = [
        ([], "no tables"),
        (descending, "key"),
        ([prnctrl.Table(1, items=(prnctrl.Item(b"A", attr0_3=b"\x10"),))], "attr0_3"),
        ([prnctrl.Table(9)], "1 to 4"),
        ("table 1\nitem nokey=1\n", ":2: item: no field 'nokey'"),
    ]
    with prnctrl.Printer.open(sim="usb") as p:
        before = p.read_tables()
        for tables, words in cases:
            with pytest.raises(ValueError, match=words):
                p.write_tables(tables)
        with pytest.raises(TypeError, match="prnctrl.Table"):
            p.write_tables([(1, b"", ())])
        assert p.read_tables() == before


def test_tables_the_printer_refuses_or_does_not_answer(prnsim):
    refusing = prnsim("--instant", "--fault", "verdict=1")
    silent = prnsim("--instant", "--fault", "silent,row=44")
    with prnctrl.Printer.open(serial=refusing) as p:
        with pytest.raises(Refused) as caught:
            p.write_tables(TABLES)
        assert (caught.value.member, caught.value.code) == ("setExchgTblInfo", 1)
    with prnctrl.Printer.open(serial=silent, timeout=0.3) as p:
        with pytest.raises(NoAnswer) as caught:
            p.read_tables()
        assert caught.value.member == "getEDS"
    with prnctrl.Printer(sim="usb") as p:
        with pytest.raises(NotConnected):
            p.read_tables()
        with pytest.raises(NotConnected):
            p.write_tables(TABLES)
