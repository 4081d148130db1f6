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

var info = p.getPrnInfo();
check(typeof info == "string" && info.length == 0, "getPrnInfo gives an empty string");
check(p.Connect(7) === 0, "Connect(7) gives 0");
check(p.Disconnect() === 1, "Disconnect gives 1");
WScript.Echo("# end");
