#include "src/app.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/program.h"
#include "platform/relaunch.h"
#include "platform/window_icon.h"
#include "src/app_context.h"
#include "src/facilities/process/process.h"
#include "src/facilities/updater/updater_facility.h"
#include "src/shell/application.h"
#include "src/shell/backend.h"
#include "src/shell/error_line.h"

namespace kestrune {

void fail_startup(std::string_view description) {
    shell::write_error_line(description);
    platform::end_process(shell::kStartupFailureExitCode);
}

namespace {

std::optional<platform::WindowIcon> load_default_icon() {
    // A missing icon is no reason to stop: the window system shows its own.
    auto icon = platform::default_window_icon();
    if (!icon) return std::nullopt;
    return std::move(*icon);
}

}  // namespace

void run() {
    shell::Builder builder;
    builder.register_facility(process::process_facility());
    builder.register_facility(updater_facility());

    // The context is a handful of flat records, built on this thread: no large stack needed.
    auto context = build_app_context(load_default_icon());
    if (!context) fail_startup("failed to create the generated application context: " + context.error().text);

    auto application = builder.build(std::move(*context), &shell::make_backend,
                                     shell::ProcessExit{.relaunch = &platform::relaunch_self,
                                                        .end = [](int code) { platform::end_process(code); }});
    if (!application) fail_startup(application.error().text);
    (*application)->run();
    std::unreachable();  // the lifecycle ends the process itself
}

}  // namespace kestrune
