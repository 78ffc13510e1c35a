/*
 * Builder::build() runs the facility setups, then makes the application and lastly its backend.
 * Application::run() passes the window opening to the lifecycle as a callback, and a failure there
 * becomes a line on standard error and an exit request.
 */
#include "src/shell/application.h"

#include <cstdio>
#include <string>

namespace kestrune::shell {

// The bridge is built from the stored context and the lifecycle, so both members must stay
// declared before it.
Application::Application(std::unique_ptr<AppContext> context, std::vector<Facility> facilities, ProcessExit exit)
    : context_(std::move(context)),
      lifecycle_(std::move(exit)),
      bridge_(context_->allowed_commands, std::move(facilities), lifecycle_) {}

void Application::run() {
    lifecycle_.run(*backend_, [this] { open_windows(); });
}

void Application::open_windows() {
    // Qualified because the member function of the same name hides the free one.
    auto opened = shell::open_windows(*backend_, context_->config.windows);
    if (!opened) fail_window_setup(lifecycle_, opened.error().text);
}

void fail_window_setup(Lifecycle& lifecycle, std::string_view reason) {
    const std::string line = "Failed to setup app: " + std::string(reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    lifecycle.request_exit(kStartupFailureExitCode);
}

Result<void> open_windows(Backend& backend, const std::vector<config::WindowConfig>& windows) {
    if (auto runtime = backend.probe_runtime(); !runtime) {
        // The error is still returned after the dialog, so the caller also reports it and requests
        // the exit.
        backend.show_missing_runtime_dialog();
        return runtime;
    }
    for (const auto& window : windows) {
        if (window.create) KESTRUNE_TRY(backend.create_window(window));
    }
    return {};
}

Builder& Builder::register_facility(Facility facility) {
    facilities_.push_back(std::move(facility));
    return *this;
}

Result<std::unique_ptr<Application>> Builder::build(AppContext context, BackendFactory backend, ProcessExit exit) {
    // Moved to the heap before the setups run, so they see the context at the address it keeps in
    // the application.
    auto owned = std::make_unique<AppContext>(std::move(context));
    for (const auto& facility : facilities_) {
        if (facility.setup) KESTRUNE_TRY(facility.setup(*owned));
    }
    auto application = std::make_unique<Application>(std::move(owned), std::move(facilities_), std::move(exit));
    // The backend is given the application's own context, bridge and lifecycle, so the application
    // has to exist first.
    application->backend_ = KESTRUNE_TRY(
        backend(BackendParts{*application->context_, application->bridge_, application->lifecycle_}));
    return application;
}

}  // namespace kestrune::shell
