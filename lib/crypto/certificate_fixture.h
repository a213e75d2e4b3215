// Certificates and keys made on the spot for tests, as PEM text. Header-only;
// for test programs (they link OpenSSL through orvanta_crypto).
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvanta::crypto::fixture {

// What `write` writes into a memory BIO, as text.
inline std::string Written(const std::function<void(BIO*)>& write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    write(bio.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// A self-signed certificate (EC P-256) for `commonName`, valid from a year
// before `notAfter` until `notAfter`. Null when OpenSSL fails.
inline Certificate SelfSigned(std::time_t notAfter, std::string_view commonName = "desk.example") {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Certificate cert(X509_new(), &X509_free);
    if (!key || !cert) return Certificate(nullptr, &X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), notAfter - 365 * 86400);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::string cn(commonName);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return Certificate(nullptr, &X509_free);
    return cert;
}

// The certificate of SelfSigned as PEM; empty when it could not be made.
inline std::string SelfSignedPem(std::time_t notAfter, std::string_view commonName = "desk.example") {
    Certificate cert = SelfSigned(notAfter, commonName);
    if (!cert) return {};
    return Written([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); });
}

// A fresh EC P-256 private key block.
inline std::string PrivateKeyPem() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    return Written([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace orvanta::crypto::fixture
