; The PLIXA installer for 64-bit Windows. makensis -DVERSION=x.y.z -DBIN=<folder with plixa.exe
; and plixa.com> -DOUT=<installer file> plixa.nsi
Unicode true
; A 64-bit installer: it needs no 32-bit layer (nor wine32 under Wine).
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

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

Section "PLIXA" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BIN}\plixa.exe"
  ; The command line: a console shell or a scheduler runs `plixa.com run ...` and gets its status.
  File "${BIN}\plixa.com"
  File /nonfatal "${BIN}\plixa-sim.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Earlier installers put the entries into the installing user's own Start menu, with that
  ; user's folder written into them.
  SetShellVarContext current
  Delete "$SMPROGRAMS\PLIXA.lnk"
  Delete "$SMPROGRAMS\PLIXA command prompt.lnk"
  Delete "$SMPROGRAMS\PLIXA (simulated bench).lnk"
  SetShellVarContext all
  ; The Start-menu entries are every user's; the program finds (and makes) the bench folder of
  ; whoever starts it, where the settings and methods live.
  CreateShortcut "$SMPROGRAMS\PLIXA.lnk" "$INSTDIR\plixa.exe" "--user-folder bench" \
      "$INSTDIR\plixa.exe" 0
  ; A console with the program folder on its PATH, for that window only: the system's PATH is
  ; left alone (NSIS strings would cut a long one for every user).
  CreateShortcut "$SMPROGRAMS\PLIXA command prompt.lnk" "$SYSDIR\cmd.exe" \
      '/k "title PLIXA command prompt & set "PATH=$INSTDIR;%PATH%" & cd /d "%USERPROFILE%""' \
      "$INSTDIR\plixa.exe" 0
  WriteRegStr HKLM "Software\PLIXA" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "PLIXA"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\plixa.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Chosen on the components page, or with /SIMULATED in a silent install.
Section /o "Simulated bench entry" SecSimulated
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\PLIXA (simulated bench).lnk" "$INSTDIR\plixa.exe" \
      "--simulate --user-folder simulated" "$INSTDIR\plixa.exe" 0
SectionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "PLIXA needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SIMULATED" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecSimulated}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Removes only what the installer put there: every user's settings and methods stay, and so do
; the folders holding them.
Section "Uninstall"
  Delete "$INSTDIR\plixa.exe"
  Delete "$INSTDIR\plixa.com"
  Delete "$INSTDIR\plixa-sim.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\PLIXA.lnk"
  Delete "$SMPROGRAMS\PLIXA command prompt.lnk"
  Delete "$SMPROGRAMS\PLIXA (simulated bench).lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\PLIXA"
SectionEnd
