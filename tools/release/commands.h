// The subcommands of kestrune-release, the makers' release tool. Each runs the launcher's
// own updater code (manifest reader, check, download, proof), so what the tool says about
// a release is what a deployed launcher will do with it.
#pragma once

#include "tools/release/exit_status.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrune::release {

// This build's own version, the default current version of `check` and `download`.
std::string version_text();

int run_manifest(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_lint(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// With `err_is_terminal`, a progress bar is drawn on `err` as well as the progress lines on `out`.
int run_download(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool err_is_terminal);

}  // namespace kestrune::release
