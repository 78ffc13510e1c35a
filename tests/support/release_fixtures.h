// The C++ tests' door to the release fixtures: tests/support/release_fixtures.py is the one home
// of the test CA, the minisign key pairs and the signatures for every suite, and C++ runs it as a
// program (test_pki.h, minisign_fixture.h build on this).
#pragma once

#include <string>
#include <vector>

namespace kestrune::testing {

// Runs release_fixtures.py with `args` (its command first), without a shell, its standard input
// empty; returns what it printed. Throws std::runtime_error with its error output when it fails.
std::string run_release_fixtures(const std::vector<std::string>& args);

}  // namespace kestrune::testing
