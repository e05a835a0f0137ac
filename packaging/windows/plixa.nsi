; The PLIXA installer for 64-bit Windows. makensis -DVERSION=x.y.z -DBIN=<folder with plixa.exe
; and plixa.com> -DOUT=<installer file> plixa.nsi
Unicode true
; A 64-bit installer: it needs no 32-bit layer (nor wine32 under Wine).
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"

!ifndef VERSION
  !define VERSION "0.0.0"
!endif
!ifndef BIN
  !define BIN "."
!endif
!ifndef OUT
  !define OUT "plixa-${VERSION}-win64-setup.exe"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PLIXA"

Name "PLIXA"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\PLIXA"
InstallDirRegKey HKLM "Software\PLIXA" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
Icon "plixa.ico"
UninstallIcon "plixa.ico"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "PLIXA"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "PLIXA installer"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "PLIXA needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "PLIXA" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BIN}\plixa.exe"
  ; The command line: a console shell or a scheduler runs `plixa.com run ...` and gets its status.
  File "${BIN}\plixa.com"
  File /nonfatal "${BIN}\plixa-sim.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The Start-menu entries are the current user's; each starts in the user's own bench folder,
  ; where the settings and methods live.
  SetShellVarContext current
  CreateDirectory "$APPDATA\PLIXA\bench"
  SetOutPath "$APPDATA\PLIXA\bench"
  CreateShortcut "$SMPROGRAMS\PLIXA.lnk" "$INSTDIR\plixa.exe" '--folder "$APPDATA\PLIXA\bench"' \
      "$INSTDIR\plixa.exe" 0
  ; A console with the program folder on its PATH, for that window only: the system's PATH is
  ; left alone (NSIS strings would cut a long one for every user).
  CreateShortcut "$SMPROGRAMS\PLIXA command prompt.lnk" "$SYSDIR\cmd.exe" \
      '/k "title PLIXA command prompt & set "PATH=$INSTDIR;%PATH%" & cd /d "%USERPROFILE%""' \
      "$INSTDIR\plixa.exe" 0
  SetShellVarContext all
  WriteRegStr HKLM "Software\PLIXA" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "PLIXA"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\plixa.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Simulated bench entry" SecSimulated
  SetShellVarContext current
  CreateDirectory "$APPDATA\PLIXA\simulated"
  SetOutPath "$APPDATA\PLIXA\simulated"
  CreateShortcut "$SMPROGRAMS\PLIXA (simulated bench).lnk" "$INSTDIR\plixa.exe" \
      '--simulate --folder "$APPDATA\PLIXA\simulated"' "$INSTDIR\plixa.exe" 0
  SetShellVarContext all
SectionEnd

; Removes only what the installer put there: the operator's settings and methods in the bench
; folders stay, and so do the folders holding them.
Section "Uninstall"
  Delete "$INSTDIR\plixa.exe"
  Delete "$INSTDIR\plixa.com"
  Delete "$INSTDIR\plixa-sim.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext current
  Delete "$SMPROGRAMS\PLIXA.lnk"
  Delete "$SMPROGRAMS\PLIXA command prompt.lnk"
  Delete "$SMPROGRAMS\PLIXA (simulated bench).lnk"
  RMDir "$APPDATA\PLIXA\bench"
  RMDir "$APPDATA\PLIXA\simulated"
  RMDir "$APPDATA\PLIXA"
  SetShellVarContext all
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\PLIXA"
SectionEnd
