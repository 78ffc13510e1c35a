// Starting the launcher again after a restart request: its own executable, its own
// arguments, not waited for.
#pragma once

#include "lib/error.h"

namespace kestrune::shell {

Result<void> relaunch_self();

}  // namespace kestrune::shell
