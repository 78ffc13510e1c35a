#include "src/facilities/process/process.h"

namespace kestrune::process {

shell::Facility process_facility() {
    shell::Facility facility{.name = "process", .commands = {}, .setup = nullptr};
    facility.commands.emplace_back("restart", [](shell::CommandContext& context) -> Result<shell::CommandResult> {
        context.app.request_restart();
        return nullptr;
    });
    facility.commands.emplace_back("exit", [](shell::CommandContext& context) -> Result<shell::CommandResult> {
        auto code = context.args.required<std::int32_t>("code");
        if (!code) return std::unexpected(code.error());
        context.app.request_exit(*code);
        return nullptr;
    });
    return facility;
}

}  // namespace kestrune::process
