' The settings-file and firmware-file members as a VBScript front end sees them, through the
' real common dialogs. dialog_answerer.exe runs beside this script and answers each dialog in
' the order this script opens them (scripts/suites.d/windows-com.sh lists the answers).
' Argument: the folder the dialogs are answered in. Prints "ok - ..." or "not ok - ...".
' Runs after prelude.vbs (Option Explicit, Check).

Dim p, fso, dir, r, text, image
dir = WScript.Arguments(0)
Set fso = CreateObject("Scripting.FileSystemObject")
Set p = WScript.CreateObject("Kestrik.PrnCtrl")

' 1: a name typed without extension; the dialog adds ".cfg".
r = p.Export("0010200301", 10)
Check r = 2, "Export through the save dialog gives 2 (got " & r & ")"
Check fso.FileExists(dir & "\saved.cfg"), "the save dialog added the default extension"
If fso.FileExists(dir & "\saved.cfg") Then
    Check fso.GetFile(dir & "\saved.cfg").Size = 20, "10 units are 20 bytes"
End If

' 2: read back.
r = p.Import()
Check r = "0010200301", "Import gives back the exported text (got '" & r & "')"

' 3, 4, 5: text that is not all ASCII (read from in.cfg, which the suite wrote: Wine's VBScript
' stalls in ChrW), written over the existing file with fewer units than it has, and read back.
text = p.Import()
Check Len(text) = 8, "Import of in.cfg gives its 8 units (got " & Len(text) & ")"
r = p.Export(text, 5)
Check r = 2, "Export over an existing file gives 2"
Check fso.GetFile(dir & "\saved.cfg").Size = 10, "the replaced file holds exactly 5 units"
r = p.Import()
Check r = Left(text, 5), "Import gives back the first 5 units"

' 6, 7: cancelled.
Check p.Export("abc", 3) = 0, "a cancelled save dialog gives 0"
r = p.Import()
Check VarType(r) = vbString And Len(r) = 0, "a cancelled open dialog gives no string"

' 8: a name that does not exist is refused by the dialog itself; then cancelled.
r = p.Import()
Check Len(r) = 0, "Import after the dialog refused a missing file gives no string"

' 9, 10: the firmware image, by its full path as chosen.
image = dir & "\fw 1.mot"
fso.CreateTextFile(image, True).Write "S0030000FC" & vbCrLf
r = p.GetDownLoadFile()
Check r = image, "GetDownLoadFile returns the chosen path unchanged (got '" & r & "')"
r = p.GetDownLoadFile()
Check Len(r) = 0, "GetDownLoadFile after the dialog refused a missing file gives no string"

' No dialog: sizes, and counts the text cannot give.
Check CDbl(p.FileSize(image)) = 12, "FileSize of the image"
Check CDbl(p.FileSize(dir & "\none.mot")) = 0, "FileSize of a missing file is 0"
Check p.Export("abc", -1) = 0, "Export with a negative count gives 0 without a dialog"
Check p.Export("abc", 4) = 0, "Export with a count past the text gives 0 without a dialog"

WScript.Echo "# end"
