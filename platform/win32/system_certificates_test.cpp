#include "platform/system_certificates.h"

#include <string>

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

namespace kestrune::platform {
namespace {

// Every block reads back, through the system's own PEM reader, as a certificate of the store.
TEST(SystemCertificates, TheRootStoreAsPemThatReadsBack) {
    const auto pem = system_store_certificates();
    ASSERT_TRUE(pem);
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    ASSERT_NE(store, nullptr);
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    int blocks = 0;
    for (std::size_t at = pem->find(begin); at != std::string::npos; at = pem->find(begin, at + 1)) {
        const std::size_t stop = pem->find(end, at);
        ASSERT_NE(stop, std::string::npos);
        const std::string block = pem->substr(at, stop + end.size() - at);
        BYTE der[16384];
        DWORD size = sizeof der;
        ASSERT_TRUE(CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                         der, &size, nullptr, nullptr))
            << block;
        PCCERT_CONTEXT certificate = CertCreateCertificateContext(X509_ASN_ENCODING, der, size);
        ASSERT_NE(certificate, nullptr) << block;
        PCCERT_CONTEXT found =
            CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
        EXPECT_NE(found, nullptr) << block;
        if (found) CertFreeCertificateContext(found);
        CertFreeCertificateContext(certificate);
        ++blocks;
    }
    CertCloseStore(store, 0);
    // Wine fills the store from the host's trusted certificates; Windows always has some.
    EXPECT_GT(blocks, 0);
}

}  // namespace
}  // namespace kestrune::platform
