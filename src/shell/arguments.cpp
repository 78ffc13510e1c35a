/*
 * Looks up members of a command's JSON argument object and converts them to C++ types, or to an
 * error text. The header's required() and optional() call find() and then read<T>(), which picks
 * its branch at compile time and refuses a mismatch without converting it, so the string "12" is
 * no integer. A channel must also belong to the hub the object was built with.
 */
#include "src/shell/arguments.h"

#include "lib/json_description.h"

#include <limits>

namespace kestrune::shell {

Arguments::Arguments(std::string command, nlohmann::json object, std::shared_ptr<ChannelHub> channels)
    : command_(std::move(command)), object_(std::move(object)), channels_(std::move(channels)) {}

Error Arguments::invalid(std::string_view member, std::string_view reason) const {
    return Error{"invalid args `" + std::string(member) + "` for command `" + command_ + "`: " + std::string(reason)};
}

// The pointer leads into object_, so it is good only while this Arguments lives.
const nlohmann::json* Arguments::find(std::string_view member) const {
    if (!object_.is_object()) return nullptr;
    auto found = object_.find(member);
    if (found == object_.end() || found->is_null()) return nullptr;
    return &*found;
}

namespace {

// Fractions match neither branch and give nullopt, so 1.5 is refused and not rounded.
template <class Int>
std::optional<Int> integer_in_range(const nlohmann::json& value) {
    // This test comes first because is_number_integer() also holds for unsigned values, and those
    // above the int64_t maximum would not survive get<std::int64_t>().
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(number);
    } else if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // With an unsigned Int the minimum is 0, so -1 stops here. With int32_t, -5 passes through
        // `number < 0`; cast to uint64_t it would become huge and fail the upper bound.
        if (number >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
            (number < 0 || static_cast<std::uint64_t>(number) <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
            return static_cast<Int>(number);
    }
    return std::nullopt;
}

}  // namespace

template <ArgumentType T>
Result<T> Arguments::read(std::string_view member, const nlohmann::json& value) const {
    auto wrong = [&](std::string_view expected) {
        return std::unexpected(invalid(member, "expected " + std::string(expected) + ", found " + describe_json(value, JsonWording::Arguments)));
    };
    if constexpr (std::same_as<T, nlohmann::json>) {
        return value;
    } else if constexpr (std::same_as<T, bool>) {
        if (!value.is_boolean()) return wrong("a boolean");
        return value.get<bool>();
    } else if constexpr (std::same_as<T, std::string>) {
        if (!value.is_string()) return wrong("a string");
        return value.get<std::string>();
    } else if constexpr (std::same_as<T, std::uint32_t>) {
        auto number = integer_in_range<std::uint32_t>(value);
        if (!number) return wrong("an unsigned 32-bit integer");
        return *number;
    } else if constexpr (std::same_as<T, std::uint64_t>) {
        auto number = integer_in_range<std::uint64_t>(value);
        if (!number) return wrong("an unsigned 64-bit integer");
        return *number;
    } else if constexpr (std::same_as<T, std::int32_t>) {
        auto number = integer_in_range<std::int32_t>(value);
        if (!number) return wrong("a 32-bit integer");
        return *number;
    } else {
        auto id = KESTRUNE_TRY(parse_channel_reference(value));
        // A page can only be answered on channels it made itself, on the current document.
        std::uint64_t document = channels_ ? channels_->document() : 0;
        // The 0 used when there is no hub never reaches a Channel, because this test refuses that
        // case.
        if (!channels_ || !channels_->owns(id))
            return std::unexpected(invalid(member, "channel " + std::to_string(id) + " does not belong to this page"));
        return Channel(channels_, id, document);
    }
}

// The header's templates call read<T>() from other sources, so a type without a line here fails to
// link. A type added to ArgumentType also needs its own branch, since the last else treats
// whatever is left as a channel.
template Result<bool> Arguments::read<bool>(std::string_view, const nlohmann::json&) const;
template Result<std::string> Arguments::read<std::string>(std::string_view, const nlohmann::json&) const;
template Result<std::uint32_t> Arguments::read<std::uint32_t>(std::string_view, const nlohmann::json&) const;
template Result<std::uint64_t> Arguments::read<std::uint64_t>(std::string_view, const nlohmann::json&) const;
template Result<std::int32_t> Arguments::read<std::int32_t>(std::string_view, const nlohmann::json&) const;
template Result<nlohmann::json> Arguments::read<nlohmann::json>(std::string_view, const nlohmann::json&) const;
template Result<Channel> Arguments::read<Channel>(std::string_view, const nlohmann::json&) const;

}  // namespace kestrune::shell
