; Whether the Microsoft Edge WebView2 Runtime (the Evergreen one the app's window needs) is installed:
; Microsoft's documented check reads the runtime client's "pv" value, per machine (64-bit and 32-bit
; Windows) or per user. A missing, empty or "0.0.0.0" version means it is not installed (or was removed).
;
;   Call WebView2RuntimeVersion
;   Pop $0        ; the version, or "" when the runtime is missing

!include "LogicLib.nsh"

!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

!macro WEBVIEW2_READ_PV ROOT KEY
  ${If} $0 == ""
    ReadRegStr $0 ${ROOT} "${KEY}" "pv"
    ${If} $0 == "0.0.0.0"
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
!macroend

Function WebView2RuntimeVersion
  Push $0
  StrCpy $0 ""
  !insertmacro WEBVIEW2_READ_PV HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}"
  !insertmacro WEBVIEW2_READ_PV HKLM "SOFTWARE\${WEBVIEW2_CLIENT}"
  !insertmacro WEBVIEW2_READ_PV HKCU "Software\${WEBVIEW2_CLIENT}"
  Exch $0
FunctionEnd
