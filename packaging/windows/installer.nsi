; The per-user installer of the Windows package: no administrator rights, the program under the
; user's own programs folder, a Start-menu entry that starts it with --user-folder (its launcher
; folder is then %LOCALAPPDATA%\quillmere-launcher), an entry in the user's installed programs and
; an uninstaller. The uninstaller removes what the installer put there, file by file, and never
; the player's folder. /S runs either without windows.
;
; makensis -DVERSION=1.0 -DPROGRAM=quillmere-launcher.exe -DASSETS=DIR -DICON=quillmere-launcher.ico
;          -DOUTFILE=setup.exe installer.nsi
; A 64-bit installer for the 64-bit program: it runs wherever the program does (and under a 64-bit
; wine alone).
Target amd64-unicode
; zlib: an installer about the size of the zip, made in a fifth of the time lzma takes (which
; would save a fifth of its size).
SetCompressor zlib
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Quillmere Launcher"
!define PUBLISHER "Quillmere Launcher developers"
!define PROGRAM_FILE "quillmere-launcher.exe"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Made by the program on its first start from the shortcut; nothing here ever writes or removes it.
!define PLAYER_FOLDER "$LOCALAPPDATA\quillmere-launcher"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A second install goes where the first one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--user-folder"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Your versions, saves, safety copies and log in ${PLAYER_FOLDER} are kept."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The program's files would otherwise share a folder with the player's, and uninstalling would take
; the player's own loading.png and sounds with it.
Function .onVerifyInstDir
  StrCmp "$INSTDIR" "${PLAYER_FOLDER}" 0 +2
    Abort
FunctionEnd

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
  File "${ASSETS}\loading.png"
  File "${ASSETS}\new.wav"
  File "${ASSETS}\start.wav"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The program's folder is the shortcut's working folder; --user-folder moves it to the player's.
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_FILE}" "--user-folder" "$INSTDIR\${PROGRAM_FILE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; File by file: whatever else is in the program's folder is someone's and stays, and so does the
; folder then.
Section "Uninstall"
  SetShellVarContext current
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\loading.png"
  Delete "$INSTDIR\new.wav"
  Delete "$INSTDIR\start.wav"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
