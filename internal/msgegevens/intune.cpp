/*
 * Reads managed devices with their serial numbers and owners from Intune through Microsoft Graph,
 * and manages the certificate with which the desk can sign in as an app. A PEM text with
 * certificate and private key is checked and kept as one secret in the store; a token request
 * reads it back, signs a short-lived JWT with it and exchanges that at the tenant's token address.
 * The token is shared by the whole process in a cache behind a mutex. With a readable stored
 * certificate the device list is fetched as the app, otherwise with the signed-in user's token.
 * Failures are sorted by their text into hints for the screen.
 */
#include "msgegevens/intune.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "graph/graph.h"
#include "graph/hulp.h"
#include "http/http.h"
#include "mstoken/mstoken.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::msgegevens {

namespace {

using json = nlohmann::json;
using Klok = std::chrono::system_clock;

constexpr std::string_view kBron = "app (certificaat)";
// Requested by name only on the signed-in user's route; the app route asks for the ".default"
// scope instead.
constexpr std::string_view kIntuneRecht = "DeviceManagementManagedDevices.Read.All";

// These deleters tie OpenSSL objects to unique_ptr, so the many early returns below release them
// without cleanup code.
struct X509Weg {
    void operator()(X509* c) const { X509_free(c); }
};
struct SleutelWeg {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioWeg {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Cert = std::unique_ptr<X509, X509Weg>;
using Sleutel = std::unique_ptr<EVP_PKEY, SleutelWeg>;
using Bio = std::unique_ptr<BIO, BioWeg>;

// After a successful leesCertificaat both members are set, both are RSA, and the key belongs to
// the certificate.
struct CertEnSleutel {
    Cert cert;
    Sleutel sleutel;
};

// OpenSSL's reason for the last failure, for errors of the library itself.
Fout opensslFout(std::string_view stap) {
    // ERR_get_error takes the oldest entry of this thread's error queue; the rest is cleared so
    // that it cannot turn up in a later, unrelated message. With an empty queue the text stays
    // "onbekende fout".
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char buf[256] = "onbekende fout";
    if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
    return Fout(std::string(stap) + ": " + buf);
}

// BIO_get_mem_data lends a pointer into the BIO's own buffer, hence the copy; the text outlives
// the BIO.
std::string bioTekst(BIO* b) {
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// A PKCS #8 block can hold other key types. A key that is not RSA gives null, so leesCertificaat
// goes on to the next key block.
Sleutel leesPkcs8(const unsigned char* p, long n) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, n), PKCS8_PRIV_KEY_INFO_free);
    if (!info) return nullptr;
    Sleutel k(EVP_PKCS82PKEY(info.get()));
    if (k && !EVP_PKEY_is_a(k.get(), "RSA")) return nullptr;
    return k;
}

// Walks the PEM blocks in order: the first certificate that parses, the first RSA key
// (PKCS #8 or PKCS #1) that parses; anything else is passed over.
Uitkomst<CertEnSleutel> leesCertificaat(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fout(opensslFout("certificaat lezen"));
    CertEnSleutel uit;
    for (;;) {
        char *naam = nullptr, *kop = nullptr;
        unsigned char* data = nullptr;
        long n = 0;
        // Ends the loop at the end of the text and also at a block that cannot be decoded; what
        // was found before it still counts.
        if (PEM_read_bio(bio.get(), &naam, &kop, &data, &n) != 1) break;
        std::string soort = naam;
        // The d2i functions move the pointer they are given forward, so they get a copy; data must
        // keep its start address for OPENSSL_free. A failed parse leaves the member null, which
        // lets a later block of the same kind fill it. An "ENCRYPTED PRIVATE KEY" block matches no
        // branch, so a file with just that key ends in the missing key error.
        const unsigned char* p = data;
        if (soort == "CERTIFICATE" && !uit.cert)
            uit.cert.reset(d2i_X509(nullptr, &p, n));
        else if (soort == "PRIVATE KEY" && !uit.sleutel)
            uit.sleutel = leesPkcs8(p, n);
        else if (soort == "RSA PRIVATE KEY" && !uit.sleutel)
            uit.sleutel.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n));
        OPENSSL_free(naam);
        OPENSSL_free(kop);
        OPENSSL_free(data);
    }
    // Running out of PEM blocks itself queues an OpenSSL error; left there, the next opensslFout
    // would report it as the cause of something else.
    ERR_clear_error();
    if (!uit.cert) return fout("geen certificaat gevonden in het bestand", FoutSoort::ongeldig);
    if (!uit.sleutel) return fout("geen prive-sleutel gevonden in het bestand", FoutSoort::ongeldig);
    // Borrowed from the certificate: it must not be freed here and is valid as long as uit.cert.
    EVP_PKEY* publiek = X509_get0_pubkey(uit.cert.get());
    if (!publiek || !EVP_PKEY_is_a(publiek, "RSA"))
        return fout("het certificaat gebruikt geen RSA", FoutSoort::ongeldig);
    // Compares the public parts. Besides 0 for different keys the call can return negative values,
    // so everything but 1 is refused.
    if (EVP_PKEY_eq(publiek, uit.sleutel.get()) != 1) {
        ERR_clear_error();
        return fout("het certificaat en de prive-sleutel horen niet bij elkaar", FoutSoort::ongeldig);
    }
    return uit;
}

std::string derVan(X509* c) {
    // Starting from null makes i2d_X509 allocate the buffer itself, which is why it is freed here.
    // A failed encoding gives an empty string.
    unsigned char* der = nullptr;
    int n = i2d_X509(c, &der);
    if (n <= 0) return {};
    std::string uit(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return uit;
}

// SHA-1 over the DER form, as 40 upper-case hex digits. The x5t field of the client assertion
// carries the same digest, but in base64url.
std::string vingerafdruk(X509* c) {
    return text::ToUpper(crypto::HexEncode(crypto::Sha1(derVan(c))));
}

// Day-month-year in UTC, whatever the server's time zone; time 0 gives "01-01-1970".
std::string datumTekst(std::time_t t) {
    std::tm d{};
    gmtime_r(&t, &d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d.tm_mday, d.tm_mon + 1, d.tm_year + 1900);
    return buf;
}

// Gives 0 when the end date cannot be read. Callers compare it with the current time, so such a
// certificate counts as expired.
std::time_t eindVan(X509* c) {
    std::tm d{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(c), &d) != 1) return 0;
    return timegm(&d);
}

std::string gewoneNaam(X509* c) {
    X509_NAME* onderwerp = X509_get_subject_name(c);
    // Searching from -1 finds the first common name; a subject without one gives an empty text.
    int i = X509_NAME_get_index_by_NID(onderwerp, NID_commonName, -1);
    if (i < 0) return {};
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(onderwerp, i)));
    if (n < 0) return {};
    std::string uit(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return uit;
}

IntuneCertificaat beschrijf(X509* c, store::Moment nu) {
    std::time_t eind = eindVan(c);
    IntuneCertificaat uit;
    // Klok::from_time_t would overflow for dates past the range of a Moment, so the comparison
    // below is done in whole seconds before converting. VerlooptTekst is made from the time_t and
    // still shows the real year.
    uit.Onderwerp = gewoneNaam(c);
    // A certificate may end in the year 9999, beyond what a Moment holds: saturate there.
    const std::time_t laatste = Klok::to_time_t(store::Moment::max()) - 1;
    uit.Verloopt = eind >= laatste ? store::Moment::max()
                                   : std::chrono::time_point_cast<store::Moment::duration>(Klok::from_time_t(eind));
    uit.VerlooptTekst = datumTekst(eind);
    uit.Vingerafdruk = vingerafdruk(c);
    // Looks at the end date alone, and the end second itself no longer counts as valid, the same
    // boundary as in intuneToegangstoken.
    uit.Geldig = Klok::to_time_t(nu) < eind;
    return uit;
}

Uitkomst<std::string> ondertekenRs256(EVP_PKEY* sleutel, std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t n = 0;
    // With a null output buffer EVP_DigestSign gives just the room needed, 256 bytes for a
    // 2048-bit key. The second call signs and sets n to the real length, to which the string is
    // then cut. Without further settings an RSA key signs with PKCS #1 v1.5 padding, which RS256
    // prescribes.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, sleutel) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        return fout(opensslFout("ondertekenen"));
    std::string handtekening(n, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(handtekening.data()), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        return fout(opensslFout("ondertekenen"));
    handtekening.resize(n);
    return handtekening;
}

std::string b64url(std::string_view s) {
    return crypto::Base64Encode(s, crypto::Base64Form::RawUrl);
}

// The client assertion: an RS256 JWT naming the certificate by its SHA-1 thumbprint.
Uitkomst<std::string> certificaatVerklaring(std::string_view clientID, std::string_view aud, X509* cert,
                                            EVP_PKEY* sleutel, store::Moment nu) {
    // x5t is the base64url form of the 20 raw digest bytes, not of their hex text. It tells
    // Microsoft which certificate registered with the app to check the signature against.
    json kop{{"alg", "RS256"}, {"typ", "JWT"}, {"x5t", b64url(crypto::Sha1(derVan(cert)))}};
    std::string jti = crypto::HexEncode(PROBEER(crypto::RandomBytes(16)));
    int64_t t = Klok::to_time_t(nu);
    // Issuer and subject are both the client id, since the app vouches for itself. The window
    // leaves room for clocks that differ: with t = 1000 the assertion holds from 940 to 1600. The
    // random jti makes each assertion unique.
    json claims{{"aud", aud}, {"iss", clientID}, {"sub", clientID}, {"jti", jti}, {"nbf", t - 60}, {"exp", t + 600}};
    // The signature covers exactly these encoded bytes, so the same string must be sent; dumping
    // the JSON again after signing could break it.
    std::string invoer = b64url(kop.dump()) + "." + b64url(claims.dump());
    std::string handtekening = PROBEER(ondertekenRs256(sleutel, invoer));
    return invoer + "." + b64url(handtekening);
}

// The app token cache, keyed by client id, tenant and certificate: a token of one tenant is
// never handed out for another, nor one got with a certificate that has since been replaced.
struct AppTokenCache {
    std::mutex mu;
    std::string token;       // guarded by mu
    store::Moment totDan{};  // guarded by mu; not used from this moment on
    std::string client;      // guarded by mu
    std::string tenant;      // guarded by mu
    std::string cert;        // guarded by mu; SHA-256 of the certificate's DER form
};
AppTokenCache& appCache() {
    // One instance for the process, created on first use; C++ makes that creation thread-safe.
    static AppTokenCache c;
    return c;
}

std::string trim(std::string_view s) {
    return store::trimSpatie(s);
}

std::string modelTekst(std::string_view fabrikant, std::string_view model) {
    return trim(trim(fabrikant) + " " + trim(model));
}

// A failed run is a normal result without devices and with one line in fouten, so
// IntuneSerienummers needs no error type.
Serienummers mislukt(std::string tekst) {
    Serienummers uit;
    uit.fouten.push_back(std::move(tekst));
    return uit;
}

}  // namespace

// Trailing slashes go, because a path is put behind the base; graphBasisVan does the same for
// paths that begin with a slash.
std::string aanmeldBasis(store::InstellingLezer& db) {
    std::string basis = db.InstellingOf(store::inst::GraphLogin, graph::kStandaardLogin);
    while (basis.ends_with('/')) basis.pop_back();
    return basis;
}

std::string graphBasisVan(store::InstellingLezer& db) {
    std::string basis = db.InstellingOf(store::inst::GraphBasis, graph::kStandaardGraph);
    while (basis.ends_with('/')) basis.pop_back();
    return basis;
}

// max counts bytes before the dots: a longer text comes out as max bytes plus "...", so max 200
// gives at most 203. Trimming comes first, so outer blanks use up none of that room.
std::string knip(std::string_view tekst, size_t max) {
    std::string t(tekst);
    for (char& c : t)
        if (c == '\n' || c == '\r') c = ' ';
    t = trim(t);
    if (t.size() > max) t = t.substr(0, max) + "...";
    return t;
}

std::string korteMicrosoftFout(std::string_view tekst) {
    // Drops the trace and time details Microsoft puts behind its message. A text that begins with
    // "Trace ID" is kept, as cutting there would leave nothing.
    if (auto i = tekst.find("Trace ID"); i != std::string_view::npos && i > 0) tekst = tekst.substr(0, i);
    return knip(tekst, 200);
}

// Known problems become an instruction for the administrator; other errors keep their own text,
// shortened by kortFout.
std::string intuneHint(const Fout& f) {
    const IntuneProbleem p = IntuneProbleemVan(f);
    if (p == IntuneProbleem::toestemming)
        return "Intune-rechten zijn nog niet goedgekeurd. Zet DeviceManagementManagedDevices.Read.All (en voor "
               "Autopilot DeviceManagementServiceConfig.Read.All) op de app-registratie en geef administratieve "
               "toestemming.";
    if (p == IntuneProbleem::nietGekoppeld) return "nog niet gekoppeld; meld eerst aan bij Microsoft 365.";
    return kortFout(f);
}

// The PEM is parsed before it is stored, so an unusable file leaves the present certificate in
// place. An expired one is accepted and shows as Geldig false. The token is forgotten after the
// store has the new certificate; the other way round, a request in between could fill the cache
// with the old one again.
Uitkomst<IntuneCertificaat> BewaarIntuneCertificaat(store::Store& db, std::string_view pem) {
    auto gelezen = PROBEER(leesCertificaat(pem));
    if (auto z = db.ZetGeheim(store::inst::IntuneCertPem, pem); !z) return fout(z.error());
    VergeetAppToken();
    return beschrijf(gelezen.cert.get(), db.NuMoment());
}

// Makes a self-signed certificate and returns its public PEM, meant for the app registration. The
// private key goes to the store and is not part of the result.
Uitkomst<std::string> MaakIntuneCertificaat(store::Store& db) {
    Sleutel sleutel(EVP_RSA_gen(2048));
    if (!sleutel) return fout(opensslFout("sleutel maken"));
    std::string serie = PROBEER(crypto::RandomBytes(16));
    Cert cert(X509_new());
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(serie.data()), static_cast<int>(serie.size()), nullptr),
        BN_free);
    if (!cert || !bn || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
        return fout(opensslFout("certificaat maken"));

    // Uses the store's clock, like the validity checks elsewhere here, so both agree on the
    // current time.
    std::time_t nu = Klok::to_time_t(db.NuMoment());
    std::tm eind{};
    gmtime_r(&nu, &eind);
    // Two calendar years, not a number of days. timegm normalises a date that does not exist: made
    // on 29 February 2028, it ends on 1 March 2030.
    eind.tm_year += 2;
    X509_NAME* naam = X509_get_subject_name(cert.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate, because it signs itself.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // The steps stop at the first failure. The order matters for the name: the issuer is copied
    // from the subject, so the common name has to be in it first. The start lies an hour back so
    // that a receiver whose clock runs behind does not find the certificate not yet valid.
    bool goed = ASN1_TIME_set(X509_getm_notBefore(cert.get()), nu - 3600) &&
                ASN1_TIME_set(X509_getm_notAfter(cert.get()), timegm(&eind)) &&
                X509_NAME_add_entry_by_txt(naam, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Orvanta"),
                                           -1, -1, 0) == 1 &&
                X509_set_issuer_name(cert.get(), naam) == 1 && X509_set_pubkey(cert.get(), sleutel.get()) == 1;
    for (auto [nid, waarde] : {std::pair{NID_key_usage, "critical,digitalSignature"},
                               std::pair{NID_basic_constraints, "critical,CA:FALSE"}}) {
        // After an earlier failure ext stays null, which keeps goed false through the rest of the
        // loop; X509_EXTENSION_free accepts null. X509_add_ext stores a copy, so the extension
        // made here is freed either way.
        X509_EXTENSION* ext = goed ? X509V3_EXT_conf_nid(nullptr, &ctx, nid, waarde) : nullptr;
        goed = ext && X509_add_ext(cert.get(), ext, -1) == 1;
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above. X509_sign returns the signature's size, hence the test against 0 and not 1.
    if (!goed || X509_sign(cert.get(), sleutel.get(), EVP_sha256()) <= 0) return fout(opensslFout("certificaat maken"));

    Bio certBio(BIO_new(BIO_s_mem())), sleutelBio(BIO_new(BIO_s_mem()));
    if (!certBio || !sleutelBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(sleutelBio.get(), sleutel.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fout(opensslFout("certificaat opslaan"));
    std::string certPem = bioTekst(certBio.get());
    std::string samen = certPem + bioTekst(sleutelBio.get());
    // Goes through the same check and storage as an uploaded file, including the forgetting of the
    // token. The joined text holds the private key and is wiped before the result is looked at, so
    // also when saving failed.
    auto bewaard = BewaarIntuneCertificaat(db, samen);
    OPENSSL_cleanse(samen.data(), samen.size());
    if (!bewaard) return fout(bewaard.error());
    return certPem;
}

// Writes the certificate anew from its parsed form instead of returning the stored text, which
// also contains the private key.
Uitkomst<std::string> IntuneCer(store::Store& db) {
    auto gelezen = PROBEER(leesCertificaat(db.Geheim(store::inst::IntuneCertPem)));
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), gelezen.cert.get()) != 1) return fout(opensslFout("certificaat"));
    return bioTekst(bio.get());
}

// The flag says that a readable certificate with its key is stored, not that it is still valid; an
// expired one gives true with Geldig false.
std::pair<bool, IntuneCertificaat> IntuneCertificaatStand(store::Store& db) {
    std::string pem = db.Geheim(store::inst::IntuneCertPem);
    if (trim(pem).empty()) return {false, {}};
    auto gelezen = leesCertificaat(pem);
    if (!gelezen) return {false, {}};
    return {true, beschrijf(gelezen->cert.get(), db.NuMoment())};
}

// Builds the assertion exactly as a token request does, but from a given PEM and moment, without
// store or network.
Uitkomst<std::string> verklaringVoorPem(std::string_view pem, std::string_view clientID, std::string_view aud,
                                        store::Moment nu) {
    auto gelezen = PROBEER(leesCertificaat(pem));
    return certificaatVerklaring(clientID, aud, gelezen.cert.get(), gelezen.sleutel.get(), nu);
}

// Waits for a running token request, since that holds the same mutex, and so clears what that
// request has just stored. An empty token is enough to make the cache unusable; totDan can stay as
// it is.
void VergeetAppToken() {
    AppTokenCache& c = appCache();
    std::lock_guard lock(c.mu);
    c.token.clear();
    c.client.clear();
    c.tenant.clear();
    c.cert.clear();
}

Uitkomst<std::string> intuneToegangstoken(store::Store& db) {
    const std::string client = trim(db.InstellingOf(store::inst::MsClient, ""));
    if (client.empty()) return fout("er is nog geen app-registratie (client-id) ingesteld", FoutSoort::ongeldig);
    std::string tenant = trim(db.InstellingOf(store::inst::MsTenant, ""));
    // The tenant of the app settings goes first, then that of the user sign-in. There is no
    // general fallback such as "organizations" here: an app token belongs to one tenant.
    if (tenant.empty()) tenant = trim(db.InstellingOf(store::inst::GraphTenant, ""));
    if (tenant.empty()) return fout("er is nog geen Microsoft 365-domein ingesteld", FoutSoort::ongeldig);

    // The stored certificate is read first: once it is removed, expired or replaced, no
    // token got with the old one is handed out.
    const store::Moment nu = db.NuMoment();
    auto gelezen = leesCertificaat(db.Geheim(store::inst::IntuneCertPem));
    if (!gelezen) return fout(wikkel(gelezen.error(), "certificaat"));
    if (std::time_t eind = eindVan(gelezen->cert.get()); Klok::to_time_t(nu) >= eind)
        return fout("het certificaat is verlopen op " + datumTekst(eind), FoutSoort::ongeldig);
    // Part of the cache key, so a replaced certificate misses the cache even if nobody called
    // VergeetAppToken.
    const std::string certSleutel = crypto::Sha256(derVan(gelezen->cert.get()));

    AppTokenCache& c = appCache();
    std::lock_guard lock(c.mu);  // held through the request: one token request at a time
    if (!c.token.empty() && c.client == client && c.tenant == tenant && c.cert == certSleutel && nu < c.totDan)
        return c.token;

    // Serves both as the address posted to and as the audience of the assertion; the two have to
    // match or Microsoft refuses it.
    const std::string adres = graph::TokenAdres(aanmeldBasis(db), tenant);
    std::string verklaring =
        PROBEER(certificaatVerklaring(client, adres, gelezen->cert.get(), gelezen->sleutel.get(), nu));
    http::Values form;
    form.Add("grant_type", "client_credentials");
    form.Add("client_id", client);
    form.Add("scope", std::string(graph::kGraphResource) + ".default");
    form.Add("client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
    form.Add("client_assertion", verklaring);
    std::string antwoord = PROBEER(graph::postForm(adres, form));

    json j = json::parse(antwoord, nullptr, false);
    if (!j.is_object()) j = json::object();
    // A refusal arrives as JSON with an error field. An answer that is not a JSON object was made
    // empty above and ends in the missing token error below. In these cases the cache keeps its
    // earlier contents.
    if (std::string f = graph::tekstVeld(j, "error"); !f.empty())
        return fout("aanmelden als app mislukt: " + korteMicrosoftFout(graph::tekstVeld(j, "error_description")),
                    FoutSoort::extern_);
    std::string token = graph::tekstVeld(j, "access_token");
    if (token.empty()) return fout("geen toegangstoken van Microsoft", FoutSoort::extern_);
    int64_t duur = graph::getalVeld(j, "expires_in");
    // Stops using the token a minute early so that it does not expire on the way: 3600 seconds
    // become 3540. A lifetime of 60 or less stays as it is, and with 0 totDan equals nu, so the
    // next call asks again.
    if (duur > 60) duur -= 60;
    c.token = token;
    c.client = client;
    c.tenant = tenant;
    c.cert = certSleutel;
    c.totDan = nu + std::chrono::seconds(duur);
    return token;
}

// Merges one record into the device with this id. Per field the first non-blank value stays, so a
// second record can only fill gaps: model "X1" without a serial, then "X2" with "S9", gives "X1"
// and "S9". The id must not be blank, or unrelated devices would end up under one empty key.
void voegToe(std::map<std::string, Apparaat>& perID, std::string_view azureID, std::string_view serie,
             std::string_view fabrikant, std::string_view model, std::string_view os, std::string_view naam) {
    const std::string sleutel = text::ToLower(trim(azureID));
    Apparaat& a = perID[sleutel];
    auto vul = [](std::string& veldWaarde, std::string waarde) {
        if (trim(veldWaarde).empty()) veldWaarde = std::move(waarde);
    };
    vul(a.Serienummer, trim(serie));
    vul(a.Model, modelTekst(fabrikant, model));
    vul(a.OS, trim(os));
    vul(a.Naam, trim(naam));
    // Here ID holds the lower-case azureADDeviceId, which is the device's registration id and not
    // its directory object id.
    a.ID = sleutel;
}

Serienummers IntuneSerienummers(store::Store& db) {
    std::string token, bron;
    // A readable certificate decides the route for good: if it has expired or its token is
    // refused, the run ends with that error and does not fall back to the signed-in user.
    if (IntuneCertificaatStand(db).first) {
        auto t = intuneToegangstoken(db);
        if (!t) return mislukt(intuneHint(t.error()));
        token = std::move(*t);
        bron = kBron;
    } else {
        auto t = mstoken::Haal(db, aanmeldBasis(db), db.InstellingOf(store::inst::GraphTenant, "organizations"),
                               std::string(graph::kGraphResource) + std::string(kIntuneRecht));
        if (!t) return mislukt(intuneHint(t.error()));
        token = std::move(*t);
        bron = "aangemelde gebruiker";
    }
    auto elementen = haalPaginas(graphBasisVan(db) +
                                     "/deviceManagement/managedDevices?$select=azureADDeviceId,serialNumber,model,"
                                     "manufacturer,operatingSystem,deviceName,userPrincipalName,userDisplayName,"
                                     "emailAddress&$top=999",
                                 token);
    // The source goes in front, so the reader can tell whether the app or the user lacks the
    // permission.
    if (!elementen) return mislukt(bron + ": " + intuneHint(elementen.error()));

    Serienummers uit;
    for (const auto& e : *elementen) {
        json j = json::parse(e, nullptr, false);
        if (!j.is_object()) continue;
        const std::string id = text::ToLower(trim(graph::tekstVeld(j, "azureADDeviceId")));
        // Without a registration id a record cannot be linked to a directory device, so it is left
        // out of perNaam as well.
        if (id.empty()) continue;
        const std::string serie = graph::tekstVeld(j, "serialNumber"), fabrikant = graph::tekstVeld(j, "manufacturer"),
                          model = graph::tekstVeld(j, "model"), os = graph::tekstVeld(j, "operatingSystem"),
                          naam = graph::tekstVeld(j, "deviceName");
        const std::string mail = text::ToLower(trim(graph::tekstVeld(j, "userPrincipalName")));
        const std::string eigenaar = trim(graph::tekstVeld(j, "userDisplayName"));
        voegToe(uit.perID, id, serie, fabrikant, model, os, naam);
        Apparaat& a = uit.perID[id];
        // Mail and name are taken together from one record, so the name belongs to the address. If
        // the record has no mail, a later one with the same id replaces both.
        if (trim(a.EigenaarMail).empty()) {
            a.EigenaarMail = mail;
            a.EigenaarNaam = eigenaar;
        }
        // The second index, by lower-case device name, holds this record alone, without the
        // merging done in perID. When two devices share a name, the last one read remains.
        if (std::string sleutel = text::ToLower(trim(naam)); !sleutel.empty()) {
            Apparaat los;
            los.ID = id;
            los.Naam = trim(naam);
            los.Serienummer = trim(serie);
            los.Model = modelTekst(fabrikant, model);
            los.OS = trim(os);
            los.EigenaarMail = mail;
            los.EigenaarNaam = eigenaar;
            uit.perNaam[sleutel] = std::move(los);
        }
    }
    // Counts distinct ids, so records merged into one device count once.
    uit.notities.push_back(bron + ": " + std::to_string(uit.perID.size()) + " apparaten");
    return uit;
}

// Proves the whole app route with a single device: certificate, token and read permission. A
// cached token may be used. The result is the size of the answer in bytes, not a number of
// devices; a refusal by Graph comes back as an error.
Uitkomst<size_t> TestIntuneApp(store::Store& db) {
    auto token = PROBEER(intuneToegangstoken(db));
    auto antwoord = PROBEER(
        haalAdresKop(graphBasisVan(db) + "/deviceManagement/managedDevices?$top=1&$select=id,serialNumber", token));
    return antwoord.size();
}

// Works on the wording of the error, case-sensitive, so rewording "nog niet gekoppeld" where it is
// raised changes the outcome here. The consent test comes first and wins when both texts occur.
IntuneProbleem IntuneProbleemVan(const Fout& f) {
    const std::string t = f.tekst();
    if (t.find("AADSTS65001") != std::string::npos || t.find("consent") != std::string::npos)
        return IntuneProbleem::toestemming;
    if (t.find("nog niet gekoppeld") != std::string::npos) return IntuneProbleem::nietGekoppeld;
    return IntuneProbleem::anders;
}

}  // namespace orvanta::msgegevens
