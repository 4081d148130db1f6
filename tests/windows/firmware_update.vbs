' A firmware update over COM1 to the printer there: the image is written here, updateVersion
' starts the update thread, and updateState is polled until the thread has closed the port. A
' pseudo-terminal has no modem lines, so no verdict can be read there: the update ends with
' "Update FW  Fail..." and updateState at its last progress value. Arguments: the image path,
' the log path. One line per check.
' Runs after prelude.vbs (Option Explicit, Check).

Dim imagePath, logPath, fso, f, i, p, r, state, last, falls, waited
imagePath = WScript.Arguments(0)
logPath = WScript.Arguments(1)

Set fso = CreateObject("Scripting.FileSystemObject")
Set f = fso.CreateTextFile(imagePath, True)
f.Write "S00600004844521B" & vbCrLf
For i = 1 To 2000
    f.Write "S107000001020304EE" & vbCrLf
Next
f.Write "S9030000FC" & vbCrLf
f.Close

Set p = WScript.CreateObject("Kestrik.PrnCtrl")
p.openLogFile logPath
p.Timeout = 2000
r = p.Connect(1)
Check r = 3, "Connect(1) over COM1 gives 3 (gave " & r & ")"

r = p.updateVersion(imagePath & ".missing")
Check r = 0, "updateVersion of a missing file gives 0 (gave " & r & ")"
Check p.isConnected = 1, "a missing file leaves the connection open"

r = p.updateVersion(imagePath)
Check r = 1, "updateVersion starts the update (gave " & r & ")"
r = p.updateVersion(imagePath)
Check r = 0, "a second updateVersion while one runs gives 0 (gave " & r & ")"
r = p.devTest(22)
Check r = 0, "devTest is refused while the update runs (gave " & r & ")"

' Wine's cscript has no WScript.Sleep: a short child process is the pause between polls, and
' Timer (seconds since midnight) bounds the wait.
Dim shell, deadline
Set shell = CreateObject("WScript.Shell")
deadline = Timer + 90
last = 0
falls = 0
Do While p.isConnected = 1 And Timer < deadline
    state = p.updateState
    If state >= 0 And state < last Then falls = falls + 1
    If state >= 0 Then last = state
    shell.Run "cmd /c exit 0", 0, True
Loop
waited = Int(90 - (deadline - Timer))
state = p.updateState
Check p.isConnected = 0, "the update thread closes the port (after about " & waited & " s)"
Check falls = 0, "updateState never falls while the image goes out"
Check last = 1000, "updateState reached 1000 (last " & last & ")"
Check state = 1000 Or state = -2, "without modem lines updateState stays at 1000 (gave " & state & ")"
p.closeLogfile

Dim text
Set f = fso.OpenTextFile(logPath, 1)
text = f.ReadAll
f.Close
Check InStr(text, "Update FW start") > 0, "the log records the start"
Check InStr(text, "Update FW Send Finish") > 0, "the log records the finished send"
Check InStr(text, "Update FW  Fail...") > 0 Or InStr(text, "Update FW  Success...") > 0, _
    "the log records the outcome"
WScript.Echo "# end"
