' A front end's session against a printer on COM1: connect, share the connection between two
' objects, disconnect, keep a log. Argument: the log file to write. One line per check.
' Runs after prelude.vbs (Option Explicit, Check).

Dim p, q, r
Set p = WScript.CreateObject("Kestrik.PrnCtrl")
Set q = WScript.CreateObject("Kestrik.PrnCtrl.1")

p.openLogFile WScript.Arguments(0)
p.Timeout = 2000
p.LPTPortIdx = 1
r = p.Connect(1)
Check r = 3, "Connect(1) over COM1 gives 3 (gave " & r & ")"
Check p.isConnected = 1, "isConnected reads 1 after Connect"
Check q.isConnected = 1, "a second object sees the connection"
Check CDbl(p.baud) = 9600, "baud stays 9600 for a 9600-baud printer"

r = p.Disconnect()
Check r = 1, "Disconnect gives 1"
Check p.isConnected = 1, "the port stays open after Disconnect"

r = q.Connect(1)
Check r = 3, "Connect(1) through the second object keeps the open port (gave " & r & ")"

Set p = Nothing
Check q.isConnected = 1, "the connection outlives the object that made it"
r = q.Connect(7)
Check r = 0, "Connect(7) gives 0"
Check q.isConnected = 0, "Connect(7) closes the port"
q.closeLogfile
WScript.Echo "# end"
