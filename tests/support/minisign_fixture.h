// Test helper: real minisign key pairs and signatures made by the `minisign` program in a
// private temporary folder, so the proof is always checked against the independent tool. They
// come from the release fixtures (release_fixtures.py key-pair and sign), as every suite's do.
#pragma once

#include "lib/base64.h"
#include "tests/support/release_fixtures.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

class MinisignFixture {
public:
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Makes a password-less key pair `name`.pub / `name`.key; returns the Base64 of the
    // public-key file, the form the `pubkey` setting holds.
    std::string make_key(const std::string& name) {
        std::string pubkey = run_release_fixtures({"key-pair", "--folder", dir().string(), "--name", name});
        if (pubkey.ends_with('\n')) pubkey.pop_back();
        return pubkey;
    }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir() / name, std::ios::binary) << bytes;
        return dir_ / name;
    }

    // Signs `file` with key `key` into `file`.minisig, as minisign names it by default,
    // and returns the signature file's text. Without a trusted comment minisign writes
    // its own (timestamp and file name, no version).
    std::string sign_text(const std::filesystem::path& file, const std::string& key, bool legacy = false,
                          const std::optional<std::string>& trusted_comment = std::nullopt) {
        const std::string signature = file.string() + ".minisig";
        std::vector<std::string> args{"sign", "--key", path(key + ".key"), "--file", file.string(),
                                      "--signature", signature};
        if (legacy) args.push_back("--legacy");
        // In one argument, so that a comment that begins with "-" stays a value.
        if (trusted_comment) args.push_back("--trusted-comment=" + *trusted_comment);
        run_release_fixtures(args);
        return read_file(signature);
    }

    // The same, as the Base64 text that a release manifest carries.
    std::string sign(const std::filesystem::path& file, const std::string& key, bool legacy = false,
                     const std::optional<std::string>& trusted_comment = std::nullopt) {
        return base64::encode(sign_text(file, key, legacy, trusted_comment));
    }

private:
    std::string path(const std::string& name) const { return (dir() / name).string(); }

    TempDir dir_;
};

}  // namespace kestrune::testing
