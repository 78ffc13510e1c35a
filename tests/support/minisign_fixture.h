// Test helper: real minisign key pairs and signatures made by the `minisign` program in a
// private temporary folder, so the proof is always checked against the independent tool.
#pragma once

#include "lib/base64.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::testing {

class MinisignFixture {
public:
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Makes a password-less key pair `name`.pub / `name`.key; returns the Base64 of the
    // public-key file, the form the `pubkey` setting holds.
    std::string make_key(const std::string& name) {
        run({"minisign", "-G", "-W", "-f", "-p", path(name + ".pub"), "-s", path(name + ".key")});
        return base64::encode(read(dir() / (name + ".pub")));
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
        std::vector<std::string> args{"minisign", "-S", "-s", path(key + ".key"), "-x", signature,
                                      "-m", file.string()};
        if (legacy) args.push_back("-l");
        if (trusted_comment) {
            args.push_back("-t");
            args.push_back(*trusted_comment);
        }
        run(args);
        return read(signature);
    }

    // The same, as the Base64 text that a release manifest carries.
    std::string sign(const std::filesystem::path& file, const std::string& key, bool legacy = false,
                     const std::optional<std::string>& trusted_comment = std::nullopt) {
        return base64::encode(sign_text(file, key, legacy, trusted_comment));
    }

    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::string path(const std::string& name) const { return (dir() / name).string(); }

    // Runs without a shell so trusted comments with TABs pass through untouched.
    static void run(const std::vector<std::string>& args) {
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char*> argv;
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            if (!freopen("/dev/null", "w", stdout)) _exit(126);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            throw std::runtime_error("minisign failed: " + args[1]);
        }
    }

    TempDir dir_;
};

}  // namespace kestrune::testing
