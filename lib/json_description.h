// How a JSON value is named in an error text. Two readers word their errors differently and
// the texts are part of what the interface shows: the settings and manifest readers
// ("invalid type: map, expected a string") and the bridge's argument reader ("expected a
// string, found an array"). One table holds both vocabularies.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"

namespace kestrune {

enum class JsonWording {
    Settings,   // null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map
    Arguments,  // null, boolean true, integer 5, number 1.5, string "x" (cut at 60), an array, an object
};

std::string describe_json(const nlohmann::json& value, JsonWording wording);

// "invalid type: <value in the settings wording>, expected <expected>".
std::unexpected<Error> invalid_json_type(const nlohmann::json& value, std::string_view expected);

}  // namespace kestrune
