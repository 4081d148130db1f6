// The control as a JScript front end sees it. One line per check: "ok - ..." / "not ok - ...".
function check(ok, what) { WScript.Echo((ok ? "ok - " : "not ok - ") + what); }

var p, q;
try {
    p = new ActiveXObject("Kestrik.PrnCtrl");
    q = new ActiveXObject("Kestrik.PrnCtrl.1");
} catch (e) {
    check(false, "create by ProgID (error " + (e.number >>> 0).toString(16) + ")");
    WScript.Quit(1);
}
check(typeof p == "object", "created by Kestrik.PrnCtrl");
check(typeof q == "object", "created by Kestrik.PrnCtrl.1");

var defaults = { Timeout: 5000, LPTMode: 0, LPTPortIdx: 1, exitRestart: 0, initDevice: 0,
                 ioMode: 1, baud: 9600, PID: 0, VID: 0, Port: 0, isConnected: 0 };
for (var name in defaults) {
    check(p[name] === defaults[name], name + " reads " + defaults[name] + " at start (read " + p[name] + ")");
}

// name, value written through p, value read through q
var writes = [["Timeout", 250, 250], ["LPTMode", 1, 1], ["LPTMode", 5, 0], ["LPTPortIdx", 2, 2],
              ["exitRestart", 1, 1], ["initDevice", 3, 1], ["ioMode", 0, 0], ["ioMode", 1, 1],
              ["baud", 115200, 115200], ["PID", 0x1234, 0x1234], ["VID", 0xABCD, 0xABCD],
              ["Port", 9, 0]];
for (var i = 0; i < writes.length; ++i) {
    var w = writes[i];
    p[w[0]] = w[1];
    check(q[w[0]] === w[2], w[0] + " = " + w[1] + " reads " + w[2] + " (read " + q[w[0]] + ")");
}

// Outside the type library's types: refused as VBScript refuses them (no negative number wraps
// around to a large unsigned one), with the range in the message, the setting unchanged.
var refused = [["Timeout", -5], ["Timeout", 4294967296], ["LPTPortIdx", 256], ["LPTPortIdx", -1],
               ["PID", 70000], ["baud", -9600]];
for (var i = 0; i < refused.length; ++i) {
    var name = refused[i][0], value = refused[i][1], before = q[name], error = null;
    try {
        p[name] = value;
    } catch (e) {
        error = e;
    }
    check(error !== null && (error.number >>> 0) == 0x8002000A &&
          String(error.description).indexOf(name + " takes ") == 0,
          name + " = " + value + " is refused as an overflow (" +
          (error === null ? "taken" : (error.number >>> 0).toString(16) + " " + error.description) + ")");
    check(q[name] === before, name + " keeps " + before + " (read " + q[name] + ")");
}
var methodError = null;
try {
    p.getEDSVal(-1);
} catch (e) {
    methodError = e;
}
check(methodError !== null && (methodError.number >>> 0) == 0x8002000A &&
      String(methodError.description).indexOf("getEDSVal cmdIdx takes 0 to 65535") == 0,
      "getEDSVal(-1) is refused as an overflow (" +
      (methodError === null ? "taken" : methodError.description) + ")");

var info = p.getPrnInfo();
check(typeof info == "string" && info.length == 0, "getPrnInfo gives an empty string");
check(p.Connect(7) === 0, "Connect(7) gives 0");
check(p.Disconnect() === 1, "Disconnect gives 1");
WScript.Echo("# end");
