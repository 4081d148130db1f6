; The Windows installer of PrnCtrl, made by scripts/package with makensis:
;   makensis -DVERSION=2.0.0.7 -DWIN64_DIR=build/package-win64 -DWIN32_DIR=build/package-win32
;            -DOUT_FILE=build/packages/PrnCtrl-2.0.0.7-setup.exe packaging/windows/prnctrl.nsi
; Per machine, into %ProgramFiles%\PrnCtrl: on 64-bit Windows the 64-bit Kestrik.dll and
; prnctl.exe, and the 32-bit Kestrik.dll in the x86 folder for 32-bit hosts; on 32-bit Windows
; the 32-bit ones. Each DLL is registered by the regsvr32 of its own bitness. /S installs and
; uninstalls silently; an install over an older version uninstalls that one first.

Unicode true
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
  ; An installed version is uninstalled first, in place, and waited for.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
FunctionEnd

Function RegistrationFailed
  MessageBox MB_OK|MB_ICONSTOP "Kestrik.dll could not be registered (regsvr32 exit code $R0)." /SD IDOK
  SetErrorLevel 2
  Abort
FunctionEnd

Section "PrnCtrl"
  SetOutPath "$INSTDIR"
  ; The uninstaller first, so that an install that fails half way can still be removed.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\prnctl.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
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
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
