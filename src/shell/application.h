// The window shell as the start-up code sees it: facilities are registered on a builder, the
// builder, the finished AppContext and a window toolkit's backend make the application, and
// running it hands the main thread to the event loop for good. Toolkit-free: the backend is
// passed in by the program that links one.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "src/app_context.h"
#include "src/shell/backend.h"
#include "src/shell/bridge.h"
#include "src/shell/facility.h"
#include "src/shell/lifecycle.h"

namespace kestrune::shell {

inline constexpr int kStartupFailureExitCode = 101;
// What probe_runtime() says when the runtime is not there (a backend may add the reason).
inline constexpr std::string_view kMissingRuntimeText =
    "Could not find the webview runtime, make sure it is installed";

// A window that cannot be set up, at its creation or later (a web view runtime answers
// asynchronously): one line "Failed to setup app: <reason>" on standard error, and the loop ends
// with kStartupFailureExitCode.
void fail_window_setup(Lifecycle& lifecycle, std::string_view reason);

class Application {
public:
    Application(std::unique_ptr<AppContext> context, std::vector<Facility> facilities, ProcessExit exit);

    // Shows the configured windows at the loop's first turn and runs the loop. When it ends,
    // cleans up and ends the process: with the requested code, or after a relaunch with 0.
    // A window that cannot be opened ends it with kStartupFailureExitCode.
    void run();

private:
    friend class Builder;
    void open_windows();

    std::unique_ptr<AppContext> context_;
    Lifecycle lifecycle_;
    Bridge bridge_;
    std::unique_ptr<Backend> backend_;  // last: it goes first, while the bridge still stands
};

class Builder {
public:
    // Facilities keep the order they were registered in.
    Builder& register_facility(Facility facility);

    // Sets up every facility (each reads its settings now), then the backend. A facility or a
    // backend that fails stops the build with its text.
    Result<std::unique_ptr<Application>> build(AppContext context, BackendFactory backend, ProcessExit exit);

private:
    std::vector<Facility> facilities_;
};

// Before the first window: the runtime probe (and its dialog when the runtime is missing),
// then every window the configuration marks for creation, in order; the first failure stops.
Result<void> open_windows(Backend& backend, const std::vector<config::WindowConfig>& windows);

}  // namespace kestrune::shell
