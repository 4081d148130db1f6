' A front end's exchange-table work against the printer on COM1: build a small image, write it,
' read it back from the printer, delete the printer's tables. One line per check.
' Runs after prelude.vbs (Option Explicit, Check).

Dim p, q, r, s, steps, i
Set p = WScript.CreateObject("Kestrik.PrnCtrl")
Set q = WScript.CreateObject("Kestrik.PrnCtrl")
p.Timeout = 2000
p.LPTPortIdx = 1
r = p.Connect(1)
Check r = 3, "Connect(1) over COM1 gives 3 (gave " & r & ")"

' Begin, table 3 with data, two items in key order, table 4 without anything.
steps = Array(Array(-1, 0, ""), Array(3, -1, ""), Array(3, -2, "A1B2"), _
              Array(3, -3, "41;01;4243;02;0001;0002;03;04;0005;01"), Array(3, -3, "4142;0F"))
For i = 0 To UBound(steps)
    r = p.setExchgTblInfo(steps(i)(0), steps(i)(1), steps(i)(2))
    Check r = 2, "build step " & steps(i)(0) & "/" & steps(i)(1) & " gives 2 (gave " & r & ")"
Next
r = p.setExchgTblInfo(3, -3, "41")
Check r = 1, "an item whose key does not ascend gives 1 (gave " & r & ")"
r = p.setExchgTblInfo(4, -1, "")
Check r = 2, "table 4 gives 2 (gave " & r & ")"
r = p.setExchgTblInfo(5, -1, "")
Check r = 1, "table 5 gives 1 (gave " & r & ")"
Check p.getExchgTblInfo(-1, 0) = "", "an image still being built lists nothing"

r = p.setExchgTblInfo(-2, 0, "")
Check r = 2, "the write gives 2 (gave " & r & ")"
r = p.setExchgTblInfo(-2, 0, "")
Check r = 1, "a second write without a new build gives 1 (gave " & r & ")"
Check q.getExchgTblInfo(-1, 0) = "0003;0002;0004;0000", "another object sees the image written"

' Something else built meanwhile, so that what follows can only come from the printer.
r = p.setExchgTblInfo(-1, 0, "")
s = p.getEDS(44, 0)
Check s = "0003;0002;0004;0000", "getEDS(44) lists the tables the printer holds (" & s & ")"
s = p.getExchgTblInfo(3, -1)
Check s = "A1B2", "table 3's data read back (" & s & ")"
s = p.getExchgTblInfo(3, 0)
Check s = "41;01;4243;02;0001;0002;03;04;0005;01", "table 3's first item read back (" & s & ")"
s = p.getExchgTblInfo(3, 1)
Check s = "4142;0F;;00;0000;0000;00;00;0000;00", "table 3's second item read back (" & s & ")"
s = p.getExchgTblInfo(3, 2)
Check s = "", "there is no third item"
s = p.getExchgTblInfo(4, -1)
Check s = "", "table 4 has no data"

r = p.setExchgTblInfo(-3, 0, "")
Check r = 2, "the delete gives 2 (gave " & r & ")"
s = p.getEDS(44, 0)
Check s = "", "after the delete the printer lists no tables"
Check p.getExchgTblInfo(3, 0) = "", "the image loaded from the printer has no table 3 now"

Set p = Nothing
Set q = Nothing
WScript.Echo "# end"
