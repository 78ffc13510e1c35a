// Reading a command's argument object. Members are read one at a time, in the order the
// command documents them, so the first fault is the one reported. A missing required
// member, a member of the wrong type and a bad channel reference each have their own text;
// an optional member that is absent or null reads as nothing; unknown members are ignored.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "src/shell/channels.h"

namespace kestrune::shell {

// What a member may be read as; each names its type in the wrong-type text.
template <class T>
concept ArgumentType = std::same_as<T, bool> || std::same_as<T, std::string> ||
                       std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
                       std::same_as<T, std::int32_t> || std::same_as<T, nlohmann::json> ||
                       std::same_as<T, Channel>;

class Arguments {
public:
    // `command` is the short name ("download"), as the texts use it. `object` must be an object.
    Arguments(std::string command, nlohmann::json object, std::shared_ptr<ChannelHub> channels);

    template <ArgumentType T>
    Result<T> required(std::string_view member) const {
        const nlohmann::json* value = find(member);
        if (!value) return fail("command " + command_ + " missing required key " + std::string(member));
        return read<T>(member, *value);
    }

    template <ArgumentType T>
    Result<std::optional<T>> optional(std::string_view member) const {
        const nlohmann::json* value = find(member);
        if (!value) return std::optional<T>();
        auto read_value = KESTRUNE_TRY(read<T>(member, *value));
        return std::optional<T>(std::move(read_value));
    }

    const std::string& command() const { return command_; }
    const nlohmann::json& object() const { return object_; }

    // "invalid args `{member}` for command `{command}`: {reason}" — for checks a command makes
    // itself on a member's value.
    Error invalid(std::string_view member, std::string_view reason) const;

private:
    // Absent and null are the same to every reader.
    const nlohmann::json* find(std::string_view member) const;

    template <ArgumentType T>
    Result<T> read(std::string_view member, const nlohmann::json& value) const;

    std::string command_;
    nlohmann::json object_;
    std::shared_ptr<ChannelHub> channels_;
};

}  // namespace kestrune::shell
