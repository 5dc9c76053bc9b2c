; The Windows installer: a per-user install (no administrator rights) of the files staged by
; installer.cmake, the vocaro: link scheme, a Start-menu entry and an uninstaller that removes all of it.
; It shows its progress and asks nothing but, when the WebView2 Runtime is missing, says so in a message box.
;   /passive        progress only, never a dialog (the app's update runs it so)
;   /restart=PID    waits for process PID (the copy that started the update) to end before installing, and
;                   starts Vocaro again when done
;   /S              silent, never a dialog
;
; makensis -DVERSION=0.1.0 -DSTAGE=<folder> -DFILES=<files.nsh> -DOUTFILE=<Vocaro-Setup-0.1.0.exe> vocaro.nsi

; A 64-bit installer for the 64-bit program (and Wine's 64-bit-only prefixes in the tests).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Vocaro"
!define PUBLISHER "Nimbrel"
!define EXE "vocaro.exe"
!define SCHEME_KEY "Software\Classes\vocaro"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ai.nimbrel.vocaro"
!include "${FILES}"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!addincludedir "${__FILEDIR__}"
!include "webview2.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the app already is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
AutoCloseWindow true

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Passive
Var RestartPid

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/passive" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/restart=" $R1
  ${IfNot} ${Errors}
    ; Digits only: the value ends up in a system call.
    IntOp $RestartPid $R1 + 0
  ${EndIf}
FunctionEnd

; The copy that started the update closes itself once no call is live; installing before it has ended
; would leave it running the old files, and starting the new copy then would only hand over to it.
Function WaitForUpdatingCopy
  ${If} $RestartPid > 0
    DetailPrint "Waiting for Vocaro to close"
    ; SYNCHRONIZE: enough to wait on it. Gone already: nothing to wait for.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $RestartPid) p .r1'
    ${If} $1 P<> 0
      ; Two minutes at most: a copy that hangs must not keep the update from installing.
      System::Call 'kernel32::WaitForSingleObject(p r1, i 120000) i .r2'
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
  ${EndIf}
FunctionEnd

; The app's window needs the WebView2 Runtime, which this installer cannot bring along: say what to
; install, without failing the install and, in passive or silent mode, without waiting on anyone.
Function CheckWebView2Runtime
  Call WebView2RuntimeVersion
  Pop $0
  ${If} $0 == ""
    DetailPrint "Vocaro needs the Microsoft Edge WebView2 Runtime, which is not installed."
    ${If} $Passive != 1
      MessageBox MB_OK|MB_ICONINFORMATION "Vocaro is installed, but it needs the Microsoft Edge WebView2 Runtime, which is not on this computer.$\r$\n$\r$\nInstall the Microsoft Edge WebView2 Runtime from Microsoft (it is free). Vocaro will not open until then." /SD IDOK
    ${EndIf}
  ${EndIf}
FunctionEnd

; A copy still running (an install started by hand, or one that did not close in time) keeps its files open
; against writing but not against renaming: each file moves aside first, and the moved copy goes now or at
; the next install.
!macro INSTALL_FILE DIR NAME
  SetOutPath "$INSTDIR\${DIR}"
  Delete "$INSTDIR\${DIR}\${NAME}.old"
  IfFileExists "$INSTDIR\${DIR}\${NAME}" 0 +2
    Rename "$INSTDIR\${DIR}\${NAME}" "$INSTDIR\${DIR}\${NAME}.old"
  File "/oname=$INSTDIR\${DIR}\${NAME}" "${STAGE}/${DIR}/${NAME}"
  Delete "$INSTDIR\${DIR}\${NAME}.old"
!macroend

!macro REMOVE_FILE DIR NAME
  Delete "$INSTDIR\${DIR}\${NAME}"
  Delete "$INSTDIR\${DIR}\${NAME}.old"
!macroend

!macro REMOVE_FOLDER DIR
  RMDir "$INSTDIR\${DIR}"
!macroend

Section "Install"
  SetShellVarContext current
  Call WaitForUpdatingCopy
  SetOutPath "$INSTDIR"
  !insertmacro VOCARO_FOR_EACH_FILE INSTALL_FILE
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; vocaro: links (sign-in) open the app, which hands them to the copy already running.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call CheckWebView2Runtime
  ${If} $RestartPid > 0
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

; Removes what the installer placed and registered, the speech models included, and the services' log. The
; user's call history and settings (in the roaming application data folder) stay: they are the user's, not
; the program's.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro VOCARO_FOR_EACH_FILE REMOVE_FILE
  !insertmacro VOCARO_FOR_EACH_FOLDER REMOVE_FOLDER
  Delete "$INSTDIR\uninstall.exe"
  Delete "$APPDATA\ai.nimbrel.vocaro\logs\services.log"
  Delete "$APPDATA\ai.nimbrel.vocaro\logs\services.log.1"
  RMDir "$APPDATA\ai.nimbrel.vocaro\logs"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
