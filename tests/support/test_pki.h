// Test certificates made by the `openssl` program at test time: a private CA and
// a server certificate it signed for "localhost" and 127.0.0.1. Point
// SSL_CERT_FILE at ca_cert to make the HTTP client trust it.
#pragma once

#include <filesystem>
#include <string>

namespace kestrune::testing {

struct TestPki {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// Writes the files into `dir` (names prefixed with `prefix`); throws when the
// openssl program fails. `names` is the server certificate's subjectAltName.
TestPki make_test_pki(const std::filesystem::path& dir, const std::string& prefix = "test",
                      const std::string& names = "DNS:localhost,IP:127.0.0.1");

}  // namespace kestrune::testing
