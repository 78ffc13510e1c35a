// The updater facility: the bridge commands check, download, install and
// download_and_install. Offered updates and verified installer bytes stay in the
// calling web view's handle table; the page only ever holds their numbers.
#pragma once

#include "src/shell/facility.h"

namespace kestrune {

shell::Facility updater_facility();

}  // namespace kestrune
