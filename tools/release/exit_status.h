// How a subcommand of kestrune-release ends: its exit status and what it prints on the way out.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace kestrune::release {

// Exit codes: 0 success, 1 the release or the request failed, 2 the command line is wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// A failure of the release itself: its display text alone, exactly as a launcher would show it.
int failed(std::ostream& err, const std::string& text);
// A mistake on the command line of `command`, with a hint where the options are listed.
int usage(std::ostream& err, std::string_view command, const std::string& text);

}  // namespace kestrune::release
