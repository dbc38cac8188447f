; Velkor's setup program for Windows x64. Built by scripts/package-windows.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.2.1 -DPROGRAM_DIR=<folder with velkor.exe>
;            -DICON=<velkor.ico> -DOUTFILE=<Velkor-Setup-1.2.1.exe> velkor.nsi
; Setup and uninstall append what they did to %TEMP%\Velkor-Setup.log (the only trace of
; a silent run).

Unicode true
; The 64-bit stub: the program is x64 only, and the default x86 stub would need 32-bit Wine.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel admin

!ifndef VERSION | PROGRAM_DIR | ICON | OUTFILE
  !error "VERSION, PROGRAM_DIR, ICON and OUTFILE must be given with -D (scripts/package-windows.sh)"
!endif

!define PRODUCT "Velkor"
!define PUBLISHER "Velkor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkor"
!define PRODUCT_KEY "Software\Velkor"
!define UNINSTALLER "uninstall.exe"
!define LOADER_LICENCE "WebView2Loader.LICENSE.txt"
; How a running copy is found and asked to quit: its single-instance window and message.
!define INSTANCE_CLASS "Velkor.Instance"
!define QUIT_MESSAGE "Velkor.Quit"
; Quitting stops the tunnel first, which can take the engine up to about 18 s.
!define /ifndef QUIT_WAIT_MS 30000
; The WebView2 runtime's client key; its "pv" value is the installed version.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${PRODUCT_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_LANGDLL_ALLLANGUAGES
!define MUI_LANGDLL_REGISTRY_ROOT HKLM
!define MUI_LANGDLL_REGISTRY_KEY "${PRODUCT_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "InstallerLanguage"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartVelkor
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(DataKept)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; Persian first: it is the program's language.
!insertmacro MUI_LANGUAGE "Farsi"
!insertmacro MUI_LANGUAGE "English"

VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "Velkor-Setup-${VERSION}.exe"

LangString NeedsWindows10 ${LANG_FARSI} "Velkor به ویندوز ۱۰ یا نسخه‌های جدیدتر نیاز دارد."
LangString NeedsWindows10 ${LANG_ENGLISH} "Velkor needs Windows 10 or later."
LangString NeedsAdmin ${LANG_FARSI} "برای نصب Velkor باید برنامهٔ نصب را با دسترسی مدیر سیستم اجرا کنید."
LangString NeedsAdmin ${LANG_ENGLISH} "Run the setup program as an administrator to install Velkor."
LangString AskingToQuit ${LANG_FARSI} "از Velkor در حال اجرا خواسته شد بسته شود…"
LangString AskingToQuit ${LANG_ENGLISH} "Asking the running Velkor to quit…"
LangString StillRunning ${LANG_FARSI} "Velkor هنوز باز است و بسته نشد. آن را از آیکونش در کنار ساعت ویندوز با «خروج» ببندید و دوباره تلاش کنید (Retry)، یا کار را لغو کنید (Cancel)."
LangString StillRunning ${LANG_ENGLISH} "Velkor is still running. Quit it from its icon next to the Windows clock (Exit), then choose Retry, or choose Cancel to stop."
LangString WebView2Missing ${LANG_FARSI} "Velkor برای نمایش پنجره‌اش به «Microsoft Edge WebView2 Runtime» نیاز دارد که روی این رایانه پیدا نشد. نصب Velkor ادامه می‌یابد؛ پیش از باز کردن برنامه، WebView2 Runtime را از این نشانی دریافت و نصب کنید:$\r$\nhttps://developer.microsoft.com/microsoft-edge/webview2/"
LangString WebView2Missing ${LANG_ENGLISH} "Velkor shows its window with the Microsoft Edge WebView2 Runtime, which was not found on this computer. Velkor is installed anyway; before you open it, get the WebView2 Runtime from this address and install it:$\r$\nhttps://developer.microsoft.com/microsoft-edge/webview2/"
LangString DataKept ${LANG_FARSI} "Velkor از این رایانه حذف می‌شود. پوشهٔ داده‌های شما (تنظیمات، پیکربندی‌های سرور و گزارش‌ها در ‎%APPDATA%\Velkor‎) سر جایش می‌ماند و حذف نمی‌شود."
LangString DataKept ${LANG_ENGLISH} "Velkor will be removed from this computer. Your data folder (settings, server configurations and logs in %APPDATA%\Velkor) stays where it is and is not removed."

; A message box, right to left on Persian pages; SILENT is its answer in a silent run, JUMP
; an optional "IDxxx label".
!macro MESSAGE_BOX FLAGS TEXT SILENT JUMP
  ${If} $LANGUAGE == ${LANG_FARSI}
    MessageBox ${FLAGS}|MB_RIGHT|MB_RTLREADING "${TEXT}" /SD ${SILENT} ${JUMP}
  ${Else}
    MessageBox ${FLAGS} "${TEXT}" /SD ${SILENT} ${JUMP}
  ${EndIf}
!macroend

; Functions both the setup program and the uninstaller use ("un." for the uninstaller's copy).
!macro SHARED_FUNCTIONS un
  ; Appends one line (from the stack) to the setup log.
  Function ${un}Log
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    Push $8
    ${GetTime} "" "L" $2 $3 $4 $5 $6 $7 $8
    FileOpen $1 "$TEMP\Velkor-Setup.log" a
    ${If} $1 != ""
      FileSeek $1 0 END
      FileWrite $1 "$4-$3-$2 $6:$7:$8 $0$\r$\n"
      FileClose $1
    ${EndIf}
    Pop $8
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Asks every running Velkor on this desktop to quit through its single-instance window
  ; and waits for its process to end; after the wait the user may retry or stop. A silent
  ; run stops (exit code 2) rather than replace files under a running program.
  Function ${un}QuitRunningVelkor
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    System::Call 'user32::RegisterWindowMessageW(w "${QUIT_MESSAGE}") i .r1'
    ${Do}
      FindWindow $0 "${INSTANCE_CLASS}"
      ${If} $0 == 0
        ${Break}
      ${EndIf}
      DetailPrint "$(AskingToQuit)"
      System::Call 'user32::GetWindowThreadProcessId(p r0, *i 0 r2)'
      Push "quit: asking Velkor (process $2) to quit"
      Call ${un}Log
      ; SYNCHRONIZE: enough to wait for the end.
      System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r2) p .r3'
      System::Call 'user32::PostMessageW(p r0, i r1, p 0, p 0)'
      ${If} $3 P<> 0
        System::Call 'kernel32::WaitForSingleObject(p r3, i ${QUIT_WAIT_MS}) i .r4'
        System::Call 'kernel32::CloseHandle(p r3)'
      ${Else}
        ; Without a handle, the window going away is the sign.
        StrCpy $4 0
        ${DoWhile} $4 < ${QUIT_WAIT_MS}
          System::Call 'user32::IsWindow(p r0) i .r3'
          ${IfThen} $3 == 0 ${|} ${Break} ${|}
          Sleep 250
          IntOp $4 $4 + 250
        ${Loop}
        ${IfThen} $3 == 0 ${|} StrCpy $4 0 ${|}
      ${EndIf}
      ${If} $4 == 0
        Push "quit: Velkor (process $2) ended"
        Call ${un}Log
        ${Continue}
      ${EndIf}
      Push "quit: Velkor (process $2) still running after ${QUIT_WAIT_MS} ms"
      Call ${un}Log
      !insertmacro MESSAGE_BOX MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" IDCANCEL "IDRETRY retry"
      Push "quit: stopped, Velkor still running"
      Call ${un}Log
      SetErrorLevel 2
      Quit
      retry:
    ${Loop}
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro SHARED_FUNCTIONS ""
!insertmacro SHARED_FUNCTIONS "un."

; Sets $0 to the WebView2 runtime's version, or "" when it is missing. Per machine (the
; 32-bit registry view, where the runtime's updater writes) or per user; an empty version
; or 0.0.0.0 is a runtime that was removed.
Function WebView2Version
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${If} $0 == "0.0.0.0"
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext all
  ; Persian unless the user chose otherwise before: the program speaks only Persian, and
  ; many of its users run an English Windows.
  StrCpy $LANGUAGE ${LANG_FARSI}
  !insertmacro MUI_LANGDLL_DISPLAY
  Push "setup: Velkor ${VERSION}"
  Call Log
  ${IfNot} ${AtLeastWin10}
    !insertmacro MESSAGE_BOX MB_OK|MB_ICONSTOP "$(NeedsWindows10)" IDOK ""
    Push "setup: stopped, Windows 10 or later needed"
    Call Log
    SetErrorLevel 2
    Quit
  ${EndIf}
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    !insertmacro MESSAGE_BOX MB_OK|MB_ICONSTOP "$(NeedsAdmin)" IDOK ""
    Push "setup: stopped, not an administrator"
    Call Log
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

Section "Velkor"
  SectionIn RO
  Call QuitRunningVelkor

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${PROGRAM_DIR}\velkor.exe"
  File "${PROGRAM_DIR}\WebView2Loader.dll"
  File "${PROGRAM_DIR}\${LOADER_LICENCE}"
  ; The update signature check loads it beside the program.
  File "${PROGRAM_DIR}\libsodium.dll"
  File "${PROGRAM_DIR}\libsodium.LICENSE.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velkor.exe" "" "$INSTDIR\velkor.exe" 0

  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  ; The pages save it only when shown; the uninstaller must not ask again after a silent run.
  WriteRegStr HKLM "${MUI_LANGDLL_REGISTRY_KEY}" "${MUI_LANGDLL_REGISTRY_VALUENAME}" $LANGUAGE
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\velkor.exe$\",0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${UNINSTALLER}$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; GetSize prints its own tally into the details; the user has no use for it.
  SetDetailsPrint none
  ${GetSize} "$INSTDIR" "/M=*.* /S=0K /G=0" $0 $1 $2
  SetDetailsPrint both
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  Push "setup: installed into $INSTDIR"
  Call Log

  Call WebView2Version
  ${If} $0 == ""
    Push "setup: WebView2 runtime missing; Velkor needs it to show its window"
    Call Log
    !insertmacro MESSAGE_BOX MB_OK|MB_ICONINFORMATION "$(WebView2Missing)" IDOK ""
  ${Else}
    Push "setup: WebView2 runtime $0"
    Call Log
  ${EndIf}
SectionEnd

; Started from the finish page through Explorer, so the program runs as the user rather
; than with the setup program's administrator rights.
Function StartVelkor
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\velkor.exe"'
FunctionEnd

Function un.onInit
  SetShellVarContext all
  StrCpy $LANGUAGE ${LANG_FARSI}
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Section "Uninstall"
  Push "uninstall: Velkor ${VERSION} from $INSTDIR"
  Call un.Log
  Call un.QuitRunningVelkor

  Delete "$INSTDIR\velkor.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${LOADER_LICENCE}"
  Delete "$INSTDIR\libsodium.dll"
  Delete "$INSTDIR\libsodium.LICENSE.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Not recursive: a data folder beside the program ("Velkor-Data") is the user's and stays.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
  Push "uninstall: done"
  Call un.Log
SectionEnd
