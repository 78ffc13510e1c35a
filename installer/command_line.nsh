; The installer's own switches and the launcher's arguments, read from the raw command line.
; NSIS reads /S, /NCRC and /D= itself; ${GetOptions} would cut values at "/", so the part
; after "/ARGS " is located here and handed to the program exactly as the launcher wrote it.

; The longest command line NSIS keeps in $CMDLINE; a longer one is cut there.
!define /math CMDLINE_COPY_LIMIT ${NSIS_MAX_STRLEN} - 1

Var passive     ; /P
Var update      ; /UPDATE
Var restart     ; /R
Var tail_start  ; index in the command line of the text after "/ARGS ", or -1 without /ARGS
Var folder_switch        ; 1 when the command line ends in /D=FOLDER
Var folder_switch_value  ; that FOLDER as written

; Walks the blank-separated items after the program path up to /ARGS. The launcher writes
; the switches first, unquoted, and everything after /ARGS belongs to the program.
Function read_command_line
  StrCpy $passive 0
  StrCpy $update 0
  StrCpy $restart 0
  StrCpy $tail_start -1
  StrLen $R9 $CMDLINE
  StrCpy $R1 0
  ; The program path, quoted or not.
  StrCpy $R2 $CMDLINE 1
  StrCpy $R3 " "
  ${If} $R2 == '"'
    StrCpy $R3 '"'
    StrCpy $R1 1
  ${EndIf}
  ${DoWhile} $R1 < $R9
    StrCpy $R2 $CMDLINE 1 $R1
    IntOp $R1 $R1 + 1
    ${IfThen} $R2 == $R3 ${|} ${ExitDo} ${|}
  ${Loop}

  ${Do}
    ${DoWhile} $R1 < $R9
      StrCpy $R2 $CMDLINE 1 $R1
      ${IfThen} $R2 != " " ${|} ${ExitDo} ${|}
      IntOp $R1 $R1 + 1
    ${Loop}
    ${IfThen} $R1 >= $R9 ${|} ${ExitDo} ${|}
    StrCpy $R4 $R1
    ${DoWhile} $R1 < $R9
      StrCpy $R2 $CMDLINE 1 $R1
      ${IfThen} $R2 == " " ${|} ${ExitDo} ${|}
      IntOp $R1 $R1 + 1
    ${Loop}
    IntOp $R5 $R1 - $R4
    StrCpy $R6 $CMDLINE $R5 $R4
    ${If} $R6 S== "/P"
      StrCpy $passive 1
    ${ElseIf} $R6 S== "/UPDATE"
      StrCpy $update 1
    ${ElseIf} $R6 S== "/R"
      StrCpy $restart 1
    ${ElseIf} $R6 S== "/ARGS"
      ; One blank separates /ARGS from the first argument; with none the tail is empty.
      IntOp $tail_start $R1 + 1
      ${ExitDo}
    ${EndIf}
  ${Loop}
FunctionEnd

; Starts the installed program with the text after "/ARGS ". $CMDLINE is NSIS's copy, cut
; at NSIS_MAX_STRLEN and where NSIS took a /D= switch, so the text comes from the process's
; own command line, of any length.
Function start_program
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  System::Call 'kernel32::GetCommandLineW() p .r0'
  System::Call 'kernel32::lstrlenW(p r0) i .r1'
  StrLen $2 $CMDLINE
  ${If} $2 < $1
  ${AndIf} $2 < ${CMDLINE_COPY_LIMIT}
    ; NSIS cut its copy at " /D=": that switch is the installer's, not the program's.
    StrCpy $1 $2
  ${EndIf}
  StrCpy $2 0
  ${If} $tail_start >= 0
  ${AndIf} $tail_start < $1
    IntOp $2 $1 - $tail_start
  ${EndIf}

  StrCpy $3 '"$INSTDIR\kestrune.exe"'
  StrLen $4 $3
  ; The quoted path, a blank, the tail and the terminating NUL, in UTF-16.
  IntOp $5 $4 + $2
  IntOp $5 $5 + 2
  IntOp $5 $5 * 2
  System::Alloc $5
  Pop $5
  System::Call 'kernel32::lstrcpyW(p r5, w r3)'
  ${If} $2 > 0
    IntOp $4 $4 * 2
    IntPtrOp $6 $5 + $4
    System::Call 'kernel32::lstrcpyW(p r6, w " ")'
    IntPtrOp $6 $6 + 2
    IntOp $7 $tail_start * 2
    IntPtrOp $7 $0 + $7
    IntOp $2 $2 + 1
    System::Call 'kernel32::lstrcpynW(p r6, p r7, i r2)'
  ${EndIf}

  ; STARTUPINFOW (104 bytes on x64, its size first) and PROCESS_INFORMATION (24 bytes).
  System::Alloc 104
  Pop $6
  System::Call '*$6(i 104)'
  System::Alloc 24
  Pop $7
  System::Call 'kernel32::CreateProcessW(w "$INSTDIR\kestrune.exe", p r5, p 0, p 0, i 0, i 0, p 0, w "$INSTDIR", p r6, p r7) i .r1 ?e'
  Pop $2
  ${If} $1 != 0
    System::Call '*$7(p .r3, p .r4)'
    System::Call 'kernel32::CloseHandle(p r3)'
    System::Call 'kernel32::CloseHandle(p r4)'
  ${Else}
    DetailPrint "$INSTDIR\kestrune.exe could not be started (error $2)."
  ${EndIf}
  System::Free $7
  System::Free $6
  System::Free $5
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Sets $folder_switch and $folder_switch_value. NSIS takes "/D=" itself, but a folder it cannot
; use (a relative path, a file) it replaces with the registered or the default folder without a
; word; the value as written comes from the process's own command line, where NSIS cut its copy.
Function read_folder_switch
  Push $0
  Push $1
  Push $2
  StrCpy $folder_switch 0
  StrCpy $folder_switch_value ""
  System::Call 'kernel32::GetCommandLineW() p .r0'
  System::Call 'kernel32::lstrlenW(p r0) i .r1'
  StrLen $2 $CMDLINE
  ${If} $2 < $1
  ${AndIf} $2 < ${CMDLINE_COPY_LIMIT}
    IntOp $2 $2 * 2
    IntPtrOp $0 $0 + $2
    System::Call 'kernel32::lstrcpynW(w .r1, p r0, i ${NSIS_MAX_STRLEN})'
    StrCpy $2 $1 4
    ${If} $2 S== " /D="
      StrCpy $folder_switch 1
      StrCpy $folder_switch_value $1 "" 4
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
