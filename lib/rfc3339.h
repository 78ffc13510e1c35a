// RFC 3339 date-times as release manifests write them (`pub_date`) and as the
// interface receives them back: parse with the reader's exact fault texts, write
// in one canonical form.
#pragma once

#include "lib/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::rfc3339 {

struct DateTime {
    int year = 1970;  // 0..9999
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // local time minus UTC

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// YYYY-MM-DD, any one separator character, hh:mm:ss, optional "." and digits,
// then "Z"/"z" or ±hh:mm. The error text names the part that failed, e.g.
// "the 'day' component could not be parsed".
Result<DateTime> parse(std::string_view text);

// YYYY-MM-DDThh:mm:ss[.fraction without trailing zeros](Z|±hh:mm). Fails for a
// value that has no such form (year outside 0..9999, offset beyond ±23:59).
Result<std::string> format(const DateTime& value);

}  // namespace kestrune::rfc3339
