; The Quorvane installer: a per-user installation (no administrator rights) into the user's local
; Programs folder, a Start-menu shortcut, an Add/Remove Programs entry and the sign-in link scheme,
; all under the current user. Built by the Windows CMake tree with makensis:
;
;   makensis /DVERSION=1.2.3 /DVERSION_NUMERIC=1.2.3.0 /DSOURCE_DIR=<folder of Quorvane.exe>
;            /DFILES_NSH=<generated file list> /DOUTFILE=<installer.exe>
;            /DPRODUCT=<name> /DIDENTIFIER=<id> /DEXE=<program file> /DSCHEME=<link scheme>
;            /DWINDOW_CLASS=<main window class> quorvane.nsi
;
; The product's identity (PRODUCT ... WINDOW_CLASS) comes from the build's settings
; (cmake/BuildSettings.cmake), the same values the program is built with.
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
!include WinMessages.nsh
!include WordFunc.nsh
!include MUI2.nsh
!include Sections.nsh
!include nsDialogs.nsh

!macro REQUIRE_DEFINE name
  !ifndef ${name}
    !error "${name} is not defined: the build passes it (/D${name}=...)"
  !endif
!macroend
!insertmacro REQUIRE_DEFINE PRODUCT
!insertmacro REQUIRE_DEFINE IDENTIFIER
!insertmacro REQUIRE_DEFINE EXE
!insertmacro REQUIRE_DEFINE SCHEME
!insertmacro REQUIRE_DEFINE WINDOW_CLASS
!define UNINSTALLER "Uninstall ${PRODUCT}.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
; Where Microsoft's installers record the WebView2 runtime's version ("pv"), per machine (the
; 32-bit view on 64-bit Windows) and per user, and where it is offered for download.
!define WEBVIEW2_CLIENT "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
; How long an update waits for the running program to let go of its executable before moving it
; aside: 240 looks, 250 ms apart (tests build with fewer).
!ifndef WAIT_LOOKS
  !define WAIT_LOOKS 240
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"

; Authenticode (a build that signs: SIGN_COMMAND signs the file named after it in place). The
; uninstaller is signed as makensis makes it, before it is packed, so the one WriteUninstaller puts
; on the machine carries the signature; a copy is kept for the release tool to check.
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1" --copy-to "${SIGNED_UNINSTALLER}"' = 0
  !finalize '${SIGN_COMMAND} "%1"' = 0
!endif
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
Var Tick      ; this run's mark on the old files it keeps for a roll-back
Var Failed    ; the file that could not be written or swapped in, empty while all is well
Var FileName  ; the file a per-file function works on

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; The finish page offers to start the program, ticked.
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!insertmacro MUI_PAGE_WELCOME
Page custom WebView2Page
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

; $9 becomes 1 when the WebView2 runtime is installed for the machine or for this user: a version
; that is missing, empty or "0.0.0.0" counts as none.
Function WebView2Installed
  StrCpy $9 0
  SetRegView 32
  ReadRegStr $8 HKLM "${WEBVIEW2_CLIENT}" "pv"
  SetRegView default
  ${If} $8 != ""
  ${AndIf} $8 != "0.0.0.0"
    StrCpy $9 1
    Return
  ${EndIf}
  ReadRegStr $8 HKCU "${WEBVIEW2_CLIENT}" "pv"
  ${If} $8 != ""
  ${AndIf} $8 != "0.0.0.0"
    StrCpy $9 1
  ${EndIf}
FunctionEnd

; Without the runtime the program cannot show its window. An interactive installation says so and
; offers Microsoft's download page, then goes on; a passive, silent or update run never stops for
; it (the program's own dialog tells the user when it starts).
Var WebView2Dialog
Function WebView2Page
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
  Call WebView2Installed
  ${If} $9 == 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Microsoft Edge WebView2 Runtime" "${PRODUCT} needs the WebView2 Runtime to show its window."
  nsDialogs::Create 1018
  Pop $WebView2Dialog
  ${If} $WebView2Dialog == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 60u "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nSetup can go on now. Install the runtime from Microsoft's download page before you start ${PRODUCT}."
  Pop $0
  ${NSD_CreateButton} 0 70u 50% 15u "&Open the download page"
  Pop $0
  ${NSD_OnClick} $0 OpenWebView2Download
  nsDialogs::Show
FunctionEnd

Function OpenWebView2Download
  Pop $0
  ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
FunctionEnd

; Passive installs and updates show only the progress page.
Function SkipUnlessAsking
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; The files an installation holds beside the program (files.nsh, unfiles.nsh: generated lists).
!include "${FILES_NSH}"
!include "${UNFILES_NSH}"

; Writes one file of the installation as "<name>.new" beside the installed one and flushes it.
!macro StageFile NAME
  ${If} $Failed == ""
    Delete "$INSTDIR\${NAME}.new"
    ClearErrors
    File "/oname=$INSTDIR\${NAME}.new" "${SOURCE_DIR}\${NAME}"
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "$INSTDIR\${NAME}.new"
      StrCpy $Failed "${NAME}"
    ${Else}
      StrCpy $FileName "${NAME}"
      Call FlushFile
    ${EndIf}
  ${EndIf}
!macroend
!macro SwapInName NAME
  StrCpy $FileName "${NAME}"
  Call SwapIn
!macroend
!macro RollBackName NAME
  StrCpy $FileName "${NAME}"
  Call RollBack
!macroend
!macro DeleteOldName NAME
  StrCpy $FileName "${NAME}"
  Call DeleteOld
!macroend

; Flushes $INSTDIR\$FileName.new to the disk, so a power loss after the swap cannot leave an
; empty file under the program's name.
Function FlushFile
  ; GENERIC_WRITE, sharing everything, OPEN_EXISTING
  System::Call 'kernel32::CreateFileW(w "$INSTDIR\$FileName.new", i 0x40000000, i 7, p 0, i 3, i 0x80, p 0) p .r9'
  ${If} $9 P<> -1
    System::Call 'kernel32::FlushFileBuffers(p r9)'
    System::Call 'kernel32::CloseHandle(p r9)'
  ${EndIf}
FunctionEnd

; Puts $INSTDIR\$FileName.new in the place of $INSTDIR\$FileName; sets $Failed when it cannot.
Function SwapIn
  ${If} $Failed != ""
    Return
  ${EndIf}
  StrCpy $R0 "$INSTDIR\$FileName"
  ${IfNot} ${FileExists} "$R0"
    ClearErrors
    Rename "$R0.new" "$R0"
    ${If} ${Errors}
      StrCpy $Failed $FileName
    ${EndIf}
    Return
  ${EndIf}
  ; The installed file stays reachable for a roll-back under a second name: a hard link, so the
  ; name itself is never missing, or a rename where the file system has no links.
  System::Call 'kernel32::CreateHardLinkW(w "$R0.old-$Tick", w "$R0", p 0) i .r9'
  ${If} $9 <> 0
    ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: one atomic replacement.
    System::Call 'kernel32::MoveFileExW(w "$R0.new", w "$R0", i 9) i .r9'
    ${If} $9 <> 0
      Return
    ${EndIf}
    ; A running program cannot be replaced, but may be renamed: out of the way under a third name.
    ClearErrors
    Rename "$R0" "$R0.old-$Tick-held"
    ${If} ${Errors}
      StrCpy $Failed $FileName
      Return
    ${EndIf}
  ${Else}
    ClearErrors
    Rename "$R0" "$R0.old-$Tick"
    ${If} ${Errors}
      StrCpy $Failed $FileName
      Return
    ${EndIf}
  ${EndIf}
  ClearErrors
  Rename "$R0.new" "$R0"
  ${If} ${Errors}
    ; Leaves the .new file, so the roll-back puts the old file back.
    StrCpy $Failed $FileName
  ${EndIf}
FunctionEnd

; Undoes what SwapIn did for $INSTDIR\$FileName in this run, whatever step it reached.
Function RollBack
  StrCpy $R0 "$INSTDIR\$FileName"
  ${If} ${FileExists} "$R0.new"
    ; Never swapped in (or the swap failed half way): the old file still has its name, or only
    ; its second one.
    Delete "$R0.new"
    ${IfNot} ${FileExists} "$R0"
    ${AndIf} ${FileExists} "$R0.old-$Tick"
      Rename "$R0.old-$Tick" "$R0"
    ${EndIf}
    ${IfNot} ${FileExists} "$R0"
    ${AndIf} ${FileExists} "$R0.old-$Tick-held"
      Rename "$R0.old-$Tick-held" "$R0"
    ${EndIf}
  ${ElseIf} ${FileExists} "$R0.old-$Tick"
    System::Call 'kernel32::MoveFileExW(w "$R0.old-$Tick", w "$R0", i 9) i .r9'
    ${If} $9 = 0
      Rename "$R0" "$R0.old-$Tick-failed"
      Rename "$R0.old-$Tick" "$R0"
    ${EndIf}
  ${Else}
    ; A file the installation did not have before.
    Delete "$R0"
  ${EndIf}
FunctionEnd

; The old copy of a swapped file; one still running stays until the next install.
Function DeleteOld
  Delete "$INSTDIR\$FileName.old-$Tick"
  Delete "$INSTDIR\$FileName.old-$Tick-held"
FunctionEnd

; Ends the installation with the old version in place: a non-zero exit code, and in a passive
; or silent run no question and no page left waiting for a click.
Function Fail
  DetailPrint "$0"
  SetErrorLevel 2
  ${If} $Passive == 1
  ${OrIf} $Update == 1
  ${OrIf} ${Silent}
    Quit
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "$0$\r$\n$\r$\nThe installed version of ${PRODUCT} was left as it was."
  Abort
FunctionEnd

!macro LeftoversOf NAME
  Delete "$INSTDIR\${NAME}.new"
  Delete "$INSTDIR\${NAME}.old-*"
!macroend

!macro DefineShared UN
  ; What an interrupted or earlier run left beside the installed files.
  Function ${UN}RemoveLeftovers
    !insertmacro LeftoversOf "${EXE}"
    !insertmacro LeftoversOf "${UNINSTALLER}"
    !insertmacro QUORVANE_LISTED_FILES LeftoversOf
  FunctionEnd

  ; Whether the installed program and the files it loads can be replaced now: a running image
  ; refuses both writing and deleting. $9 becomes 1 when one is held.
  Function ${UN}IsProgramHeld
    StrCpy $9 0
    StrCpy $FileName "${EXE}"
    Call ${UN}IsFileHeld
    !insertmacro QUORVANE_LISTED_FILES ${UN}IsNamedFileHeld
  FunctionEnd
  Function ${UN}IsFileHeld
    ${If} ${FileExists} "$INSTDIR\$FileName"
      ; GENERIC_WRITE | DELETE, sharing everything, OPEN_EXISTING
      System::Call 'kernel32::CreateFileW(w "$INSTDIR\$FileName", i 0x40010000, i 7, p 0, i 3, i 0x80, p 0) p .r8'
      ${If} $8 P= -1
        StrCpy $9 1
      ${Else}
        System::Call 'kernel32::CloseHandle(p r8)'
      ${EndIf}
    ${EndIf}
  FunctionEnd

  ; Waits until the installed program has let go of its files: WAIT_LOOKS looks, 250 ms apart.
  ; A program that outlasts the wait is renamed out of the way by the swap.
  Function ${UN}WaitForProgram
    StrCpy $7 0
    ${Do}
      Call ${UN}IsProgramHeld
      ${If} $9 == 0
        Return
      ${EndIf}
      IntOp $7 $7 + 1
      ${If} $7 >= ${WAIT_LOOKS}
        Return
      ${EndIf}
      Sleep 250
    ${Loop}
  FunctionEnd

  ; A running program is closed the way a user closes it, so its exit step saves the window's
  ; place. Asked first in an interactive run; an update waits for the program it came from to end.
  Function ${UN}CloseRunningProgram
    ${If} $Update == 1
      Return
    ${EndIf}
    Call ${UN}IsProgramHeld
    ${If} $9 == 0
      Return
    ${EndIf}
    ${IfNot} ${Silent}
    ${AndIf} $Passive != 1
      ${Do}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close it, then choose Retry." IDRETRY +2
          Quit
        Call ${UN}IsProgramHeld
      ${LoopUntil} $9 == 0
      Return
    ${EndIf}
    FindWindow $8 "${WINDOW_CLASS}"
    ${DoWhile} $8 <> 0
      SendMessage $8 ${WM_CLOSE} 0 0 /TIMEOUT=5000
      FindWindow $8 "${WINDOW_CLASS}" "" "" $8
    ${Loop}
  FunctionEnd
!macroend
!macro IsNamedFileHeld NAME
  StrCpy $FileName "${NAME}"
  Call IsFileHeld
!macroend
!macro un.IsNamedFileHeld NAME
  StrCpy $FileName "${NAME}"
  Call un.IsFileHeld
!macroend
!insertmacro DefineShared ""
!insertmacro DefineShared "un."

; Earlier updates' hand-off folders in the temporary folder; the one this installer runs from
; stays (its own file is in use) and goes with the next one.
Function RemoveOldUpdaterFolders
  ${GetFileName} "$EXEDIR" $8
  FindFirst $6 $7 "$TEMP\${PRODUCT}-*-updater-*"
  ${DoWhile} $7 != ""
    ${If} $7 != $8
      RMDir /r "$TEMP\$7"
    ${EndIf}
    FindNext $6 $7
  ${Loop}
  FindClose $6
FunctionEnd

; An older version over a newer one only when the user agrees (interactive) or the command line
; says so (/ALLOWDOWNGRADE); the same version may always be installed again.
Function RefuseDowngrade
  ReadRegStr $8 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $8 == ""
    Return
  ${EndIf}
  ${WordFind} "$8" "-" "+1{" $8
  ${WordFind} "${VERSION}" "-" "+1{" $9
  ${VersionCompare} "$8" "$9" $7
  ${If} $7 != 1
    Return
  ${EndIf}
  ${GetParameters} $6
  ClearErrors
  ${GetOptions} $6 "/ALLOWDOWNGRADE" $5
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  ${If} ${Silent}
  ${OrIf} $Passive == 1
  ${OrIf} $Update == 1
    StrCpy $0 "${PRODUCT} $8 is installed, which is newer than ${VERSION}; use /ALLOWDOWNGRADE to install the older version."
    Call Fail
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION "${PRODUCT} $8 is installed, which is newer than this version (${VERSION}).$\r$\n$\r$\nInstall the older version over it?" IDYES +2
    Quit
FunctionEnd

; An installation or update is all or nothing, and never asks in the middle: every file is first
; written beside the installed one as "<name>.new" (a fresh name nobody holds, so writing it cannot
; meet a running program), flushed to disk, and only when all are written are they swapped in one
; by one, each by an atomic replacement, while the old file stays reachable under
; "<name>.old-<tick>". Killed at any moment, the folder holds a runnable program, old or new; a
; failure rolls every swapped file back and ends with a non-zero exit code. Leftovers of an
; interrupted run are removed by the next install or uninstall.
Section "-${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call RefuseDowngrade
  Call CloseRunningProgram
  Call WaitForProgram
  Call RemoveLeftovers
  Call RemoveOldUpdaterFolders
  System::Call "kernel32::GetTickCount() i .r0"
  StrCpy $Tick $0
  StrCpy $Failed ""

  ; A file that cannot be written is skipped with the error flag instead of a Retry/Cancel box.
  SetOverwrite try
  !insertmacro StageFile "${EXE}"
  !insertmacro QUORVANE_SHIPPED_FILES StageFile
  ${If} $Failed == ""
    ClearErrors
    WriteUninstaller "$INSTDIR\${UNINSTALLER}.new"
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}.new"
      StrCpy $Failed "${UNINSTALLER}"
    ${Else}
      StrCpy $FileName "${UNINSTALLER}"
      Call FlushFile
    ${EndIf}
  ${EndIf}
  SetOverwrite on
  ${If} $Failed != ""
    !insertmacro QUORVANE_SHIPPED_FILES RollBackName
    !insertmacro RollBackName "${UNINSTALLER}"
    !insertmacro RollBackName "${EXE}"
    StrCpy $0 "Could not write $Failed into $INSTDIR."
    Call Fail
  ${EndIf}

  ; The files beside the program first and the program last, so a program that starts in
  ; between finds what it loads.
  !insertmacro QUORVANE_SHIPPED_FILES SwapInName
  !insertmacro SwapInName "${UNINSTALLER}"
  !insertmacro SwapInName "${EXE}"
  ${If} $Failed != ""
    StrCpy $0 $Failed
    !insertmacro QUORVANE_SHIPPED_FILES RollBackName
    !insertmacro RollBackName "${UNINSTALLER}"
    !insertmacro RollBackName "${EXE}"
    StrCpy $0 "Could not replace $0 in $INSTDIR."
    Call Fail
  ${EndIf}
  ; The old copies go now where they can; a still running one goes at the next install.
  !insertmacro QUORVANE_SHIPPED_FILES DeleteOldName
  !insertmacro DeleteOldName "${UNINSTALLER}"
  !insertmacro DeleteOldName "${EXE}"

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

; Writes the application's identity (System.AppUserModel.ID, the ID the program sets for itself at
; start-up) on the shortcut $0 names, so the taskbar ties the running program, its pinned icon and
; its notifications to this shortcut. Through the shell link's IPropertyStore; a failure leaves a
; working shortcut without the ID. COM is initialised by the installer itself.
Function SetShortcutAppId
  ; CLSID_ShellLink, as IPersistFile
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{0000010b-0000-0000-C000-000000000046}", *p .r1) i .r9'
  ${If} $9 != 0
    Return
  ${EndIf}
  ; IPersistFile::Load(path, STGM_READWRITE)
  System::Call '$1->5(w r0, i 2) i .r9'
  ${If} $9 = 0
    ; IUnknown::QueryInterface(IID_IPropertyStore)
    System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r2) i .r9'
    ${If} $9 = 0
      ; PKEY_AppUserModel_ID, and a PROPVARIANT of type VT_LPWSTR (31) pointing at the ID.
      System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r3'
      System::Call '*(&w64 "${IDENTIFIER}") p .r4'
      System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r4, p 0) p .r5'
      ; IPropertyStore::SetValue, then Commit
      System::Call '$2->6(p r3, p r5) i .r9'
      ${If} $9 = 0
        System::Call '$2->7() i .r9'
      ${EndIf}
      System::Free $5
      System::Free $4
      System::Free $3
      System::Call '$2->2()'
      ${If} $9 = 0
        ; IPersistFile::Save(NULL, TRUE): back into the file it was loaded from.
        System::Call '$1->6(p 0, i 1) i .r9'
      ${EndIf}
    ${EndIf}
  ${EndIf}
  System::Call '$1->2()'
FunctionEnd

Section "Start menu shortcut" SecStartMenu
  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  StrCpy $0 "$SMPROGRAMS\${PRODUCT}.lnk"
  Call SetShortcutAppId
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  StrCpy $0 "$DESKTOP\${PRODUCT}.lnk"
  Call SetShortcutAppId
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

!macro un.DeleteName NAME
  Delete "$INSTDIR\${NAME}"
!macroend

Section "-un.${PRODUCT}"
  SetShellVarContext current
  ; Nothing is removed while the program runs: a half-removed installation, or an uninstall entry
  ; gone while the program's files stay, could no longer be repaired or removed by the user.
  Call un.CloseRunningProgram
  Call un.WaitForProgram
  Call un.IsProgramHeld
  ${If} $9 == 1
    SetErrorLevel 2
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running and could not be removed. Close it and try again."
    ${EndIf}
    Quit
  ${EndIf}
  Call un.RemoveLeftovers
  Delete "$INSTDIR\${EXE}"
  !insertmacro QUORVANE_LISTED_FILES un.DeleteName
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
