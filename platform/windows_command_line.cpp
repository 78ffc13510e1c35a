#include "platform/windows_command_line.h"

namespace kestrune::platform {

std::string quote_windows_argument(std::string_view argument, std::string_view also_enclose) {
    const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos ||
                         argument.find_first_of(also_enclose) != std::string_view::npos;
    std::string result;
    result.reserve(argument.size() + 2);
    if (enclose) {
        result.push_back('"');
    }
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            result.append(2 * backslashes + 1, '\\');
        } else {
            result.append(backslashes, '\\');
        }
        backslashes = 0;
        result.push_back(c);
    }
    if (enclose) {
        // The closing quote must not be taken as an escaped one.
        result.append(2 * backslashes, '\\');
        result.push_back('"');
    } else {
        result.append(backslashes, '\\');
    }
    return result;
}

std::vector<std::string> split_windows_command_line(std::string_view parameters) {
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false;
    std::size_t backslashes = 0;
    // Quote state as Windows keeps it: 0 outside quotes, 1 inside. Within a run of
    // quotes every third one is a literal quote, which is how `""` inside quotes
    // yields a quote and leaves the quoted part.
    int quotes = 0;

    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const char c = parameters[i];
        if ((c == ' ' || c == '\t') && quotes == 0) {
            current.append(backslashes, '\\');
            backslashes = 0;
            if (in_argument) {
                arguments.push_back(std::move(current));
                current.clear();
                in_argument = false;
            }
            continue;
        }
        in_argument = true;
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c != '"') {
            current.append(backslashes, '\\');
            backslashes = 0;
            current.push_back(c);
            continue;
        }
        // 2n backslashes and a quote: n backslashes and a quote that toggles;
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 0) {
            ++quotes;
        } else {
            current.push_back('"');
        }
        backslashes = 0;
        while (i + 1 < parameters.size() && parameters[i + 1] == '"') {
            ++i;
            if (++quotes == 3) {
                current.push_back('"');
                quotes = 0;
            }
        }
        if (quotes == 2) {
            quotes = 0;
        }
    }
    current.append(backslashes, '\\');
    if (in_argument) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}

}  // namespace kestrune::platform
