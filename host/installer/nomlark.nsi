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
; A running host is asked to quit before any file is touched, as its Quit
; item does, through its message-only window (class "<IDENTIFIER>.host",
; message WM_APP + 2; host/src/platform/windows/single_instance_channel.h),
; and the installer waits for it to end. The new version is started only
; when no host runs, so that one host serves the user's data.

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
; How long the installer waits for a running host to end after asking it to
; quit, in tenths of a second, before it offers to try again.
!define EXIT_WAIT_TENTHS 200
; The running host's request window and its quit request.
!define HOST_CLASS "${IDENTIFIER}.host"
!define HWND_MESSAGE -3
!define HOST_QUIT 0x8002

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

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartNewVersion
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

; Whether a host runs: its request window is up, or (a version from before
; that window) its executable is held.
!macro HOST_RUNS_FUNCTION PREFIX
  Function ${PREFIX}HostRuns
    Push $0
    FindWindow $0 "${HOST_CLASS}" "" ${HWND_MESSAGE}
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
; end. Interactively, a host that does not end is named and the user may try
; again or cancel; /passive and /S never ask. Leaves 1 on the stack when the
; host ended (or none ran), 0 when it still runs.
!macro CLOSE_HOST_FUNCTION PREFIX
  Function ${PREFIX}CloseRunningHost
    Push $0
    Push $1
    retry:
    StrCpy $1 0
    ${DoWhile} ${HostRuns}
      ${If} $1 == 0
        DetailPrint "Waiting for ${PRODUCT} to quit…"
      ${EndIf}
      ; Asked again every 2 s, in case the host was still starting.
      IntOp $0 $1 % 20
      ${If} $0 == 0
        FindWindow $0 "${HOST_CLASS}" "" ${HWND_MESSAGE}
        ${If} $0 != 0
          SendMessage $0 ${HOST_QUIT} 0 0 /TIMEOUT=2000
        ${EndIf}
      ${EndIf}
      ${If} $1 >= ${EXIT_WAIT_TENTHS}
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
      Sleep 100
      IntOp $1 $1 + 1
    ${Loop}
    StrCpy $0 1
    done:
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

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/passive" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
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
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The user's data (settings, OTA builds, widget places) stays in the
  ; roaming app-data folder, for a later install.
SectionEnd
