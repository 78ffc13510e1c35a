/*
 * Permission references become a table of callable commands, against which incoming commands are
 * then checked. resolve_grant() picks the manifest a reference names, and collect() expands the
 * rest of the reference into full command names, kept in an allowed and a denied set. What is
 * allowed and not denied goes into the table, which check_command() later reads without changing
 * it. One reference that does not resolve fails the whole grant, so a caller gets a complete table
 * or none.
 */
#include "src/permissions.h"

#include <algorithm>
#include <set>

namespace kestrune::permissions {
namespace {

// For permission identifiers only: download_and_install gives allow-download-and-install, while
// the command stored beside it keeps its underscores, because the bridge name is built from that.
std::string hyphenated(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// One allow- and one deny- permission per command, and a default set of the allow-
// permissions named in `defaults`.
PermissionManifest manifest(std::string name, std::string area, const std::vector<std::string>& commands,
                            const std::vector<std::string>& defaults) {
    PermissionManifest m{std::move(name), std::move(area), {}, {}};
    for (const std::string& command : commands) {
        m.permissions.push_back({"allow-" + hyphenated(command), {command}, true});
    }
    for (const std::string& command : commands) {
        m.permissions.push_back({"deny-" + hyphenated(command), {command}, false});
    }
    PermissionSet set{"default", {}};
    // A default that is missing from `commands` is not noticed here; it surfaces as "not found"
    // once the set is resolved.
    for (const std::string& command : defaults) set.permissions.push_back("allow-" + hyphenated(command));
    m.sets.push_back(std::move(set));
    return m;
}

// Full command names. Being sets, they absorb overlapping references, and keeping denials apart
// makes the order of references irrelevant.
struct Collected {
    std::set<std::string> allowed;
    std::set<std::string> denied;
};

// Permissions are tried before sets, so a permission wins over a set of the same identifier. On
// failure `out` may already hold part of the names.
Result<void> collect(const PermissionManifest& m, std::string_view identifier, Collected& out, int depth = 0) {
    for (const Permission& permission : m.permissions) {
        if (permission.identifier != identifier) continue;
        for (const std::string& command : permission.commands) {
            std::string full = "plugin:" + m.command_area + "|" + command;
            (permission.allow ? out.allowed : out.denied).insert(std::move(full));
        }
        return {};
    }
    // Sets may name sets; the depth bound keeps a set that names itself from looping.
    if (depth < 8) {
        // Sets expand at depths 0 to 7. At depth 8 they are skipped, so a set that names itself
        // ends in the error below.
        for (const PermissionSet& set : m.sets) {
            if (set.identifier != identifier) continue;
            for (const std::string& member : set.permissions) {
                if (auto done = collect(m, member, out, depth + 1); !done) return done;
            }
            return {};
        }
    }
    return fail("Permission " + m.name + ":" + std::string(identifier) + " not found");
}

}  // namespace

std::vector<PermissionManifest> builtin_manifests() {
    return {
        manifest("process", "process", {"exit", "restart"}, {"exit", "restart"}),
        manifest("updater", "updater", {"check", "download", "install", "download_and_install"},
                 {"check", "download", "install", "download_and_install"}),
        manifest("core:resources", "resources", {"close"}, {"close"}),
    };
}

Result<AllowedCommandTable> resolve_grant(const std::vector<PermissionManifest>& manifests,
                                          const std::vector<std::string>& references,
                                          const std::vector<std::string>& windows) {
    Collected collected;
    for (const std::string& reference : references) {
        // The last colon splits, since a manifest name may hold one: core:resources:default gives
        // core:resources and default.
        const std::size_t colon = reference.rfind(':');
        if (colon == std::string::npos) return fail("Permission " + reference + " not found");
        const std::string_view manifest_name = std::string_view(reference).substr(0, colon);
        auto found = std::find_if(manifests.begin(), manifests.end(),
                                  [&](const PermissionManifest& m) { return m.name == manifest_name; });
        if (found == manifests.end()) return fail("Permission " + reference + " not found");
        KESTRUNE_TRY(collect(*found, std::string_view(reference).substr(colon + 1), collected));
    }
    AllowedCommandTable table;
    for (const std::string& command : collected.allowed) {
        // Tested after all references are collected, so a denial also beats an allowance that came
        // later.
        if (collected.denied.contains(command)) continue;
        table[command].push_back(CommandGrant{windows, {}, OriginKind::Local});
    }
    return table;
}

Result<AllowedCommandTable> main_window_grant(const std::vector<PermissionManifest>& manifests) {
    // process:default would bring in exit as well, hence the single permission.
    return resolve_grant(manifests, {"core:resources:default", "updater:default", "process:allow-restart"}, {"main"});
}

Result<void> check_command(const AllowedCommandTable& table, std::string_view command,
                           std::string_view window_label, OriginKind origin) {
    if (command == kChannelFetchCommand) return {};
    // Names match exactly, including case.
    if (auto entry = table.find(command); entry != table.end()) {
        for (const CommandGrant& grant : entry->second) {
            const bool window_matches =
                std::find(grant.windows.begin(), grant.windows.end(), window_label) != grant.windows.end();
            // Window and origin must match within the same grant; two half-matching grants do not
            // add up.
            if (window_matches && grant.origin == origin) return {};
        }
    }
    return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace kestrune::permissions
