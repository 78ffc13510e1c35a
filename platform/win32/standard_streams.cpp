/*
 * Switches stdout and stderr to binary mode, so "\n" is not written as "\r\n".
 */
#include "platform/standard_streams.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

namespace kestrune::platform {

void use_binary_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace kestrune::platform
