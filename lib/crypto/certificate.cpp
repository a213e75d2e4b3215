#include "crypto/certificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <limits>
#include <memory>

namespace orvanta::crypto {

std::optional<std::time_t> CertificateNotAfter(std::string_view pem) {
    if (pem.empty() || pem.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) return std::nullopt;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* body = nullptr;
    long length = 0;
    const int read = PEM_read_bio(bio.get(), &name, &header, &body, &length);
    std::optional<std::time_t> notAfter;
    if (read == 1 && std::strcmp(name, "CERTIFICATE") == 0) {
        const unsigned char* p = body;
        X509* cert = d2i_X509(nullptr, &p, length);
        // Bytes after the certificate make it no certificate, as a strict reader sees it.
        if (cert && p == body + length) {
            std::tm tm{};
            if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) == 1) notAfter = timegm(&tm);
        }
        X509_free(cert);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(body);
    // The reasons of a failed read stay on this thread's queue otherwise.
    ERR_clear_error();
    return notAfter;
}

}  // namespace orvanta::crypto
