; The installer's WebView2 Runtime check on its own, for scripts/tests.d/windows-installer.sh: run with /S,
; it writes the version it found ("" when none) to webview2.txt beside itself.
;
; makensis -DOUTFILE=<probe.exe> -DINCLUDE=<packaging/windows> webview2_probe.nsi
Target amd64-unicode
RequestExecutionLevel user
!addincludedir "${INCLUDE}"
!include "webview2.nsh"

Name "WebView2 probe"
OutFile "${OUTFILE}"
SilentInstall silent

Section
  Call WebView2RuntimeVersion
  Pop $0
  FileOpen $1 "$EXEDIR\webview2.txt" w
  FileWrite $1 "$0"
  FileClose $1
SectionEnd
