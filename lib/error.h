// The one error type of the project: a failure is the exact text the user will see.
// Operations that can fail return Result<T>; exceptions never cross a module boundary.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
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

namespace detail {
template <class T, class E>
T unwrap(std::expected<T, E>&& result) {
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}
}  // namespace detail

}  // namespace kestrune

// KESTRUNE_TRY(expression): the value of a Result, or return its error from the enclosing
// function. A GNU statement expression (GCC and clang), so it can stand inside an expression:
//     const auto version = KESTRUNE_TRY(semver::parse(text));
//     KESTRUNE_TRY(write_file(path, bytes));
// The enclosing function must return a Result (of any value type), or std::unexpected<Error>
// when it returns only with a failure (updater::install).
#define KESTRUNE_TRY(...)                                                                  \
    ({                                                                                     \
        auto kestrune_try_result_ = (__VA_ARGS__);                                         \
        if (!kestrune_try_result_)                                                         \
            return std::unexpected(std::move(kestrune_try_result_).error());               \
        ::kestrune::detail::unwrap(std::move(kestrune_try_result_));                       \
    })
