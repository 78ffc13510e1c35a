/* Prints the text of every visible control in the visible top-level windows whose title holds
 * the first argument, one control a line in UTF-8 (line breaks inside a text become blanks), so
 * the road test can read what an installer page says. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static const wchar_t* wanted;

static void print_text(HWND window) {
    wchar_t text[8192];
    char utf8[4 * 8192];
    const int length = GetWindowTextW(window, text, 8192);
    if (length <= 0) return;
    for (int i = 0; i < length; ++i)
        if (text[i] == L'\r' || text[i] == L'\n') text[i] = L' ';
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8, NULL, NULL);
    if (size > 0) printf("%.*s\n", size, utf8);
}

static BOOL CALLBACK on_control(HWND control, LPARAM unused) {
    (void)unused;
    if (IsWindowVisible(control)) print_text(control);
    return TRUE;
}

static BOOL CALLBACK on_window(HWND window, LPARAM unused) {
    (void)unused;
    wchar_t title[512];
    if (IsWindowVisible(window) && GetWindowTextW(window, title, 512) > 0 && wcsstr(title, wanted))
        EnumChildWindows(window, on_control, 0);
    return TRUE;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fputs("usage: window_text TITLE\n", stderr);
        return 2;
    }
    wanted = argv[1];
    EnumWindows(on_window, 0);
    return fflush(stdout) == 0 ? 0 : 1;
}
