' A front end's settings-block work against the printer on COM1: read a data command in every
' form, save the settings block and write it back, reset it. One line per check.
' Runs after prelude.vbs (Option Explicit, Check).

Dim p, r, v, s, block, changed
Set p = WScript.CreateObject("Kestrik.PrnCtrl")
p.Timeout = 2000
p.LPTPortIdx = 1
r = p.Connect(1)
Check r = 3, "Connect(1) over COM1 gives 3 (gave " & r & ")"

' Command 32 answers 01 FF 00.
v = p.getEDSVal(32)
Check IsArray(v), "getEDSVal gives an array"
If IsArray(v) Then
    Check LBound(v) = 0 And UBound(v) = 2, "its bounds are 0 to 2 (" & LBound(v) & " to " & UBound(v) & ")"
    Check VarType(v(0)) = vbByte And VarType(v(2)) = vbByte, "its elements are bytes"
    Check v(0) = 1 And v(1) = 255 And v(2) = 0, "its elements are 1, 255, 0"
End If
v = p.getEDSVal(53)
Check IsEmpty(v), "getEDSVal of a number naming no command gives nothing"

s = p.getEDS(32, 1)
Check s = "01FF00", "getEDS form 1 is hex text (" & s & ")"
s = p.getEDS(32, 0)
Check s = "000003001255000", "getEDS form 0 is decimal text with its count (" & s & ")"
' Wine's VBScript has no ChrW: the length shows the text ends before the zero byte.
s = p.getEDS(32, 2)
Check Len(s) = 2 And Left(s, 1) = Chr(1), "getEDS form 2 is plain text up to the zero byte"
s = p.getEDS(53, 1)
Check s = "", "getEDS of a number naming no command gives no string"

' The settings block (command 0) saved as decimal triplets and written back.
s = p.getEDS(0, 0)
block = Mid(s, 7)
Check Len(block) > 72 And Len(block) Mod 3 = 0, "the saved block holds a header and data (" & Len(block) & " characters)"
r = p.setEDS(block, Len(block))
Check r = 2, "setEDS of the saved block gives 2 (gave " & r & ")"
Check p.getEDS(0, 0) = s, "the printer holds the same block again"

' A changed first data byte with a checksum of 000 000: the control sends its own checksum, which
' the printer takes.
changed = Left(block, 54) & "000000" & Mid(block, 61, 12) & "009" & Mid(block, 76)
r = p.setEDS(changed, Len(changed))
Check r = 2, "setEDS with a wrong checksum gives 2 (gave " & r & ")"
s = Mid(p.getEDS(0, 0), 7)
Check Mid(s, 73, 3) = "009", "the printer holds the changed data byte"
Check Mid(s, 55, 6) <> "000000", "the printer holds the checksum the control computed"

r = p.setEDS(block, 72)
Check r = 0, "setEDS of 72 characters gives 0"
r = p.setEDS(block, Len(block) + 3)
Check r = 0, "setEDS of more characters than the text holds gives 0"
r = p.setEDS(block, Len(block) + 1)
Check r = 0, "setEDS of a length that is no multiple of 3 gives 0"

r = p.resetEDS(0)
Check r = 2, "resetEDS(0) gives 2 (gave " & r & ")"
Check Mid(p.getEDS(0, 0), 7) = block, "the reset restored the printer's own block"
r = p.resetEDS(-1)
Check r = 0, "resetEDS(-1) gives 0"
r = p.resetEDS(7)
Check r = 0, "resetEDS(7) gives 0"

Set p = Nothing
WScript.Echo "# end"
