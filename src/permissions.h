// Which bridge commands the interface may call: the permission manifests of the facilities
// and shell areas this host implements, the grant resolved from them into a table, and the
// check the shell runs on every incoming command before its handler sees it.
#pragma once

#include "lib/error.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::permissions {

enum class OriginKind { Local, Remote };

// The bridge's own fetch of channel data: it only delivers messages of a channel the page
// already owns, so it needs no grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

struct Permission {
    std::string identifier;              // "allow-restart"
    std::vector<std::string> commands;   // short names, "restart"
    bool allow = true;                   // false for a deny- permission
};

struct PermissionSet {
    std::string identifier;              // "default"
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::string name;          // how a grant refers to it: "updater", "core:resources"
    std::string command_area;  // the middle of "plugin:<area>|<command>"
    std::vector<Permission> permissions;
    std::vector<PermissionSet> sets;
};

struct CommandGrant {
    std::vector<std::string> windows;   // window labels the grant applies to
    std::vector<std::string> webviews;  // web-view labels (none in this build)
    OriginKind origin = OriginKind::Local;
};

// Full command name -> its grants, ordered by name.
using AllowedCommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The process, updater and resources manifests.
std::vector<PermissionManifest> builtin_manifests();

// Resolves references ("updater:default", "process:allow-restart") against the manifests
// into the table, each command granted to `windows` for local documents. A command that a
// referenced deny- permission names is left out. Fails on an unknown reference.
Result<AllowedCommandTable> resolve_grant(const std::vector<PermissionManifest>& manifests,
                                          const std::vector<std::string>& references,
                                          const std::vector<std::string>& windows);

// The main window's grant: the resources default set, the updater default set and
// the process facility's restart (never its exit).
Result<AllowedCommandTable> main_window_grant(const std::vector<PermissionManifest>& manifests);

// Admits the command or fails with "Command <name> not allowed by ACL".
Result<void> check_command(const AllowedCommandTable& table, std::string_view command,
                           std::string_view window_label, OriginKind origin);

}  // namespace kestrune::permissions
