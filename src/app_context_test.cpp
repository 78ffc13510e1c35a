/*
 * Builds the context from the real compiled-in data and checks its identity fields, its link to
 * the embedded asset table and its permissions, with and without an icon.
 */
#include "src/app_context.h"

#include <gtest/gtest.h>

#include "src/build_values.h"

namespace kestrune {
namespace {

TEST(AppContext, AssemblesTheCompiledInPieces) {
    // One pixel of four RGBA bytes, hence the size of 4 expected below.
    auto context = build_app_context(platform::WindowIcon{1, 1, {0xc3, 0xd6, 0xff, 0xff}});
    ASSERT_TRUE(context) << context.error().text;

    EXPECT_EQ(context->package.name, "Kestrune");
    EXPECT_EQ(context->package.version, semver::parse(config::program_version()).value());
    EXPECT_EQ(context->package.description, "Kestrune launcher");
    EXPECT_EQ(context->package.short_name, "kestrune");
    EXPECT_EQ(context->package.authors, "");

    // Comparing addresses shows that the context refers to the embedded table itself and not to a
    // copy.
    EXPECT_EQ(&context->assets, &assets::embedded_asset_table());
    EXPECT_EQ(context->policy_sources.data(), context->assets.global_sources().data());
    ASSERT_TRUE(context->default_window_icon);
    EXPECT_EQ(context->default_window_icon->rgba.size(), 4U);
    EXPECT_EQ(context->manifests.size(), 3U);
    EXPECT_TRUE(permissions::check_command(context->allowed_commands, "plugin:updater|check", "main",
                                           permissions::OriginKind::Local));
    // A command outside the main window's grant has to be refused even for a local origin.
    EXPECT_FALSE(permissions::check_command(context->allowed_commands, "plugin:process|exit", "main",
                                            permissions::OriginKind::Local));

    EXPECT_FALSE(build_app_context(std::nullopt)->default_window_icon);
}

}  // namespace
}  // namespace kestrune
