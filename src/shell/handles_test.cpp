/*
 * Exercises HandleTable through its public templates: how numbers are drawn, how the stored type
 * limits access, and how a record's lifetime differs from that of its handle.
 */
#include "src/shell/handles.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrune::shell {
namespace {

// Two unrelated types, so that a number made for one can be tried as the other.
struct Update {
    std::string version;
};
struct DownloadedBytes {
    std::string bytes;
};

TEST(HandleTable, HandlesAreRandomAndUnique) {
    HandleTable table;
    std::set<ResourceId> seen;
    std::vector<ResourceId> order;
    for (int i = 0; i < 2000; ++i) {
        auto rid = table.add(std::make_shared<Update>());
        EXPECT_TRUE(seen.insert(rid).second);
        order.push_back(rid);
    }
    // Sequential numbering would make neighbours differ by one.
    int neighbours = 0;
    for (std::size_t i = 1; i < order.size(); ++i) neighbours += order[i] == order[i - 1] + 1;
    // Among 1999 adjacent pairs a random 32-bit number hardly ever follows its predecessor by
    // exactly one, so the limit leaves room for chance, while a counter would score 1999.
    EXPECT_LT(neighbours, 3);
    EXPECT_EQ(table.size(), 2000u);
}

TEST(HandleTable, RecordsAreTypedAndWrongTypesAreRefused) {
    HandleTable table;
    auto update = table.add(std::make_shared<Update>(Update{"0.2.0"}));
    auto bytes = table.add(std::make_shared<DownloadedBytes>(DownloadedBytes{"MZ"}));

    EXPECT_EQ(table.get<Update>(update).value()->version, "0.2.0");
    // A live number of the wrong type gives the same text as an unknown one.
    EXPECT_EQ(table.get<DownloadedBytes>(update).error().text, "The resource id " + std::to_string(update) + " is invalid.");
    EXPECT_EQ(table.get<Update>(bytes).error().text, "The resource id " + std::to_string(bytes) + " is invalid.");
    EXPECT_FALSE(table.close_typed<Update>(bytes).has_value());
    EXPECT_TRUE(table.get<DownloadedBytes>(bytes).has_value());  // the refused close left it alone
    EXPECT_TRUE(table.close_typed<DownloadedBytes>(bytes).has_value());
    EXPECT_FALSE(table.get<DownloadedBytes>(bytes).has_value());
}

TEST(HandleTable, ClosingWhileACommandHoldsTheRecordKeepsItsCopyAlive) {
    HandleTable table;
    auto rid = table.add(std::make_shared<Update>(Update{"0.2.0"}));
    // Two shares exist from here, the table's and this one; close() drops the table's, which is
    // why use_count() is 1 below.
    auto held = table.get<Update>(rid).value();  // a running download's share

    ASSERT_TRUE(table.close(rid).has_value());
    EXPECT_EQ(held->version, "0.2.0");
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(table.get<Update>(rid).error().text, invalid_resource_text(rid));
    // Closing twice is an error, not a silent success.
    EXPECT_EQ(table.close(rid).error().text, invalid_resource_text(rid));
}

}  // namespace
}  // namespace kestrune::shell
