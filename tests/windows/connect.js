// The same session from JScript: connect on COM1, two objects, disconnect. Argument: the log.
function check(ok, what) { WScript.Echo((ok ? "ok - " : "not ok - ") + what); }

var p = new ActiveXObject("Kestrik.PrnCtrl");
var q = new ActiveXObject("Kestrik.PrnCtrl.1");
p.openLogFile(WScript.Arguments(0));
var r = p.Connect(1);
check(r === 3, "Connect(1) over COM1 gives 3 (gave " + r + ")");
check(q.isConnected === 1, "a second object sees the connection");
check(p.Disconnect() === 1, "Disconnect gives 1");
check(q.Connect(7) === 0 && p.isConnected === 0, "Connect(7) closes the shared port");
p.closeLogfile();
WScript.Echo("# end");
