/*
 * Takes a page's JSON message from text to a handler's answer. The size, the nesting, the command
 * name, the grant, the channel list and the arguments are checked in that order on the calling
 * thread, and the first failure is answered there and ends the call. What passes is posted to the
 * worker pool, where the handler runs and its result or exception becomes the answer. The command
 * table is filled in the constructor and only read afterwards, so workers can use its handlers
 * without a lock.
 */
#include "src/shell/bridge.h"

#include "lib/json_description.h"

#include <atomic>
#include <exception>

namespace kestrune::shell {

namespace {

// Holds the reply so that it runs exactly once, whatever path the call takes.
class Responder {
public:
    explicit Responder(Bridge::Reply reply) : reply_(std::move(reply)) {}

    void operator()(Result<CommandResult> result) {
        // The flag is set before reply_ runs. If the reply itself throws on a worker, the catch
        // block there tries to answer again and is dropped here.
        if (answered_.exchange(true)) return;
        reply_(std::move(result));
    }

private:
    Bridge::Reply reply_;
    std::atomic<bool> answered_ = false;
};

// "plugin:probe|echo" gives "echo"; a name without a bar is returned whole. The result points into
// the argument.
std::string_view short_name(std::string_view command) {
    auto bar = command.rfind('|');
    return bar == std::string_view::npos ? command : command.substr(bar + 1);
}

}  // namespace

Facility resources_facility() {
    Facility facility{.name = "resources", .commands = {}, .setup = nullptr};
    facility.commands.emplace_back("close", [](CommandContext& context) -> Result<CommandResult> {
        const auto rid = KESTRUNE_TRY(context.args.required<std::uint32_t>("rid"));
        KESTRUNE_TRY(context.handles.close(rid));
        return nullptr;
    });
    return facility;
}

Bridge::Bridge(const AllowedCommandTable& allowed, std::vector<Facility> facilities, AppControl& app)
    : allowed_(allowed), app_(app) {
    facilities.push_back(resources_facility());
    for (auto& facility : facilities) {
        // emplace keeps the first handler under a name, and `resources` is added last, so it does
        // not replace a command passed in under the same full name.
        for (auto& [command, handler] : facility.commands)
            commands_.emplace(command_name(facility.name, command), std::move(handler));
    }
}

void Bridge::handle_message(const std::shared_ptr<WebViewState>& view, OriginKind origin, std::string_view message,
                            Reply reply) {
    // Shared because both this function and the posted task answer through it, and the atomic
    // makes a Responder uncopyable.
    auto respond = std::make_shared<Responder>(std::move(reply));

    if (message.size() > kMaxMessageBytes) {
        (*respond)(fail("bridge message of " + std::to_string(message.size()) + " bytes exceeds the limit of " +
                        std::to_string(kMaxMessageBytes) + " bytes"));
        return;
    }
    // The parser itself does not recurse; a container past the limit is dropped unbuilt.
    bool too_deep = false;
    const auto bound_depth = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        // The outermost container arrives with depth 0, so the 129th level has depth 128 and is
        // refused. Only opening events count, as a plain value inside the 128th level also reports
        // depth 128.
        if (opens && depth >= kMaxMessageDepth) too_deep = true;
        return !too_deep;
    };
    auto parsed = nlohmann::json::parse(message, bound_depth, false);
    // Asked before is_discarded(): the callback also drops the enclosing containers, so the
    // message would otherwise be reported as invalid JSON.
    if (too_deep) {
        (*respond)(fail("bridge message nests deeper than the limit of " + std::to_string(kMaxMessageDepth) +
                        " levels"));
        return;
    }
    if (parsed.is_discarded()) {
        (*respond)(fail("bridge message is not valid JSON"));
        return;
    }
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        (*respond)(fail("bridge message names no command"));
        return;
    }
    const std::string command = parsed["cmd"].get<std::string>();

    // Nothing about the call is looked at further until the grant admits it.
    if (auto admitted = permissions::check_command(allowed_, command, view->label, origin); !admitted) {
        (*respond)(std::unexpected(admitted.error()));
        return;
    }

    // Coming after the grant, this text is seen only for admitted commands; others get the refusal
    // whether or not they exist.
    auto found = commands_.find(command);
    if (found == commands_.end()) {
        (*respond)(fail("command " + command + " not found"));
        return;
    }

    if (auto listed = parsed.find("channels"); listed != parsed.end()) {
        if (!listed->is_array()) {
            (*respond)(fail("bridge message has an invalid channel list"));
            return;
        }
        // The whole list is checked before anything is registered, so [7, "x"] registers nothing.
        for (const auto& id : *listed) {
            if (!id.is_number_unsigned() || id.get<std::uint64_t>() > UINT32_MAX) {
                (*respond)(fail("bridge message has an invalid channel list"));
                return;
            }
        }
        // Registered before the task is posted, so the handler can already use these channels.
        // They stay registered even if the arguments are refused below.
        for (const auto& id : *listed) view->channels->register_channel(id.get<ChannelId>());
    }

    nlohmann::json args = nlohmann::json::object();
    if (auto given = parsed.find("args"); given != parsed.end() && !given->is_null()) {
        if (!given->is_object()) {
            (*respond)(fail("command " + std::string(short_name(command)) +
                            " expects an object of arguments, found " + describe_json(*given, JsonWording::Arguments)));
            return;
        }
        args = std::move(*given);
    }

    // The task owns all it needs from the call, so `message` may go once this function returns.
    // `view` keeps the handles and channels alive, and the handler pointer stays valid because
    // commands_ no longer changes.
    workers_.post([this, view, respond, command, handler = &found->second, args = std::move(args)]() mutable {
        Arguments arguments(std::string(short_name(command)), std::move(args), view->channels);
        CommandContext context{arguments, view->handles, app_, view->label};
        try {
            (*respond)((*handler)(context));
        } catch (const std::exception& error) {
            (*respond)(fail("command " + command + " failed: " + error.what()));
        } catch (...) {
            (*respond)(fail("command " + command + " failed"));
        }
    });
}

}  // namespace kestrune::shell
