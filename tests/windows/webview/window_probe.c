/* What a person does to the launcher's window from outside, for the window test: reads it,
 * resizes it, closes it. The window is the top-level window of the program's class.
 *   window_probe info               {"title":…,"client":[w,h],"outer":[w,h],"visible":true|false}
 *   window_probe resize WIDTH HEIGHT  sets the outer size, then prints what info prints
 *   window_probe close              sends the close message a click on the close box sends
 * Exit status 0, or 1 when no such window exists, 2 for a wrong command line. The window's icon is
 * read from the X side instead: wine answers WM_GETICON from another process with nothing. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static void print_utf8(const wchar_t* text) {
    char out[1024];
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
    for (int i = 0; i + 1 < size; ++i) {
        if (out[i] == '"' || out[i] == '\\') putchar('\\');
        putchar(out[i]);
    }
}

static void print_info(HWND window) {
    wchar_t title[256] = L"";
    RECT client, outer;
    GetWindowTextW(window, title, 256);
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    printf("{\"title\":\"");
    print_utf8(title);
    printf("\",\"client\":[%ld,%ld],\"outer\":[%ld,%ld],\"visible\":%s}\n", client.right - client.left,
           client.bottom - client.top, outer.right - outer.left, outer.bottom - outer.top,
           IsWindowVisible(window) ? "true" : "false");
}

int wmain(int argc, wchar_t** argv) {
    HWND window;
    if (argc < 2) return 2;
    window = FindWindowW(L"KestruneWindow", NULL);
    if (!window) {
        fprintf(stderr, "window_probe: no launcher window\n");
        return 1;
    }
    if (!wcscmp(argv[1], L"info") && argc == 2) {
        print_info(window);
    } else if (!wcscmp(argv[1], L"resize") && argc == 4) {
        SetWindowPos(window, NULL, 0, 0, _wtoi(argv[2]), _wtoi(argv[3]), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        print_info(window);
    } else if (!wcscmp(argv[1], L"close") && argc == 2) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
        return 2;
    }
    fflush(stdout);
    return 0;
}
