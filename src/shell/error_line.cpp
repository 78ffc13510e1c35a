/*
 * Builds the whole line first, then hands it to stderr in one write and flushes it.
 */
#include "src/shell/error_line.h"

#include <cstdio>
#include <string>

namespace kestrune::shell {

void write_error_line(std::string_view reason) {
    const std::string line = "error while running Kestrune: " + std::string(reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kestrune::shell
