; The setup program: a per-machine installation into Program Files (the 32-bit folder, the
; program being 32-bit), Start-menu entries for the real bus, for the real bus recorded and for
; the simulated analyzer, and
; an uninstaller that removes exactly what was installed.
;
; Neither changes anything while a copy of the program runs from the folder; the setup program
; installs only into a new or empty folder or over an earlier installation, gives the folder the
; permissions of Program Files, and records what it made in the folder's Orvanel-setup.ini.
; Exit statuses besides NSIS's own (1: cancelled, 2: a file could not be written):
;   3 a copy of the program runs from the folder, 4 the folder is refused, 5 a file, shortcut or
;   registry step failed, 6 the folder's permissions could not be set, 740 not an administrator.
;
; makensis defines, all set by packaging/windows/CMakeLists.txt:
;   VERSION (1.00), VERSION4 (1.0.0.0), PROGRAM (Orvanel.exe), STAND_IN (the stand-in
;   Gpib-32.dll), RECORDER (the recording Gpib-32.dll), README (README.txt), ICON (.ico),
;   SIMULATED_ICON (the simulated copy's .ico), REPLAY_CHOOSER (Orvanel-Replay.exe), BRIDGE (the
;   bridge's Gpib-32.dll), BRIDGE_CHECK (orvanel-bridge-check.exe), OPEN_SETTINGS
;   (open-settings.exe), BRIDGE_SAMPLE (the sample settings), OUTFILE, and LICENSE once there is
;   one.

Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanel"
!define SIMULATED "Simulated Analyzer"
; A copy of the program beside the recording driver, which passes every call to the system
; folder's Gpib-32.dll and records it in the user's Documents\Orvanel\Recordings.
!define RECORDING "Recording the Bus"
; The simulated copy answering from a recording the user chooses.
!define REPLAYING "Replay a Recording"
!define BRIDGE_DIR "LAN or USB Adapter"
!define PUBLISHER "Orvanel developers"
; What the setup program made, for the uninstaller and for telling an earlier installation from
; another program's folder.
!define RECORD "Orvanel-setup.ini"
; Program Files' permissions, inheritance from the parent cut: the system and administrators
; full, users read and run (0x1200a9).
!define FOLDER_DACL "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"

Name "Orvanel"
Caption "Orvanel ${VERSION} Setup"
UninstallCaption "Orvanel ${VERSION} Uninstall"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\Orvanel"
; An installed copy is updated where it is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "Orvanel"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Orvanel ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "InternalName" "Orvanel"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright the Orvanel developers"
VIAddVersionKey /LANG=1033 "OriginalFilename" "Orvanel-${VERSION}-setup.exe"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

; A file that cannot be written stops the installation (Retry or Cancel; silently, Cancel).
AllowSkipFiles off

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs Orvanel ${VERSION}, which drives a spectrum analyzer over a GPIB bus, on this computer.$\r$\n$\r$\nIt works with the GPIB board's own driver (Gpib-32.dll), which the board's driver installation provides. Without a board, it reaches the analyzer through a LAN gateway or a USB adapter with its bridge: $\"Orvanel (LAN or USB Adapter)$\" in the Start menu, set up in its Settings entry. A simulated analyzer comes with it to try the program without a bus.$\r$\n$\r$\n$_CLICK"
; The finish page's text names the bridge's entries when they were installed.
Var finish_bridge
!define MUI_FINISHPAGE_TEXT "Orvanel ${VERSION} is installed.$\r$\n$\r$\nWith a GPIB board and its driver, start $\"Orvanel$\" in the Start menu.$finish_bridge"
!define MUI_PAGE_CUSTOMFUNCTION_PRE FinishPre
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "&Start Orvanel on the simulated analyzer"
!define MUI_FINISHPAGE_RUN_FUNCTION StartSimulated
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!if /FileExists "${LICENSE}"
  !insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!endif
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var created_from ; the outermost folder the setup program created for $INSTDIR, or ""

; Program Files, the common Start menu and HKLM need an administrator.
!macro REQUIRE_ADMIN
  SetShellVarContext all
  SetRegView 32
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP|MB_OK "Orvanel is installed for every user of this computer, which needs administrator rights. Run this program again as an administrator." /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
!macroend

; Says the text in a box (none when silent) and ends with the exit status, changing nothing more.
!macro STOP_WITH status text
  MessageBox MB_ICONSTOP|MB_OK "${text}" /SD IDOK
  SetErrorLevel ${status}
  Quit
!macroend

; Ends with status 5 unless the step before it left the error flag clear.
!macro CHECK_STEP what
  ${If} ${Errors}
    !insertmacro STOP_WITH 5 "${what}$\r$\n$\r$\nNothing after this step was done."
  ${EndIf}
!macroend

; The functions that the setup program and the uninstaller share, the latter's named "un.".
!macro SHARED un
; $R9: "" when no program runs from $INSTDIR, else which one does. A running program's file, and
; a library it has loaded, cannot be opened for writing by anyone: Windows and wine refuse it
; with a sharing violation.
Function ${un}FindRunning
  StrCpy $R9 ""
  Push "Orvanel"
  Push "$INSTDIR\Orvanel.exe"
  Call ${un}CheckNotInUse
  Push "Orvanel (${SIMULATED})"
  Push "$INSTDIR\${SIMULATED}\Orvanel.exe"
  Call ${un}CheckNotInUse
  Push "Orvanel (${SIMULATED})"
  Push "$INSTDIR\${SIMULATED}\Gpib-32.dll"
  Call ${un}CheckNotInUse
  Push "Orvanel (${REPLAYING})"
  Push "$INSTDIR\${SIMULATED}\Orvanel-Replay.exe"
  Call ${un}CheckNotInUse
  Push "Orvanel (${RECORDING})"
  Push "$INSTDIR\${RECORDING}\Orvanel.exe"
  Call ${un}CheckNotInUse
  Push "Orvanel (${RECORDING})"
  Push "$INSTDIR\${RECORDING}\Gpib-32.dll"
  Call ${un}CheckNotInUse
  Push "Orvanel (${BRIDGE_DIR})"
  Push "$INSTDIR\${BRIDGE_DIR}\Orvanel.exe"
  Call ${un}CheckNotInUse
  Push "Orvanel (${BRIDGE_DIR})"
  Push "$INSTDIR\${BRIDGE_DIR}\Gpib-32.dll"
  Call ${un}CheckNotInUse
  Push "The bridge's check tool"
  Push "$INSTDIR\${BRIDGE_DIR}\orvanel-bridge-check.exe"
  Call ${un}CheckNotInUse
FunctionEnd

; Takes a path and the name of its program from the stack; sets $R9 when that file is in use or
; cannot be replaced, unless $R9 already names one.
Function ${un}CheckNotInUse
  Exch $0 ; the path
  Exch
  Exch $1 ; the program's name
  Push $2
  Push $3
  ${If} $R9 == ""
    ; GENERIC_WRITE, no sharing, OPEN_EXISTING
    System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .r2 ?e'
    Pop $3
    ${If} $2 = -1
      ${If} $3 = 32
        StrCpy $R9 "$1 is running ($0). Close every window of it, then press Retry."
      ${ElseIf} $3 <> 2
      ${AndIf} $3 <> 3
        StrCpy $R9 "$0 cannot be replaced (Windows error $3). Close any program that uses it, then press Retry."
      ${EndIf}
    ${Else}
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Asks for Retry or Cancel while a program runs from $INSTDIR; silently, cancels. Pushes 1 when
; none runs, 0 when cancelled.
Function ${un}WaitUntilNoneRuns
  retry:
    Call ${un}FindRunning
    ${If} $R9 == ""
      Push 1
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R9$\r$\n$\r$\nNothing has been changed yet." /SD IDCANCEL IDRETRY retry
  Push 0
FunctionEnd

; Removes $INSTDIR and then each folder above it up to $created_from, each only when empty; none
; when $created_from is not $INSTDIR or a folder above it.
Function ${un}RemoveCreatedFolders
  ${If} $created_from == ""
    Return
  ${EndIf}
  StrCpy $0 "$INSTDIR"
  ${DoUntil} $0 == $created_from
    ${${un}GetParent} $0 $0
    ${If} $0 == ""
      Return ; not a folder above $INSTDIR: recorded by something else
    ${EndIf}
  ${Loop}
  StrCpy $0 "$INSTDIR"
  ${Do}
    RMDir $0
    ${If} ${FileExists} "$0\*.*"
      Return ; not empty: it and the folders above it stay
    ${EndIf}
    ${If} $0 == $created_from
      Return
    ${EndIf}
    ${${un}GetParent} $0 $0
  ${LoopUntil} $0 == ""
FunctionEnd
!macroend
!insertmacro SHARED ""
!insertmacro SHARED "un."

; $R8: "" when the setup program may install into $INSTDIR, else why not. It may install into a
; folder that does not exist yet, an empty one, or an earlier installation of its own.
Function CheckFolder
  StrCpy $R8 ""
  Push $0
  Push $1
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
  ${AndIf} ${FileExists} "$0\Uninstall.exe"
    StrCpy $R8 "Orvanel is already installed in $0.$\r$\n$\r$\nInstall it into that folder to update it, or uninstall it first."
  ${ElseIf} ${FileExists} "$INSTDIR\*.*"
    ; An earlier installation: its record, or the uninstall entry naming the folder and the
    ; uninstaller there (as installations before the record left it).
    ReadINIStr $1 "$INSTDIR\${RECORD}" "Orvanel" "Version"
    ${If} $0 == $INSTDIR
    ${AndIf} ${FileExists} "$INSTDIR\Uninstall.exe"
      StrCpy $1 "registered"
    ${EndIf}
    ${If} $1 == ""
      FindFirst $0 $1 "$INSTDIR\*"
      ${Do}
        ${If} $1 != "."
        ${AndIf} $1 != ".."
          ${ExitDo}
        ${EndIf}
        FindNext $0 $1
      ${Loop}
      FindClose $0
      ${If} $1 != ""
        StrCpy $R8 "$INSTDIR already holds files of its own (such as $\"$1$\"), and no earlier installation of Orvanel.$\r$\n$\r$\nChoose a new or empty folder: the setup program would otherwise replace those files and its uninstaller remove them."
      ${EndIf}
    ${EndIf}
  ${ElseIf} ${FileExists} "$INSTDIR"
    StrCpy $R8 "$INSTDIR is a file, not a folder. Choose a new or empty folder."
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Gives $INSTDIR Program Files' permissions; $R8: "" when done, else why not.
Function SetFolderPermissions
  StrCpy $R8 ""
  Push $0
  Push $1
  Push $2
  Push $3
  ; SDDL_REVISION_1
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${FOLDER_DACL}", i 1, *p .r1, p 0) i .r0 ?e'
  Pop $2
  ${If} $0 = 0
    StrCpy $R8 "The folder's permissions could not be made (Windows error $2)."
  ${Else}
    System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r2, *p .r3, *i .r0) i .r0'
    ${If} $0 = 0
      StrCpy $R8 "The folder's permissions could not be read back."
    ${Else}
      ; SE_FILE_OBJECT; DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION
      System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i 1, i 0x80000004, p 0, p 0, p r3, p 0) i .r0'
      ${If} $0 <> 0
        StrCpy $R8 "The permissions of $INSTDIR could not be set (Windows error $0)."
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function .onInit
  !insertmacro REQUIRE_ADMIN
FunctionEnd

; The folder page checks what the installation will check again: a refused folder keeps the
; page, so that another can be chosen.
Function DirectoryLeave
  Call CheckFolder
  ${If} $R8 != ""
    MessageBox MB_ICONSTOP|MB_OK "$R8"
    Abort
  ${EndIf}
  Call WaitUntilNoneRuns
  Pop $0
  ${If} $0 = 0
    Abort
  ${EndIf}
FunctionEnd

Function StartSimulated
  SetOutPath "$INSTDIR\${SIMULATED}"
  Exec '"$INSTDIR\${SIMULATED}\Orvanel.exe"'
FunctionEnd

Section "Orvanel" SecProgram
  SectionIn RO
  ; Before anything is changed: no copy runs, and the folder is one to install into.
  Call WaitUntilNoneRuns
  Pop $0
  ${If} $0 = 0
    SetErrorLevel 3
    Quit
  ${EndIf}
  Call CheckFolder
  ${If} $R8 != ""
    !insertmacro STOP_WITH 4 "$R8"
  ${EndIf}

  ; The folders this installation creates, or those the earlier one it updates created.
  StrCpy $created_from ""
  ${If} ${FileExists} "$INSTDIR\*.*"
    ReadINIStr $1 "$INSTDIR\${RECORD}" "Orvanel" "Version"
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $1 != ""
      ReadINIStr $created_from "$INSTDIR\${RECORD}" "Orvanel" "CreatedFrom"
    ${ElseIf} $2 == $INSTDIR
      ; An earlier installation that kept no record: its setup program made the folder.
      StrCpy $created_from "$INSTDIR"
    ${EndIf}
  ${Else}
    StrCpy $0 "$INSTDIR"
    ${Do}
      StrCpy $created_from $0
      ${GetParent} $0 $0
      ${If} $0 == ""
      ${OrIf} ${FileExists} "$0\*.*"
        ${ExitDo}
      ${EndIf}
    ${Loop}
  ${EndIf}
  ClearErrors
  CreateDirectory "$INSTDIR"
  !insertmacro CHECK_STEP "The folder $INSTDIR could not be created."
  Call SetFolderPermissions
  ${If} $R8 != ""
    Call RemoveCreatedFolders
    !insertmacro STOP_WITH 6 "$R8$\r$\n$\r$\nNothing was installed."
  ${EndIf}

  ; A desktop shortcut that an earlier installation made stays recorded: it is still there.
  ClearErrors
  WriteINIStr "$INSTDIR\${RECORD}" "Orvanel" "Version" "${VERSION}"
  WriteINIStr "$INSTDIR\${RECORD}" "Orvanel" "CreatedFrom" "$created_from"
  !insertmacro CHECK_STEP "$INSTDIR\${RECORD} could not be written."
  ClearErrors
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  !insertmacro CHECK_STEP "$INSTDIR\Uninstall.exe could not be written."

  ; The program's own folder holds no Gpib-32.dll: it is searched before the system folders,
  ; so a stand-in there would shadow the board's driver.
  SetOutPath "$INSTDIR"
  File "/oname=Orvanel.exe" "${PROGRAM}"
  File "/oname=README.txt" "${README}"
  ; The simulated analyzer: a copy of the program beside the stand-in driver, with an icon of
  ; its own for its shortcut.
  SetOutPath "$INSTDIR\${SIMULATED}"
  File "/oname=Orvanel.exe" "${PROGRAM}"
  File "/oname=Gpib-32.dll" "${STAND_IN}"
  File "/oname=Simulated.ico" "${SIMULATED_ICON}"
  File "/oname=Orvanel-Replay.exe" "${REPLAY_CHOOSER}"
  SetOutPath "$INSTDIR\${RECORDING}"
  File "/oname=Orvanel.exe" "${PROGRAM}"
  File "/oname=Gpib-32.dll" "${RECORDER}"

  ClearErrors
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Orvanel.lnk" "$INSTDIR\Orvanel.exe" "" "$INSTDIR\Orvanel.exe" 0 \
    SW_SHOWNORMAL "" "Measures on the analyzer at GPIB board 0, address 8"
  !insertmacro CHECK_STEP "The Start-menu entry $SMPROGRAMS\Orvanel.lnk could not be made."
  SetOutPath "$INSTDIR\${SIMULATED}"
  CreateShortcut "$SMPROGRAMS\Orvanel (${SIMULATED}).lnk" "$INSTDIR\${SIMULATED}\Orvanel.exe" "" \
    "$INSTDIR\${SIMULATED}\Simulated.ico" 0 SW_SHOWNORMAL "" "Orvanel on a simulated analyzer, without a bus"
  !insertmacro CHECK_STEP "The Start-menu entry $SMPROGRAMS\Orvanel (${SIMULATED}).lnk could not be made."
  CreateShortcut "$SMPROGRAMS\Orvanel (${REPLAYING}).lnk" "$INSTDIR\${SIMULATED}\Orvanel-Replay.exe" "" \
    "$INSTDIR\${SIMULATED}\Simulated.ico" 0 SW_SHOWNORMAL "" \
    "Orvanel on a simulated analyzer answering from a recording you choose"
  !insertmacro CHECK_STEP "The Start-menu entry $SMPROGRAMS\Orvanel (${REPLAYING}).lnk could not be made."
  SetOutPath "$INSTDIR\${RECORDING}"
  CreateShortcut "$SMPROGRAMS\Orvanel (${RECORDING}).lnk" "$INSTDIR\${RECORDING}\Orvanel.exe" "" \
    "$INSTDIR\${RECORDING}\Orvanel.exe" 0 SW_SHOWNORMAL "" \
    "Orvanel on the real bus, every driver call recorded in Documents\Orvanel\Recordings"
  !insertmacro CHECK_STEP "The Start-menu entry $SMPROGRAMS\Orvanel (${RECORDING}).lnk could not be made."

  ClearErrors
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Orvanel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Orvanel.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  ; Run in place (_?=), the uninstaller's exit status is its result; run without it, it hands
  ; over to a copy of itself and returns at once.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro CHECK_STEP "The uninstall entry HKLM\${UNINSTALL_KEY} could not be written."
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  ClearErrors
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\Orvanel.lnk" "$INSTDIR\Orvanel.exe" "" "$INSTDIR\Orvanel.exe" 0 \
    SW_SHOWNORMAL "" "Measures on the analyzer at GPIB board 0, address 8"
  !insertmacro CHECK_STEP "The desktop shortcut $DESKTOP\Orvanel.lnk could not be made."
  WriteINIStr "$INSTDIR\${RECORD}" "Orvanel" "DesktopShortcut" "1"
  !insertmacro CHECK_STEP "$INSTDIR\${RECORD} could not be written."
SectionEnd

; The bridge: a copy of the program beside the driver that reaches the analyzer through a LAN
; gateway, a "++" adapter on the LAN or a USB port, or the analyzer's own LAN port; its check
; tool (a console program), its commented sample settings and the program that opens the user's
; settings file in Notepad, made from the sample the first time. A folder of its own, as the
; simulated copy's: beside the top-level Orvanel.exe it would shadow the board's driver.
Section "LAN or USB adapter" SecBridge
  SetOutPath "$INSTDIR\${BRIDGE_DIR}"
  File "/oname=Orvanel.exe" "${PROGRAM}"
  File "/oname=Gpib-32.dll" "${BRIDGE}"
  File "/oname=orvanel-bridge-check.exe" "${BRIDGE_CHECK}"
  File "/oname=open-settings.exe" "${OPEN_SETTINGS}"
  File "/oname=bridge.toml.sample" "${BRIDGE_SAMPLE}"
  ClearErrors
  CreateShortcut "$SMPROGRAMS\Orvanel (${BRIDGE_DIR}).lnk" "$INSTDIR\${BRIDGE_DIR}\Orvanel.exe" "" \
    "$INSTDIR\${BRIDGE_DIR}\Orvanel.exe" 0 SW_SHOWNORMAL "" "Orvanel through a LAN gateway, a USB or LAN adapter, or the analyzer's own LAN port"
  !insertmacro CHECK_STEP "The Start-menu entry $SMPROGRAMS\Orvanel (${BRIDGE_DIR}).lnk could not be made."
  CreateShortcut "$SMPROGRAMS\Orvanel (${BRIDGE_DIR}) Settings.lnk" \
    "$INSTDIR\${BRIDGE_DIR}\open-settings.exe" "" "$INSTDIR\${BRIDGE_DIR}\open-settings.exe" 0 \
    SW_SHOWNORMAL "" "Opens your settings file of the bridge in Notepad"
  !insertmacro CHECK_STEP "The Start-menu entry $SMPROGRAMS\Orvanel (${BRIDGE_DIR}) Settings.lnk could not be made."
  ; The check tool is a console program: a Command Prompt in its folder runs it and stays open
  ; after it, for the person to read it and to try again.
  CreateShortcut "$SMPROGRAMS\Orvanel (${BRIDGE_DIR}) Check.lnk" "$SYSDIR\cmd.exe" \
    "/k orvanel-bridge-check.exe" "$INSTDIR\${BRIDGE_DIR}\Orvanel.exe" 0 SW_SHOWNORMAL "" \
    "Tries the bridge's connection to the analyzer and says what is wrong"
  !insertmacro CHECK_STEP "The Start-menu entry $SMPROGRAMS\Orvanel (${BRIDGE_DIR}) Check.lnk could not be made."
SectionEnd

Function FinishPre
  StrCpy $finish_bridge ""
  ${If} ${SectionIsSelected} ${SecBridge}
    StrCpy $finish_bridge "$\r$\n$\r$\nThrough a LAN gateway or a USB adapter: write its address in $\"Orvanel (${BRIDGE_DIR}) Settings$\", try the connection with $\"Orvanel (${BRIDGE_DIR}) Check$\", then start $\"Orvanel (${BRIDGE_DIR})$\"."
  ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Orvanel for a GPIB board and its driver, with the simulated analyzer to try it without a bus, and the copies that record the bus and replay a recording."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A shortcut on the desktop to Orvanel for the GPIB board."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecBridge} "Orvanel through a LAN gateway, a $\"++$\" adapter on the LAN or a USB (COM) port, or the analyzer's own LAN port: $\"Orvanel (${BRIDGE_DIR})$\" in the Start menu, with its Settings and Check entries."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Last, once every chosen component is in the folder.
Section "-Size"
  ClearErrors
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  !insertmacro CHECK_STEP "The uninstall entry HKLM\${UNINSTALL_KEY} could not be written."
SectionEnd

Function un.onInit
  !insertmacro REQUIRE_ADMIN
FunctionEnd

; Deletes file $0, checked: ends with status 5, the uninstall entry kept, when it stays.
Function un.DeleteChecked
  Delete "$0"
  ${If} ${FileExists} "$0"
    !insertmacro STOP_WITH 5 "$0 could not be removed.$\r$\n$\r$\nOrvanel stays registered: close what uses the file, then uninstall again."
  ${EndIf}
FunctionEnd

; The installation's record, its uninstaller, the folders the setup program created and, last,
; the uninstall entry. Ends with status 5, the entry kept, when a file stays.
Function un.RemoveLast
  ReadINIStr $created_from "$INSTDIR\${RECORD}" "Orvanel" "CreatedFrom"
  StrCpy $0 "$INSTDIR\${RECORD}"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\Uninstall.exe"
  Call un.DeleteChecked
  Call un.RemoveCreatedFolders
  ClearErrors
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} ${Errors}
    !insertmacro STOP_WITH 5 "Every file of Orvanel has been removed, but its uninstall entry HKLM\${UNINSTALL_KEY} could not be."
  ${EndIf}
FunctionEnd

; The copy that an uninstaller run in place started: once that one has ended and its file can be
; deleted (within a minute), removes the rest.
Function un.FinishAfterInPlace
  ${If} ${FileExists} "$INSTDIR\Orvanel.exe"
    SetErrorLevel 5
    Quit ; not after an uninstallation: the program is still there
  ${EndIf}
  StrCpy $1 0
  ${Do}
    Delete "$INSTDIR\Uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\Uninstall.exe"
      ${ExitDo}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 240
      Delete /REBOOTOK "$EXEPATH"
      !insertmacro STOP_WITH 5 "$INSTDIR\Uninstall.exe could not be removed.$\r$\n$\r$\nOrvanel stays registered: uninstall it again."
    ${EndIf}
    Sleep 250
  ${Loop}
  Call un.RemoveLast
  ; This copy, in the temporary folder, goes at the next restart.
  Delete /REBOOTOK "$EXEPATH"
FunctionEnd

; Removes what the setup made, by name: a file of the user's in the folder stays, and so does
; the folder that holds it; the board's driver is never touched. The uninstall entry goes last,
; once every installed file has gone.
;
; Started without _?=, as "Apps" starts it, the uninstaller runs from a copy of itself in the
; temporary folder and its first process returns at once. Started in place ("/S _?=folder", the
; entry's QuietUninstallString), its exit status is the result; it cannot delete its own file
; while it runs, so it leaves that file, the record, the folders and the entry to a copy of
; itself that finishes once it has ended.
Section "Uninstall"
  ClearErrors
  ${un.GetOptions} $CMDLINE "/FINISH" $0
  ${IfNot} ${Errors}
    Call un.FinishAfterInPlace
    Return
  ${EndIf}
  Call un.WaitUntilNoneRuns
  Pop $0
  ${If} $0 = 0
    SetErrorLevel 3
    Quit
  ${EndIf}
  ReadINIStr $1 "$INSTDIR\${RECORD}" "Orvanel" "DesktopShortcut"

  StrCpy $0 "$SMPROGRAMS\Orvanel.lnk"
  Call un.DeleteChecked
  StrCpy $0 "$SMPROGRAMS\Orvanel (${SIMULATED}).lnk"
  Call un.DeleteChecked
  StrCpy $0 "$SMPROGRAMS\Orvanel (${RECORDING}).lnk"
  Call un.DeleteChecked
  StrCpy $0 "$SMPROGRAMS\Orvanel (${REPLAYING}).lnk"
  Call un.DeleteChecked
  StrCpy $0 "$SMPROGRAMS\Orvanel (${BRIDGE_DIR}).lnk"
  Call un.DeleteChecked
  StrCpy $0 "$SMPROGRAMS\Orvanel (${BRIDGE_DIR}) Settings.lnk"
  Call un.DeleteChecked
  StrCpy $0 "$SMPROGRAMS\Orvanel (${BRIDGE_DIR}) Check.lnk"
  Call un.DeleteChecked
  ${If} $1 == "1"
    StrCpy $0 "$DESKTOP\Orvanel.lnk"
    Call un.DeleteChecked
  ${EndIf}
  StrCpy $0 "$INSTDIR\${SIMULATED}\Orvanel.exe"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\${SIMULATED}\Gpib-32.dll"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\${SIMULATED}\Simulated.ico"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\${SIMULATED}\Orvanel-Replay.exe"
  Call un.DeleteChecked
  RMDir "$INSTDIR\${SIMULATED}"
  StrCpy $0 "$INSTDIR\${RECORDING}\Orvanel.exe"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\${RECORDING}\Gpib-32.dll"
  Call un.DeleteChecked
  RMDir "$INSTDIR\${RECORDING}"
  ; The bridge's folder, whether or not it was chosen; a user's settings file is in the user's
  ; own folder, and stays.
  StrCpy $0 "$INSTDIR\${BRIDGE_DIR}\Orvanel.exe"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\${BRIDGE_DIR}\Gpib-32.dll"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\${BRIDGE_DIR}\orvanel-bridge-check.exe"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\${BRIDGE_DIR}\open-settings.exe"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\${BRIDGE_DIR}\bridge.toml.sample"
  Call un.DeleteChecked
  RMDir "$INSTDIR\${BRIDGE_DIR}"
  StrCpy $0 "$INSTDIR\Orvanel.exe"
  Call un.DeleteChecked
  StrCpy $0 "$INSTDIR\README.txt"
  Call un.DeleteChecked

  ${If} $EXEPATH == "$INSTDIR\Uninstall.exe"
    GetTempFileName $0
    ClearErrors
    CopyFiles /SILENT "$EXEPATH" "$0"
    ; Started outside the folder, so that the folder can go.
    SetOutPath "$TEMP"
    Exec '"$0" /S /FINISH _?=$INSTDIR'
    ${If} ${Errors}
      !insertmacro STOP_WITH 5 "The last step of the uninstallation could not be started.$\r$\n$\r$\nOrvanel stays registered: uninstall it again."
    ${EndIf}
  ${Else}
    Call un.RemoveLast
  ${EndIf}
SectionEnd
