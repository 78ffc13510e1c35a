// Test certificates from the release fixtures (release_fixtures.py pki, the recipe every suite
// shares): a private CA with an RSA key and a server certificate it signed. Point SSL_CERT_FILE
// at ca_cert to make the HTTP client trust it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::testing {

struct TestPki {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// Writes the files into the folder `dir`/`prefix`-pki, the CA named after `prefix`; throws when
// they cannot be made. `hosts` are the names the server certificate holds (DNS names or IP
// addresses).
TestPki make_test_pki(const std::filesystem::path& dir, const std::string& prefix = "test",
                      const std::vector<std::string>& hosts = {"localhost", "127.0.0.1"});

}  // namespace kestrune::testing
