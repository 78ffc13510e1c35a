/*
 * Sorts a command line into values, flags and positional arguments according to an OptionSpec, and
 * answers lookups from the result. Names and counts are checked while parsing, so a lookup cannot
 * tell a misspelt name from an option that was not given. What a value means is left to the
 * caller.
 */
#include "tools/release/options.h"

namespace kestrune::release {

Result<Options> Options::parse(const std::vector<std::string>& args, const OptionSpec& spec) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A single dash does not make an option: "-h" or "-" counts as a positional argument.
        if (!arg.starts_with("--")) {
            options.positionals_.push_back(arg);
            continue;
        }
        // "--name value" and "--name=value" say the same.
        const auto equals = arg.find('=');
        // The first "=" splits, so later ones stay in the value: "--output=a=b" gives the name
        // "output" and the value "a=b".
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const std::string option = "--" + name;
        if (spec.flags.contains(name)) {
            if (equals != std::string::npos) return fail("option `" + option + "` takes no value");
            options.flags_.insert(name);
        } else if (spec.valued.contains(name) || spec.repeated.contains(name)) {
            if (equals == std::string::npos && i + 1 == args.size()) return fail("option `" + option + "` needs a value");
            // Creates an empty list for a new name. It is filled below or parsing fails, so a
            // stored list is never empty, which value() relies on for front().
            auto& slot = options.values_[name];
            if (!slot.empty() && !spec.repeated.contains(name)) {
                return fail("option `" + option + "` given more than once");
            }
            // The next argument is taken as it stands, even if it starts with "--". "--name="
            // stores an empty value, which counts as given.
            slot.push_back(equals == std::string::npos ? args[++i] : arg.substr(equals + 1));
        } else {
            return fail("unknown option `" + option + "`");
        }
    }
    if (options.positionals_.size() != spec.positionals) {
        return fail(spec.positionals == 0 ? "unexpected argument `" + options.positionals_.front() + "`"
                                          : "expected " + std::to_string(spec.positionals) + " file argument");
    }
    return options;
}

std::optional<std::string> Options::value(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second.front();
}

std::vector<std::string> Options::values(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
}

bool Options::flag(const std::string& name) const { return flags_.contains(name); }

}  // namespace kestrune::release
