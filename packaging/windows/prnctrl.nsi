; The Windows installer of PrnCtrl, made by scripts/package with makensis:
;   makensis -DVERSION=2.0.0.7 -DWIN64_DIR=build/package-win64 -DWIN32_DIR=build/package-win32
;            -DOUT_FILE=build/packages/PrnCtrl-2.0.0.7-setup.exe packaging/windows/prnctrl.nsi
; Per machine, into %ProgramFiles%\PrnCtrl: on 64-bit Windows the 64-bit Kestrik.dll and
; prnctl.exe, and the 32-bit Kestrik.dll in the x86 folder for 32-bit hosts; on 32-bit Windows
; the 32-bit ones. Each DLL is registered by the regsvr32 of its own bitness. /S installs and
; uninstalls silently; an install over an older version uninstalls that one first, once the user
; has confirmed the install and just before the new files are written, so that an install
; cancelled at any page leaves the installed version as it was. The uninstall removes the folders
; the install made, the install folder's parents included.

Unicode true
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!ifndef VERSION | WIN64_DIR | WIN32_DIR | OUT_FILE
  !error "VERSION, WIN64_DIR, WIN32_DIR and OUT_FILE must be defined"
!endif

!define PRODUCT "PrnCtrl"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PrnCtrl"
!define SHORTCUT "$SMPROGRAMS\PrnCtrl configuration page.lnk"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "2026 PrnCtrl developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Registers (or with /u unregisters) one DLL with the regsvr32 of the given system folder.
; $R0 = regsvr32's exit code.
!macro Regsvr32 SYSTEM_FOLDER OPTIONS DLL
  ExecWait '"${SYSTEM_FOLDER}\regsvr32.exe" /s ${OPTIONS} "${DLL}"' $R0
!macroend

Function .onInit
  SetShellVarContext all
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ; /D=FOLDER names the folder; otherwise Program Files of the machine's own bitness.
  ${If} $INSTDIR == ""
    ${If} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; An installed version is uninstalled, in place, and waited for. Called from the section: only
; once the user has gone through every page.
Function UninstallPrevious
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the installed version from $0"
    ; Read first: the uninstall removes the key.
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "CreatedFolder"
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ; Run in place, it cannot remove itself or its folder.
    Delete "$0\uninstall.exe"
    RMDir "$0"
    StrCpy $1 $2
    Call RemoveCreatedParents
  ${EndIf}
FunctionEnd

; $R9 = the outermost folder of $INSTDIR's path that does not exist yet, or "" when $INSTDIR
; exists: what the install makes, and so what the uninstall may remove.
Function FindCreatedFolder
  StrCpy $R9 ""
  StrCpy $R8 "$INSTDIR"
  ${DoWhile} $R8 != ""
    ${If} ${FileExists} "$R8\*.*"
      ${Break}
    ${EndIf}
    StrCpy $R9 "$R8"
    ${GetParent} "$R8" $R7
    ${If} $R7 == $R8
      ${Break}
    ${EndIf}
    StrCpy $R8 $R7
  ${Loop}
FunctionEnd

; Removes, while they are empty, the parents of the install folder $0 up to the folder $1 the
; install made ("" for none): folders that held only the install. A folder that holds anything
; else stays.
Function RemoveCreatedParents
  ${If} $1 == ""
  ${OrIf} $1 == $0
    Return
  ${EndIf}
  StrCpy $R8 "$0"
  ${Do}
    ${GetParent} "$R8" $R7
    ${If} $R7 == $R8
    ${OrIf} $R7 == ""
      ${Break}
    ${EndIf}
    RMDir "$R7"
    ${If} $R7 == $1
      ${Break}
    ${EndIf}
    StrCpy $R8 $R7
  ${Loop}
FunctionEnd

Function RegistrationFailed
  MessageBox MB_OK|MB_ICONSTOP "Kestrik.dll could not be registered (regsvr32 exit code $R0)." /SD IDOK
  SetErrorLevel 2
  Abort
FunctionEnd

Section "PrnCtrl"
  Call UninstallPrevious
  Call FindCreatedFolder
  SetOutPath "$INSTDIR"
  ; The uninstaller first, so that an install that fails half way can still be removed.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\prnctl.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedFolder" "$R9"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} ${RunningX64}
    File "${WIN64_DIR}/cli/prnctl.exe"
    File "${WIN64_DIR}/com/Kestrik.dll"
    ; With the redirection off, System32 is the 64-bit system folder.
    ${DisableX64FSRedirection}
    !insertmacro Regsvr32 "$WINDIR\System32" "" "$INSTDIR\Kestrik.dll"
    ${EnableX64FSRedirection}
    ${If} $R0 != 0
      Call RegistrationFailed
    ${EndIf}
    SetOutPath "$INSTDIR\x86"
    File "${WIN32_DIR}/com/Kestrik.dll"
    !insertmacro Regsvr32 "$WINDIR\SysWOW64" "" "$INSTDIR\x86\Kestrik.dll"
  ${Else}
    File "${WIN32_DIR}/cli/prnctl.exe"
    SetOutPath "$INSTDIR\x86"
    File "${WIN32_DIR}/com/Kestrik.dll"
    !insertmacro Regsvr32 "$SYSDIR" "" "$INSTDIR\x86\Kestrik.dll"
  ${EndIf}
  ${If} $R0 != 0
    Call RegistrationFailed
  ${EndIf}
  SetOutPath "$INSTDIR"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\prnctl.exe" "serve" "$INSTDIR\prnctl.exe" 0 SW_SHOWNORMAL \
    "" "Starts the PrnCtrl web bridge and opens the printer configuration page"

SectionEnd

Function un.onInit
  SetShellVarContext all
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

; As RemoveCreatedParents, for the uninstaller.
Function un.RemoveCreatedParents
  ${If} $1 == ""
  ${OrIf} $1 == $0
    Return
  ${EndIf}
  StrCpy $R8 "$0"
  ${Do}
    ${GetParent} "$R8" $R7
    ${If} $R7 == $R8
    ${OrIf} $R7 == ""
      ${Break}
    ${EndIf}
    RMDir "$R7"
    ${If} $R7 == $1
      ${Break}
    ${EndIf}
    StrCpy $R8 $R7
  ${Loop}
FunctionEnd

Section "Uninstall"
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    ${If} ${FileExists} "$INSTDIR\Kestrik.dll"
      !insertmacro Regsvr32 "$WINDIR\System32" "/u" "$INSTDIR\Kestrik.dll"
    ${EndIf}
    ${EnableX64FSRedirection}
    ${If} ${FileExists} "$INSTDIR\x86\Kestrik.dll"
      !insertmacro Regsvr32 "$WINDIR\SysWOW64" "/u" "$INSTDIR\x86\Kestrik.dll"
    ${EndIf}
  ${ElseIf} ${FileExists} "$INSTDIR\x86\Kestrik.dll"
    !insertmacro Regsvr32 "$SYSDIR" "/u" "$INSTDIR\x86\Kestrik.dll"
  ${EndIf}

  Delete "${SHORTCUT}"
  Delete "$INSTDIR\x86\Kestrik.dll"
  RMDir "$INSTDIR\x86"
  Delete "$INSTDIR\Kestrik.dll"
  Delete "$INSTDIR\prnctl.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Run from its copy in the temporary folder (not in place), the parents go now; run in place
  ; by an install, that install removes them once this has ended.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "CreatedFolder"
  StrCpy $0 "$INSTDIR"
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    Call un.RemoveCreatedParents
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The folder of the copy of the uninstaller that runs from the temporary folder: the copy goes
  ; as it ends, its folder (which cannot go while the copy runs in it) when Windows next starts.
  ${If} $EXEDIR != $INSTDIR
    SetOutPath "$TEMP"
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
