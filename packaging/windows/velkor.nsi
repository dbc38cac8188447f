; Velkor's setup program for Windows x64. Built by scripts/package-windows.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.2.1 -DPROGRAM_DIR=<folder with velkor.exe>
;            -DICON=<velkor.ico> -DOUTFILE=<Velkor-Setup-1.2.1.exe> velkor.nsi
; Setup and uninstall append what they did to %TEMP%\Velkor-Setup.log (the only trace of
; a silent run).
; Exit codes: 0 done; 2 stopped or failed with the version that was there left whole.
; "/S /UPDATE" is the program's own update: silent, and the new version is started as the
; user once the files are in place.

Unicode true
; The 64-bit stub: the program is x64 only, and the default x86 stub would need 32-bit Wine.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel admin
; A file that cannot be written stops the run instead of being skipped in silence.
AllowSkipFiles off

!ifndef VERSION | PROGRAM_DIR | ICON | OUTFILE | LAUNCHER
  !error "VERSION, PROGRAM_DIR, ICON, OUTFILE and LAUNCHER must be given with -D (scripts/package-windows.sh)"
!endif

!define PRODUCT "Velkor"
!define PUBLISHER "Velkor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkor"
!define PRODUCT_KEY "Software\Velkor"
; uninstall.exe starts the uninstaller proper (UNINSTALLER_BODY) and waits for it
; (src/shell/win/uninstall_launcher.cpp): NSIS's own uninstaller returns before its work is done.
!define UNINSTALLER "uninstall.exe"
!define UNINSTALLER_BODY "uninstall.bin"
!define LOADER_LICENCE "WebView2Loader.LICENSE.txt"
; How a running copy is found and asked to quit: its single-instance window and message.
!define INSTANCE_CLASS "Velkor.Instance"
!define QUIT_MESSAGE "Velkor.Quit"
; Quitting stops the tunnel first, which can take the engine up to about 18 s.
!define /ifndef QUIT_WAIT_MS 30000
; A file still in use after the quit (a copy in another user's session) is tried this many
; times, a second apart, before the run stops.
!define /ifndef BUSY_TRIES 5
; Files are written into NEW_DIR first and the ones they replace moved into OLD_DIR, so a
; run that fails at any point can put the old version back whole.
!define NEW_DIR "~setup-new"
!define OLD_DIR "~setup-old"
; Where the program keeps the update packages it downloads, in the user's data folder.
!define UPDATES_DIR "Velkor\updates"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The WebView2 runtime's client key; its "pv" value is the installed version.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh

; The file the files-in-use check passes over: in the uninstaller, the launcher waiting for it.
Var RunningLauncher

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Given when packaging with a certificate: signs the uninstaller as it is written.
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '${SIGN_UNINSTALLER}'
!endif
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
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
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
LangString FilesInUse ${LANG_FARSI} "فایل‌های Velkor هنوز در حال استفاده‌اند؛ شاید Velkor در حساب کاربری دیگری روی این رایانه باز است. آن را آنجا ببندید و دوباره تلاش کنید (Retry)، یا کار را لغو کنید (Cancel). نسخهٔ فعلی دست‌نخورده می‌ماند."
LangString FilesInUse ${LANG_ENGLISH} "Velkor's files are still in use, perhaps by Velkor open in another user's session on this computer. Quit it there, then choose Retry, or choose Cancel to stop; the installed version stays as it is."
LangString NotInstalled ${LANG_FARSI} "نصب Velkor کامل نشد. نسخهٔ قبلی بدون تغییر سر جایش ماند."
LangString NotInstalled ${LANG_ENGLISH} "Velkor could not be installed. The version that was there is left as it was."
LangString NotRemoved ${LANG_FARSI} "همهٔ فایل‌های Velkor حذف نشدند. دوباره حذف را اجرا کنید."
LangString NotRemoved ${LANG_ENGLISH} "Not every file of Velkor could be removed. Run the removal again."

; A message box, right to left on Persian pages; SILENT is its answer in a silent run, JUMP
; an optional "IDxxx label".
!macro MESSAGE_BOX FLAGS TEXT SILENT JUMP
  ${If} $LANGUAGE == ${LANG_FARSI}
    MessageBox ${FLAGS}|MB_RIGHT|MB_RTLREADING "${TEXT}" /SD ${SILENT} ${JUMP}
  ${Else}
    MessageBox ${FLAGS} "${TEXT}" /SD ${SILENT} ${JUMP}
  ${EndIf}
!macroend

; Every file the setup puts in the program's folder: MACRO is called with each name.
!macro PROGRAM_FILES MACRO
  !insertmacro ${MACRO} "velkor.exe"
  !insertmacro ${MACRO} "WebView2Loader.dll"
  !insertmacro ${MACRO} "${LOADER_LICENCE}"
  !insertmacro ${MACRO} "libsodium.dll"
  !insertmacro ${MACRO} "libsodium.LICENSE.txt"
  !insertmacro ${MACRO} "${UNINSTALLER}"
  !insertmacro ${MACRO} "${UNINSTALLER_BODY}"
!macroend

; Sets $R9 to NAME when another process holds it against writing (a running program or DLL
; is mapped and refuses writers), unless an earlier file was found already.
!macro BUSY_CHECK NAME
  ${If} $R9 == ""
  ${AndIf} "${NAME}" != $RunningLauncher
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    FileOpen $R8 "$INSTDIR\${NAME}" a
    ${If} ${Errors}
      StrCpy $R9 "${NAME}"
    ${Else}
      FileClose $R8
    ${EndIf}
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

  ; Waits until no process holds a program file: a copy the quit request cannot reach
  ; (another user's session) keeps its files. After BUSY_TRIES tries the user may retry;
  ; a silent run stops (exit code 2) with nothing changed.
  Function ${un}WaitForFreeFiles
    Push $R7
    Push $R8
    Push $R9
    StrCpy $R7 0
    ${Do}
      StrCpy $R9 ""
      !insertmacro PROGRAM_FILES BUSY_CHECK
      ${IfThen} $R9 == "" ${|} ${Break} ${|}
      IntOp $R7 $R7 + 1
      ${If} $R7 < ${BUSY_TRIES}
        Sleep 1000
        ${Continue}
      ${EndIf}
      Push "files: $R9 still in use"
      Call ${un}Log
      !insertmacro MESSAGE_BOX MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(FilesInUse)" IDCANCEL "IDRETRY retry"
      Push "files: stopped, $R9 in use; nothing changed"
      Call ${un}Log
      SetErrorLevel 2
      Quit
      retry:
      StrCpy $R7 0
    ${Loop}
    Pop $R9
    Pop $R8
    Pop $R7
  FunctionEnd

  ; What the program's updater and a run cut short may leave in the program's folder.
  Function ${un}RemoveLeftovers
    Push $0
    Push $1
    Delete "$INSTDIR\velkor.exe.old"
    FindFirst $0 $1 "$INSTDIR\velkor.exe.update-*"
    ${DoWhile} $1 != ""
      Delete "$INSTDIR\$1"
      FindNext $0 $1
    ${Loop}
    FindClose $0
    RMDir /r "$INSTDIR\${NEW_DIR}"
    RMDir /r "$INSTDIR\${OLD_DIR}"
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

Var UpdateMode
Var RuntimeMissing

Function .onInit
  SetShellVarContext all
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $UpdateMode 1
  ${EndIf}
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

; Moves the files staged in NEW_DIR into place, each old one into OLD_DIR first. Sets $R9
; to the file that could not be moved, or "" when all are in place.
!macro COMMIT_FILE NAME
  ${If} $R9 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${OLD_DIR}\${NAME}"
    ${IfThen} ${Errors} ${|} StrCpy $R9 "${NAME}" ${|}
  ${EndIf}
  ${If} $R9 == ""
    ClearErrors
    Rename "$INSTDIR\${NEW_DIR}\${NAME}" "$INSTDIR\${NAME}"
    ${IfThen} ${Errors} ${|} StrCpy $R9 "${NAME}" ${|}
  ${EndIf}
!macroend

; Undoes COMMIT_FILE: a file with an old copy gets it back; a file placed where none was
; before (its staged copy gone, no old one) is removed.
!macro RESTORE_FILE NAME
  ${If} ${FileExists} "$INSTDIR\${OLD_DIR}\${NAME}"
    Delete "$INSTDIR\${NAME}"
    Rename "$INSTDIR\${OLD_DIR}\${NAME}" "$INSTDIR\${NAME}"
  ${ElseIfNot} ${FileExists} "$INSTDIR\${NEW_DIR}\${NAME}"
    Delete "$INSTDIR\${NAME}"
  ${EndIf}
!macroend

; Adds the file's size in bytes to $R6.
!macro ADD_SIZE NAME
  ClearErrors
  FileOpen $R8 "$INSTDIR\${NAME}" r
  ${IfNot} ${Errors}
    FileSeek $R8 0 END $R7
    FileClose $R8
    IntOp $R6 $R6 + $R7
  ${EndIf}
!macroend

; Puts the old version back, says so, and ends the run with exit code 2.
Function RollBack
  !insertmacro PROGRAM_FILES RESTORE_FILE
  RMDir /r "$INSTDIR\${NEW_DIR}"
  RMDir /r "$INSTDIR\${OLD_DIR}"
  Push "setup: failed; the version that was there is left whole"
  Call Log
  !insertmacro MESSAGE_BOX MB_OK|MB_ICONSTOP "$(NotInstalled)" IDOK ""
  SetErrorLevel 2
  Quit
FunctionEnd

; A file that could not be written into NEW_DIR ended the run: nothing was replaced.
Function .onInstFailed
  RMDir /r "$INSTDIR\${NEW_DIR}"
  Push "setup: failed writing the new files; nothing changed"
  Call Log
FunctionEnd

Section "Velkor"
  SectionIn RO
  Call QuitRunningVelkor
  Call WaitForFreeFiles

  ; A run cut short in the middle of the moves may have left old files aside.
  ${If} ${FileExists} "$INSTDIR\${OLD_DIR}\*.*"
    !insertmacro PROGRAM_FILES RESTORE_FILE
  ${EndIf}
  Call RemoveLeftovers

  ; Staged first: a write that fails stops the run here, before anything is replaced.
  SetOutPath "$INSTDIR\${NEW_DIR}"
  SetOverwrite on
  File "${PROGRAM_DIR}\velkor.exe"
  File "${PROGRAM_DIR}\WebView2Loader.dll"
  File "${PROGRAM_DIR}\${LOADER_LICENCE}"
  ; The update signature check loads it beside the program.
  File "${PROGRAM_DIR}\libsodium.dll"
  File "${PROGRAM_DIR}\libsodium.LICENSE.txt"
  File "/oname=${UNINSTALLER}" "${LAUNCHER}"
  ClearErrors
  WriteUninstaller "$INSTDIR\${NEW_DIR}\${UNINSTALLER_BODY}"
  ${If} ${Errors}
    Push "setup: the uninstaller could not be written"
    Call Log
    Call RollBack
  ${EndIf}
  ; The folder must not stay the setup's working folder: it goes at the end.
  SetOutPath "$INSTDIR"

  CreateDirectory "$INSTDIR\${OLD_DIR}"
  StrCpy $R9 ""
  !insertmacro PROGRAM_FILES COMMIT_FILE
  ${If} $R9 != ""
    Push "setup: $R9 could not be replaced"
    Call Log
    Call RollBack
  ${EndIf}

  ; The entry says what is on disk: written once every file is in place, or not at all.
  ReadRegStr $R5 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  StrCpy $R6 0
  !insertmacro PROGRAM_FILES ADD_SIZE
  IntOp $R6 $R6 / 1024
  ClearErrors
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
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R6
  ${If} ${Errors}
    Push "setup: the Apps & features entry could not be written"
    Call Log
    ${If} $R5 != ""
      WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" $R5
    ${EndIf}
    Call RollBack
  ${EndIf}
  Call RemoveLeftovers

  ClearErrors
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velkor.exe" "" "$INSTDIR\velkor.exe" 0
  ${If} ${Errors}
    Push "setup: the Start menu shortcut could not be made"
    Call Log
  ${EndIf}
  Push "setup: installed into $INSTDIR"
  Call Log

  Call WebView2Version
  ${If} $0 == ""
    StrCpy $RuntimeMissing 1
    Push "setup: WebView2 runtime missing; Velkor needs it to show its window"
    Call Log
    ${If} $UpdateMode != 1
      !insertmacro MESSAGE_BOX MB_OK|MB_ICONINFORMATION "$(WebView2Missing)" IDOK ""
    ${EndIf}
  ${Else}
    Push "setup: WebView2 runtime $0"
    Call Log
  ${EndIf}

  ${If} $UpdateMode == 1
    Call StartVelkor
    Push "setup: update done, Velkor ${VERSION} started"
    Call Log
  ${EndIf}
SectionEnd

; Started through Explorer, so the program runs as the user rather than with the setup
; program's administrator rights.
Function StartVelkor
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\velkor.exe"'
FunctionEnd

; Without the runtime the program could only show its "runtime missing" message.
Function FinishPageShow
  ${If} $RuntimeMissing == 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ${EndIf}
FunctionEnd

Function un.onInit
  ; uninstall.exe waits for this run, so its file is in use until the end (REMOVE_FILE).
  StrCpy $RunningLauncher "${UNINSTALLER}"
  SetShellVarContext all
  StrCpy $LANGUAGE ${LANG_FARSI}
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

!macro REMOVE_FILE NAME
  Delete "$INSTDIR\${NAME}"
  !if "${NAME}" == "${UNINSTALLER}"
    ; The launcher is running: a running program cannot be deleted but can be moved, so it
    ; leaves the folder for the temporary one and goes at the next start of Windows.
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      GetTempFileName $R8
      Delete $R8
      ClearErrors
      Rename "$INSTDIR\${NAME}" $R8
      ${IfNot} ${Errors}
        Delete /REBOOTOK $R8
      ${EndIf}
    ${EndIf}
  !endif
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    StrCpy $R9 "${NAME}"
  ${EndIf}
!macroend

Section "Uninstall"
  Push "uninstall: Velkor ${VERSION} from $INSTDIR"
  Call un.Log
  Call un.QuitRunningVelkor
  Call un.WaitForFreeFiles

  StrCpy $R9 ""
  !insertmacro PROGRAM_FILES REMOVE_FILE
  ${If} $R9 != ""
    ; The entry stays, so the removal can be run again.
    Push "uninstall: failed, $R9 could not be removed"
    Call un.Log
    !insertmacro MESSAGE_BOX MB_OK|MB_ICONSTOP "$(NotRemoved)" IDOK ""
    SetErrorLevel 2
    Quit
  ${EndIf}
  Call un.RemoveLeftovers
  ; Not recursive: a data folder beside the program ("Velkor-Data") is the user's and stays;
  ; only the update packages the program downloaded into it go.
  RMDir /r "$INSTDIR\Velkor-Data\updates"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  ; The start-at-login entry: this user's, and that of every other user signed in now.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  StrCpy $0 0
  ${Do}
    EnumRegKey $1 HKU "" $0
    ${IfThen} $1 == "" ${|} ${Break} ${|}
    DeleteRegValue HKU "$1\${RUN_KEY}" "${PRODUCT}"
    IntOp $0 $0 + 1
  ${Loop}
  ; The update packages in this user's data folder.
  SetShellVarContext current
  RMDir /r "$APPDATA\${UPDATES_DIR}"
  SetShellVarContext all

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
  Push "uninstall: done"
  Call un.Log
SectionEnd
