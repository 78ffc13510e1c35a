// The `process` facility: the page may restart the launcher (after an update); ending it
// outright is a command too, which the permission table keeps from the page.
#pragma once

#include "src/shell/facility.h"

namespace kestrune::process {

// restart: no arguments, answers null and asks the loop to end for a relaunch.
// exit: `code` (32-bit integer), answers null and asks the loop to end with that code.
shell::Facility process_facility();

}  // namespace kestrune::process
