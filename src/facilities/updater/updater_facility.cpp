#include "src/facilities/updater/updater_facility.h"

#include "lib/json_description.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/program.h"
#include "src/app_context.h"
#include "src/shell/error_line.h"
#include "updater/check.h"
#include "updater/config.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/time_limit.h"
#include "updater/update_metadata.h"
#include "updater/verify.h"

namespace kestrune {
namespace {

using nlohmann::json;
using Reply = Result<shell::CommandResult>;

// What every command needs from start-up: the settings and what the program is.
struct UpdaterContext {
    updater::UpdaterState state;
    semver::Version current_version;
    std::optional<std::string> installer;
    std::string product_name;
};

// `headers`: a list of [name, value] pairs of strings. Names and values are checked
// later, with the texts the check and the download share.
Result<std::optional<updater::HeaderList>> read_headers(const shell::Arguments& args) {
    auto value = KESTRUNE_TRY(args.optional<json>("headers"));
    if (!value) return std::nullopt;
    const json& list = *value;
    if (!list.is_array())
        return std::unexpected(args.invalid("headers", "expected a list of [name, value] pairs, found " +
                                                           describe_json(list, JsonWording::Arguments)));
    updater::HeaderList headers;
    for (const json& pair : list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return std::unexpected(args.invalid("headers", "expected a [name, value] pair of strings, found " +
                                                               describe_json(pair, JsonWording::Arguments)));
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return headers;
}

Result<std::optional<std::chrono::milliseconds>> read_timeout(const shell::Arguments& args) {
    auto value = KESTRUNE_TRY(args.optional<std::uint64_t>("timeout"));
    if (!value) return std::nullopt;
    return updater::time_limit(*value);
}

// The channel message exactly as the interface receives it.
updater::ProgressSink progress_to(const shell::Channel& channel) {
    return [channel](const updater::DownloadProgress& message) { channel.send_text(updater::progress_json(message)); };
}

Reply check_command(shell::CommandContext& call, const UpdaterContext& updater) {
    auto headers = KESTRUNE_TRY(read_headers(call.args));
    auto timeout = KESTRUNE_TRY(read_timeout(call.args));
    auto proxy = KESTRUNE_TRY(call.args.optional<std::string>("proxy"));
    auto target = KESTRUNE_TRY(call.args.optional<std::string>("target"));

    updater::CheckOptions options{headers.value_or(updater::HeaderList{}), timeout, proxy, target};
    updater::CheckContext context;
    context.current_version = updater.current_version;
    context.installer = updater.installer;
    context.product_name = updater.product_name;
    context.launcher_args = platform::launcher_arguments();
    // The application outlives every record of its web views.
    context.on_before_exit = [app = &call.app] { app->cleanup_before_exit(); };

    auto found = KESTRUNE_TRY(updater::check(updater.state, options, context));
    if (!found) return shell::CommandResult(nullptr);

    auto update = std::make_shared<updater::Update>(std::move(*found));
    auto offered = KESTRUNE_TRY(updater::update_metadata(*update));
    shell::CommandResult metadata = shell::CommandResult::object();
    metadata["rid"] = call.handles.add(update);
    metadata.update(offered);
    return metadata;
}

// The members download and download_and_install share, read in their documented order,
// and the private copy of the update that the call works on.
struct DownloadCall {
    updater::Update update;
    shell::Channel channel;
};

Result<DownloadCall> read_download_call(shell::CommandContext& call, bool with_restart) {
    auto rid = KESTRUNE_TRY(call.args.required<std::uint32_t>("rid"));
    auto channel = KESTRUNE_TRY(call.args.required<shell::Channel>("onEvent"));
    auto headers = KESTRUNE_TRY(read_headers(call.args));
    auto timeout = KESTRUNE_TRY(read_timeout(call.args));
    std::optional<bool> restart;
    if (with_restart) {
        auto read = KESTRUNE_TRY(call.args.optional<bool>("restartAfterInstall"));
        restart = read;
    }

    auto stored = KESTRUNE_TRY(call.handles.get<updater::Update>(rid));
    auto update = KESTRUNE_TRY(updater::with_overrides(*stored, {headers, timeout, restart}));
    return DownloadCall{std::move(update), std::move(channel)};
}

Reply download_command(shell::CommandContext& call) {
    auto download = KESTRUNE_TRY(read_download_call(call, false));
    auto bytes = KESTRUNE_TRY(updater::download(download.update, progress_to(download.channel)));
    // Only proven bytes get a handle.
    return shell::CommandResult(call.handles.add(std::make_shared<updater::DownloadedBytes>(std::move(bytes))));
}

// The hand-off closes the windows before it starts the installer. When the start then fails,
// no page is left to show the failure and the launcher would run on without a window: say why
// on standard error and bring the launcher back (restarting with its own arguments), still the
// current version.
Error hand_off(shell::CommandContext& call, updater::Update update, std::span<const std::uint8_t> bytes) {
    bool cleaned_up = false;
    update.on_before_exit = [&cleaned_up, before = std::move(update.on_before_exit)] {
        if (before) before();
        cleaned_up = true;
    };
    Error failure = updater::install(update, bytes).error();
    if (cleaned_up) {
        shell::write_error_line(failure.text);
        call.app.request_restart();
    }
    return failure;
}

Reply install_command(shell::CommandContext& call) {
    auto update_rid = KESTRUNE_TRY(call.args.required<std::uint32_t>("updateRid"));
    auto bytes_rid = KESTRUNE_TRY(call.args.required<std::uint32_t>("bytesRid"));
    auto restart = KESTRUNE_TRY(call.args.optional<bool>("restartAfterInstall"));

    auto stored = KESTRUNE_TRY(call.handles.get<updater::Update>(update_rid));
    auto bytes = KESTRUNE_TRY(call.handles.get<updater::DownloadedBytes>(bytes_rid));
    auto update = KESTRUNE_TRY(updater::with_overrides(*stored, {std::nullopt, std::nullopt, restart}));

    // The bytes were proven when they were downloaded; prove them again right before they run.
    std::span<const std::uint8_t> payload(bytes->data(), bytes->size());
    KESTRUNE_TRY(updater::verify(payload, update));
    // On success the launcher ends inside the hand-off; it returns only with a failure.
    return std::unexpected(hand_off(call, std::move(update), payload));
}

Reply download_and_install_command(shell::CommandContext& call) {
    auto download = KESTRUNE_TRY(read_download_call(call, true));
    auto bytes = KESTRUNE_TRY(updater::download(download.update, progress_to(download.channel)));
    return std::unexpected(hand_off(call, std::move(download.update), bytes));
}

Result<UpdaterContext> read_updater_context(const AppContext& app) {
    auto section_text = app.config.plugins.find("updater");
    nlohmann::json section = section_text == app.config.plugins.end()
                                 ? nlohmann::json::object()
                                 : nlohmann::json::parse(section_text->second, nullptr, false);
    if (section.is_discarded())
        return fail(updater::config_failure_text(Error{"the section is not valid JSON"}));
    auto config = updater::read_config(section);
    if (!config) return fail(updater::config_failure_text(config.error()));

    UpdaterContext context;
    context.state = updater::UpdaterState{std::move(*config), std::nullopt};
    context.current_version = app.package.version;
    if (app.config.bundle_type) context.installer = std::string(config::bundle_type_name(*app.config.bundle_type));
    context.product_name = app.package.name;
    return context;
}

}  // namespace

shell::Facility updater_facility() {
    // Filled once by setup, before the first command can arrive; read-only afterwards.
    auto context = std::make_shared<UpdaterContext>();
    shell::Facility facility;
    facility.name = "updater";
    facility.setup = [context](const AppContext& app) -> Result<void> {
        auto read = KESTRUNE_TRY(read_updater_context(app));
        *context = std::move(read);
        return {};
    };
    facility.commands = {
        {"check", [context](shell::CommandContext& call) { return check_command(call, *context); }},
        {"download", download_command},
        {"install", install_command},
        {"download_and_install", download_and_install_command},
    };
    return facility;
}

}  // namespace kestrune
