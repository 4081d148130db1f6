' What every VBScript check of this folder begins with: the suites run each one after this
' prelude, joined into one script (scripts/lib/vbs_prelude.sh), since Wine's cscript runs no
' .wsf job and its VBScript has no ExecuteGlobal that works. To run a check by hand, join them
' the same way: copy /b prelude.vbs+connect.vbs session.vbs
Option Explicit

' One line per check: "ok - ..." or "not ok - ...".
Sub Check(ok, what)
    If ok Then
        WScript.Echo "ok - " & what
    Else
        WScript.Echo "not ok - " & what
    End If
End Sub

