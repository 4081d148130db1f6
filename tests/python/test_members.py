"""The module's members against the interface's own listing: names, kinds, DISPIDs, types, the
Python shape of each (method or property), the docstrings and the type stubs."""

import ast
import inspect
import pydoc

import prnctrl
import pytest
from conftest import MODULE_DIR

# IPrnCtrl in interface order: (DISPID, name, kind, parameters, result).
INTERFACE = [
    (1, "Port", "get", [], "u32"),
    (1, "Port", "put", ["u32"], None),
    (2, "Timeout", "get", [], "u32"),
    (2, "Timeout", "put", ["u32"], None),
    (5, "Connect", "method", [("portType", "u32")], "u8"),
    (6, "Disconnect", "method", [], "u8"),
    (7, "PID", "get", [], "u16"),
    (7, "PID", "put", ["u16"], None),
    (8, "VID", "get", [], "u16"),
    (8, "VID", "put", ["u16"], None),
    (10, "isConnected", "get", [], "u8"),
    (12, "getEDS", "method", [("retLen", "u16"), ("modidx", "u16")], "string"),
    (13, "getPrnInfo", "method", [], "string"),
    (16, "setEDS", "method", [("edsDat", "string"), ("datLng", "i32")], "u8"),
    (17, "resetEDS", "method", [("cmdIdx", "i32")], "u8"),
    (18, "updateVersion", "method", [("path", "string")], "u8"),
    (19, "updateState", "get", [], "i16"),
    (20, "dotTest", "method", [("datStr", "string")], "u8"),
    (21, "dotCheck", "method", [], "u8"),
    (22, "dotSet", "method", [("datVal", "string")], "u8"),
    (28, "FileSize", "method", [("path", "string")], "u32"),
    (30, "Export", "method", [("edsDat", "string"), ("datLng", "i32")], "u8"),
    (31, "Import", "method", [], "string"),
    (32, "GetDownLoadFile", "method", [], "string"),
    (33, "restartDev", "method", [], "u8"),
    (34, "openLogFile", "method", [("path", "string")], None),
    (35, "saveLogFile", "method", [], None),
    (36, "closeLogfile", "method", [], None),
    (37, "getEDSVal", "method", [("cmdIdx", "u16")], "bytes"),
    (38, "LPTMode", "get", [], "u8"),
    (38, "LPTMode", "put", ["u8"], None),
    (39, "LPTPortIdx", "get", [], "u8"),
    (39, "LPTPortIdx", "put", ["u8"], None),
    (40, "exitRestart", "get", [], "u8"),
    (40, "exitRestart", "put", ["u8"], None),
    (41, "devTest", "method", [("testIdx", "u16")], "u8"),
    (42, "baud", "get", [], "u32"),
    (42, "baud", "put", ["u32"], None),
    (43, "setMAC", "method", [("datStr", "string"), ("p", "i32")], "u8"),
    (44, "initDevice", "get", [], "u8"),
    (44, "initDevice", "put", ["u8"], None),
    (45, "setDevVal", "method", [("cmdIdx", "u8"), ("dataStr", "string")], "u8"),
    (46, "devTestEx", "method", [("cmdIdx", "u16"), ("testStr", "string")], "u8"),
    (47, "devTestEx4", "method", [("cmdIdx", "u16"), ("testStr", "string")], "u32"),
    (48, "getExchgTblInfo", "method", [("emulType", "i16"), ("itemIdx", "i16")], "string"),
    (49, "setExchgTblInfo", "method",
     [("emulType", "i16"), ("itemIdx", "i16"), ("dataStr", "string")], "u8"),
    (50, "ioMode", "get", [], "u8"),
    (50, "ioMode", "put", ["u8"], None),
]

PY_TYPES = {"u8": "int", "u16": "int", "u32": "int", "i16": "int", "i32": "int",
            "string": "Optional[str]", "bytes": "Optional[bytes]", None: "None"}


def test_the_member_table_is_the_interfaces():
    got = []
    for m in prnctrl.MEMBERS:
        params = [t for _, t in m.params] if m.kind == "put" else list(m.params)
        got.append((m.dispid, m.name, m.kind, params, m.result))
    expected = [(d, n, k, [tuple(p) if isinstance(p, tuple) else p for p in ps], r)
                for d, n, k, ps, r in INTERFACE]
    assert got == expected
    assert len(prnctrl.MEMBERS) == 48


@pytest.mark.parametrize("name", sorted({row[1] for row in INTERFACE}))
def test_each_member_has_its_python_shape(name):
    kinds = {row[2] for row in INTERFACE if row[1] == name}
    attr = prnctrl.Control.__dict__[name]
    if kinds == {"method"}:
        assert callable(attr) and not isinstance(attr, property)
    else:
        assert isinstance(attr, property)
        assert attr.fget is not None
        assert (attr.fset is not None) == ("put" in kinds)


def test_methods_take_their_parameters_by_name(sim_control):
    for _, name, kind, params, _ in INTERFACE:
        if kind == "method":
            signature = inspect.signature(getattr(sim_control, name))
            assert list(signature.parameters) == [p for p, _ in params], name
    assert sim_control.getEDSVal(cmdIdx=5) == sim_control.getEDSVal(5)
    assert sim_control.getExchgTblInfo(itemIdx=0, emulType=0) == sim_control.getExchgTblInfo(0, 0)
    with pytest.raises(TypeError):
        sim_control.Connect(port_type=1)


def test_every_member_is_documented_from_the_table():
    for m in prnctrl.MEMBERS:
        doc = prnctrl.Control.__dict__[m.name].__doc__
        assert m.help in doc, m.name
        assert f"DISPID {m.dispid}." in doc, m.name
        for param, _ in m.params if m.kind == "method" else []:
            assert f"{param}: " in doc, (m.name, param)
        if "refused_in_update" in m.flags:
            assert "refused while a firmware update runs" in doc.lower(), m.name
    text = pydoc.render_doc(prnctrl.Control, renderer=pydoc.plaintext)
    assert "Connect(portType: int) -> int" in text
    assert "getEDSVal(cmdIdx: int) -> Optional[bytes]" in text
    assert "isConnected: int, read-only" in text
    assert "unsigned 16-bit int (0 to 65535)" in text


def flat(text):
    return " ".join(text.split())


def test_every_member_carries_its_words_and_codes():
    for m in prnctrl.MEMBERS:
        assert m.does, m.name
        assert len(m.param_meanings) == len(m.params) == len(m.param_codes), m.name
        assert all(m.param_meanings), m.name
        assert (m.result_meaning is not None) == (m.result is not None), m.name
        doc = flat(prnctrl.Control.__dict__[m.name].__doc__)
        assert flat(m.does) in doc, m.name
        for meaning in m.param_meanings + ((m.result_meaning,) if m.result else ()):
            assert flat(meaning) in doc, (m.name, meaning)
        for code in sum(m.param_codes, ()) + m.result_codes:
            assert isinstance(code, prnctrl.Code)
            assert code.first <= code.last and code.meaning, (m.name, code)
            assert flat(code.meaning) in doc, (m.name, code)
    # The results a script checks for, as the table tells them.
    success = {m.name: {c.first for c in m.result_codes if c.outcome == "success"}
               for m in prnctrl.MEMBERS if m.kind == "method"}
    assert success["Connect"] == {1, 2, 3}
    assert success["devTest"] == {1}
    assert success["setEDS"] == {2}
    assert success["setExchgTblInfo"] == {2}
    assert success["updateVersion"] == {1}
    connect = next(m for m in prnctrl.MEMBERS if m.name == "Connect")
    assert [(c.first, c.name) for c in connect.param_codes[0]][:4] == [
        (0, "kConnectUsbThenLpt1"), (1, "kConnectSerial"), (2, "kConnectParallel"), (3, "kConnectUsb")]
    assert connect.result_codes[3] == (3, 3, "kConnectResultSerial", "success",
                                       "connected over the serial port")


def test_the_type_stubs_carry_the_members_words():
    stubs = (MODULE_DIR / "prnctrl" / "_prnctrl.pyi").read_text(encoding="utf-8")
    tree = ast.parse(stubs)
    control = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Control")
    # A property's setter carries no docstring of its own: its getter's tells both halves.
    docs = {n.name: flat(ast.get_docstring(n)) for n in control.body
            if isinstance(n, ast.FunctionDef) and ast.get_docstring(n)}
    for m in prnctrl.MEMBERS:
        assert flat(m.does) in docs[m.name], m.name
    assert "connected over the serial port (success)" in docs["Connect"]
    classes = {n.name for n in tree.body if isinstance(n, ast.ClassDef)}
    assert {"Member", "Code"} <= classes


def annotation(node):
    return ast.unparse(node) if node is not None else None


def test_the_type_stubs_declare_every_member_with_its_types():
    tree = ast.parse((MODULE_DIR / "prnctrl" / "_prnctrl.pyi").read_text(encoding="utf-8"))
    control = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Control")
    methods, getters, setters = {}, {}, {}
    for node in control.body:
        if not isinstance(node, ast.FunctionDef):
            continue
        decorators = [ast.unparse(d) for d in node.decorator_list]
        args = [(a.arg, annotation(a.annotation)) for a in node.args.args[1:]]
        if "property" in decorators:
            getters[node.name] = annotation(node.returns)
        elif f"{node.name}.setter" in decorators:
            setters[node.name] = args[0][1]
        else:
            methods[node.name] = (args, annotation(node.returns))
    for _, name, kind, params, result in INTERFACE:
        if kind == "method":
            assert methods[name] == ([(p, PY_TYPES[t]) for p, t in params], PY_TYPES[result])
        elif kind == "get":
            assert getters[name] == PY_TYPES[result]
        else:
            assert setters[name] == PY_TYPES[params[0]]
    assert {n for n in getters if n not in setters} == {
        "isConnected",
        "updateState",
        "port_type",
        "update_progress",
    }
    # What the stubs add beside the members is on the class too.
    for name in list(methods) + list(getters):
        assert hasattr(prnctrl.Control, name), name
    public = {n for n in dir(prnctrl.Control) if not n.startswith("_")}
    assert public == {n for n in list(methods) + list(getters) if not n.startswith("_")}
    # The update's look, as the stubs declare it, against one the module makes.
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    progress = classes["UpdateProgress"]
    assert [ast.unparse(b) for b in progress.bases] == ["int"]
    declared = {n.name for n in progress.body if isinstance(n, ast.FunctionDef)}
    with prnctrl.Control(sim=True) as c:
        look = c.update_progress
    assert isinstance(look, prnctrl.UpdateProgress) and isinstance(look, int)
    assert declared == {n for n in dir(look) if not n.startswith("_") and n not in dir(int)}
