// The pieces of the ACME client and the providers, open to this module's tests
// and fuzz target; not for other modules.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acme/acme.h"
#include "fout/fout.h"
#include "http/client.h"

typedef struct evp_md_st EVP_MD;

namespace orvanta::acme::intern {

// ---- the program's outside addresses ----------------------------------------

struct Adressen {
    std::string directory;     // the ACME directory
    std::string cloudflare;    // API base, without trailing "/"
    std::string transip;       // API base, without trailing "/"
    std::string resolver;      // the public recursive resolver, "host:port"
    int naamserverPoort = 53;  // where a zone's own name servers are asked
    std::string caBestand;     // roots to trust for all of these; empty for the system's
};
// The production addresses, unless a test program changed them.
Adressen HuidigeAdressen();

// One pending port-80 answer, in the table for as long as this lives.
class OpenUitdaging {
  public:
    OpenUitdaging(std::string token, std::string antwoord);
    ~OpenUitdaging();
    OpenUitdaging(const OpenUitdaging&) = delete;
    OpenUitdaging& operator=(const OpenUitdaging&) = delete;

  private:
    std::string token_;
};

// ---- JOSE -------------------------------------------------------------------

std::string B64u(std::string_view bytes);
// The JWK of a public EC P-256 or RSA key, members in the order RFC 7638 hashes them.
[[nodiscard]] Uitkomst<std::string> Jwk(EVP_PKEY* sleutel);
// The JWK thumbprint (RFC 7638) in unpadded URL-safe base64.
[[nodiscard]] Uitkomst<std::string> Duimafdruk(EVP_PKEY* sleutel);
// ES256 over `data`: r and s, 32 bytes each.
[[nodiscard]] Uitkomst<std::string> Es256(EVP_PKEY* sleutel, std::string_view data);
// A signature with `hash` over `data`, as OpenSSL gives it (DER for ECDSA).
[[nodiscard]] Uitkomst<std::string> Onderteken(EVP_PKEY* sleutel, const EVP_MD* hash, std::string_view data);
// A DER ECDSA signature as raw r and s of 32 bytes each.
[[nodiscard]] Uitkomst<std::string> RauweHandtekening(std::string_view der);
// The value of a DNS-01 record for a key authorisation.
std::string DnsWaarde(std::string_view sleutelAutorisatie);

// ---- the ACME server's answers ----------------------------------------------

struct Directory {
    std::string newNonce, newAccount, newOrder;
};
struct Bestelling {
    std::string url;  // from the Location header; not part of the body
    std::string status;
    std::vector<std::string> authorizations;
    std::string finalize;
    std::string certificate;
};
struct Challenge {
    std::string type, url, token, status;
    std::string fout;  // the server's reason when the check failed
};
struct Autorisatie {
    std::string status;
    std::string identifier;
    bool wildcard = false;
    std::vector<Challenge> challenges;
};
struct Probleem {
    std::string type, detail;
};

[[nodiscard]] Uitkomst<Directory> LeesDirectory(std::string_view body);
[[nodiscard]] Uitkomst<Bestelling> LeesBestelling(std::string_view body);
[[nodiscard]] Uitkomst<Autorisatie> LeesAutorisatie(std::string_view body);
// The problem document of an error answer; none when the body is not one.
std::optional<Probleem> LeesProbleem(std::string_view body);
// The "CERTIFICATE" blocks of a chain, in order, as sent; an error when there
// is none or one does not decode.
[[nodiscard]] Uitkomst<std::vector<std::string>> LeesKeten(std::string_view pem);
// The last challenge of `type`, when there is one.
const Challenge* LaatsteChallenge(const Autorisatie& a, std::string_view type);

// ---- the client ---------------------------------------------------------------

// One ACME account for one order. Every request is bounded by the termijn;
// a "badNonce" refusal is retried with the fresh nonce the server sent.
class Client {
  public:
    Client(const Termijn& termijn, EVP_PKEY* account, std::string directoryUrl, std::string caBestand);

    // Registers the account (or finds the existing one) and keeps its URL.
    [[nodiscard]] Leeg Aanmelden();
    [[nodiscard]] Uitkomst<Bestelling> NieuweBestelling(std::string_view naam);
    [[nodiscard]] Uitkomst<Autorisatie> HaalAutorisatie(const std::string& url);
    [[nodiscard]] Leeg StartControle(const std::string& challengeUrl);
    // Polls until the authorisation is valid; invalid is an error.
    [[nodiscard]] Uitkomst<Autorisatie> WachtOpAutorisatie(const std::string& url);
    // Polls until the order has `status` ("ready" or "valid"); invalid is an error.
    [[nodiscard]] Uitkomst<Bestelling> WachtOpBestelling(const std::string& url, std::string_view status);
    // Finalises with the DER request and fetches the chain.
    [[nodiscard]] Uitkomst<std::string> Afronden(const Bestelling& bestelling, std::string_view csrDer);
    [[nodiscard]] Uitkomst<std::string> SleutelAutorisatie(std::string_view token);

  private:
    [[nodiscard]] Uitkomst<http::ClientResponse> verstuur(http::ClientRequest req);
    [[nodiscard]] Leeg haalDirectory();
    [[nodiscard]] Uitkomst<std::string> haalNonce();
    // A signed POST; `payload` empty for POST-as-GET. An ACME error answer is an error.
    [[nodiscard]] Uitkomst<http::ClientResponse> post(const std::string& url, std::string_view payload);
    [[nodiscard]] Leeg pauzeer(const http::ClientResponse& antwoord);

    const Termijn& termijn_;
    EVP_PKEY* account_;
    std::string directoryUrl_, caBestand_;
    Directory directory_;
    std::string nonce_, kid_;
};

// ---- DNS ------------------------------------------------------------------------

// Both providers: 30 s per request, answers up to 1 MiB.
inline constexpr std::chrono::seconds kProviderTijd{30};
inline constexpr size_t kProviderAntwoord = 1u << 20;

// A record name without its leading "_acme-challenge.".
std::string_view ZonderVoorvoegsel(std::string_view naam);
// The zones that may hold a record name, longest first.
std::vector<std::string> MogelijkeZones(std::string_view recordNaam);

// A TransIP private key: PKCS #1 or PKCS #8 RSA.
[[nodiscard]] Uitkomst<tlscert::Sleutel> LeesRSASleutel(std::string_view tekst);

struct DNSBlik {
    bool zichtbaar = false;
    bool serversGevonden = false;
};
// One look at every name server of the zone (deadline 10 s).
DNSBlik TxtOveral(const Termijn& termijn, std::string_view zone, std::string_view naam, std::string_view waarde);

using TxtKijker = std::function<DNSBlik(const Termijn&, std::string_view, std::string_view, std::string_view)>;
struct WachtKlok {
    std::function<std::chrono::steady_clock::time_point()> nu;
    // Waits `duur`; false when the termijn ended first.
    std::function<bool(std::chrono::steady_clock::duration, const Termijn&)> wacht;
};
WachtKlok EchteKlok();
// Sleeps `duur` or until the termijn ends; false when it ended first.
bool Slaap(std::chrono::steady_clock::duration duur, const Termijn& termijn);

// Waits until the record shows at every name server of the zone: 5 s between
// looks; success without seeing it after 60 s when the name servers cannot be
// found; an error after 180 s.
[[nodiscard]] Leeg WachtOpDNS(const Termijn& termijn, std::string_view zone, std::string_view naam,
                              std::string_view waarde, const TxtKijker& kijk = TxtOveral,
                              const WachtKlok& klok = EchteKlok());

// A stub resolver that sends every query to `adres` ("host:port").
class StubResolver {
  public:
    explicit StubResolver(std::string adres) : adres_(std::move(adres)) {}
    [[nodiscard]] Uitkomst<std::vector<std::string>> NS(const Termijn& t, std::string_view zone) const;
    // IPv4 addresses first, then IPv6, as text.
    [[nodiscard]] Uitkomst<std::vector<std::string>> Adressen(const Termijn& t, std::string_view host) const;
    [[nodiscard]] Uitkomst<std::vector<std::string>> TXT(const Termijn& t, std::string_view naam) const;

  private:
    [[nodiscard]] Uitkomst<std::string> vraag(const Termijn& t, std::string_view naam, int type) const;
    std::string adres_;
};

}  // namespace orvanta::acme::intern
