#include "src/shell/win32/missing_runtime_dialog.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

namespace kestrune::shell {

namespace {

// Three paragraphs; the task dialog turns the <A> element into a link.
constexpr wchar_t kMessage[] =
    L"Could not find the WebView2 Runtime.\n\n"
    L"Make sure it is installed, or download it from "
    L"<A HREF=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
    L"https://developer.microsoft.com/microsoft-edge/webview2/</A>.\n\n"
    L"You may have it installed on another user account, but it is not available for this one.";

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
    // The address is the HREF of kMessage above; nothing from outside reaches it. Returning
    // S_OK keeps the dialog up.
    if (notification == TDN_HYPERLINK_CLICKED)
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
    return S_OK;
}

// ShellExecuteW may hand the address to a shell extension, which needs COM on this thread.
struct ComApartment {
    HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComApartment() {
        if (SUCCEEDED(result)) CoUninitialize();
    }
};

}  // namespace

void show_missing_runtime_dialog() {
    ComApartment com;
    TASKDIALOGCONFIG dialog{};
    dialog.cbSize = sizeof dialog;
    dialog.hwndParent = nullptr;
    // Cancellation is what lets Escape and the close box end a dialog that has no Cancel button.
    dialog.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    dialog.dwCommonButtons = TDCBF_OK_BUTTON;
    dialog.pszWindowTitle = L"Error";
    dialog.pszMainIcon = TD_ERROR_ICON;
    dialog.pszContent = kMessage;
    dialog.pfCallback = on_dialog_event;
    // Start-up fails once the dialog is closed, however it is closed: the result does not matter.
    TaskDialogIndirect(&dialog, nullptr, nullptr, nullptr);
}

}  // namespace kestrune::shell
