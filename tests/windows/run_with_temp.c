// Starts a program with TEMP and TMP naming a given folder. Wine hands every Windows program
// the prefix's own TEMP and TMP from its registry, whatever the Unix environment says, so a
// test that wants another temporary folder has to set it on the Windows side.
//   run-with-temp.exe FOLDER PROGRAM [ARGUMENT...]
// PROGRAM gets the rest of this command line as it is and the standard handles; the exit code
// is PROGRAM's, or 127 when it cannot be started.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static const wchar_t* skip_blanks(const wchar_t* at) {
    while (*at == L' ' || *at == L'\t') ++at;
    return at;
}

// The program name ends at its closing quote, or at the first blank when it is not quoted;
// backslashes mean nothing there.
static const wchar_t* skip_program_name(const wchar_t* at) {
    if (*at == L'"') {
        ++at;
        while (*at && *at != L'"') ++at;
        if (*at) ++at;
    } else {
        while (*at && *at != L' ' && *at != L'\t') ++at;
    }
    return skip_blanks(at);
}

// Any other argument: blanks end it outside quotes; 2n backslashes before a quote stand for n
// and the quote opens or closes, 2n+1 stand for n and a literal quote.
static const wchar_t* skip_argument(const wchar_t* at) {
    int quoted = 0;
    while (*at && (quoted || (*at != L' ' && *at != L'\t'))) {
        size_t backslashes = 0;
        while (*at == L'\\') {
            ++backslashes;
            ++at;
        }
        if (*at == L'"') {
            if (backslashes % 2 == 0) quoted = !quoted;
            ++at;
        } else if (backslashes == 0 && *at) {
            ++at;
        }
    }
    return skip_blanks(at);
}

static HANDLE inheritable(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle != NULL && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return handle;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fputs("usage: run-with-temp FOLDER PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    if (!SetEnvironmentVariableW(L"TEMP", argv[1]) || !SetEnvironmentVariableW(L"TMP", argv[1])) {
        fprintf(stderr, "run-with-temp: cannot set TEMP (error %lu)\n", GetLastError());
        return 127;
    }
    const wchar_t* rest = skip_argument(skip_program_name(GetCommandLineW()));
    // CreateProcessW may write into the command line it is given.
    wchar_t* command_line = _wcsdup(rest);
    if (command_line == NULL) {
        fputs("run-with-temp: out of memory\n", stderr);
        return 127;
    }
    STARTUPINFOW startup = {.cb = sizeof startup, .dwFlags = STARTF_USESTDHANDLES};
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "run-with-temp: cannot start the program (error %lu)\n", GetLastError());
        free(command_line);
        return 127;
    }
    free(command_line);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 127;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}
