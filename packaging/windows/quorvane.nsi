; The Quorvane installer: a per-user installation (no administrator rights) into the user's local
; Programs folder, a Start-menu shortcut, an Add/Remove Programs entry and the sign-in link scheme,
; all under the current user. Built by the Windows CMake tree with makensis:
;
;   makensis /DVERSION=1.2.3 /DVERSION_NUMERIC=1.2.3.0 /DSOURCE_DIR=<folder of Quorvane.exe>
;            /DFILES_NSH=<generated file list> /DOUTFILE=<installer.exe> quorvane.nsi
;
; Command line: /S silent; /P passive (progress only, no questions, closes itself); /UPDATE an
; update over the existing installation (same folder, the shortcut choices kept, never asks, waits
; for the running program to exit, never starts it afterwards); /D=<folder> as in every NSIS
; installer. The uninstaller keeps the user's data unless its "Remove my data" option is ticked
; (or it is given /REMOVEDATA).

Unicode true
; The 32-bit stub would need a 32-bit Windows layer; the program is 64-bit only anyway.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
; A file that cannot be written ends the installation with an error instead of being skipped: a
; silent update must not report success over the old program.
AllowSkipFiles off
ManifestDPIAware true

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include Sections.nsh

!define PRODUCT "Quorvane"
!define IDENTIFIER "co.quorvane.desktop"
!define EXE "Quorvane.exe"
!define SCHEME "quorvane-desktop"
!define UNINSTALLER "Uninstall Quorvane.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
; How long an update waits for the running program to let go of its executable before moving it
; aside: 240 looks, 250 ms apart (tests build with fewer).
!ifndef WAIT_LOOKS
  !define WAIT_LOOKS 240
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An existing installation is updated where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_NUMERIC}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" ""

Var Passive
Var Update

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_NOTCHECKED

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Passive installs and updates show only the progress page.
Function SkipUnlessAsking
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Section "-${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call WaitForProgram
  ; Executables an earlier update had to move aside while they were still running.
  Delete "$INSTDIR\${EXE}.old-*"
  File "${SOURCE_DIR}\${EXE}"
  !include "${FILES_NSH}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The sign-in link scheme: Windows starts the program with the URL as its one argument.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Start menu shortcut" SecStartMenu
  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

; Remembers the shortcut choices, which an update keeps, and drops a shortcut the user unticked.
Section "-Choices"
  SetShellVarContext current
  ${If} ${SectionIsSelected} ${SecStartMenu}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "StartMenuShortcut" 1
  ${Else}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "StartMenuShortcut" 0
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecDesktop}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "DesktopShortcut" 1
  ${Else}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "DesktopShortcut" 0
    Delete "$DESKTOP\${PRODUCT}.lnk"
  ${EndIf}
SectionEnd

; Waits until the installed program can be replaced: a running executable cannot be opened for
; writing. If it is still held after the wait, it is moved aside (a running executable may be
; renamed) and the leftover is removed by the next install or uninstall.
Function WaitForProgram
  IfFileExists "$INSTDIR\${EXE}" 0 done
  StrCpy $R0 0
  look:
    ClearErrors
    FileOpen $R1 "$INSTDIR\${EXE}" a
    IfErrors busy
    FileClose $R1
    Goto done
  busy:
    IntOp $R0 $R0 + 1
    IntCmp $R0 ${WAIT_LOOKS} aside
    Sleep 250
    Goto look
  aside:
    System::Call "kernel32::GetTickCount() i .r2"
    Rename "$INSTDIR\${EXE}" "$INSTDIR\${EXE}.old-$2"
  done:
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $Passive 0
  StrCpy $Update 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    SetAutoClose true
  ${EndIf}
  ; An update keeps the shortcuts the user chose when installing.
  ${If} $Update == 1
    ClearErrors
    ReadRegDWORD $1 HKCU "${UNINSTALL_KEY}" "StartMenuShortcut"
    ${If} ${Errors}
    ${OrIf} $1 == 1
      !insertmacro SelectSection ${SecStartMenu}
    ${Else}
      !insertmacro UnselectSection ${SecStartMenu}
    ${EndIf}
    ClearErrors
    ReadRegDWORD $1 HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
    ${If} $1 == 1
      !insertmacro SelectSection ${SecDesktop}
    ${Else}
      !insertmacro UnselectSection ${SecDesktop}
    ${EndIf}
  ${EndIf}
FunctionEnd

LangString DESC_SecStartMenu ${LANG_ENGLISH} "A shortcut to ${PRODUCT} in the Start menu."
LangString DESC_SecDesktop ${LANG_ENGLISH} "A shortcut to ${PRODUCT} on the desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecStartMenu} $(DESC_SecStartMenu)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} $(DESC_SecDesktop)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; The uninstaller.

Section "-un.${PRODUCT}"
  SetShellVarContext current
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${EXE}.old-*"
  !include "${UNFILES_NSH}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; The scheme is removed only while it still starts this installation: another one may own it.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Remove my data (window position, browser profile and site data)" SecUnData
  SetShellVarContext current
  RMDir /r "$APPDATA\${IDENTIFIER}"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd

; /REMOVEDATA ticks the data option for uninstalls without pages (/S).
Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnData}
  ${EndIf}
FunctionEnd
