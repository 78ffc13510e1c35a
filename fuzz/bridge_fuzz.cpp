// Whatever a page sends, the bridge answers it exactly once and the host survives: any
// JSON, granted, refused and unknown command names, channel references and handle numbers,
// from the local origin or a remote one. The commands here read their arguments the way
// the facilities do; none reaches the network or ends the process.
#include "src/permissions.h"
#include "src/facilities/process/process.h"
#include "src/shell/bridge.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string_view>

namespace {

using namespace kestrune;
using namespace kestrune::shell;

class QuietApp : public AppControl {
public:
    void cleanup_before_exit() override {}
    void request_exit(int) override {}
    void request_restart() override {}
};

struct Harness {
    Harness() {
        allowed = *permissions::main_window_grant(permissions::builtin_manifests());
        for (const char* command : {"read", "fetch"}) {
            allowed[command_name("probe", command)].push_back({{"main"}, {}, OriginKind::Local});
        }
        Facility probe{.name = "probe", .commands = {}, .setup = nullptr};
        probe.commands.emplace_back("read", [](CommandContext& context) -> Result<CommandResult> {
            const auto rid = KESTRUNE_TRY(context.args.required<std::uint32_t>("rid"));
            const auto channel = KESTRUNE_TRY(context.args.required<Channel>("onEvent"));
            const auto timeout = KESTRUNE_TRY(context.args.optional<std::uint64_t>("timeout"));
            const auto headers = KESTRUNE_TRY(context.args.optional<nlohmann::json>("headers"));
            channel.send(CommandResult{{"rid", rid}, {"timeout", timeout.value_or(0)}});
            return CommandResult{{"headers", headers ? headers->dump() : ""}};
        });
        probe.commands.emplace_back("fetch", [](CommandContext& context) -> Result<CommandResult> {
            const auto rid = KESTRUNE_TRY(context.args.required<std::uint32_t>("rid"));
            return *KESTRUNE_TRY(context.handles.get<std::string>(rid));
        });
        std::vector<Facility> facilities;
        facilities.push_back(process::process_facility());
        facilities.push_back(std::move(probe));
        bridge = std::make_unique<Bridge>(allowed, std::move(facilities), app);
        for (const char* label : {"main", "other"}) {
            auto view = std::make_shared<WebViewState>(label, [] {});
            for (ChannelId id = 1; id <= 4; ++id) view->channels->register_channel(id);
            // Records to find and close; the numbers are random, as the page sees them.
            for (int record = 0; record < 4; ++record) view->handles.add(std::make_shared<std::string>("record"));
            views.push_back(std::move(view));
        }
    }

    permissions::AllowedCommandTable allowed;
    QuietApp app;
    std::vector<std::shared_ptr<WebViewState>> views;
    std::unique_ptr<Bridge> bridge;  // last: its workers stop before the rest goes
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static Harness harness;
    // The first byte picks the sender: which view, and which kind of document.
    const auto& view = harness.views[data[0] & 1];
    const OriginKind origin = (data[0] & 2) ? OriginKind::Remote : OriginKind::Local;
    const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);

    // A second answer would set the promise twice and abort; an answer after this function
    // returned would touch its frame, which AddressSanitizer reports.
    std::promise<void> answered;
    harness.bridge->handle_message(view, origin, message, [&answered](Result<CommandResult> result) {
        if (result) (void)result->dump();
        answered.set_value();
    });
    answered.get_future().wait();
    (void)view->channels->take();
    return 0;
}
