' Which control this script's process gets: the log file the control opens under
' C:\windows\system32 lands in the system folder of the process the control runs in (for a
' 32-bit process, that folder is syswow64), and the suite looks for it there. The setting written
' through one object reads back through another one, as it does for a control in process.
' Argument: the log file. One line per check.
' Runs after prelude.vbs (Option Explicit, Check).

Dim p, q
Set p = WScript.CreateObject("Kestrik.PrnCtrl")
Set q = WScript.CreateObject("Kestrik.PrnCtrl.1")
p.openLogFile WScript.Arguments(0)
p.Timeout = 1234
Check CDbl(q.Timeout) = 1234, "a Timeout written through one object reads back through another"
p.closeLogfile
WScript.Echo "# end"
