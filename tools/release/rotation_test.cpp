// The road across a change of signing key, with builds of the tool that differ only in their
// version and trusted keys (tools/CMakeLists.txt): the current version trusts key A; the next
// trusts A and B and is signed by A; the one after trusts B alone and is signed by B. Each
// release's "installer" is the next build itself, so what one step downloads and proves is
// the program that takes the next step.
#include "lib/base64.h"
#include "tests/support/loopback_server.h"
#include "tests/support/minisign_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <ranges>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using nlohmann::json;

constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided\n";

// The current version and the three after it, as the build derived them.
std::vector<std::string> road_versions() {
    std::vector<std::string> versions;
    for (const auto part : std::views::split(std::string_view(KESTRUNE_ROTATION_VERSIONS), ',')) {
        versions.emplace_back(part.begin(), part.end());
    }
    return versions;
}

class RotationRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        pki_ = testing::make_test_pki(keys_.dir(), "rotation");
        // The build tree's key pairs: the builds trust their public halves.
        for (const char* key : {"a", "b"}) {
            keys_.write(std::string(key) + ".key", testing::read_file(
                                                       std::filesystem::path(KESTRUNE_ROTATION_KEYS) / key / "release.key"));
        }
        server_ = std::make_unique<testing::LoopbackServer>(
            [this](testing::Connection& connection, const testing::Request& request) {
                std::lock_guard lock(mutex_);
                const auto file = files_.find(request.target);
                connection.send(file == files_.end() ? testing::response(404) : testing::response(200, file->second));
            },
            testing::TlsFiles{pki_.server_cert, pki_.server_key});
    }

    // Publishes `program` as release `version`, signed with `key`, at the endpoint.
    void publish(const std::filesystem::path& program, const std::string& version, const std::string& key) {
        const std::string installer = "/releases/" + version + "/setup";
        const auto copy = keys_.write("setup-" + version, testing::read_file(program));
        const std::string signature = keys_.sign(copy, key, false, "version:" + version);
        std::lock_guard lock(mutex_);
        files_[installer] = testing::read_file(copy);
        files_["/latest.json"] =
            json{{"version", version},
                 {"platforms", {{"windows-x86_64", {{"url", server_->url(installer)}, {"signature", signature}}}}}}
                .dump();
    }

    // `program` checks the endpoint and downloads what is offered to `output`, as the launcher
    // it was built as would: its own version, its own keys.
    testing::ProgramRun update(const std::filesystem::path& program, const std::filesystem::path& output) {
        auto run = testing::run_program(program,
                                        {"download", "--endpoint", server_->url("/latest.json"), "--quiet",
                                         "--require-signed-version", "--output", output.string()},
                                        {{"SSL_CERT_FILE", pki_.ca_cert.string()}}, scratch_.path());
        std::cout << program.filename().string() << " download → exit " << run.exit_code << ": "
                  << (run.exit_code == 0 ? run.out : run.err) << std::flush;
        return run;
    }

    // The version a program says it is, after the downloaded file is made runnable.
    std::string version_of(const std::filesystem::path& program) {
        std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        const auto run = testing::run_program(program, {"--version"}, {}, scratch_.path());
        std::cout << program.filename().string() << " --version → " << run.out << std::flush;
        return run.out;
    }

    testing::MinisignFixture keys_;
    testing::TempDir scratch_;
    testing::TestPki pki_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::unique_ptr<testing::LoopbackServer> server_;
};

TEST_F(RotationRoadTest, ABuildTrustingBothKeysCarriesTheRoadAcrossAndTheOldOneRefusesTheNewKey) {
    const auto versions = road_versions();
    ASSERT_EQ(versions.size(), 4U);
    const auto first = testing::built_program("kestrune-release-rotation-1");
    ASSERT_EQ(version_of(first), "kestrune-release " + versions[0] + "\n");

    // The next version trusts A and B and is signed with A, which the current one trusts.
    publish(testing::built_program("kestrune-release-rotation-2"), versions[1], "a");
    const auto second = scratch_ / "installed-2";
    ASSERT_EQ(update(first, second).exit_code, 0);
    ASSERT_EQ(version_of(second), "kestrune-release " + versions[1] + "\n");

    // From now on releases are signed with B.
    publish(testing::built_program("kestrune-release-rotation-3"), versions[2], "b");
    const auto third = scratch_ / "installed-3";
    ASSERT_EQ(update(second, third).exit_code, 0);
    EXPECT_EQ(version_of(third), "kestrune-release " + versions[2] + "\n");

    // A launcher that skipped the middle release cannot take the new key on the server's word.
    const auto skipped = scratch_ / "skipped";
    const auto refused = update(first, skipped);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, kDifferentKey);
    EXPECT_FALSE(std::filesystem::exists(skipped));

    // Once A is retired, a release signed with it (a leaked key, say) is refused.
    publish(testing::built_program("kestrune-release-rotation-1"), versions[3], "a");
    const auto retired = scratch_ / "retired";
    const auto after = update(third, retired);
    EXPECT_EQ(after.exit_code, 1);
    EXPECT_EQ(after.err, kDifferentKey);
    EXPECT_FALSE(std::filesystem::exists(retired));
}

}  // namespace
}  // namespace kestrune
