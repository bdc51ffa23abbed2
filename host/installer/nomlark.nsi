; The per-user Windows installer of the host: no elevation, installed under
; the user's local programs folder, removed through Apps & features.
;
; Built by the `installer` target of the Windows build (host/installer/CMakeLists.txt),
; which passes:
;   PRODUCT        the product name, Nomlark
;   VERSION        the product version, e.g. 1.0.2+4
;   VERSION_QUAD   the same as four numbers for the file's version resource, e.g. 1.0.2.4
;   IDENTIFIER     the application identifier, the name of the uninstall entry
;   COMPANY        the maker, shown as the publisher
;   ICON           the app icon (.ico), also the installer's and uninstaller's
;   FILES          the generated list of the build's files (install-files.nsh)
;   REMOVE_FILES   the generated list that removes them (remove-files.nsh)
;   OUTFILE        where the installer goes
;   SIGN_UNINSTALLER  (optional) a command that signs the file named after it
;                  in place, for a signed release
;
; Modes: interactive by default; /passive shows the progress only, asks
; nothing and starts the new version when done (what the host's self-update
; runs); /S shows nothing and starts nothing.
;
; Starting at sign-in is the per-user Run entry named by the identifier (the
; host's "Start at sign-in" menu item writes the same one). The last page
; offers it: checked on a first install, as the user left it on a later one.
; /S and /passive leave it as the user chose. The uninstaller removes it.
;
; The Start-menu shortcut carries the identifier as its AppUserModelID, the
; one the host gives its process, so that Windows attributes the host's
; toasts to the app.
;
; A running host is asked to quit before any file is touched, as its Quit
; item does, through its message-only window (class "<IDENTIFIER>.host",
; message WM_APP + 2; host/src/platform/windows/single_instance_channel.h),
; and the installer waits for it to end, 20 s in all. Only a window of a
; process of the installing user counts, as for the host's own later
; launches. The new version is started only when no host runs, so that one
; host serves the user's data.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!define EXE "nomlark.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define SIGN_IN_ARGUMENT "--autostart"
; How long the installer waits for a running host to end after asking it to
; quit, in milliseconds in all (requests included), before it offers to try
; again; and how often it asks again, in case the host was still starting.
!define EXIT_WAIT_MS 20000
!define ASK_EVERY_MS 2000
; The running host's request window and its quit request.
!define HOST_CLASS "${IDENTIFIER}.host"
!define HWND_MESSAGE -3
!define HOST_QUIT 0x8002
!define SMTO_ABORTIFHUNG 2
!define TOKEN_QUERY 8
!define TOKEN_USER_CLASS 1
!define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; The uninstaller is signed before it is embedded: written out by the
; installer, it could be signed no more, and would carry the signed
; installer's certificate-table entry, pointing past its own end.
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '${SIGN_UNINSTALLER} "%1"' = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey CompanyName "${COMPANY}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "${PRODUCT} Setup"
VIAddVersionKey LegalCopyright ""

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

Var Passive
Var StartAtSignIn

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowStartAtSignIn
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE TakeStartAtSignIn
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartNewVersion
; The finish page's second check box, read when the page is left.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start ${PRODUCT} when I sign in"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION KeepStartAtSignIn
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Whether a file is held by a running program: a program's own executable
; cannot be opened for writing while it runs. A missing file is not held.
!macro FILE_HELD_FUNCTION PREFIX
  Function ${PREFIX}FileHeld
    Exch $0
    Push $1
    StrCpy $1 0
    ${If} ${FileExists} $0
      ClearErrors
      FileOpen $1 $0 a
      ${If} ${Errors}
        StrCpy $1 1
      ${Else}
        FileClose $1
        StrCpy $1 0
      ${EndIf}
    ${EndIf}
    StrCpy $0 $1
    Pop $1
    Exch $0
  FunctionEnd
!macroend
!insertmacro FILE_HELD_FUNCTION ""
!insertmacro FILE_HELD_FUNCTION "un."

; ${If} ${FileHeld} "path"
!macro _FileHeld _a _b _t _f
  !insertmacro _LOGICLIB_TEMP
  Push `${_b}`
  !ifdef __UNINSTALL__
    Call un.FileHeld
  !else
    Call FileHeld
  !endif
  Pop $_LOGICLIB_TEMP
  StrCmp $_LOGICLIB_TEMP 1 `${_t}` `${_f}`
!macroend
!define FileHeld `"" FileHeld`

; The user a process runs as, as its SID's text ("" when it cannot be read):
; Push <process handle>, Call ProcessUser, Pop <SID text>.
!macro PROCESS_USER_FUNCTION PREFIX
  Function ${PREFIX}ProcessUser
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $4 ""
    System::Call 'advapi32::OpenProcessToken(p r0, i ${TOKEN_QUERY}, *p .r1) i .r2'
    ${If} $2 != 0
      StrCpy $3 0
      System::Call 'advapi32::GetTokenInformation(p r1, i ${TOKEN_USER_CLASS}, p 0, i 0, *i .r3)'
      ${If} $3 > 0
        System::Alloc $3
        Pop $2
        System::Call 'advapi32::GetTokenInformation(p r1, i ${TOKEN_USER_CLASS}, p r2, i r3, *i .r3) i .r0'
        ${If} $0 != 0
          ; TOKEN_USER starts with the SID's address.
          System::Call '*$2(p .r0)'
          System::Call 'advapi32::ConvertSidToStringSidW(p r0, *p .r3) i .r0'
          ${If} $0 != 0
            System::Call '*$3(&w${NSIS_MAX_STRLEN} .r4)'
            System::Call 'kernel32::LocalFree(p r3)'
          ${EndIf}
        ${EndIf}
        System::Free $2
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    StrCpy $0 $4
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd
!macroend
!insertmacro PROCESS_USER_FUNCTION ""
!insertmacro PROCESS_USER_FUNCTION "un."

; The request window of this user's running host, or 0: every window of the
; class is looked at, and only one of a process of the installing user
; counts (another user's program may have made one of the class as well).
!macro HOST_WINDOW_FUNCTION PREFIX
  Function ${PREFIX}HostWindow
    Push $0
    Push $1
    Push $2
    Push $3
    System::Call 'kernel32::GetCurrentProcess() p .r1'
    Push $1
    Call ${PREFIX}ProcessUser
    Pop $3
    StrCpy $0 0
    ${If} $3 != ""
      ${Do}
        FindWindow $0 "${HOST_CLASS}" "" ${HWND_MESSAGE} $0
        ${If} $0 == 0
          ${Break}
        ${EndIf}
        System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
        System::Call 'kernel32::OpenProcess(i ${PROCESS_QUERY_LIMITED_INFORMATION}, i 0, i r1) p .r1'
        ${If} $1 != 0
          Push $1
          Call ${PREFIX}ProcessUser
          Pop $2
          System::Call 'kernel32::CloseHandle(p r1)'
          ${If} $2 == $3
            ${Break}
          ${EndIf}
        ${EndIf}
      ${Loop}
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd
!macroend
!insertmacro HOST_WINDOW_FUNCTION ""
!insertmacro HOST_WINDOW_FUNCTION "un."

; Whether a host runs: its request window is up, or (a version from before
; that window) its executable is held.
!macro HOST_RUNS_FUNCTION PREFIX
  Function ${PREFIX}HostRuns
    Push $0
    Call ${PREFIX}HostWindow
    Pop $0
    ${If} $0 == 0
    ${AndIfNot} ${FileHeld} "$INSTDIR\${EXE}"
      StrCpy $0 0
    ${Else}
      StrCpy $0 1
    ${EndIf}
    Exch $0
  FunctionEnd
!macroend
!insertmacro HOST_RUNS_FUNCTION ""
!insertmacro HOST_RUNS_FUNCTION "un."

!macro _HostRuns _a _b _t _f
  !insertmacro _LOGICLIB_TEMP
  !ifdef __UNINSTALL__
    Call un.HostRuns
  !else
    Call HostRuns
  !endif
  Pop $_LOGICLIB_TEMP
  StrCmp $_LOGICLIB_TEMP 1 `${_t}` `${_f}`
!macroend
!define HostRuns `"" HostRuns ""`

; Asks a running host to quit, as its Quit item does, and waits for it to
; end: EXIT_WAIT_MS in all, measured by the clock, so that the time the
; requests themselves take is part of it. Interactively, a host that does
; not end is named and the user may try again or cancel; /passive and /S
; never ask. Leaves 1 on the stack when the host ended (or none ran), 0 when
; it still runs.
!macro CLOSE_HOST_FUNCTION PREFIX
  Function ${PREFIX}CloseRunningHost
    Push $0
    Push $1
    Push $2
    Push $3
    retry:
    System::Call 'kernel32::GetTickCount() i .r1'
    ; When the host was last asked, as time since the start: never yet.
    StrCpy $2 -${ASK_EVERY_MS}
    ${DoWhile} ${HostRuns}
      System::Call 'kernel32::GetTickCount() i .r0'
      IntOp $0 $0 - $1
      ${If} $2 < 0
        DetailPrint "Waiting for ${PRODUCT} to quit…"
      ${EndIf}
      ${If} $0 >= ${EXIT_WAIT_MS}
        ${If} ${Silent}
        ${OrIf} $Passive == 1
          StrCpy $0 0
          Goto done
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
          "${PRODUCT} is still running and did not quit when asked.$\r$\n$\r$\nQuit it from its icon in the notification area, then choose Retry." \
          IDRETRY retry
        StrCpy $0 0
        Goto done
      ${EndIf}
      ; Asked again every ASK_EVERY_MS, in case the host was still starting;
      ; each request may take no more than the time that is left.
      IntOp $3 $0 - $2
      ${If} $3 >= ${ASK_EVERY_MS}
        StrCpy $2 $0
        IntOp $3 ${EXIT_WAIT_MS} - $0
        ${If} $3 > ${ASK_EVERY_MS}
          StrCpy $3 ${ASK_EVERY_MS}
        ${EndIf}
        Call ${PREFIX}HostWindow
        Pop $0
        ${If} $0 != 0
          System::Call 'user32::SendMessageTimeoutW(p r0, i ${HOST_QUIT}, p 0, p 0, i ${SMTO_ABORTIFHUNG}, i r3, *p .r3)'
        ${EndIf}
      ${EndIf}
      Sleep 100
    ${Loop}
    StrCpy $0 1
    done:
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd
!macroend
!insertmacro CLOSE_HOST_FUNCTION ""
!insertmacro CLOSE_HOST_FUNCTION "un."

; Puts one file of the build in place. A file the old version still holds
; is moved aside first (Windows lets a running program's files be renamed,
; not replaced); the moved file is removed by the next install or uninstall.
!macro InstallFile SOURCE NAME
  Delete "$INSTDIR\${NAME}.old"
  ${If} ${FileHeld} "$INSTDIR\${NAME}"
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
  ${EndIf}
  File "/oname=$INSTDIR\${NAME}" "${SOURCE}"
!macroend

!macro RemoveFile NAME
  Delete "$INSTDIR\${NAME}"
  Delete "$INSTDIR\${NAME}.old"
!macroend

; Whether the WebView2 Runtime, which shows the app's windows, is installed,
; read as Microsoft's guide for distributing apps reads it: the runtime's
; version ("pv") under its EdgeUpdate client key, per machine (the 32-bit
; registry view on 64-bit Windows, or the only one) or per user. A missing
; key, an empty value or 0.0.0.0 means none. Pushes 1 or 0.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
!define NO_WEBVIEW2_TEXT "${PRODUCT} shows its windows with the Microsoft Edge WebView2 Runtime, which is not installed on this computer. ${PRODUCT} is installed either way, and starts once the runtime is there.$\n$\nOpen the runtime's download page now?"
Function WebViewRuntimeInstalled
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/passive" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ; Told before anything is installed; the install goes on either way, and
  ; an install that asks nothing (/S, /passive) never stops for it.
  ${IfNot} ${Silent}
  ${AndIf} $Passive != 1
    Call WebViewRuntimeInstalled
    Pop $0
    ${If} $0 == 0
      MessageBox MB_YESNO|MB_ICONINFORMATION "${NO_WEBVIEW2_TEXT}" /SD IDNO IDNO +2
      ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    ${EndIf}
  ${EndIf}
  ; A first install starts at sign-in unless the user unchecks it; a later
  ; one offers what the user has now.
  StrCpy $StartAtSignIn 1
  ClearErrors
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${IfNot} ${Errors}
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "${IDENTIFIER}"
    ${If} ${Errors}
      StrCpy $StartAtSignIn 0
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Checked on a first install; later, as the user left it (the Run entry is
; there, whoever wrote it).
Function ShowStartAtSignIn
  ${If} $StartAtSignIn == 1
    SendMessage $mui.FinishPage.ShowReadme ${BM_SETCHECK} ${BST_CHECKED} 0
  ${Else}
    SendMessage $mui.FinishPage.ShowReadme ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ${EndIf}
FunctionEnd

Function TakeStartAtSignIn
  SendMessage $mui.FinishPage.ShowReadme ${BM_GETCHECK} 0 0 $0
  ; Task Manager's record goes either way: checked, the entry is on.
  DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${IDENTIFIER}"
  ${If} $0 == ${BST_CHECKED}
    WriteRegStr HKCU "${RUN_KEY}" "${IDENTIFIER}" '"$INSTDIR\${EXE}" ${SIGN_IN_ARGUMENT}'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${IDENTIFIER}"
  ${EndIf}
FunctionEnd

; The check box's own action: taken care of when the page is left.
Function KeepStartAtSignIn
FunctionEnd

; Gives the shortcut at $0 the AppUserModelID: its property store, through
; the shell link's COM interfaces (NSIS has no instruction for it).
!define CLSID_ShellLink "{00021401-0000-0000-C000-000000000046}"
!define IID_IShellLinkW "{000214F9-0000-0000-C000-000000000046}"
!define IID_IPersistFile "{0000010B-0000-0000-C000-000000000046}"
!define IID_IPropertyStore "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}"
!define PKEY_AppUserModel_ID "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"
!define STGM_READWRITE 2
!define VT_LPWSTR 31
Function SetShortcutAppId
  System::Call 'ole32::CoCreateInstance(g "${CLSID_ShellLink}", p 0, i 1, g "${IID_IShellLinkW}", *p .r1) i .r9'
  ${If} $9 == 0
    System::Call '$1->0(g "${IID_IPersistFile}", *p .r2) i .r9'
    ${If} $9 == 0
      System::Call '$2->5(w r0, i ${STGM_READWRITE}) i .r9'
      ${If} $9 == 0
        System::Call '$1->0(g "${IID_IPropertyStore}", *p .r3) i .r9'
        ${If} $9 == 0
          ; PROPERTYKEY {fmtid, pid} and a PROPVARIANT holding a wide string.
          System::Call '*(&g16 "${PKEY_AppUserModel_ID}", i 5) p .r4'
          System::Call '*(&i2 ${VT_LPWSTR}, &i2 0, &i2 0, &i2 0, w "${IDENTIFIER}", p 0) p .r5'
          System::Call '$3->6(p r4, p r5) i .r9'
          ${If} $9 == 0
            System::Call '$3->7() i .r9'
            System::Call '$2->6(p 0, i 1) i .r9'
          ${EndIf}
          System::Free $4
          System::Free $5
          System::Call '$3->2()'
        ${EndIf}
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
FunctionEnd

; The new version, only when no host runs: a host that would not quit keeps
; serving the user's data, and a second one must not start beside it.
Function StartNewVersion
  ${IfNot} ${HostRuns}
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  ; Interactively, cancel leaves everything as it was. Without questions, a
  ; host that does not end keeps its old files, which are moved aside, and
  ; gets the new ones at its next start.
  Call CloseRunningHost
  Pop $0
  ${If} $0 == 0
  ${AndIfNot} ${Silent}
  ${AndIf} $Passive != 1
    Abort "${PRODUCT} is still running."
  ${EndIf}
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  StrCpy $0 "${SHORTCUT}"
  Call SetShortcutAppId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; After a passive upgrade the user expects the app back, as it was before
  ; the update they asked for.
  ${If} $Passive == 1
    Call StartNewVersion
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Call un.CloseRunningHost
  Pop $0
  ${If} $0 == 0
    Abort "${PRODUCT} is still running."
  ${EndIf}
  !include "${REMOVE_FILES}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: the folder may hold files the user put there.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${IDENTIFIER}"
  DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${IDENTIFIER}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The user's data (settings, OTA builds, widget places) stays in the
  ; roaming app-data folder, for a later install.
SectionEnd
