// One certificate order from start to chain, the table of pending port-80
// answers, and the helpers the HTTPS service needs around an order.
#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "acme/intern.h"
#include "acme/testadressen.h"
#include "net/lookup.h"
#include "text/format.h"
#include "text/text.h"

namespace orvanta::acme {
namespace {

// ---- outside addresses ----

const intern::Adressen kProductie{
    .directory = "https://acme-v02.api.letsencrypt.org/directory",
    .cloudflare = "https://api.cloudflare.com/client/v4",
    .transip = "https://api.transip.nl/v6",
    .resolver = "1.1.1.1:53",
};

// Held only while adressen is copied or replaced, so an order in progress never keeps it locked.
std::mutex adressenMutex;
// Starts as a copy of kProductie, which has to stay above it: within one source file globals are
// initialised in order of definition.
intern::Adressen adressen = kProductie;  // guarded by adressenMutex

// ---- pending port-80 answers ----

std::mutex uitdagingenMutex;
// std::less<> lets Uitdaging search with a string_view without building a std::string first.
std::map<std::string, std::string, std::less<>> uitdagingen;  // token -> key authorisation; guarded

// Runs a provider's remove step when the DNS check ends, however it ends.
class TijdelijkRecord {
  public:
    // An empty function is allowed and means there is nothing to remove. The destructor tests for
    // it, because calling an empty std::function throws, and a throw out of a destructor ends the
    // program.
    explicit TijdelijkRecord(std::function<void()> verwijder) : verwijder_(std::move(verwijder)) {}
    ~TijdelijkRecord() {
        if (verwijder_) verwijder_();
    }
    // Not copyable: a second copy would run the remove step twice.
    TijdelijkRecord(const TijdelijkRecord&) = delete;
    TijdelijkRecord& operator=(const TijdelijkRecord&) = delete;

  private:
    std::function<void()> verwijder_;
};

// Proves control of the name with a TXT record. The order is fixed: set the record, wait until it
// can be seen, ask for the check, wait for the verdict. A check that starts too early fails, and
// in ACME a failed challenge makes the whole authorisation invalid.
Leeg controleerDNS(const Termijn& termijn, intern::Client& client, const std::string& url,
                   const intern::Autorisatie& autorisatie, DNSProvider& provider) {
    const intern::Challenge* challenge = intern::LaatsteChallenge(autorisatie, "dns-01");
    if (!challenge) return fout("Let's Encrypt biedt geen controle via de DNS aan voor deze naam", FoutSoort::extern_);
    std::string waarde = intern::DnsWaarde(PROBEER(client.SleutelAutorisatie(challenge->token)));
    std::string_view id = autorisatie.identifier;
    // A wildcard is proven on its parent name: "*.voorbeeld.nl" gives
    // "_acme-challenge.voorbeeld.nl".
    if (id.starts_with("*.")) id.remove_prefix(2);
    std::string naam = "_acme-challenge." + std::string(id);

    GezetRecord gezet = PROBEER(provider.ZetTXT(termijn, naam, waarde));
    // Takes over the remove step before anything below can fail, so each later return removes the
    // record. It lives to the end of the function, which keeps the record in place until the
    // verdict is in.
    TijdelijkRecord opruimen(std::move(gezet.verwijder));
    PROBEER(intern::WachtOpDNS(termijn, gezet.zone, naam, waarde));
    if (auto r = client.StartControle(challenge->url); !r) return fout(wikkel(r.error(), "controle starten"));
    if (auto r = client.WachtOpAutorisatie(url); !r)
        return fout(wikkel(r.error(), text::Format("Let's Encrypt vond het TXT-record %s niet", {naam})));
    return {};
}

// Settles one authorisation of the order. One that is already valid needs no new proof; otherwise
// a provider selects the DNS check, and a null provider the check over port 80.
Leeg controleer(const Termijn& termijn, intern::Client& client, const std::string& url, DNSProvider* provider) {
    intern::Autorisatie autorisatie = PROBEER(client.HaalAutorisatie(url));
    if (autorisatie.status == "valid") return {};
    if (provider) return controleerDNS(termijn, client, url, autorisatie, *provider);

    const intern::Challenge* challenge = intern::LaatsteChallenge(autorisatie, "http-01");
    if (!challenge)
        return fout("Let's Encrypt biedt geen controle via poort 80 aan voor deze naam", FoutSoort::extern_);
    // Puts the answer in the table before the check is requested, since the request from outside
    // can arrive right after StartControle. The object stays alive through WachtOpAutorisatie, and
    // its destructor takes the answer out again on success and failure alike.
    intern::OpenUitdaging open(challenge->token, PROBEER(client.SleutelAutorisatie(challenge->token)));
    if (auto r = client.StartControle(challenge->url); !r) return fout(wikkel(r.error(), "controle starten"));
    if (auto r = client.WachtOpAutorisatie(url); !r)
        return fout(wikkel(r.error(), "Let's Encrypt kon de server niet bereiken"));
    return {};
}

// A signing request for exactly `naam`, signed with `sleutel`, in DER.
Uitkomst<std::string> maakCSR(std::string_view naam, EVP_PKEY* sleutel) {
    // The unique_ptr frees the request on each early return. The subject name fetched below is a
    // pointer into the request and must not be freed separately.
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
    std::string cn(naam);
    std::string san = "DNS:" + cn;
    X509_NAME* onderwerp = req ? X509_REQ_get_subject_name(req.get()) : nullptr;
    if (!onderwerp ||
        !X509_NAME_add_entry_by_txt(onderwerp, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                    -1, -1, 0) ||
        !X509_REQ_set_pubkey(req.get(), sleutel))
        return fout("aanvraag maken mislukt");
    // X509_REQ_add_extensions writes the extensions into the request in encoded form, so the stack
    // remains ours and is freed here also on success.
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    bool goed = exts && ext && sk_X509_EXTENSION_push(exts, ext) && X509_REQ_add_extensions(req.get(), exts);
    if (!goed && ext && !exts) X509_EXTENSION_free(ext);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // Signing comes last because the signature covers the subject, the public key and the
    // extensions. X509_REQ_sign returns the signature's length, hence the test for zero or less.
    if (!goed || X509_REQ_sign(req.get(), sleutel, EVP_sha256()) <= 0) return fout("aanvraag ondertekenen mislukt");
    // The first call only measures. The second writes into der and moves p past the end, which is
    // why p is a separate pointer.
    int lengte = i2d_X509_REQ(req.get(), nullptr);
    if (lengte <= 0) return fout("aanvraag schrijven mislukt");
    std::string der(static_cast<size_t>(lengte), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509_REQ(req.get(), &p);
    return der;
}

// A certificate time as seconds since 1970; std::nullopt when unreadable.
std::optional<std::time_t> alsTijd(const ASN1_TIME* tijd) {
    std::tm tm{};
    if (tijd == nullptr || ASN1_TIME_to_tm(tijd, &tm) != 1) return std::nullopt;
    // timegm reads the fields as UTC, as certificate times are; mktime would shift them by the
    // server's time zone.
    return timegm(&tm);
}

// The chain is the certificate just ordered only when its leaf carries the
// order's key, covers the ordered name and is valid now. Anything else would be
// stored over a working certificate that it cannot replace, so the order fails
// and the caller keeps what it had.
Leeg controleerBlad(std::string_view ketenPem, EVP_PKEY* sleutel, std::string_view naam, tlscert::Tijdstip nu) {
    tlscert::Certificaat blad = PROBEER(tlscert::LeesCertificaat(ketenPem));
    // Only 1 means equal; 0 and the negative results (different key types, not comparable) are all
    // refused.
    if (EVP_PKEY_eq(X509_get0_pubkey(blad.get()), sleutel) != 1)
        return fout("het certificaat hoort niet bij de sleutel van de bestelling", FoutSoort::extern_);
    // The length is passed along because a string_view need not end in a zero byte.
    if (X509_check_host(blad.get(), naam.data(), naam.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) != 1)
        return fout(text::Format("het certificaat geldt niet voor %q", {naam}), FoutSoort::extern_);
    const std::time_t t = std::chrono::system_clock::to_time_t(nu);
    auto van = alsTijd(X509_get0_notBefore(blad.get()));
    auto tot = alsTijd(X509_get0_notAfter(blad.get()));
    // A certificate issued this very moment may start a little after our clock: a few
    // minutes of difference between the two clocks are no reason to refuse it.
    constexpr std::time_t kKlokverschil = 5 * 60;
    // The slack of 300 seconds applies to the start only: a start 300 seconds ahead of our clock
    // passes, 301 does not. At the end there is none, and the final second itself already counts
    // as expired.
    if (!van || !tot || t + kKlokverschil < *van || t >= *tot)
        return fout("het certificaat is op dit moment niet geldig", FoutSoort::extern_);
    return {};
}

}  // namespace

namespace intern {

OpenUitdaging::OpenUitdaging(std::string token, std::string antwoord) : token_(std::move(token)) {
    std::lock_guard lock(uitdagingenMutex);
    // Uses token_, not the parameter, which has been moved from by now.
    uitdagingen[token_] = std::move(antwoord);
}

OpenUitdaging::~OpenUitdaging() {
    std::lock_guard lock(uitdagingenMutex);
    uitdagingen.erase(token_);
}

// Returns a copy, so an order keeps working with one set of addresses even when they are replaced
// meanwhile.
Adressen HuidigeAdressen() {
    std::lock_guard lock(adressenMutex);
    return adressen;
}

void ZetAdressenVoorTests(Adressen nieuw) {
    std::lock_guard lock(adressenMutex);
    // An empty directory puts the production addresses back, so a test can undo its change with a
    // default Adressen.
    adressen = nieuw.directory.empty() ? kProductie : std::move(nieuw);
}

}  // namespace intern

// Every step can end the order with an error, and the pair is returned only after controleerBlad
// has accepted the chain. The caller therefore gets a complete certificate with its key, or
// nothing.
Uitkomst<tlscert::PemPaar> Vraag(const Termijn& termijn, std::string_view invoer, std::string_view accountPem,
                                 const Poort80Stap& poort80, DNSProvider* provider, const Tijdklok& klok) {
    std::string naam = text::ToLower(text::Trim(invoer));
    // A name without a dot, such as "localhost", is refused before any contact with the outside.
    // The message shows the input as it was typed, not the cleaned name.
    if (!tlscert::GeldigeNaam(naam) || naam.find('.') == std::string::npos)
        return fout(text::Format("%q is geen volledige domeinnaam", {invoer}), FoutSoort::ongeldig);
    tlscert::Sleutel account = PROBEER_WIKKEL(tlscert::LeesSleutel(accountPem), "accountsleutel");

    intern::Adressen adres = intern::HuidigeAdressen();
    // The client receives a bare pointer to the account key; account is declared earlier and so
    // outlives it.
    intern::Client client(termijn, account.get(), adres.directory, adres.caBestand);
    PROBEER_WIKKEL(client.Aanmelden(), "aanmelden bij Let's Encrypt");
    // Optional step, run after signing in and before the order exists: if it fails, no order is
    // left behind.
    if (poort80) PROBEER(poort80());

    intern::Bestelling bestelling = PROBEER_WIKKEL(client.NieuweBestelling(naam), "bestelling");
    for (const auto& url : bestelling.authorizations) PROBEER(controleer(termijn, client, url, provider));
    // An ACME server accepts the signing request only once the order is "ready", so Afronden has
    // to come after this wait.
    bestelling = PROBEER_WIKKEL(client.WachtOpBestelling(bestelling.url, "ready"), "bestelling");

    // A fresh key for each order, made only when the checks have succeeded.
    tlscert::Sleutel sleutel(EVP_EC_gen("P-256"));
    if (!sleutel) return fout("certificaatsleutel maken mislukt");
    std::string csr = PROBEER(maakCSR(naam, sleutel.get()));
    std::string kettingTekst = PROBEER_WIKKEL(client.Afronden(bestelling, csr), "certificaat ophalen");
    auto keten = PROBEER_WIKKEL(intern::LeesKeten(kettingTekst), "certificaat ophalen");
    tlscert::PemPaar paar;
    for (const auto& blok : keten) paar.cert += blok;
    const tlscert::Tijdstip nu = klok ? klok() : std::chrono::system_clock::now();
    PROBEER_WIKKEL(controleerBlad(paar.cert, sleutel.get(), naam, nu), "certificaat ophalen");
    paar.sleutel = PROBEER(tlscert::SleutelNaarPEM(sleutel.get()));
    return paar;
}

// Looks up the answer that an OpenUitdaging holds open. It returns a copy, because the entry may
// be erased as soon as the lock is released.
std::optional<std::string> Uitdaging(std::string_view token) {
    std::lock_guard lock(uitdagingenMutex);
    auto it = uitdagingen.find(token);
    if (it == uitdagingen.end()) return std::nullopt;
    return it->second;
}

Uitkomst<std::string> NieuweAccountsleutel() {
    tlscert::Sleutel sleutel(EVP_EC_gen("P-256"));
    if (!sleutel) return fout("accountsleutel maken mislukt");
    return tlscert::SleutelNaarPEM(sleutel.get());
}

bool MoetVernieuwen(std::string_view certPem, tlscert::Tijdstip nu) {
    auto cert = tlscert::LeesCertificaat(certPem);
    // An unreadable certificate counts as due, as does an unreadable end date below.
    if (!cert) return true;
    // Due when it ends less than 30 days from now; exactly 30 days left is not yet due.
    auto eind = alsTijd(X509_get0_notAfter(cert->get()));
    return !eind || *eind < std::chrono::system_clock::to_time_t(nu + std::chrono::days(30));
}

Uitkomst<NaamAdressen> ControleerNaam(std::string_view naam) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type each address is listed once, instead of once per type.
    hints.ai_socktype = SOCK_STREAM;
    std::string host(naam);
    auto lijst = net::LookUp(host, "", hints, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!lijst) {
        // A timeout is passed on unchanged, so the caller can still tell it from other lookup
        // failures, which become extern_.
        if (lijst.error().is(FoutSoort::tijdslimiet)) return std::unexpected(lijst.error());
        return fout(text::Format("%s opzoeken: %s", {host, lijst.error().tekst()}), FoutSoort::extern_);
    }
    NaamAdressen uit;
    for (addrinfo* a = lijst->get(); a; a = a->ai_next) {
        char tekst[INET6_ADDRSTRLEN] = {};
        bool intern = false;
        if (a->ai_family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(a->ai_addr);
            inet_ntop(AF_INET, &v4->sin_addr, tekst, sizeof tekst);
            uint32_t ip = ntohl(v4->sin_addr.s_addr);
            intern = (ip >> 24) == 10 || (ip >> 20) == 0xAC1 || (ip >> 16) == 0xC0A8 || (ip >> 24) == 127 ||
                     (ip >> 16) == 0xA9FE;  // private, loopback, link-local
        } else if (a->ai_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
            inet_ntop(AF_INET6, &v6->sin6_addr, tekst, sizeof tekst);
            const uint8_t* b = v6->sin6_addr.s6_addr;
            // The mask drops the lowest bit, so both fc and fd match (fc00::/7).
            intern =
                (b[0] & 0xFE) == 0xFC || IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr);
        } else {
            continue;
        }
        uit.adressen.emplace_back(tekst);
        // One public address is enough to clear the flag for the whole name.
        if (!intern) uit.intern = false;
    }
    return uit;
}

}  // namespace orvanta::acme
