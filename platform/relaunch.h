// Starting the running program again, as it was started: its own executable with its own
// command line, not waited for. Used by a restart just before this process ends; on POSIX the
// new instance starts only once this process has ended, so nothing this one holds is still taken.
#pragma once

#include "lib/error.h"

namespace kestrune::platform {

Result<void> relaunch_self();

}  // namespace kestrune::platform
