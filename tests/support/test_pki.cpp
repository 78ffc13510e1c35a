/*
 * Turns the prefix and hosts into one call of the fixtures' pki command, whose failure throws
 * before any path is returned.
 */
#include "tests/support/test_pki.h"

#include "tests/support/release_fixtures.h"

namespace kestrune::testing {

TestPki make_test_pki(const std::filesystem::path& dir, const std::string& prefix,
                      const std::vector<std::string>& hosts) {
    const auto folder = dir / (prefix + "-pki");
    std::vector<std::string> args{"pki", "--folder", folder.string(), "--name", "Kestrune " + prefix + " CA"};
    for (const auto& host : hosts) {
        args.push_back("--host");
        args.push_back(host);
    }
    run_release_fixtures(args);
    // These names must match the ones the script writes into the folder.
    return {folder / "ca.pem", folder / "server.pem", folder / "server.key"};
}

}  // namespace kestrune::testing
