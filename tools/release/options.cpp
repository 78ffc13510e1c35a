#include "tools/release/options.h"

namespace kestrune::release {

Result<Options> Options::parse(const std::vector<std::string>& args, const OptionSpec& spec) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            options.positionals_.push_back(arg);
            continue;
        }
        const std::string name = arg.substr(2);
        if (spec.flags.contains(name)) {
            options.flags_.insert(name);
        } else if (spec.valued.contains(name) || spec.repeated.contains(name)) {
            if (i + 1 == args.size()) return fail("option `" + arg + "` needs a value");
            auto& slot = options.values_[name];
            if (!slot.empty() && !spec.repeated.contains(name)) {
                return fail("option `" + arg + "` given more than once");
            }
            slot.push_back(args[++i]);
        } else {
            return fail("unknown option `" + arg + "`");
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
