/*
 * Prints the text a subcommand ends with to `err` and returns the exit status, so callers can
 * write `return failed(...)`.
 */
#include "tools/release/exit_status.h"

#include <ostream>

namespace kestrune::release {

int failed(std::ostream& err, const std::string& text) {
    err << text << '\n';
    return kExitFailed;
}

int usage(std::ostream& err, std::string_view command, const std::string& text) {
    err << "kestrune-release " << command << ": " << text << "\n(kestrune-release --help lists the options)\n";
    return kExitUsage;
}

}  // namespace kestrune::release
