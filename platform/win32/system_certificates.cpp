/*
 * Exports the certificates of the Windows ROOT store as one PEM string, which is empty if the
 * store opens but holds none.
 */
#include "platform/system_certificates.h"

#include <span>

#include <windows.h>
#include <wincrypt.h>

#include "lib/base64.h"

namespace kestrune::platform {

std::optional<std::string> system_store_certificates() {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return std::nullopt;
    std::string pem;
    // Each call frees the certificate passed to it, so a loop that runs to the end has nothing
    // left to release.
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr); certificate != nullptr;
         certificate = CertEnumCertificatesInStore(store, certificate)) {
        const std::string text = base64::encode(
            std::span<const std::uint8_t>(certificate->pbCertEncoded, certificate->cbCertEncoded));
        pem += "-----BEGIN CERTIFICATE-----\n";
        // Text of 100 characters becomes lines of 64 and 36.
        for (std::size_t at = 0; at < text.size(); at += 64) pem += text.substr(at, 64) + '\n';
        pem += "-----END CERTIFICATE-----\n";
    }
    CertCloseStore(store, 0);
    return pem;
}

}  // namespace kestrune::platform
