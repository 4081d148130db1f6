"""Values through the module: every value type round trips, results come as the members give
them, and wrong types and widths are refused naming the member and the parameter."""

import os

import prnctrl
import pytest

# Property, value written, value read back.
ROUND_TRIPS = [
    ("Timeout", 0, 0),
    ("Timeout", 4294967295, 4294967295),
    ("baud", 115200, 115200),
    ("LPTPortIdx", 255, 255),
    ("LPTPortIdx", 0, 0),
    ("PID", 0xFFFF, 0xFFFF),
    ("VID", 0x1234, 0x1234),
    ("LPTMode", 1, 1),
    ("LPTMode", 2, 0),
    ("exitRestart", 7, 1),
    ("initDevice", 255, 1),
    ("ioMode", 0, 0),
    ("ioMode", True, 1),
    ("Port", 99, 0),
]


@pytest.mark.parametrize("name,value,expected", ROUND_TRIPS)
def test_properties_round_trip(sim_control, name, value, expected):
    setattr(sim_control, name, value)
    got = getattr(sim_control, name)
    assert type(got) is int and got == expected


def test_results_come_as_the_members_give_them(sim_control, tmp_path):
    c = sim_control
    assert c.getEDSVal(5) is None  # not connected: the exchange fails, no value
    assert c.getExchgTblInfo(-1, 0) is None  # no table image yet: no string
    assert c.updateState == 0
    assert c.Connect(3) == 1
    assert c.getEDS(44, 1) == c.getExchgTblInfo(-1, 0) == "0001;0002;0002;0000"
    assert c.getEDS(0, 2) == "PRNSIM EDS  1.00"
    value = c.getEDSVal(5)
    assert isinstance(value, bytes) and len(value) > 0
    assert c.getPrnInfo() == ""
    assert c.Disconnect() == 1 and c.isConnected == 1
    assert c.openLogFile(str(tmp_path / "x.log")) is None
    assert c.saveLogFile() is None and c.closeLogfile() is None


def test_text_round_trips_through_utf16(sim_control, tmp_path):
    # Paths reach the system through the control's UTF-16 text: what is not ASCII must arrive.
    for name in ["plain.bin", "Ümlaut €.bin", "日本語.bin", "emoji 🖨.bin"]:
        path = tmp_path / name
        path.write_bytes(b"x" * 1234)
        assert sim_control.FileSize(str(path)) == 1234, name
    assert sim_control.FileSize(str(tmp_path / "missing.bin")) == 0
    log = tmp_path / "Протокол.log"
    sim_control.openLogFile(str(log))
    sim_control.Timeout = 77
    sim_control.closeLogfile()
    assert b"Set Timeout77" in log.read_bytes()


def test_a_string_parameter_takes_none_as_no_string(sim_control):
    assert sim_control.FileSize(None) == 0
    assert sim_control.Connect(3) == 1
    assert sim_control.dotTest(None) == 0  # nothing to send


# Call, exception, texts its message holds.
WRONG = [
    (lambda c: c.Connect("1"), TypeError, ["Connect", "portType", "int", "str"]),
    (lambda c: c.Connect(1.0), TypeError, ["Connect", "portType", "float"]),
    (lambda c: c.Connect(None), TypeError, ["Connect", "portType", "NoneType"]),
    (lambda c: c.Connect(-1), ValueError, ["Connect", "portType", "0 to 4294967295", "-1"]),
    (lambda c: c.Connect(2**32), ValueError, ["Connect", "portType", "4294967296"]),
    (lambda c: c.Connect(2**64), ValueError, ["Connect", "portType", str(2**64)]),
    (lambda c: c.getEDS(65536, 0), ValueError, ["getEDS", "retLen", "unsigned 16-bit"]),
    (lambda c: c.getEDS(0, -1), ValueError, ["getEDS", "modidx", "0 to 65535"]),
    (lambda c: c.setDevVal(256, "00"), ValueError, ["setDevVal", "cmdIdx", "0 to 255"]),
    (lambda c: c.setDevVal(1, b"00"), TypeError, ["setDevVal", "dataStr", "str or None", "bytes"]),
    (lambda c: c.getExchgTblInfo(32768, 0), ValueError, ["getExchgTblInfo", "emulType",
                                                         "-32768 to 32767"]),
    (lambda c: c.getExchgTblInfo(0, -32769), ValueError, ["getExchgTblInfo", "itemIdx"]),
    (lambda c: c.setEDS("00", 2**31), ValueError, ["setEDS", "datLng", "-2147483648 to 2147483647"]),
    (lambda c: c.setEDS(12, 2), TypeError, ["setEDS", "edsDat", "int"]),
    (lambda c: c.setMAC("00", "1"), TypeError, ["setMAC", "p", "int", "str"]),
    (lambda c: setattr(c, "LPTPortIdx", 256), ValueError, ["LPTPortIdx", "newVal", "0 to 255"]),
    (lambda c: setattr(c, "Timeout", -1), ValueError, ["Timeout", "newVal"]),
    (lambda c: setattr(c, "PID", "1a2b"), TypeError, ["PID", "newVal", "str"]),
    (lambda c: setattr(c, "isConnected", 1), AttributeError, []),
    (lambda c: c.Connect(), TypeError, []),
    (lambda c: c.Connect(1, 2), TypeError, []),
]


@pytest.mark.parametrize("call,error,texts", WRONG)
def test_wrong_types_and_widths_are_refused(sim_control, call, error, texts):
    with pytest.raises(error) as raised:
        call(sim_control)
    for text in texts:
        assert text in str(raised.value)


def test_a_refused_argument_sends_nothing(sim_control, tmp_path):
    log = tmp_path / "refused.log"
    sim_control.openLogFile(str(log))
    with pytest.raises(ValueError):
        sim_control.Timeout = 2**32
    with pytest.raises(TypeError):
        sim_control.Connect("3")
    sim_control.closeLogfile()
    assert sim_control.Timeout == 5000 and sim_control.isConnected == 0
    assert b"Set Timeout" not in log.read_bytes() and b"Connect" not in log.read_bytes()
