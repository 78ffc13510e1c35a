; The files of an installation, and how an installation replaces them so that a stopped or
; failed run never loses the program:
;
;   1. the journal (JOURNAL) notes which files the folder held; while it exists, the folder holds
;      a swap that has not finished, and the next run takes the folder back to what it held;
;   2. every new file is written beside the old one (NAME.new) and flushed to the disk;
;   3. every old file gets a second name (NAME.old, a hard link; a rename where the file system
;      has no hard links), so it can be put back;
;   4. every new file replaces the old one in a single move, kestrune.exe last: until then the
;      program is the old one, whole, with its loader;
;   5. the journal goes: this is the moment the new installation counts as complete;
;   6. the NAME.old files go.
;
; A folder is an installation of ours when it holds the uninstaller or the journal (the journal is
; written first, so a first installation stopped halfway is still recognised), or when the uninstall
; entry names its uninstall.exe, the name earlier installers gave the uninstaller. The installer
; changes only its own files there: the ones below with their .new and .old names, the journal,
; and an earlier installer's uninstall.exe that the entry names.

!define UNINSTALLER "kestrune-uninstall.exe"
!define JOURNAL "kestrune-install.journal"
!define EARLIER_UNINSTALLER "uninstall.exe"

; Runs `action` with an index and the name of each file the installer writes into the folder,
; in the order of the swap: the program last.
!macro FOR_EACH_INSTALLED_FILE action
  !insertmacro ${action} 1 WebView2Loader.dll
  !insertmacro ${action} 2 ${UNINSTALLER}
  !insertmacro ${action} 3 kestrune.exe
!macroend

; A build for the tests may name a point at which the installer ends itself at once, as a
; TerminateProcess from outside or a lost session would end it there.
!macro STOP_POINT point
  !ifdef STOP_AT
    !if "${STOP_AT}" == "${point}"
      System::Call 'kernel32::TerminateProcess(p -1, i 9)'
    !endif
  !endif
!macroend

Var swap_failed
Var put_back_failed

; Pushes "yes" when the uninstall entry names an earlier installer's uninstaller in $INSTDIR, and
; it is there: that installer wrote it, and the folder is its installation.
Function earlier_uninstaller_registered
  Push $0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "UninstallString"
  ${If} $0 == '"$INSTDIR\${EARLIER_UNINSTALLER}"'
  ${AndIf} ${FileExists} "$INSTDIR\${EARLIER_UNINSTALLER}"
    StrCpy $0 yes
  ${Else}
    StrCpy $0 no
  ${EndIf}
  Exch $0
FunctionEnd

; Pushes "empty" (no folder, or nothing in it), "ours" (an installation of ours, whole or
; stopped halfway) or "other" (someone else's files and no installation of ours).
Function folder_kind
  Push $0
  Push $1
  Call earlier_uninstaller_registered
  Pop $1
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
  ${OrIf} ${FileExists} "$INSTDIR\${JOURNAL}"
  ${OrIf} $1 == yes
    StrCpy $0 ours
  ${Else}
    StrCpy $0 empty
    ClearErrors
    FindFirst $1 $0 "$INSTDIR\*"
    ${DoUntil} ${Errors}
      ${If} $0 != "."
      ${AndIf} $0 != ".."
        StrCpy $0 other
        ${ExitDo}
      ${EndIf}
      StrCpy $0 empty
      FindNext $1 $0
    ${Loop}
    FindClose $1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; Puts one file back as the journal says it was; sets $put_back_failed when it cannot.
!macro PUT_BACK id name
  ${If} ${FileExists} "$INSTDIR\${name}.old"
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${name}.old", w "$INSTDIR\${name}", i 9) i .r0'
    ${If} $0 == 0
      StrCpy $put_back_failed 1
    ${Else}
      ; Two names of one file (no new file had taken its place): a move between them may
      ; leave both.
      Delete "$INSTDIR\${name}.old"
    ${EndIf}
  ${Else}
    ; A file the folder did not hold came from the stopped run. Without a readable note the
    ; file stays: it may be the old one.
    ReadINIStr $0 "$INSTDIR\${JOURNAL}" existed "${name}"
    ${If} $0 == 0
      ClearErrors
      Delete "$INSTDIR\${name}"
      ${IfThen} ${Errors} ${|} StrCpy $put_back_failed 1 ${|}
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\${name}.new"
!macroend

; After a finished swap: NAME.old is left over, unless the file itself is missing (a rename
; stopped halfway, by an installer without the journal), when it is the program's only copy.
!macro TIDY_UP id name
  ${IfNot} ${FileExists} "$INSTDIR\${name}"
  ${AndIf} ${FileExists} "$INSTDIR\${name}.old"
    ClearErrors
    Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
    ${IfThen} ${Errors} ${|} StrCpy $put_back_failed 1 ${|}
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${name}"
    Delete "$INSTDIR\${name}.old"
  ${EndIf}
  Delete "$INSTDIR\${name}.new"
!macroend

; Takes the folder back to a whole installation after a run that was stopped or failed: with
; the journal, to what the folder held before that run. Sets $put_back_failed when a file could
; not be put back; the journal then stays for the next run.
Function put_folder_back
  Push $0
  StrCpy $put_back_failed 0
  ${If} ${FileExists} "$INSTDIR\${JOURNAL}"
    !insertmacro FOR_EACH_INSTALLED_FILE PUT_BACK
    ${If} $put_back_failed == 0
      ClearErrors
      Delete "$INSTDIR\${JOURNAL}"
      ${IfThen} ${Errors} ${|} StrCpy $put_back_failed 1 ${|}
    ${EndIf}
  ${Else}
    !insertmacro FOR_EACH_INSTALLED_FILE TIDY_UP
  ${EndIf}
  Pop $0
FunctionEnd

!macro NOTE_EXISTING id name
  StrCpy $0 0
  ${IfThen} ${FileExists} "$INSTDIR\${name}" ${|} StrCpy $0 1 ${|}
  WriteINIStr "$INSTDIR\${JOURNAL}" existed "${name}" $0
!macroend

; The new file's bytes reach the disk before any move names it: the moves are written through,
; and after a power cut a moved file must not be one whose contents were still in the cache.
!macro FLUSH_NEW id name
  ${If} $swap_failed == 0
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${name}.new", i 0x40000000, i 1, p 0, i 3, i 0, p 0) p .r0'
    ${If} $0 == -1
      StrCpy $swap_failed written
    ${Else}
      System::Call 'kernel32::FlushFileBuffers(p r0) i .r1'
      System::Call 'kernel32::CloseHandle(p r0)'
      ${IfThen} $1 == 0 ${|} StrCpy $swap_failed written ${|}
    ${EndIf}
  ${EndIf}
!macroend

!macro SECOND_NAME id name
  ${If} $swap_failed == 0
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    System::Call 'kernel32::CreateHardLinkW(w "$INSTDIR\${name}.old", w "$INSTDIR\${name}", p 0) i .r0'
    ${If} $0 == 0
      ClearErrors
      Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
      ${IfThen} ${Errors} ${|} StrCpy $swap_failed replaced ${|}
    ${EndIf}
  ${EndIf}
!macroend

; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: one move, the old file or the new one.
!macro REPLACE id name
  ${If} $swap_failed == 0
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${name}.new", w "$INSTDIR\${name}", i 9) i .r0'
    ${IfThen} $0 == 0 ${|} StrCpy $swap_failed replaced ${|}
    !insertmacro STOP_POINT replaced_${id}
  ${EndIf}
!macroend

!macro DROP_OLD id name
  Delete "$INSTDIR\${name}.old"
!macroend

; The uninstaller's part: the file and what a stopped run may have left beside it.
!macro DELETE_INSTALLED id name
  Delete "$INSTDIR\${name}"
  Delete "$INSTDIR\${name}.old"
  Delete "$INSTDIR\${name}.new"
!macroend

; Sets `result` to "ok", or to the text saying why the files could not be put in place and in
; what state the folder was left. The folder must be empty or an installation of ours, with no
; stopped run in it (put_folder_back). A macro, not a function: the File commands must sit in
; the section for the section's size (the space the folder page shows, the uninstall entry's
; estimate).
!macro INSTALL_FILES result
  StrCpy $swap_failed 0
  ; "try" fails a file that cannot be written without asking (the default asks to retry).
  SetOverwrite try
  ClearErrors
  !insertmacro FOR_EACH_INSTALLED_FILE NOTE_EXISTING
  File "/oname=$INSTDIR\kestrune.exe.new" "${PROGRAM}"
  File "/oname=$INSTDIR\WebView2Loader.dll.new" "${LOADER}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}.new"
  ${IfThen} ${Errors} ${|} StrCpy $swap_failed written ${|}
  !insertmacro FOR_EACH_INSTALLED_FILE FLUSH_NEW
  !insertmacro STOP_POINT written
  !insertmacro FOR_EACH_INSTALLED_FILE SECOND_NAME
  !insertmacro STOP_POINT second_names
  !insertmacro FOR_EACH_INSTALLED_FILE REPLACE
  ${If} $swap_failed == 0
    ClearErrors
    Delete "$INSTDIR\${JOURNAL}"
    ${IfThen} ${Errors} ${|} StrCpy $swap_failed replaced ${|}
  ${EndIf}
  ${If} $swap_failed == 0
    !insertmacro STOP_POINT committed
    !insertmacro FOR_EACH_INSTALLED_FILE DROP_OLD
    StrCpy ${result} ok
  ${Else}
    ${If} $swap_failed == written
      StrCpy ${result} "its files could not be written to $INSTDIR."
    ${Else}
      StrCpy ${result} "the files in $INSTDIR could not be replaced."
    ${EndIf}
    Call put_folder_back
    ${If} $put_back_failed == 0
      StrCpy ${result} "${result} The installation there was left as it was."
    ${Else}
      StrCpy ${result} "${result} The files it replaced could not all be put back: the folder holds the \
        earlier files beside the new ones (*.old) and ${JOURNAL}. Run the installer again once nothing \
        uses these files: it puts the earlier files back first."
    ${EndIf}
  ${EndIf}
!macroend

; Pushes "free" once no running program holds $INSTDIR\kestrune.exe, or "busy" when one still
; does after WAIT_LIMIT_MS. A running program's file cannot be opened for writing: that open
; fails with a sharing violation (error 32).
!macro WAIT_FOR_PROGRAM_FUNCTION prefix
  Function ${prefix}wait_for_program
    Push $0
    Push $1
    Push $2
    StrCpy $2 0
    ${Do}
      System::Call 'kernel32::CreateFileW(w "$INSTDIR\kestrune.exe", i 0x40000000, i 0, p 0, i 3, i 0, p 0) p .r0 ?e'
      Pop $1
      ${If} $0 != -1
        System::Call 'kernel32::CloseHandle(p r0)'
        StrCpy $0 free
        ${ExitDo}
      ${EndIf}
      ${If} $1 != 32
        StrCpy $0 free
        ${ExitDo}
      ${EndIf}
      ${If} $2 >= ${WAIT_LIMIT_MS}
        StrCpy $0 busy
        ${ExitDo}
      ${EndIf}
      ${If} $2 == 0
        DetailPrint "Waiting for ${PRODUCT} to close..."
      ${EndIf}
      Sleep 250
      IntOp $2 $2 + 250
    ${Loop}
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM_FUNCTION ""
!insertmacro WAIT_FOR_PROGRAM_FUNCTION "un."
