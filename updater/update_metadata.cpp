/*
 * Turns an offered update into the JSON record shown to the user. ordered_json keeps insertion
 * order, so the order of the assignments is the order of the output.
 */
#include "updater/update_metadata.h"

#include "lib/rfc3339.h"

namespace kestrune::updater {

Result<nlohmann::ordered_json> update_metadata(const Update& update) {
    // Stays null when the update has no date.
    nlohmann::ordered_json date = nullptr;
    if (update.date) {
        auto text = rfc3339::format(*update.date);
        if (!text) return fail("Failed to format date");
        date = *text;
    }
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    metadata["currentVersion"] = update.current_version;
    metadata["version"] = update.version;
    metadata["date"] = std::move(date);
    metadata["body"] = update.body ? nlohmann::ordered_json(*update.body) : nlohmann::ordered_json(nullptr);
    metadata["rawJson"] = update.raw_json;
    return metadata;
}

}  // namespace kestrune::updater
