// Ends with a threaded connection on COM1 still open and the log neither saved nor closed: the
// host must still exit at once, with the log written out. Argument: the log.
function check(ok, what) { WScript.Echo((ok ? "ok - " : "not ok - ") + what); }

var p = new ActiveXObject("Kestrik.PrnCtrl");
p.openLogFile(WScript.Arguments(0));
p.ioMode = 0;
var r = p.Connect(1);
check(r === 3, "threaded Connect(1) over COM1 gives 3 (gave " + r + ")");
check(p.isConnected === 1, "the connection stays open as the script ends");
WScript.Echo("# end");
