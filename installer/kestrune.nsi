; The makers' installer of Kestrune: per user, without elevation, into the user's local programs
; folder. Built by installer/build-installer (`make installer`); the defines name what it packages:
;
;   makensis -DVERSION=x.y.z -DPROGRAM=kestrune.exe -DLOADER=WebView2Loader.dll -DOUTFILE=setup.exe
;            [-DSIGN='"installer/sign-file" --certificate "FILE.p12" --password-file "FILE"']
;
; Switches: /S silent, /P passive (progress only, no questions), /D=FOLDER (last, unquoted, a
; full path of a folder: anything else is refused), /UPDATE (over the installation of the launcher
; that started it, whose folder the launcher leaves in UPDATE_FOLDER_VARIABLE; without it, over the
; registered one), /R (start the program when done) and /ARGS, after which everything up to the
; end of the command line is handed to the program unchanged.
;
; The installer writes into an empty or new folder, or over an installation of its own; a folder
; holding anything else is refused (see files.nsh for what it counts as its own).
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is required: makensis -DVERSION=x.y.z"
!endif
!ifndef PROGRAM
  !error "PROGRAM is required: the kestrune.exe to package"
!endif
!ifndef LOADER
  !error "LOADER is required: the WebView2Loader.dll to package"
!endif
!ifndef OUTFILE
  !define OUTFILE "Kestrune_${VERSION}_x64-setup.exe"
!endif
; With SIGN (installer/sign-file with its certificate options, run through the shell), the two
; programs makensis writes get an Authenticode signature: the uninstaller once written and before
; it is packed (makensis's own hook for that), and the setup program once complete. PROGRAM is then
; signed already (build-installer signs it first). A failure to sign fails the build.
!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"' = 0
  !finalize '${SIGN} "%1"' = 0
!endif

!define PRODUCT "Kestrune"
!define PUBLISHER "orvalmark"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; The runtime's client id, under which its installers record the version they put in place.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The launcher starts the installer and ends right after; this bounds the wait for its end
; (a test build may pass a shorter one).
!ifndef WAIT_LIMIT_MS
  !define WAIT_LIMIT_MS 30000
!endif
; Installer exit code for an installation that failed (NSIS itself uses 1 for a cancel).
!define EXIT_FAILED 2
; Set by the launcher before it starts the installer (updater/install.cpp): the folder of the
; program being updated. The launcher's command line to the installer is fixed, so this comes
; through the environment the installer inherits.
!define UPDATE_FOLDER_VARIABLE "KESTRUNE_UPDATE_FOLDER"

!include MUI2.nsh
!include LogicLib.nsh
!include "${__FILEDIR__}\command_line.nsh"
!include "${__FILEDIR__}\files.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} installer"
VIAddVersionKey LegalCopyright "${PUBLISHER}"

Var webview2_missing
Var finish_text

!define MUI_ICON "${__FILEDIR__}\..\icons\icon.ico"
!define MUI_UNICON "${__FILEDIR__}\..\icons\icon.ico"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_unless_asking
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for your user account, in your own \
  programs folder: it needs no administrator rights.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_unless_asking
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE refuse_other_folder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_when_passive
!define MUI_PAGE_CUSTOMFUNCTION_SHOW show_finish_page
!define MUI_FINISHPAGE_TEXT "$finish_text"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION start_program
!define MUI_FINISHPAGE_LINK "Get the WebView2 Runtime"
!define MUI_FINISHPAGE_LINK_LOCATION "${WEBVIEW2_PAGE}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Fails the installation: the message (a box unless silent), then the failure exit code.
!macro FAIL message
  DetailPrint "${message}"
  MessageBox MB_OK|MB_ICONSTOP "${message}" /SD IDOK
  SetErrorLevel ${EXIT_FAILED}
  Quit
!macroend

Function .onInit
  Call read_command_line
  ${If} $passive == 1
    SetAutoClose true
  ${EndIf}
  Call read_folder_switch
  ${If} $folder_switch == 1
    ; NSIS drops a trailing backslash from a folder it takes.
    StrCpy $0 $folder_switch_value
    ${DoWhile} $0 != ""
      StrCpy $1 $0 "" -1
      ${IfThen} $1 != "\" ${|} ${ExitDo} ${|}
      StrCpy $0 $0 -1
    ${Loop}
    ${If} $0 != $INSTDIR
      !insertmacro FAIL "${PRODUCT} was not installed: /D=$folder_switch_value does not name a folder it can \
        use. Give the full path of a folder, such as /D=C:\Programs\${PRODUCT}, last on the command line."
    ${EndIf}
  ${ElseIf} $update == 1
    ReadEnvStr $0 ${UPDATE_FOLDER_VARIABLE}
    ${If} $0 != ""
      StrCpy $INSTDIR $0
    ${EndIf}
  ${EndIf}
  ; Not for the program started when done, nor anything it starts.
  System::Call 'kernel32::SetEnvironmentVariableW(w "${UPDATE_FOLDER_VARIABLE}", p 0)'
FunctionEnd

!define OTHER_FOLDER_TEXT "$INSTDIR holds other files and no installation of ${PRODUCT}. Choose a new or \
  empty folder, or the folder of an earlier installation of ${PRODUCT}."

Function refuse_other_folder
  Call folder_kind
  Pop $0
  ${If} $0 == other
    MessageBox MB_OK|MB_ICONEXCLAMATION "${OTHER_FOLDER_TEXT}"
    Abort
  ${EndIf}
FunctionEnd

; The welcome and folder pages ask; a passive run and an update ask nothing.
Function skip_unless_asking
  ${If} $passive == 1
  ${OrIf} $update == 1
    Abort
  ${EndIf}
FunctionEnd

Function skip_when_passive
  ${If} $passive == 1
    Abort
  ${EndIf}
FunctionEnd

Function show_finish_page
  ${If} $webview2_missing != 1
    ShowWindow $mui.FinishPage.Link ${SW_HIDE}
  ${EndIf}
  ; With /R the program has been started already.
  ${If} $restart == 1
    ${NSD_Uncheck} $mui.FinishPage.Run
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

; Sets $webview2_missing: the runtime records its version per machine or per user; a missing
; value or 0.0.0.0 means it is not installed.
Function check_webview2
  StrCpy $webview2_missing 1
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $webview2_missing 0
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" section_program
  SetDetailsPrint both
  Call folder_kind
  Pop $0
  ${If} $0 == other
    !insertmacro FAIL "${PRODUCT} was not installed: ${OTHER_FOLDER_TEXT} Nothing in it was changed."
  ${EndIf}
  ; A running program holds its files: wait for the launcher that started us to end.
  ${Do}
    Call wait_for_program
    Pop $0
    ${IfThen} $0 == free ${|} ${ExitDo} ${|}
    ${If} ${Silent}
    ${OrIf} $passive == 1
      !insertmacro FAIL "${PRODUCT} is still running from $INSTDIR. Close it, then run the installer again."
    ${EndIf}
    ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running from $INSTDIR. Close it, then choose Retry." IDRETRY`
      !insertmacro FAIL "${PRODUCT} was not installed: it is still running from $INSTDIR."
    ${EndIf}
  ${Loop}

  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
    !insertmacro FAIL "${PRODUCT} could not be installed: the folder $INSTDIR cannot be created."
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; An earlier run that was stopped: its folder goes back to what it held first.
  Call put_folder_back
  ${If} $put_back_failed == 1
    !insertmacro FAIL "${PRODUCT} could not be installed: an earlier installation into $INSTDIR was stopped \
      halfway, and the files it replaced (*.old beside them) could not all be put back. Nothing was removed: \
      run the installer again once nothing uses the files in $INSTDIR."
  ${EndIf}
  !insertmacro STOP_POINT put_back
  !insertmacro INSTALL_FILES $0
  ${If} $0 != ok
    !insertmacro FAIL "${PRODUCT} could not be installed: $0"
  ${EndIf}
  !insertmacro STOP_POINT files_done
  ; The entry is about to name the new uninstaller.
  Call earlier_uninstaller_registered
  Pop $1
  ${If} $1 == yes
    Delete "$INSTDIR\${EARLIER_UNINSTALLER}"
  ${EndIf}

  ; The entry and the shortcut name one installation. An update of another copy leaves them to
  ; the registered one while it is still there; installing a copy on purpose takes them over.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $2 own
  ${If} $update == 1
  ${AndIf} $1 != ""
  ${AndIf} $1 != $INSTDIR
  ${AndIf} ${FileExists} "$1\${UNINSTALLER}"
    StrCpy $2 another
  ${EndIf}
  ${If} $2 == own
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kestrune.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kestrune.exe",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize ${section_program} $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${EndIf}

  Call check_webview2
  StrCpy $finish_text "${PRODUCT} ${VERSION} is installed in $INSTDIR."
  ${If} $webview2_missing == 1
    StrCpy $finish_text "$finish_text$\r$\n$\r$\n${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which \
      is not installed on this computer. Download it from:$\r$\n${WEBVIEW2_PAGE}"
    DetailPrint "The WebView2 Runtime is missing: download it from ${WEBVIEW2_PAGE}"
  ${EndIf}

  ${If} $restart == 1
    Call start_program
  ${EndIf}
SectionEnd

Section "Uninstall"
  ${Do}
    Call un.wait_for_program
    Pop $0
    ${IfThen} $0 == free ${|} ${ExitDo} ${|}
    ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running from $INSTDIR. Close it, then choose Retry." /SD IDCANCEL IDRETRY`
      SetErrorLevel ${EXIT_FAILED}
      Quit
    ${EndIf}
  ${Loop}
  ; Only what the installer wrote: a file the user put into the folder keeps it.
  !insertmacro FOR_EACH_INSTALLED_FILE DELETE_INSTALLED
  Delete "$INSTDIR\${JOURNAL}"
  ; The entry and the shortcut may name another copy, installed later.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
  RMDir "$INSTDIR"
SectionEnd
