' Device tests, a single value and a four-byte test answer against the printer on COM1, then a
' restart that ends the connection. The printer answers test 41 with 00 00 01 02. One line per
' check.
' Runs after prelude.vbs (Option Explicit, Check).

Dim p, r
Set p = WScript.CreateObject("Kestrik.PrnCtrl")
p.Timeout = 2000
r = p.Connect(1)
Check r = 3, "Connect(1) over COM1 gives 3 (gave " & r & ")"

r = p.devTest(22)
Check r = 1, "devTest(22) passes (gave " & r & ")"
r = p.dotCheck()
Check r = 1, "dotCheck passes (gave " & r & ")"
r = p.devTest(300)
Check r = 0, "devTest(300) is refused (gave " & r & ")"
r = p.setDevVal(40, "0A0B")
Check r = 1, "setDevVal(40, ""0A0B"") is taken (gave " & r & ")"
r = p.setDevVal(40, "")
Check r = 0, "setDevVal with no value sends nothing (gave " & r & ")"
r = p.devTestEx4(41, "0102")
Check CDbl(r) = 258, "devTestEx4(41, ""0102"") reads 00 00 01 02 as 258 (gave " & r & ")"
r = p.devTestEx(42, "0102030405060708090A")
Check r = 0, "devTestEx with ten parameter bytes gets the answer 0 (gave " & r & ")"
r = p.dotSet("001002003")
Check r = 1, "dotSet(""001002003"") is taken (gave " & r & ")"

r = p.restartDev()
Check r = 1, "restartDev sends the restart (gave " & r & ")"
Check p.isConnected = 0, "restartDev ends the connection"
WScript.Echo "# end"
