/* Prints the text of every visible control in the visible top-level windows whose title holds
 * the first argument, one control a line in UTF-8 (line breaks inside a text become blanks), so
 * the road test can read what an installer page says. With --click LABEL it clicks the visible
 * button of that label there instead: a key pressed on the X display goes to whichever window
 * has the focus, which a message box just shown need not have yet. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static const wchar_t* wanted;
static const wchar_t* button; /* the label to click, or NULL to print */
static int clicked;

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
    if (!IsWindowVisible(control)) return TRUE;
    if (!button) {
        print_text(control);
        return TRUE;
    }
    wchar_t label[256];
    if (GetWindowTextW(control, label, 256) > 0 && wcscmp(label, button) == 0) {
        PostMessageW(control, BM_CLICK, 0, 0);
        clicked = 1;
    }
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
    if (argc == 4 && wcscmp(argv[2], L"--click") == 0) {
        button = argv[3];
    } else if (argc != 2) {
        fputs("usage: window_text TITLE [--click LABEL]\n", stderr);
        return 2;
    }
    wanted = argv[1];
    EnumWindows(on_window, 0);
    if (button) return clicked ? 0 : 3;
    return fflush(stdout) == 0 ? 0 : 1;
}
