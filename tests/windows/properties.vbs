' The control as a VBScript front end sees it: created by both ProgIDs, every built property
' read with its default and written, settings shared by all objects of the process.
' Prints one line per check: "ok - ..." or "not ok - ...".
' Runs after prelude.vbs (Option Explicit, Check).

Function Make(progId)
    ' WScript.CreateObject: Wine's VBScript CreateObject refuses every object that has
    ' IObjectWithSite when the host offers no service provider, as cscript does not.
    On Error Resume Next
    Set Make = WScript.CreateObject(progId)
    If Err.Number <> 0 Then
        Check False, "create " & progId & " (error " & Hex(Err.Number) & ")"
        Set Make = Nothing
        Err.Clear
    End If
End Function

' VBScript has no CallByName: the properties by name.
Function ReadProp(o, name)
    Select Case name
        Case "Timeout": ReadProp = o.Timeout
        Case "LPTMode": ReadProp = o.LPTMode
        Case "LPTPortIdx": ReadProp = o.LPTPortIdx
        Case "exitRestart": ReadProp = o.exitRestart
        Case "initDevice": ReadProp = o.initDevice
        Case "ioMode": ReadProp = o.ioMode
        Case "baud": ReadProp = o.baud
        Case "PID": ReadProp = o.PID
        Case "VID": ReadProp = o.VID
        Case "Port": ReadProp = o.Port
        Case "isConnected": ReadProp = o.isConnected
    End Select
End Function

Sub WriteProp(o, name, v)
    Select Case name
        Case "Timeout": o.Timeout = v
        Case "LPTMode": o.LPTMode = v
        Case "LPTPortIdx": o.LPTPortIdx = v
        Case "exitRestart": o.exitRestart = v
        Case "initDevice": o.initDevice = v
        Case "ioMode": o.ioMode = v
        Case "baud": o.baud = v
        Case "PID": o.PID = v
        Case "VID": o.VID = v
        Case "Port": o.Port = v
    End Select
End Sub

Dim p, q, cases, c, v
Set p = Make("Kestrik.PrnCtrl")
Set q = Make("Kestrik.PrnCtrl.1")
If p Is Nothing Or q Is Nothing Then WScript.Quit 1
Check TypeName(p) = "IPrnCtrl", "created by Kestrik.PrnCtrl"
Check TypeName(q) = "IPrnCtrl", "created by Kestrik.PrnCtrl.1"

' Defaults, read before anything is written. The unsigned 16- and 32-bit results are compared
' through CDbl: VBScript has no operators for them.
cases = Array( _
    Array("Timeout", 5000), Array("LPTMode", 0), Array("LPTPortIdx", 1), _
    Array("exitRestart", 0), Array("initDevice", 0), Array("ioMode", 1), _
    Array("baud", 9600), Array("PID", 0), Array("VID", 0), Array("Port", 0), _
    Array("isConnected", 0))
For Each c In cases
    v = CDbl(ReadProp(p, c(0)))
    Check v = c(1), c(0) & " reads " & c(1) & " at start (read " & v & ")"
Next
Check VarType(p.LPTPortIdx) = vbByte, "LPTPortIdx is a byte"

' Written through one object, read back through the other: name, value written, value read.
cases = Array( _
    Array("Timeout", 0, 0), Array("Timeout", 4294967295, 4294967295), Array("Timeout", 1234, 1234), _
    Array("LPTMode", 1, 1), Array("LPTMode", 2, 0), Array("LPTMode", 0, 0), _
    Array("LPTPortIdx", 255, 255), Array("LPTPortIdx", 3, 3), _
    Array("exitRestart", 7, 1), Array("exitRestart", 0, 0), _
    Array("initDevice", 200, 1), Array("initDevice", 0, 0), _
    Array("ioMode", 0, 0), Array("ioMode", 9, 1), _
    Array("baud", 38400, 38400), Array("baud", 9600, 9600), _
    Array("PID", 65535, 65535), Array("VID", 4660, 4660), _
    Array("Port", 42, 0))
For Each c In cases
    WriteProp p, c(0), c(1)
    v = CDbl(ReadProp(q, c(0)))
    Check v = c(2), c(0) & " = " & c(1) & " reads " & c(2) & " (read " & v & ")"
Next

' Out of range for the automation type: refused by dispatch, the setting unchanged.
On Error Resume Next
p.LPTPortIdx = 256
Check Err.Number <> 0, "LPTPortIdx = 256 is refused"
Err.Clear
On Error GoTo 0
Check q.LPTPortIdx = 3, "LPTPortIdx keeps 3 after a refused write"

' A negative number for an unsigned property: an overflow, as JScript gets, saying the range.
Dim number, description
On Error Resume Next
p.Timeout = -5
number = Err.Number
description = Err.Description
Err.Clear
On Error GoTo 0
Check number = &H8002000A, "Timeout = -5 is an overflow (error " & Hex(number) & ")"
Check InStr(description, "Timeout takes 0 to 4294967295") = 1, _
    "the overflow says Timeout's range (" & description & ")"
Check CDbl(q.Timeout) = 1234, "Timeout keeps 1234 after a refused write"

v = p.getPrnInfo()
Check VarType(v) = vbString And Len(v) = 0, "getPrnInfo gives an empty string"
Check p.Disconnect() = 1, "Disconnect without a connection gives 1"
Check p.Connect(7) = 0, "Connect(7) gives 0"
Check p.isConnected = 0, "not connected after Connect(7)"
WScript.Echo "# end"
