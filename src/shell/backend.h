// The seam between the host and a window toolkit: everything a toolkit supplies, and nothing
// else. The host (src/shell/application.*, with the Lifecycle) owns the order of things; a
// backend is glue.
//
// A backend
//   - runs and quits its main loop, posts tasks to the main thread and destroys its windows
//     (MainLoop, driven by the Lifecycle);
//   - says whether its web-view runtime is there before the first window (probe_runtime), and
//     shows the start-up error dialog when it is not (show_missing_runtime_dialog);
//   - creates a window from its configuration (create_window; a failure stops start-up with
//     "Failed to setup app: " and the reason, exit code 101), its web view loading the window's
//     url from the local origin;
//   - serves the local origin (its own address, local_origin()) through assets::serve with the
//     configured policy and the asset table's script-hash sources;
//   - injects the page half of the bridge (bridge_script()) at document start, into documents
//     of the local origin only where the toolkit filters scripts by address (WebKitGTK; WebView2
//     injects into every document and answers only those of the local origin), hands every page
//     message to Bridge::handle_message with the kind of document that sent it (the sender's
//     address, where the toolkit tells it, through LocalOrigin::kind_of), and carries each answer
//     back on the main thread;
//   - evaluates the queued channel messages of a view in batches on the main thread
//     (ChannelHub::take, written by channel_batch_json): the WebView2 backend one per posted
//     flush, the GTK backend no closer together than FlushPacing allows;
//   - keeps its views on the local origin (navigation elsewhere and new windows refused), and
//     tells the Lifecycle when its last window has gone.
// Relaunching the program is a platform service (platform/relaunch.h), not the backend's.
#pragma once

#include <memory>

#include "lib/error.h"
#include "src/app_context.h"
#include "src/config.h"
#include "src/shell/bridge.h"
#include "src/shell/lifecycle.h"
#include "src/shell/origin.h"

namespace kestrune::shell {

class Backend : public MainLoop {
public:
    // The address under which this toolkit's web view serves the interface.
    virtual const LocalOrigin& local_origin() const = 0;
    // Whether the web-view runtime can be used; the failure says why.
    virtual Result<void> probe_runtime() = 0;
    // The modal dialog telling the user the web-view runtime is missing; returns once it is closed.
    virtual void show_missing_runtime_dialog() = 0;
    // One window with its web view, loading the window's url from the local origin.
    virtual Result<void> create_window(const config::WindowConfig& window) = 0;
};

// What a backend is built from. All three outlive it.
struct BackendParts {
    const AppContext& context;
    Bridge& bridge;
    Lifecycle& lifecycle;
};

// Sets up the toolkit (a display that cannot be opened fails here); defined once per toolkit.
using BackendFactory = Result<std::unique_ptr<Backend>> (*)(BackendParts parts);
Result<std::unique_ptr<Backend>> make_backend(BackendParts parts);

}  // namespace kestrune::shell
