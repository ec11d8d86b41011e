; The setup program: a per-machine installation into Program Files (the 32-bit folder, the
; program being 32-bit), Start-menu entries for the real bus and for the simulated analyzer, and
; an uninstaller that removes exactly what was installed.
;
; makensis defines, all set by packaging/windows/CMakeLists.txt:
;   VERSION (1.00), VERSION4 (1.0.0.0), PROGRAM (Orvanel.exe), STAND_IN (the stand-in
;   Gpib-32.dll), README (README.txt), ICON (.ico), OUTFILE, and LICENSE once there is one.

Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanel"
!define SIMULATED "Simulated Analyzer"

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

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs Orvanel ${VERSION}, which drives a spectrum analyzer over a GPIB bus, on this computer.$\r$\n$\r$\nIt works with the GPIB board's own driver (Gpib-32.dll), which the board's driver installation provides; a simulated analyzer comes with it to try the program without a bus.$\r$\n$\r$\n$_CLICK"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!if /FileExists "${LICENSE}"
  !insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!endif
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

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

Function .onInit
  !insertmacro REQUIRE_ADMIN
FunctionEnd

Function un.onInit
  !insertmacro REQUIRE_ADMIN
FunctionEnd

Section "Orvanel" SecProgram
  SectionIn RO
  ; The program's own folder holds no Gpib-32.dll: it is searched before the system folders,
  ; so a stand-in there would shadow the board's driver.
  SetOutPath "$INSTDIR"
  File "/oname=Orvanel.exe" "${PROGRAM}"
  File "/oname=README.txt" "${README}"
  ; The simulated analyzer: a copy of the program beside the stand-in driver.
  SetOutPath "$INSTDIR\${SIMULATED}"
  File "/oname=Orvanel.exe" "${PROGRAM}"
  File "/oname=Gpib-32.dll" "${STAND_IN}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Orvanel.lnk" "$INSTDIR\Orvanel.exe" "" "$INSTDIR\Orvanel.exe" 0 \
    SW_SHOWNORMAL "" "Measures on the analyzer at GPIB board 0, address 8"
  SetOutPath "$INSTDIR\${SIMULATED}"
  CreateShortcut "$SMPROGRAMS\Orvanel (${SIMULATED}).lnk" "$INSTDIR\${SIMULATED}\Orvanel.exe" "" \
    "$INSTDIR\${SIMULATED}\Orvanel.exe" 0 SW_SHOWNORMAL "" "Orvanel on a simulated analyzer, without a bus"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Orvanel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Orvanel.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\Orvanel.lnk" "$INSTDIR\Orvanel.exe" "" "$INSTDIR\Orvanel.exe" 0 \
    SW_SHOWNORMAL "" "Measures on the analyzer at GPIB board 0, address 8"
SectionEnd

; Removes what the setup made, by name: a file of the user's in the folder stays, and so does
; the folder that holds it; the board's driver is never touched.
Section "Uninstall"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\Orvanel.lnk"
  Delete "$SMPROGRAMS\Orvanel (${SIMULATED}).lnk"
  Delete "$DESKTOP\Orvanel.lnk"
  Delete "$INSTDIR\${SIMULATED}\Orvanel.exe"
  Delete "$INSTDIR\${SIMULATED}\Gpib-32.dll"
  RMDir "$INSTDIR\${SIMULATED}"
  Delete "$INSTDIR\Orvanel.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
