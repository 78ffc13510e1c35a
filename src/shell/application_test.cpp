#include "src/shell/application.h"

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

TEST(Builder, FacilitiesAreSetUpInOrderAndTheFirstFailureStopsTheBuild) {
    std::vector<std::string> order;
    auto facility = [&](std::string name, Result<void> outcome) {
        return Facility{.name = name, .commands = {}, .setup = [&order, name, outcome](const AppContext& context) {
                            EXPECT_EQ(context.package.short_name, "kestrune");
                            order.push_back(name);
                            return outcome;
                        }};
    };
    Builder builder;
    builder.register_facility(facility("process", {}))
        .register_facility(facility("updater", fail("plugins.updater: unknown key")))
        .register_facility(facility("later", {}));

    auto context = build_app_context(std::nullopt);
    ASSERT_TRUE(context.has_value()) << context.error().text;
    auto built = builder.build(std::move(*context));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().text, "plugins.updater: unknown key");
    EXPECT_EQ(order, (std::vector<std::string>{"process", "updater"}));
}

}  // namespace
}  // namespace kestrune::shell
