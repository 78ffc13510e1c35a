// The one error type of the project: a failure is the exact text the user will see.
// Operations that can fail return Result<T>; exceptions never cross a module boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kestrune {

struct Error {
    std::string text;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

}  // namespace kestrune
