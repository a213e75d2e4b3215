/*
 * Checks CertificateNotAfter on PEM texts built at run time. The helpers give a certificate as PEM
 * or as raw DER bytes, and block frames bytes under a label of choice, so a case can put a sound
 * certificate under the wrong label or damaged bytes under the right one. The last step looks at
 * what a failed read leaves on OpenSSL's error queue.
 */
#include "crypto/certificate.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>

#include "crypto/certificate_fixture.h"
#include "crypto/crypto.h"

namespace orvanta::crypto {
namespace {

std::string pem(std::time_t notAfter) {
    return fixture::SelfSignedPem(notAfter);
}

std::string der(std::time_t notAfter) {
    fixture::Certificate cert = fixture::SelfSigned(notAfter);
    unsigned char* out = nullptr;
    // Because out is null, i2d_X509 allocates the buffer and points out at it, so it has to be
    // released after copying. A negative length means failure and gives an empty string.
    const int n = i2d_X509(cert.get(), &out);
    std::string bytes(reinterpret_cast<char*>(out), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(out);
    return bytes;
}

// A PEM block of `label` around `bytes`, lines of 64 characters.
std::string block(std::string_view label, std::string_view bytes) {
    const std::string b64 = Base64Encode(bytes);
    std::string text = "-----BEGIN " + std::string(label) + "-----\n";
    // substr stops at the end of the text, so 100 symbols become lines of 64 and 36.
    for (size_t i = 0; i < b64.size(); i += 64) text += b64.substr(i, 64) + "\n";
    return text + "-----END " + std::string(label) + "-----\n";
}

TEST(Certificate, NotAfterOfTheFirstBlock) {
    // Certificates write years through 2049 as UTCTime and later ones as GeneralizedTime, so these
    // two ends cover both forms.
    constexpr std::time_t kEnd = 1900000000;         // 2030-03-17
    constexpr std::time_t kYear9999 = 253402300799;  // 9999-12-31 23:59:59, GeneralizedTime
    const std::string first = pem(kEnd);
    struct Case {
        std::string name, text;
        std::optional<std::time_t> notAfter;
    };
    const Case cases[] = {
        {"one certificate", first, kEnd},
        {"the year 9999", pem(kYear9999), kYear9999},
        {"text before the block", "uploaded by An\n" + first, kEnd},
        {"the chain after it is not read", first + pem(kEnd - 86400 * 400), kEnd},
        {"a key listed first", fixture::PrivateKeyPem() + first, std::nullopt},
        {"the block label decides", block("X509 CRL", der(kEnd)), std::nullopt},
        {"bytes after the certificate", block("CERTIFICATE", der(kEnd) + "x"), std::nullopt},
        {"a cut certificate", block("CERTIFICATE", der(kEnd).substr(0, 100)), std::nullopt},
        {"no end line", first.substr(0, first.find("-----END")), std::nullopt},
        {"no block", "not a certificate", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CertificateNotAfter(c.text), c.notAfter) << c.name;
    // A failed read leaves no error behind on the thread's queue.
    EXPECT_FALSE(CertificateNotAfter("-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n"));
    // Peeking does not remove anything; 0 means that the queue is empty.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace orvanta::crypto
