// Releases around a version, for tests that play a launcher against newer and older releases.
// The launcher's own version comes from the build (config::program_version()); tests derive the
// others from it with these, so raising project()'s version leaves them valid. CMake
// (kestrune_next_release) and the Python tests (tests/support/versions.py) use the same rules.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::testing {

// The next minor version: 0.1.0 -> 0.2.0, 1.4.2 -> 1.5.0.
std::string next_release(std::string_view version);

// An older version: the last non-zero part one lower, the parts after it 9:
// 0.4.2 -> 0.4.1, 0.1.0 -> 0.0.9, 1.0.0 -> 0.9.9. Throws for 0.0.0, which has none.
std::string previous_release(std::string_view version);

}  // namespace kestrune::testing
