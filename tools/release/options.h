// Command-line options of kestrune-release: "--name value" (or "--name=value") pairs,
// flags and positional arguments, checked against what each subcommand accepts.
#pragma once

#include "lib/error.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune::release {

struct OptionSpec {
    std::set<std::string> valued;     // take one value each time they appear
    std::set<std::string> repeated;   // valued options that may appear more than once
    std::set<std::string> flags;      // take no value
    std::size_t positionals = 0;      // exactly this many
};

class Options {
public:
    static Result<Options> parse(const std::vector<std::string>& args, const OptionSpec& spec);

    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
    bool flag(const std::string& name) const;
    const std::vector<std::string>& positionals() const { return positionals_; }

private:
    std::map<std::string, std::vector<std::string>> values_;
    std::set<std::string> flags_;
    std::vector<std::string> positionals_;
};

}  // namespace kestrune::release
