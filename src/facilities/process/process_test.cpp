/*
 * Runs the facility's handlers directly against a recording application, so a test sees both the
 * answer and the request that a handler made.
 */
#include "src/facilities/process/process.h"

#include <gtest/gtest.h>

namespace kestrune::process {
namespace {

using nlohmann::json;

class RecordingApp : public shell::AppControl {
public:
    void cleanup_before_exit() override {}
    void request_exit(int code) override { exits.push_back(code); }
    void request_restart() override { ++restarts; }
    std::vector<int> exits;
    int restarts = 0;
};

// The handlers themselves, past the permission table (which keeps `exit` from the page).
Result<json> call(RecordingApp& app, std::string_view command, json args) {
    shell::HandleTable handles;
    const std::string label = "main";
    // The range is a member of a temporary facility, which the loop keeps alive until it ends, so
    // the handler is still valid when it is called.
    for (auto& [name, handler] : process_facility().commands) {
        if (name != command) continue;
        // Moving args inside the loop is sound because the matching command returns in the same
        // pass.
        shell::Arguments arguments(name, std::move(args), nullptr);
        shell::CommandContext context{arguments, handles, app, label};
        return handler(context);
    }
    return fail("no such command");
}

TEST(ProcessFacility, RestartAndExitAskTheApplicationAndAnswerNull) {
    RecordingApp app;
    EXPECT_EQ(call(app, "restart", {{"ignored", 1}}).value(), json(nullptr));
    EXPECT_EQ(app.restarts, 1);
    EXPECT_EQ(call(app, "exit", {{"code", -2}}).value(), json(nullptr));
    EXPECT_EQ(app.exits, std::vector<int>{-2});

    EXPECT_EQ(call(app, "exit", json::object()).error().text, "command exit missing required key code");
    EXPECT_EQ(call(app, "exit", {{"code", "3"}}).error().text,
              "invalid args `code` for command `exit`: expected a 32-bit integer, found string \"3\"");
    // Still the one entry, -2, from the accepted call: neither refused call reached request_exit.
    EXPECT_EQ(app.exits.size(), 1u);
}

}  // namespace
}  // namespace kestrune::process
