// JSON Web Signatures as ACME uses them: ES256 with the account key, and the
// JWK thumbprint behind every key authorisation.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

#include "acme/intern.h"
#include "crypto/crypto.h"

namespace orvanta::acme::intern {
namespace {

using Getal = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// A positive breedte pads with leading zeros to that many bytes; 0 takes the shortest form. An
// exponent of 65537 then gives the 3 bytes 01 00 01.
Uitkomst<std::string> bytesVan(EVP_PKEY* sleutel, const char* veld, int breedte) {
    BIGNUM* ruw = nullptr;
    // With a null pointer passed in, OpenSSL allocates the number and the caller owns it; getal
    // frees it on every path.
    if (EVP_PKEY_get_bn_param(sleutel, veld, &ruw) != 1) return fout("sleutel heeft geen " + std::string(veld));
    Getal getal(ruw, BN_free);
    int lengte = breedte > 0 ? breedte : BN_num_bytes(getal.get());
    std::string uit(static_cast<size_t>(lengte), '\0');
    if (BN_bn2binpad(getal.get(), reinterpret_cast<unsigned char*>(uit.data()), lengte) != lengte)
        return fout("sleutel: getal te groot");
    return uit;
}

}  // namespace

std::string B64u(std::string_view bytes) {
    return crypto::Base64Encode(bytes, crypto::Base64Form::RawUrl);
}

// The text is hashed byte for byte by Duimafdruk, so added whitespace or another member order
// would change the thumbprint. The values are base64url and need no JSON escaping.
Uitkomst<std::string> Jwk(EVP_PKEY* sleutel) {
    if (EVP_PKEY_is_a(sleutel, "EC")) {
        char curve[32] = {};
        size_t lengte = 0;
        // OpenSSL's name for P-256. Other curves are turned away before the width of 32 bytes is
        // applied to their coordinates.
        if (EVP_PKEY_get_utf8_string_param(sleutel, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &lengte) != 1 ||
            std::string_view(curve) != "prime256v1")
            return fout("accountsleutel is geen P-256-sleutel");
        // Coordinates have a fixed width in a JWK: one that fits in 31 bytes still gets a leading
        // zero byte.
        std::string x = PROBEER(bytesVan(sleutel, OSSL_PKEY_PARAM_EC_PUB_X, 32));
        std::string y = PROBEER(bytesVan(sleutel, OSSL_PKEY_PARAM_EC_PUB_Y, 32));
        return R"({"crv":"P-256","kty":"EC","x":")" + B64u(x) + R"(","y":")" + B64u(y) + R"("})";
    }
    if (EVP_PKEY_is_a(sleutel, "RSA")) {
        std::string n = PROBEER(bytesVan(sleutel, OSSL_PKEY_PARAM_RSA_N, 0));
        std::string e = PROBEER(bytesVan(sleutel, OSSL_PKEY_PARAM_RSA_E, 0));
        return R"({"e":")" + B64u(e) + R"(","kty":"RSA","n":")" + B64u(n) + R"("})";
    }
    return fout("onbekend soort sleutel");
}

Uitkomst<std::string> Duimafdruk(EVP_PKEY* sleutel) {
    return B64u(crypto::Sha256(PROBEER(Jwk(sleutel))));
}

// Hashes the text and encodes the 32 raw digest bytes, not their hex form, which gives 43
// characters.
std::string DnsWaarde(std::string_view sleutelAutorisatie) {
    return B64u(crypto::Sha256(sleutelAutorisatie));
}

// DER integers vary in length: a high first bit adds a zero byte, a small number is shorter. JWS
// wants exactly 64 bytes, so both halves are padded anew.
Uitkomst<std::string> RauweHandtekening(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i moves the pointer it is given, so it works on p and leaves der as it was.
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())),
                                                              ECDSA_SIG_free);
    if (!sig) return fout("handtekening niet te lezen");
    std::string uit(64, '\0');
    auto* u = reinterpret_cast<unsigned char*>(uit.data());
    // r fills bytes 0 to 31 and s bytes 32 to 63. Both stay owned by sig, and a number over 32
    // bytes gives an error.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), u, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), u + 32, 32) != 32)
        return fout("handtekening te groot");
    return uit;
}

Uitkomst<std::string> Onderteken(EVP_PKEY* sleutel, const EVP_MD* hash, std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t lengte = 0;
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    // The call without a buffer only asks for the largest possible size; the second call signs.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, hash, nullptr, sleutel) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &lengte, d, data.size()) != 1)
        return fout("ondertekenen mislukt");
    std::string handtekening(lengte, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(handtekening.data()), &lengte, d, data.size()) != 1)
        return fout("ondertekenen mislukt");
    // The size asked for is an upper bound. For P-256 it is 72 bytes while the signature is often
    // 70 or 71, so the unused tail is cut off.
    handtekening.resize(lengte);
    return handtekening;
}

Uitkomst<std::string> Es256(EVP_PKEY* sleutel, std::string_view data) {
    return RauweHandtekening(PROBEER(Onderteken(sleutel, EVP_sha256(), data)));
}

}  // namespace orvanta::acme::intern
