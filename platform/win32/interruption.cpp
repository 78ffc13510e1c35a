#include "platform/interruption.h"

#include "platform/win32/console_events.h"

#include <mutex>

#include <windows.h>

namespace kestrune::platform {
namespace {

// The console's handler runs on a thread of its own.
std::mutex g_mutex;
bool g_watching = false;
bool g_noted = false;

// How long the handler holds the system's own handling back while the main thread finishes
// its step and removes its work. A closed console ends the program after 5 s whatever the
// handler does.
constexpr DWORD kGraceMilliseconds = 10'000;

BOOL WINAPI note(DWORD event) {
    if (!ends_the_program(event)) return FALSE;
    {
        std::lock_guard lock(g_mutex);
        if (!g_watching) return FALSE;
        g_noted = true;
    }
    // The main thread ends the program once its work is removed; should it not come to that,
    // the handlers after this one, in the end the system's, do.
    Sleep(kGraceMilliseconds);
    return FALSE;
}

}  // namespace

struct InterruptionWatch::State {};

InterruptionWatch::InterruptionWatch() : state_(std::make_unique<State>()) {
    {
        std::lock_guard lock(g_mutex);
        g_watching = true;
        g_noted = false;
    }
    SetConsoleCtrlHandler(note, TRUE);
}

InterruptionWatch::~InterruptionWatch() {
    bool noted = false;
    {
        std::lock_guard lock(g_mutex);
        g_watching = false;
        noted = g_noted;
    }
    SetConsoleCtrlHandler(note, FALSE);
    // The code the system's own handling ends a program with on Ctrl-C.
    if (noted) ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool InterruptionWatch::interrupted() const {
    std::lock_guard lock(g_mutex);
    return g_noted;
}

}  // namespace kestrune::platform
