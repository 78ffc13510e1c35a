// The offered update as the interface receives it from the `check` command, and as the
// release tool's `check` prints it: the page and the tool show one record, so it is built in
// one place.
#pragma once

#include "lib/error.h"
#include "updater/update.h"

#include <nlohmann/json.hpp>

namespace kestrune::updater {

// currentVersion, version, date (RFC 3339 text or null), body (or null) and rawJson, in this
// order; the bridge puts the handle's number (`rid`) in front. Fails with "Failed to format
// date".
Result<nlohmann::ordered_json> update_metadata(const Update& update);

}  // namespace kestrune::updater
