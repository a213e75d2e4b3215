// The choice of DNS provider, the zones a record may live in, and the TransIP key.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "acme/intern.h"
#include "text/format.h"
#include "text/text.h"

namespace orvanta::acme {
// The key is checked before the provider name, so an empty key gives the key error even when the
// provider is unknown too. Only the TransIP branch looks at the login; for Cloudflare the key text
// itself is the token.
Uitkomst<std::unique_ptr<DNSProvider>> NieuweProvider(std::string_view provider, std::string_view login,
                                                      std::string_view sleutel) {
    sleutel = text::Trim(sleutel);
    if (sleutel.empty()) return fout("er is geen API-sleutel ingesteld", FoutSoort::ongeldig);
    if (provider == "transip") {
        login = text::Trim(login);
        if (login.empty()) return fout("de loginnaam van TransIP ontbreekt", FoutSoort::ongeldig);
        tlscert::Sleutel rsa = PROBEER(intern::LeesRSASleutel(sleutel));
        return std::make_unique<TransIP>(std::string(login), std::move(rsa));
    }
    if (provider == "cloudflare") return std::make_unique<Cloudflare>(std::string(sleutel));
    return fout(text::Format("onbekende DNS-provider %q", {provider}), FoutSoort::ongeldig);
}

namespace intern {

std::string_view ZonderVoorvoegsel(std::string_view naam) {
    if (naam.starts_with("_acme-challenge.")) naam.remove_prefix(std::string_view("_acme-challenge.").size());
    return naam;
}

// Candidates run from longest to shortest: "_acme-challenge.a.b.c." gives "a.b.c" and then "b.c".
// The last label alone is left out, so a name without a dot gives an empty list.
std::vector<std::string> MogelijkeZones(std::string_view naam) {
    naam = ZonderVoorvoegsel(naam);
    if (naam.ends_with('.')) naam.remove_suffix(1);
    std::vector<std::string_view> labels;
    for (size_t begin = 0;;) {
        size_t punt = naam.find('.', begin);
        // At the last label punt is npos, so the length becomes huge and substr cuts it off at the
        // end of the name.
        labels.push_back(naam.substr(begin, punt - begin));
        if (punt == std::string_view::npos) break;
        begin = punt + 1;
    }
    std::vector<std::string> zones;
    for (size_t i = 0; i + 2 <= labels.size(); ++i) {
        // The labels are views into naam, so the distance between the pointers is the offset where
        // this candidate starts.
        size_t begin = static_cast<size_t>(labels[i].data() - naam.data());
        zones.emplace_back(naam.substr(begin));
    }
    return zones;
}

Uitkomst<tlscert::Sleutel> LeesRSASleutel(std::string_view tekst) {
    std::string schoon;
    for (size_t i = 0; i < tekst.size(); ++i) {
        // Only the CR of a CRLF pair is dropped; a CR on its own stays in the text.
        if (tekst[i] == '\r' && i + 1 < tekst.size() && tekst[i + 1] == '\n') continue;
        schoon += tekst[i];
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(schoon.data(), static_cast<int>(schoon.size())),
                                                  BIO_free);
    char* naam = nullptr;
    char* kop = nullptr;
    unsigned char* data = nullptr;
    long lengte = 0;
    // The PEM label and headers are read but not used: the DER bytes decide below which form the
    // key has.
    if (!bio || PEM_read_bio(bio.get(), &naam, &kop, &data, &lengte) != 1) {
        ERR_clear_error();
        return fout(
            "de private key van TransIP is niet te lezen; plak het hele blok, inclusief de regels met BEGIN en END",
            FoutSoort::ongeldig);
    }
    OPENSSL_free(naam);
    OPENSSL_free(kop);
    std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(lengte));
    OPENSSL_free(data);

    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // The traditional RSA form is tried first. OpenSSL may move p while it reads, so the second
    // attempt sets it back to the start.
    tlscert::Sleutel sleutel(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
    if (!sleutel) {
        // Clearing the queue here makes the reason reported below come from the PKCS#8 attempt,
        // not from this first one.
        ERR_clear_error();
        p = reinterpret_cast<const unsigned char*>(der.data());
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
            d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())), PKCS8_PRIV_KEY_INFO_free);
        if (info) sleutel.reset(EVP_PKCS82PKEY(info.get()));
        if (!sleutel) {
            unsigned long code = ERR_get_error();
            char reden[256] = "onleesbare sleutel";
            if (code) ERR_error_string_n(code, reden, sizeof reden);
            ERR_clear_error();
            return fout(text::Format("de private key van TransIP is niet te lezen: %s", {std::string(reden)}),
                        FoutSoort::ongeldig);
        }
    }
    // PKCS#8 can also wrap other kinds of key, such as EC, so a key that parsed may still be the
    // wrong type.
    if (!EVP_PKEY_is_a(sleutel.get(), "RSA"))
        return fout("de private key van TransIP is geen RSA-sleutel", FoutSoort::ongeldig);
    return sleutel;
}

}  // namespace intern
}  // namespace orvanta::acme
