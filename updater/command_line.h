// The command lines handed to an installer: NSIS takes its switches and the launcher's
// arguments as separate items, msiexec takes properties whose values it unquotes
// itself. Each launcher argument is escaped so that it reaches the restarted launcher
// as the one argument it was.
#pragma once

#include "lib/error.h"
#include "updater/update.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::updater {

// One launcher argument inside msiexec's LAUNCHAPPARGS="…" value, where a quote is
// written twice and a value with blanks sits between doubled quotes.
std::string escape_msi_argument(std::string_view argument);

// NSIS reads its own switches (/S, /NCRC, /D=) anywhere on its command line, and takes a quoted
// item to run to the next double quote, escaped or not. A launcher argument that gets quoted (it
// holds a blank, a tab or a "/") and holds a double quote would end its item early and let the
// rest read as switches: a silent installation, or one in another folder. Such an argument is
// refused; a quote in an argument that is not quoted cannot end an item.
// `launcher_arguments` excludes the program path.
Result<void> check_nsis_launcher_arguments(std::span<const std::string> launcher_arguments);

// `launcher_arguments` excludes the program path.
std::vector<std::string> nsis_arguments(InstallMode mode, bool restart_after_install,
                                        std::span<const std::string> launcher_arguments,
                                        std::span<const std::string> installer_arguments);

// `quoted_installer_path` is the package path already in double quotes.
std::vector<std::string> msi_arguments(std::string_view quoted_installer_path, InstallMode mode,
                                       bool restart_after_install,
                                       std::span<const std::string> launcher_arguments,
                                       std::span<const std::string> installer_arguments);

// The items joined by single blanks.
std::string join_parameters(std::span<const std::string> items);

}  // namespace kestrune::updater
