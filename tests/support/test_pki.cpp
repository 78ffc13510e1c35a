#include "tests/support/test_pki.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kestrune::testing {
namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("openssl failed: " + command);
    }
}

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace

TestPki make_test_pki(const std::filesystem::path& dir, const std::string& prefix, const std::string& names) {
    TestPki pki{dir / (prefix + "-ca.pem"), dir / (prefix + "-server.pem"), dir / (prefix + "-server.key")};
    const auto ca_key = dir / (prefix + "-ca.key");
    const auto request = dir / (prefix + "-server.csr");
    const auto extensions = dir / (prefix + "-server.ext");
    std::ofstream(extensions) << "subjectAltName=" << names << "\n"
                                 "basicConstraints=critical,CA:FALSE\n"
                                 "extendedKeyUsage=serverAuth\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509" + ec + " -keyout " + quoted(ca_key) + " -out " + quoted(pki.ca_cert) +
        " -days 2 -subj '/CN=Kestrune " + prefix +
        " CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req" + ec + " -keyout " + quoted(pki.server_key) + " -out " + quoted(request) +
        " -subj /CN=localhost");
    run("openssl x509 -req -in " + quoted(request) + " -CA " + quoted(pki.ca_cert) + " -CAkey " +
        quoted(ca_key) + " -CAcreateserial -days 2 -out " + quoted(pki.server_cert) + " -extfile " +
        quoted(extensions));
    return pki;
}

}  // namespace kestrune::testing
