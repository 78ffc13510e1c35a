// The embedded table's policy source against the openssl program's digest of the script it
// names: a computation of its own, so a fault in the generator's hashing cannot hide behind a
// copy of the same code in the test.
#include "src/assets/asset_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace kestrune::assets {
namespace {

// "'sha256-<Base64 of the SHA-256 of bytes>'", as `openssl dgst -sha256 -binary | openssl base64 -A`
// writes it, run without a shell.
std::string openssl_source(const std::string& bytes) {
    const testing::TempDir scratch;
    std::ofstream(scratch / "script.js", std::ios::binary) << bytes;
    const auto digest = testing::run_program(
        KESTRUNE_OPENSSL_PROGRAM,
        {"dgst", "-sha256", "-binary", "-out", (scratch / "digest").string(), (scratch / "script.js").string()}, {},
        scratch.path());
    EXPECT_EQ(digest.exit_code, 0) << digest.err;
    auto base64 = testing::run_program(KESTRUNE_OPENSSL_PROGRAM,
                                       {"base64", "-A", "-in", (scratch / "digest").string()}, {}, scratch.path());
    EXPECT_EQ(base64.exit_code, 0) << base64.err;
    while (!base64.out.empty() && (base64.out.back() == '\n' || base64.out.back() == '\r')) base64.out.pop_back();
    return "'sha256-" + base64.out + "'";
}

// The global source must be the digest of the very script the index document loads,
// or the web view refuses to run the interface.
TEST(EmbeddedAssetTable, GlobalSourceIsTheDigestOfTheModuleScript) {
    const AssetTable& table = embedded_asset_table();
    auto index = table.get("/index.html");
    ASSERT_TRUE(index);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*index, match, std::regex(R"re(<script type="module"[^>]*src="([^"]+)")re")));
    auto script = table.get(match[1].str());
    ASSERT_TRUE(script) << match[1];

    ASSERT_EQ(table.global_sources().size(), 1U);
    EXPECT_EQ(table.global_sources()[0].kind, SourceKind::Script);
    EXPECT_EQ(table.global_sources()[0].text, openssl_source(*script));
    EXPECT_EQ(table.global_sources()[0].text.size(), 53U);  // apostrophes, "sha256-", 44 Base64 characters
    EXPECT_TRUE(table.document_sources("/index.html").empty());
}

}  // namespace
}  // namespace kestrune::assets
