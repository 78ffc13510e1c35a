// How a facility plugs its commands into the window shell.
//
//   A facility is a name and a table of commands. The page calls a command as
//   "plugin:" + facility name + "|" + command name, e.g. "plugin:updater|check". The shell
//   refuses every call the permission table does not admit before any of the facility's code
//   runs, then runs the handler on a worker thread (never the main loop's), and answers the
//   page exactly once with the handler's result: a JSON value, or the Error's text.
//
//   A handler gets a CommandContext:
//     args     the call's argument object, read member by member in the documented order:
//                auto rid = ctx.args.required<std::uint32_t>("rid");          // missing/wrong type
//                auto timeout = ctx.args.optional<std::uint64_t>("timeout");  // absent or null = nullopt
//                auto channel = ctx.args.required<shell::Channel>("onEvent"); // "__CHANNEL__:ID"
//                auto headers = ctx.args.optional<nlohmann::json>("headers"); // any JSON, checked by you
//              Each returns the bridge's own texts ("command {command} missing required key
//              {member}", "invalid args `{member}` for command `{command}`: {reason}", the
//              channel-value text); return them unchanged. ctx.args.invalid(member, reason)
//              makes the wrong-type text for checks of your own.
//     handles  the calling web view's HandleTable: add<T>(shared_ptr<T>) -> random u32,
//              get<T>(rid) -> shared_ptr<T> or "The resource id {rid} is invalid." (also for a
//              record of another type), close(rid), close_typed<T>(rid). Records are shared,
//              so a handle closed while your command runs leaves your copy intact.
//     Channel  send(json) queues one message; the page receives a channel's messages in the
//              order sent. Sending never blocks and never fails: a message the page can no
//              longer receive (document gone, view closed) is dropped.
//     app      cleanup_before_exit(), request_exit(code), request_restart(). Call
//              cleanup_before_exit() before ending the process yourself (an installer hand-off).
//
//   setup (optional) runs once while the application is built, with the finished AppContext;
//   a failure stops start-up with "error while running Kestrune: " + its text. Parse your
//   settings section there and keep what the commands need in state the lambdas share.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "src/shell/arguments.h"
#include "src/shell/channels.h"
#include "src/shell/handles.h"

namespace kestrune {
struct AppContext;
}

namespace kestrune::shell {

// The application around a command. All three are safe to call from any thread.
class AppControl {
public:
    virtual ~AppControl() = default;
    // Closes the windows and web views; runs at most once.
    virtual void cleanup_before_exit() = 0;
    // Ends the event loop; the process then cleans up and exits with `code`.
    virtual void request_exit(int code) = 0;
    // Ends the event loop with kRestartExitCode; the process then cleans up, starts its own
    // executable again with the launcher's arguments and exits with 0. If the loop cannot
    // take the request, the clean-up and relaunch happen at once.
    virtual void request_restart() = 0;
};

inline constexpr int kRestartExitCode = 2147483647;

struct CommandContext {
    const Arguments& args;
    HandleTable& handles;
    AppControl& app;
    const std::string& window_label;
};

// Results keep their members in the order the handler wrote them (the page sees the offered
// update's members in the order updater::update_metadata writes them); arguments arrive as
// plain JSON.
using CommandResult = nlohmann::ordered_json;
using CommandHandler = std::function<Result<CommandResult>(CommandContext&)>;

struct Facility {
    std::string name;
    std::vector<std::pair<std::string, CommandHandler>> commands;
    std::function<Result<void>(const AppContext&)> setup;
};

// "plugin:" + facility + "|" + command.
inline std::string command_name(std::string_view facility, std::string_view command) {
    return "plugin:" + std::string(facility) + "|" + std::string(command);
}

}  // namespace kestrune::shell
