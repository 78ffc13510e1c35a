// The release tool's key and signature commands: `keygen` makes a key pair and `sign` signs
// an installer for a version, both in minisign's formats, so minisign and the tool can each
// use what the other made.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrune::release {

int run_keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_sign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kestrune::release
