/*
 * Turns a JSON value into a short phrase for error texts, taking the words from one of two
 * constant tables. The value's type selects the branch: scalars carry their dumped value, while
 * arrays and objects get only a fixed name, so their contents stay out of the message. The
 * ready-made type error is built on the same function with the Settings table.
 */
#include "lib/json_description.h"

namespace kestrune {

namespace {

struct Words {
    const char* boolean_open;  // written before the value, and after it
    const char* boolean_close;
    const char* integer_open;
    const char* integer_close;
    const char* number_open;
    const char* number_close;
    const char* array;
    const char* object;
    const char* unknown;
    std::size_t string_cut;  // longer string values are cut, 0 for never
};

constexpr Words kSettings{"boolean `", "`", "integer `", "`", "floating point `", "`", "sequence", "map",
                          "unknown value", 0};
constexpr Words kArguments{"boolean ", "", "integer ", "", "number ", "", "an array", "an object",
                           "an unknown value", 64};

}  // namespace

std::string describe_json(const nlohmann::json& value, JsonWording wording) {
    const Words& words = wording == JsonWording::Settings ? kSettings : kArguments;
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return words.boolean_open + value.dump() + words.boolean_close;
    case Type::number_integer:
    case Type::number_unsigned: return words.integer_open + value.dump() + words.integer_close;
    case Type::number_float: return words.number_open + value.dump() + words.number_close;
    case Type::string: {
        std::string text = value.dump();
        // The length counts bytes of the dumped text, quotes and escapes included. With a cut of
        // 64, a 70-byte dump keeps its first 60 bytes and gets an ellipsis and a new closing
        // quote, since the old one was cut off.
        if (words.string_cut && text.size() > words.string_cut) text = text.substr(0, words.string_cut - 4) + "…\"";
        return "string " + text;
    }
    case Type::array: return words.array;
    case Type::object: return words.object;
    // Binary and discarded values end up here.
    default: return words.unknown;
    }
}

std::unexpected<Error> invalid_json_type(const nlohmann::json& value, std::string_view expected) {
    return fail("invalid type: " + describe_json(value, JsonWording::Settings) + ", expected " +
                std::string(expected));
}

}  // namespace kestrune
