"""Control's keyword arguments, prnctl's choices of printer: the simulated printers, a device
path for COM1 or LPT1, USB identifiers, the log; and the end of a control."""

import prnctrl
import pytest

# sim=, the port type it chooses, what Connect of that type reports.
SIM_KINDS = [
    (True, 0, 1),  # USB first, as Connect(0)
    ("usb", 3, 1),
    ("parallel", 2, 2),
    ("serial", 1, 3),
]


@pytest.mark.parametrize("kind,port_type,connected", SIM_KINDS)
def test_the_simulated_printers(kind, port_type, connected):
    with prnctrl.Control(sim=kind) as c:
        assert c.port_type == port_type
        assert c.Connect(c.port_type) == connected
        assert c.isConnected == 1


def test_without_a_printer_chosen_nothing_answers():
    with prnctrl.Control() as c:
        # The port type of a COM front end that chose nothing: USB, then LPT1. The README's
        # c.Connect(c.port_type) works on a bare Control too.
        assert c.port_type == 0
        assert c.Connect(c.port_type) == 0 and c.isConnected == 0
        c.LPTPortIdx = 200  # /dev/ttyS199: not there
        assert c.Connect(1) == 0 and c.isConnected == 0


def test_serial_names_the_device_of_com1(prnsim):
    link = prnsim("--instant")
    with prnctrl.Control(serial=link) as c:
        assert c.port_type == 1
        assert c.Connect(1) == 3
        assert c.getEDS(0, 2) == "PRNSIM EDS  1.00"


def test_a_printer_at_38400_baud_is_found_by_the_second_try(prnsim):
    link = prnsim("--instant", "--baud", "38400")
    with prnctrl.Control(serial=link) as c:
        c.Timeout = 300  # the first probe, at 9600 baud, goes unanswered
        assert c.Connect(1) == 3 and c.baud == 38400


def test_two_controls_reach_their_own_devices(prnsim):
    slow, fast = prnsim("--instant"), prnsim("--instant", "--baud", "38400")
    with prnctrl.Control(serial=slow) as a, prnctrl.Control(serial=fast) as b:
        b.Timeout = 300
        assert b.Connect(1) == 3 and b.baud == 38400
        assert a.Connect(1) == 3 and a.baud == 9600  # the first probe answered: no retry


# usb=, VID and PID read back.
USB_IDS = [
    (True, 0, 0),
    ("1a2b:0c3d", 0x1A2B, 0x0C3D),
    ("FFFF:1", 0xFFFF, 1),
    ((0x1A2B, 0x0C3D), 0x1A2B, 0x0C3D),
]


@pytest.mark.parametrize("usb,vid,pid", USB_IDS)
def test_usb_takes_the_identifiers(usb, vid, pid):
    with prnctrl.Control(usb=usb) as c:
        assert c.port_type == 3
        assert (c.VID, c.PID) == (vid, pid)


# Arguments, exception, a text of its message.
BAD_OPTIONS = [
    (dict(sim="lpt"), ValueError, "sim must be True, 'serial', 'parallel' or 'usb'"),
    (dict(sim=1), TypeError, "sim must be bool or str"),
    (dict(sim=True, serial="/dev/ttyS0"), ValueError, "sim brings its own printers"),
    (dict(sim="usb", usb="1a2b:0c3d"), ValueError, "sim brings its own printers"),
    (dict(serial="/dev/ttyS0", parallel="/dev/parport0"), ValueError, "one printer at a time"),
    (dict(serial=""), ValueError, "serial is empty"),
    (dict(serial=3), TypeError, "serial must be a path"),
    (dict(usb="1a2b"), ValueError, "usb must be 'VID:PID' or 'VID:PID:SERIAL'"),
    (dict(usb="1a2bc:1"), ValueError, "usb must be 'VID:PID' or 'VID:PID:SERIAL'"),
    (dict(usb="1a2b:0c3d:"), ValueError, "usb must be 'VID:PID' or 'VID:PID:SERIAL'"),
    (dict(sim="usb", usb="1a2b:0c3d:S1"), ValueError, "sim brings its own printers"),
    (dict(usb=(1, 70000)), ValueError, "usb PID"),
    (dict(usb=[1, 2]), TypeError, "usb must be True, 'VID:PID' or (vid, pid)"),
    (dict(log=5), TypeError, "log must be a path"),
    # No file can have these names: not a file of another name instead, nor an encoding error.
    (dict(log="\ud800.log"), ValueError, "log: the path holds a lone surrogate"),
    (dict(sim=True, log="a\x00b.log"), ValueError, "log: the path holds a NUL character"),
    (dict(serial="a\x00b"), ValueError, "serial: the path holds a NUL character"),
    (dict(parallel="\udc00"), ValueError, "parallel: the path holds a lone surrogate"),
]


@pytest.mark.parametrize("kwargs,error,text", BAD_OPTIONS)
def test_options_that_cannot_be_carried_out(kwargs, error, text):
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        prnctrl.Control(**kwargs)


# The members that take a path: a name no file can have is refused, and no file is made.
BAD_MEMBER_PATHS = [
    ("openLogFile", "\ud800", "openLogFile: path: the path holds a lone surrogate"),
    ("openLogFile", "x\x00.log", "openLogFile: path: the path holds a NUL character"),
    ("updateVersion", "fw\udfff.mot", "updateVersion: path: the path holds a lone surrogate"),
    ("FileSize", "a\x00b", "FileSize: path: the path holds a NUL character"),
]


@pytest.mark.parametrize("member,path,text", BAD_MEMBER_PATHS)
def test_member_paths_that_no_file_can_have(sim_control, tmp_path, monkeypatch, member, path,
                                            text):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match=text):
        getattr(sim_control, member)(path)
    assert list(tmp_path.iterdir()) == []


def test_options_are_keywords_only():
    with pytest.raises(TypeError):
        prnctrl.Control(True)


def test_log_opens_first_and_is_written_out_at_close(tmp_path):
    log = tmp_path / "session.log"
    c = prnctrl.Control(sim="usb", log=log)  # a path object as well as a str
    assert c.Connect(3) == 1
    c.close()
    text = log.read_bytes()
    assert b"Connect device ver 2.0.0.7" in text and b"open usb" in text


def test_a_log_that_cannot_be_created_raises_oserror(tmp_path):
    with pytest.raises(OSError, match="cannot create the log file"):
        prnctrl.Control(sim=True, log=tmp_path / "no" / "such" / "folder.log")


def test_a_closed_control_refuses_calls_and_closes_once():
    c = prnctrl.Control(sim=True)
    assert c.Connect(0) == 1
    c.close()
    c.close()
    for call in [lambda: c.isConnected, lambda: c.Connect(0), lambda: setattr(c, "baud", 1),
                 lambda: c.on_event(print)]:
        with pytest.raises(RuntimeError, match="closed"):
            call()
    assert "closed" in repr(c)


def test_repr_shows_the_choices(tmp_path):
    with prnctrl.Control(usb="1a2b:0c3d") as c:
        assert repr(c) == "prnctrl.Control(usb=(6699, 3133))"
    with prnctrl.Control(sim="serial") as c:
        assert repr(c) == "prnctrl.Control(sim='serial')"
