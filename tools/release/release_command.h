// `kestrune-release release`: from installers to a proven release in one folder. Signs each
// installer for the version, writes the manifest whose addresses are the base URL and each
// installer's name, and proves the result as a launcher would (its manifest reader, its
// platform choice, its signature proof with the key launchers verify with) before the folder
// takes its name; a failure leaves no folder.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrune::release {

int run_release(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kestrune::release
