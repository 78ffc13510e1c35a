/*
 * Builds the parameter items for two kinds of installer, which join_parameters then turns into one
 * string. The mode picks a switch, and the launcher's arguments go in only when a restart is
 * wanted. nsis_arguments quotes them item by item, while msi_arguments packs them into one
 * property through escape_msi_argument. Nothing is shared between calls, but nsis_arguments does
 * not run check_nsis_launcher_arguments itself, so a caller has to do so first.
 */
#include "updater/command_line.h"

#include "platform/utf8.h"
#include "platform/windows_command_line.h"

namespace kestrune::updater {

std::string escape_msi_argument(std::string_view argument) {
    // An empty argument would vanish between blanks; four quotes shrink to an empty quoted pair
    // once the property value is unquoted.
    if (argument.empty()) {
        return R"("""")";
    }
    const std::string text = platform::to_valid_utf8(argument);
    if (text.find_first_of(" \"") == std::string::npos) {
        return text;
    }
    std::string quoted;
    quoted.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '"') {
            quoted += R"("""")";
        } else {
            quoted.push_back(c);
        }
    }
    // Only the value of a hyphenated option is quoted, split at the first equals sign: `-x=a b`
    // becomes `-x=""a b""`, but `x=a b` is wrapped whole. front() is valid because text holding a
    // blank or a quote is not empty.
    const std::size_t equals = quoted.find('=');
    if (quoted.front() == '-' && equals != std::string::npos) {
        return quoted.substr(0, equals + 1) + R"("")" + quoted.substr(equals + 1) + R"("")";
    }
    return R"("")" + quoted + R"("")";
}

Result<void> check_nsis_launcher_arguments(std::span<const std::string> launcher_arguments) {
    for (const auto& argument : launcher_arguments) {
        // The characters sought must stay in step with those that make nsis_arguments quote an
        // item. `a"b` and `/S` both pass; `a "` does not.
        if (argument.find('"') != std::string::npos && argument.find_first_of(" \t/") != std::string::npos) {
            return fail("the launcher argument `" + platform::to_valid_utf8(argument) +
                        "` cannot be handed to the installer: it holds a double quote together with a blank, "
                        "a tab or a slash");
        }
    }
    return {};
}

std::vector<std::string> nsis_arguments(InstallMode mode, bool restart_after_install,
                                        std::span<const std::string> launcher_arguments,
                                        std::span<const std::string> installer_arguments) {
    std::vector<std::string> items;
    switch (mode) {
        case InstallMode::Quiet:
            items.emplace_back("/S");
            break;
        case InstallMode::Passive:
            items.emplace_back("/P");
            break;
        case InstallMode::BasicUi:
            break;
    }
    items.emplace_back("/UPDATE");
    if (restart_after_install) {
        if (mode != InstallMode::BasicUi) {
            items.emplace_back("/R");
        }
        items.emplace_back("/ARGS");
        for (const auto& argument : launcher_arguments) {
            // NSIS's own switch scan looks for "/", so an argument holding one is quoted too.
            items.push_back(platform::quote_windows_argument(argument, "/"));
        }
    }
    // These are appended as they stand, so an item holding a blank must bring its own quotes.
    items.insert(items.end(), installer_arguments.begin(), installer_arguments.end());
    return items;
}

std::vector<std::string> msi_arguments(std::string_view quoted_installer_path, InstallMode mode,
                                       bool restart_after_install,
                                       std::span<const std::string> launcher_arguments,
                                       std::span<const std::string> installer_arguments) {
    std::vector<std::string> items{"/i", std::string(quoted_installer_path)};
    switch (mode) {
        case InstallMode::BasicUi:
            items.emplace_back("/qb+");
            break;
        case InstallMode::Quiet:
            items.emplace_back("/quiet");
            break;
        case InstallMode::Passive:
            items.emplace_back("/passive");
            break;
    }
    items.emplace_back("/promptrestart");
    items.insert(items.end(), installer_arguments.begin(), installer_arguments.end());
    if (restart_after_install) {
        items.emplace_back("AUTOLAUNCHAPP=True");
        // One pair of plain quotes encloses all the arguments: `--verbose` and `a b` give
        // `LAUNCHAPPARGS="--verbose ""a b"""`. Without arguments the property is still passed,
        // with an empty value.
        std::string value = "LAUNCHAPPARGS=\"";
        for (std::size_t i = 0; i < launcher_arguments.size(); ++i) {
            if (i > 0) {
                value.push_back(' ');
            }
            value += escape_msi_argument(launcher_arguments[i]);
        }
        value.push_back('"');
        items.push_back(std::move(value));
    }
    return items;
}

// Adds no quoting, so items must already be escaped for their installer.
std::string join_parameters(std::span<const std::string> items) {
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            result.push_back(' ');
        }
        result += items[i];
    }
    return result;
}

}  // namespace kestrune::updater
