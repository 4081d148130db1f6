' A log named for a device while the printer is connected on COM1: the name reaches no device
' (the log's text would go down the printer's line), and the printer still answers after each.
' Argument: a folder for the one real log. One line per check.
' Runs after prelude.vbs (Option Explicit, Check).

Dim p, r, name, fso, real, first
Set p = WScript.CreateObject("Kestrik.PrnCtrl")
Set fso = CreateObject("Scripting.FileSystemObject")
p.Timeout = 2000
p.LPTPortIdx = 1

' Each name opened as the log while connected, and before the Connect that opens the line.
For Each first In Array("connected", "log first")
    For Each name In Array("COM1", "com1.log", "\\.\COM1", "COM1:", "LPT1.txt", "NUL", "CON", _
                           "AUX", WScript.Arguments(0) & "\COM1.log")
        If first = "connected" Then
            r = p.Connect(1)
            p.openLogFile name
        Else
            p.openLogFile name
            r = p.Connect(1)
        End If
        ' A record or two, written out: on the line, they would spoil the next answer.
        p.Timeout = 2000
        p.saveLogFile
        r = p.getEDS(0, 2)
        Check r = "PRNSIM EDS  1.00", first & ": the printer answers after openLogFile """ & name & _
            """ (got """ & r & """)"
        p.closeLogfile
        p.Connect 7
    Next
Next

' A real file is a log as ever.
real = WScript.Arguments(0) & "\devices.log"
p.openLogFile real
p.Timeout = 1500
p.saveLogFile
p.closeLogfile
Check fso.FileExists(real), "a log of an ordinary name is made"
WScript.Echo "# end"
