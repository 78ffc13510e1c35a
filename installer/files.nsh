; The files of an installation, and how an installation replaces them without ever leaving a
; mix of two versions: every new file is first written beside the old one (NAME.new), then the
; old ones are moved aside (NAME.old) and the new ones moved in. Any failure on the way puts the
; old files back and removes what was written.

; Runs `action` with an index and the name of each file the installer writes into the folder.
!macro FOR_EACH_INSTALLED_FILE action
  !insertmacro ${action} 1 kestrune.exe
  !insertmacro ${action} 2 WebView2Loader.dll
  !insertmacro ${action} 3 uninstall.exe
!macroend

!macro DECLARE_FILE_STATE id name
  Var existed_${id}  ; the folder had the file before
  Var aside_${id}    ; the old file is NAME.old now
  Var in_${id}       ; the new file has taken the name
!macroend
!insertmacro FOR_EACH_INSTALLED_FILE DECLARE_FILE_STATE
Var replace_failed

!macro NOTE_EXISTING id name
  StrCpy $existed_${id} 0
  StrCpy $aside_${id} 0
  StrCpy $in_${id} 0
  ${If} ${FileExists} "$INSTDIR\${name}"
    StrCpy $existed_${id} 1
  ${EndIf}
  ; Left by an earlier run that was stopped.
  Delete "$INSTDIR\${name}.new"
  Delete "$INSTDIR\${name}.old"
!macroend

!macro MOVE_ASIDE id name
  ${If} $existed_${id} == 1
    ClearErrors
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
    ${If} ${Errors}
      StrCpy $replace_failed 1
    ${Else}
      StrCpy $aside_${id} 1
    ${EndIf}
  ${EndIf}
!macroend

!macro MOVE_IN id name
  ClearErrors
  Rename "$INSTDIR\${name}.new" "$INSTDIR\${name}"
  ${If} ${Errors}
    StrCpy $replace_failed 1
  ${Else}
    StrCpy $in_${id} 1
  ${EndIf}
!macroend

!macro PUT_BACK id name
  Delete "$INSTDIR\${name}.new"
  ${If} $in_${id} == 1
    Delete "$INSTDIR\${name}"
  ${EndIf}
  ${If} $aside_${id} == 1
    Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
  ${EndIf}
!macroend

!macro DROP_OLD id name
  Delete "$INSTDIR\${name}.old"
!macroend

; The uninstaller's part: the file, and a NAME.old that a locked file may have left behind.
!macro DELETE_INSTALLED id name
  Delete "$INSTDIR\${name}"
  Delete "$INSTDIR\${name}.old"
!macroend

; Sets `result` to "ok", or to why the files could not be put in place; the folder then holds
; what it held. A macro, not a function: the File commands must sit in the section for the
; section's size (the space the folder page shows, the uninstall entry's estimate).
!macro INSTALL_FILES result
  !insertmacro FOR_EACH_INSTALLED_FILE NOTE_EXISTING
  ; "try" fails a file that cannot be written without asking (the default asks to retry).
  SetOverwrite try
  ClearErrors
  File "/oname=$INSTDIR\kestrune.exe.new" "${PROGRAM}"
  File "/oname=$INSTDIR\WebView2Loader.dll.new" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe.new"
  StrCpy $replace_failed 0
  ${If} ${Errors}
    StrCpy ${result} "its files could not be written to $INSTDIR."
  ${Else}
    !insertmacro FOR_EACH_INSTALLED_FILE MOVE_ASIDE
    ${If} $replace_failed == 0
      !insertmacro FOR_EACH_INSTALLED_FILE MOVE_IN
    ${EndIf}
    StrCpy ${result} ok
    ${If} $replace_failed == 1
      StrCpy ${result} "the files in $INSTDIR could not be replaced."
    ${EndIf}
  ${EndIf}
  ${If} ${result} == ok
    !insertmacro FOR_EACH_INSTALLED_FILE DROP_OLD
  ${Else}
    !insertmacro FOR_EACH_INSTALLED_FILE PUT_BACK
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
