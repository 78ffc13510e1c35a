// The host side of the script bridge, free of any window toolkit: a web-view backend hands
// over each message a page sends, with the calling view and the kind of document that sent
// it, and gets exactly one answer back. Permission check first, then the arguments, then the
// facility's handler on a worker thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "src/permissions.h"
#include "src/shell/channels.h"
#include "src/shell/facility.h"
#include "src/shell/handles.h"
#include "src/shell/worker_pool.h"

namespace kestrune::shell {

using permissions::AllowedCommandTable;
using permissions::OriginKind;

// Longer messages are refused unread; the interface's largest call is a few hundred bytes.
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;
// Objects and arrays nest at most this deep in a message, the message itself included;
// deeper ones are refused while parsing, since writing or walking a value recurses.
inline constexpr int kMaxMessageDepth = 128;

// What the bridge keeps per web view: its label, its handles and its channels.
struct WebViewState {
    WebViewState(std::string label, std::function<void()> wake_channels)
        : label(std::move(label)), channels(std::make_shared<ChannelHub>(std::move(wake_channels))) {}

    const std::string label;
    HandleTable handles;
    const std::shared_ptr<ChannelHub> channels;
};

class Bridge {
public:
    // Called once per message, from the main thread or a worker thread.
    using Reply = std::function<void(Result<CommandResult>)>;

    // The shell's own `resources` facility (close) is added to `facilities`.
    Bridge(const AllowedCommandTable& allowed, std::vector<Facility> facilities, AppControl& app);

    // `message` is the page's JSON text: {"cmd": name, "args": object, "channels": [ids]},
    // where "channels" lists channels the page made since its previous call.
    void handle_message(const std::shared_ptr<WebViewState>& view, OriginKind origin, std::string_view message,
                        Reply reply);

private:
    const AllowedCommandTable& allowed_;
    AppControl& app_;
    std::map<std::string, CommandHandler, std::less<>> commands_;
    // Last member: its destructor joins the workers while everything above is still alive.
    WorkerPool workers_;
};

// The shell's `resources` facility: `close` releases any handle of the calling view.
Facility resources_facility();

}  // namespace kestrune::shell
