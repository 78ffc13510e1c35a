/*
 * Builds a facility whose two handlers pass a request to the application's control object and
 * answer null without waiting for the loop to end.
 */
#include "src/facilities/process/process.h"

namespace kestrune::process {

shell::Facility process_facility() {
    shell::Facility facility{.name = "process", .commands = {}, .setup = nullptr};
    facility.commands.emplace_back("restart", [](shell::CommandContext& context) -> Result<shell::CommandResult> {
        context.app.request_restart();
        return nullptr;
    });
    facility.commands.emplace_back("exit", [](shell::CommandContext& context) -> Result<shell::CommandResult> {
        // A missing or non-integer code returns its error here, before any exit is requested.
        auto code = KESTRUNE_TRY(context.args.required<std::int32_t>("code"));
        context.app.request_exit(code);
        return nullptr;
    });
    return facility;
}

}  // namespace kestrune::process
