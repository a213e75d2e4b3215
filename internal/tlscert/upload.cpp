// Reading a certificate an administrator uploads as PFX or PEM files.
#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include "tlscert/intern.h"
#include "tlscert/tlscert.h"

namespace orvanta::tlscert {

using namespace intern;

namespace {

using P12 = Eigen<PKCS12, PKCS12_free>;

void CertsVrij(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}
using Certs = Eigen<STACK_OF(X509), CertsVrij>;
using Opslag = Eigen<X509_STORE, X509_STORE_free>;
using OpslagCtx = Eigen<X509_STORE_CTX, X509_STORE_CTX_free>;

std::unexpected<UploadFout> weiger(Weigering w) {
    static const char* const kTeksten[] = {
        "geen certificaat gevonden",
        "geen sleutel gevonden",
        "het wachtwoord van het PFX-bestand klopt niet",
        "de sleutel hoort niet bij het certificaat",
        "het certificaat is verlopen of nog niet geldig",
        "het certificaat is niet bedoeld voor een webserver",
        "de sleutel is met een wachtwoord beveiligd; exporteer hem zonder wachtwoord, of upload een PFX",
    };
    return std::unexpected(UploadFout{w, Fout(kTeksten[static_cast<int>(w)], FoutSoort::ongeldig)});
}

std::unexpected<UploadFout> anders(Fout f) {
    return std::unexpected(UploadFout{Weigering::anders, std::move(f)});
}

// What an upload held before any check.
struct Gelezen {
    std::vector<Certificaat> certs;
    Sleutel sleutel;
};

// PFX files exported on Windows mostly use RC2-40 or 3DES, which OpenSSL 3
// keeps in its legacy provider. Loading a provider by name stops the default
// one from loading by itself, so both are loaded, once per process.
// They are unloaded again when the program ends, before OpenSSL cleans up
// (which it registered at its first use, so it runs after this destructor).
void LaadProviders() {
    struct Providers {
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* standaard = OSSL_PROVIDER_load(nullptr, "default");
        ~Providers() {
            if (legacy) OSSL_PROVIDER_unload(legacy);
            if (standaard) OSSL_PROVIDER_unload(standaard);
        }
    };
    static const Providers providers;
    ERR_clear_error();
}

std::expected<Gelezen, UploadFout> LeesPFX(std::string_view data, std::string_view wachtwoord) {
    LaadProviders();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    P12 p12(d2i_PKCS12(nullptr, &p, static_cast<long>(data.size())));
    ERR_clear_error();
    if (!p12) return weiger(Weigering::geenCertificaat);
    const std::string pw(wachtwoord);
    // An empty password may have been written as none at all; try both.
    const char* sleutelwoord = pw.c_str();
    if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), pw.c_str(), static_cast<int>(pw.size())) != 1) {
        const bool zonder = pw.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1;
        ERR_clear_error();
        if (!zonder) return weiger(Weigering::verkeerdWachtwoord);
        sleutelwoord = nullptr;
    }
    EVP_PKEY* sleutel = nullptr;
    X509* blad = nullptr;
    STACK_OF(X509)* overig = nullptr;
    const bool gelezen = PKCS12_parse(p12.get(), sleutelwoord, &sleutel, &blad, &overig) == 1;
    ERR_clear_error();
    if (!gelezen) return weiger(Weigering::geenCertificaat);
    Gelezen uit;
    uit.sleutel.reset(sleutel);
    if (blad) uit.certs.emplace_back(blad);
    Certs rest(overig);
    while (rest && sk_X509_num(rest.get()) > 0) uit.certs.emplace_back(sk_X509_shift(rest.get()));
    return uit;
}

std::expected<Sleutel, UploadFout> ParseSleutel(const PemBlok& blok) {
    const auto* p = reinterpret_cast<const unsigned char*>(blok.inhoud.data());
    const long n = static_cast<long>(blok.inhoud.size());
    Sleutel s;
    if (blok.type == "EC PRIVATE KEY")
        s.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, n));
    else if (blok.type == "RSA PRIVATE KEY")
        s.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n));
    else {
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, n);
        if (info) s.reset(EVP_PKCS82PKEY(info));
        PKCS8_PRIV_KEY_INFO_free(info);
    }
    if (!s) return anders(OpensslFout("sleutel lezen"));
    return s;
}

std::expected<Gelezen, UploadFout> LeesPEM(std::string_view invoer) {
    std::string tekst;
    tekst.reserve(invoer.size());
    for (size_t i = 0; i < invoer.size(); ++i)
        if (!(invoer[i] == '\r' && i + 1 < invoer.size() && invoer[i + 1] == '\n')) tekst += invoer[i];
    Gelezen uit;
    Bio bio = LeesBio(tekst);
    PemBlok blok;
    while (bio && VolgendBlok(bio.get(), blok)) {
        if (blok.type == "CERTIFICATE") {
            auto cert = ParseCertificaat(blok.inhoud);
            if (!cert) return weiger(Weigering::geenCertificaat);
            uit.certs.push_back(std::move(*cert));
        } else if (blok.type == "PRIVATE KEY" || blok.type == "EC PRIVATE KEY" || blok.type == "RSA PRIVATE KEY") {
            if (!uit.sleutel) uit.sleutel = PROBEER(ParseSleutel(blok));
        } else if (blok.type == "ENCRYPTED PRIVATE KEY") {
            return weiger(Weigering::sleutelBeveiligd);
        }
    }
    return uit;
}

bool ZelfOndertekend(X509* cert) {
    auto der = [](const X509_NAME* naam) {
        const unsigned char* bytes = nullptr;
        size_t lengte = 0;
        X509_NAME_get0_der(naam, &bytes, &lengte);
        return std::string_view(reinterpret_cast<const char*>(bytes), lengte);
    };
    const bool zelf = der(X509_get_issuer_name(cert)) == der(X509_get_subject_name(cert)) &&
                      X509_verify(cert, X509_get0_pubkey(cert)) == 1;
    ERR_clear_error();
    return zelf;
}

// The leaf (the first certificate of the key), then the others in their
// order, self-signed roots left out.
std::expected<std::vector<Certificaat>, UploadFout> SorteerKeten(std::vector<Certificaat> certs, EVP_PKEY* sleutel) {
    const int soort = EVP_PKEY_get_base_id(sleutel);
    if (soort != EVP_PKEY_EC && soort != EVP_PKEY_RSA && soort != EVP_PKEY_ED25519)
        return weiger(Weigering::sleutelPastNiet);
    std::vector<Certificaat> keten(1);
    for (auto& c : certs) {
        if (!keten.front() && EVP_PKEY_eq(X509_get0_pubkey(c.get()), sleutel) == 1)
            keten.front() = std::move(c);
        else if (!ZelfOndertekend(c.get()))
            keten.push_back(std::move(c));
    }
    ERR_clear_error();
    if (!keten.front()) return weiger(Weigering::sleutelPastNiet);
    return keten;
}

bool VoorWebserver(X509* blad) {
    if ((X509_get_extension_flags(blad) & EXFLAG_XKUSAGE) == 0) return true;
    return (X509_get_extended_key_usage(blad) & (XKU_SSL_SERVER | XKU_ANYEKU)) != 0;
}

// Whether the machine's trusted roots (the system store, or SSL_CERT_FILE and
// SSL_CERT_DIR when set) vouch for the leaf as a server certificate, without
// a host name.
bool Vertrouwd(const std::vector<Certificaat>& keten, std::time_t nu) {
    Opslag opslag(X509_STORE_new());
    Certs tussen(sk_X509_new_null());
    OpslagCtx ctx(X509_STORE_CTX_new());
    if (!opslag || !tussen || !ctx || X509_STORE_set_default_paths(opslag.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    for (size_t i = 1; i < keten.size(); ++i) {
        if (X509_up_ref(keten[i].get()) != 1) return false;
        sk_X509_push(tussen.get(), keten[i].get());
    }
    bool goed = X509_STORE_CTX_init(ctx.get(), opslag.get(), keten.front().get(), tussen.get()) == 1;
    if (goed) {
        X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
        X509_STORE_CTX_set_time(ctx.get(), 0, nu);
        goed = X509_verify_cert(ctx.get()) == 1;
    }
    ERR_clear_error();
    return goed;
}

}  // namespace

std::expected<Upload, UploadFout> LeesUpload(std::string_view bestand, std::string_view sleutelBestand,
                                             std::string_view wachtwoord, Tijdstip nu) {
    Gelezen inhoud;
    if (bestand.find("-----BEGIN ") != std::string_view::npos) {
        std::string samen(bestand);
        samen += '\n';
        samen += sleutelBestand;
        inhoud = PROBEER(LeesPEM(samen));
    } else {
        inhoud = PROBEER(LeesPFX(bestand, wachtwoord));
    }
    if (inhoud.certs.empty()) return weiger(Weigering::geenCertificaat);
    if (!inhoud.sleutel) return weiger(Weigering::geenSleutel);

    std::vector<Certificaat> keten = PROBEER(SorteerKeten(std::move(inhoud.certs), inhoud.sleutel.get()));
    X509* blad = keten.front().get();
    const std::time_t t = std::chrono::system_clock::to_time_t(nu);
    if (t < NaarTijd(X509_get0_notBefore(blad)) || t > NaarTijd(X509_get0_notAfter(blad)))
        return weiger(Weigering::verlopen);
    if (!VoorWebserver(blad)) return weiger(Weigering::nietVoorWebserver);

    Upload uit;
    for (const auto& c : keten) {
        const std::string pem = CertNaarPEM(c.get());
        if (pem.empty()) return anders(OpensslFout("certificaat schrijven"));
        uit.certPEM += pem;
    }
    Bio sleutelBio(BIO_new(BIO_s_mem()));
    if (!sleutelBio || PEM_write_bio_PKCS8PrivateKey(sleutelBio.get(), inhoud.sleutel.get(), nullptr, nullptr, 0,
                                                     nullptr, nullptr) != 1)
        return anders(OpensslFout("sleutel schrijven"));
    uit.sleutelPEM = intern::Inhoud(sleutelBio.get());
    if (!Paar(uit.certPEM, uit.sleutelPEM)) return weiger(Weigering::sleutelPastNiet);

    uit.vertrouwd = Vertrouwd(keten, t);
    uit.cert = std::move(keten.front());
    return uit;
}

bool DektNaam(std::string_view certPem, std::string_view host) {
    auto cert = LeesCertificaat(certPem);
    if (!cert) return false;
    const std::string h(host);
    unsigned char buf[16];
    const bool isAdres = inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
    const int gedekt =
        isAdres ? X509_check_ip_asc(cert->get(), h.c_str(), 0)
                : X509_check_host(cert->get(), h.data(), h.size(),
                                  X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
    ERR_clear_error();
    return gedekt == 1;
}

std::string EersteNaam(std::string_view certPem) {
    auto cert = LeesCertificaat(certPem);
    if (!cert) return {};
    Eigen<GENERAL_NAMES, GENERAL_NAMES_free> san(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert->get(), NID_subject_alt_name, nullptr, nullptr)));
    ERR_clear_error();
    for (int i = 0; san && i < sk_GENERAL_NAME_num(san.get()); ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(san.get(), i);
        if (gn->type != GEN_DNS) continue;
        std::string naam(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)),
                         static_cast<size_t>(ASN1_STRING_length(gn->d.dNSName)));
        if (!naam.starts_with("*.")) return naam;
    }
    return {};
}

}  // namespace orvanta::tlscert
