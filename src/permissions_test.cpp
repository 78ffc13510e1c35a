/*
 * The built-in manifests are resolved and the resulting grants checked, without a window or a
 * bridge. main_table() gives the first two tests the real main-window grant: one pins its exact
 * contents, the other runs admitted and refused commands through check_command(). The remaining
 * tests look at the manifests themselves and at resolving with denials and unknown references.
 */
#include "src/permissions.h"

#include <gtest/gtest.h>

namespace kestrune::permissions {
namespace {

// If the grant fails to resolve, the error text is reported and an empty table returned, so the
// calling test goes on to fail its own expectations instead of reading a missing value.
AllowedCommandTable main_table() {
    auto table = main_window_grant(builtin_manifests());
    EXPECT_TRUE(table) << table.error().text;
    return table.value_or(AllowedCommandTable{});
}

TEST(Permissions, MainWindowGrantListsExactlyTheImplementedCommands) {
    const AllowedCommandTable table = main_table();
    std::vector<std::string> names;
    for (const auto& [name, grants] : table) {
        names.push_back(name);
        ASSERT_EQ(grants.size(), 1U) << name;
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(grants[0].webviews.empty());
        EXPECT_EQ(grants[0].origin, OriginKind::Local);
    }
    // The table is a map, so the names come out sorted, with download ahead of
    // download_and_install. A command added to the grant has to be added here too; process|exit
    // must stay absent.
    EXPECT_EQ(names, (std::vector<std::string>{"plugin:process|restart", "plugin:resources|close",
                                               "plugin:updater|check", "plugin:updater|download",
                                               "plugin:updater|download_and_install", "plugin:updater|install"}));
}

TEST(Permissions, Check) {
    const AllowedCommandTable table = main_table();
    struct Case {
        std::string command;
        std::string window;
        OriginKind origin;
        bool admitted;
    };
    // The refused rows differ from an admitted one in a single respect where possible: origin,
    // window label, letter case or a trailing space. The last two rows show that the channel fetch
    // passes whatever the window and origin.
    const std::vector<Case> cases = {
        {"plugin:updater|check", "main", OriginKind::Local, true},
        {"plugin:updater|download_and_install", "main", OriginKind::Local, true},
        {"plugin:resources|close", "main", OriginKind::Local, true},
        {"plugin:process|restart", "main", OriginKind::Local, true},
        {"plugin:process|exit", "main", OriginKind::Local, false},
        {"plugin:window|set_title", "main", OriginKind::Local, false},
        {"plugin:updater|check", "main", OriginKind::Remote, false},
        {"plugin:process|restart", "main", OriginKind::Remote, false},
        {"plugin:updater|check", "other", OriginKind::Local, false},
        {"plugin:updater|check", "Main", OriginKind::Local, false},
        {"plugin:updater|check", "", OriginKind::Local, false},
        {"plugin:updater|Check", "main", OriginKind::Local, false},
        {"plugin:updater|check ", "main", OriginKind::Local, false},
        {"", "main", OriginKind::Local, false},
        {std::string(kChannelFetchCommand), "main", OriginKind::Local, true},
        {std::string(kChannelFetchCommand), "other", OriginKind::Remote, true},
    };
    for (const Case& c : cases) {
        auto result = check_command(table, c.command, c.window, c.origin);
        EXPECT_EQ(result.has_value(), c.admitted) << c.command << " from " << c.window;
        // The error is read only when there is one; a command wrongly admitted has already been
        // reported by the line above.
        if (!c.admitted && !result) {
            EXPECT_EQ(result.error().text, "Command " + c.command + " not allowed by ACL");
        }
    }
}

TEST(Permissions, ManifestsHaveAllowDenyPairsAndDefaults) {
    const auto manifests = builtin_manifests();
    ASSERT_EQ(manifests.size(), 3U);
    const PermissionManifest& process = manifests[0];
    EXPECT_EQ(process.name, "process");
    std::vector<std::string> identifiers;
    for (const Permission& permission : process.permissions) identifiers.push_back(permission.identifier);
    // All allow- permissions come first, then the deny- ones, both in the order the commands were
    // given.
    EXPECT_EQ(identifiers, (std::vector<std::string>{"allow-exit", "allow-restart", "deny-exit", "deny-restart"}));
    ASSERT_EQ(process.sets.size(), 1U);
    EXPECT_EQ(process.sets[0].permissions, (std::vector<std::string>{"allow-exit", "allow-restart"}));

    const PermissionManifest& updater = manifests[1];
    ASSERT_EQ(updater.sets.size(), 1U);
    // The identifiers carry hyphens where the command name has underscores.
    EXPECT_EQ(updater.sets[0].permissions,
              (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
}

TEST(Permissions, ResolvingHonoursDenyAndRejectsUnknownReferences) {
    const auto manifests = builtin_manifests();
    // The default set allows exit and restart, and deny-exit takes exit away again, which leaves
    // one entry.
    auto table = resolve_grant(manifests, {"process:default", "process:deny-exit"}, {"main"});
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 1U);
    EXPECT_TRUE(table->contains("plugin:process|restart"));

    // Four ways to miss: an unknown permission, an unknown manifest, no colon at all, and nothing
    // after the colon.
    for (std::string reference : {"process:allow-fly", "shell:default", "default", "updater:"}) {
        auto unknown = resolve_grant(manifests, {reference}, {"main"});
        ASSERT_FALSE(unknown) << reference;
        EXPECT_NE(unknown.error().text.find("not found"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrune::permissions
