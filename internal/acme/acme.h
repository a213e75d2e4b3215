// Certificates from Let's Encrypt: an ACME client (RFC 8555) that orders a
// certificate for one domain name, proven over port 80 (HTTP-01) or through a
// TXT record placed at a DNS provider (DNS-01), and the two providers.
//
// An order runs in its caller's thread and is bounded as a whole by the
// caller's `Termijn`; every HTTP request gets the time that is left. The only
// shared state is the table of pending port-80 answers, read by the request
// threads that answer Let's Encrypt's fetches. Errors are in the desk's words;
// an ACME server's or provider's own text is kept as the cause.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "tlscert/tlscert.h"

namespace orvanta::acme {

// The time an order (or one step of it) may take, and an optional stop.
struct Termijn {
    std::chrono::steady_clock::time_point eind;
    // Fires on the caller's stop and on the program's (StopAlleBestellingen).
    std::stop_token stop;
    std::shared_ptr<const void> koppeling;  // keeps `stop` tied to both

    static Termijn Over(std::chrono::steady_clock::duration duur, std::stop_token stop = {});
    std::chrono::milliseconds Resterend() const;
    bool Voorbij() const;
    // The error of a step that ran out of time or was stopped (kind tijdslimiet).
    orvanta::Fout TijdOp() const;
};

// Ends every order of the process at once, running or later, as the program begins to
// stop: a request's own stop comes only when the listener cuts it, after its grace time.
void StopAlleBestellingen();

// ---- DNS providers ----------------------------------------------------------

struct GezetRecord {
    std::string zone;
    // Removes the record again under a deadline of its own; its outcome is ignored.
    std::function<void()> verwijder;
};

class DNSProvider {
  public:
    virtual ~DNSProvider() = default;
    // Puts one TXT record `naam` (a full name) with `waarde` into the zone that
    // holds it among the name's candidates.
    [[nodiscard]] virtual Uitkomst<GezetRecord> ZetTXT(const Termijn& termijn, std::string_view naam,
                                                       std::string_view waarde) = 0;
};

// Cloudflare API v4 with an API token.
class Cloudflare : public DNSProvider {
  public:
    explicit Cloudflare(std::string token) : Token(std::move(token)) {}
    Uitkomst<GezetRecord> ZetTXT(const Termijn& termijn, std::string_view naam, std::string_view waarde) override;

    std::string Token;
};

// TransIP API v6, signed in with a key pair.
class TransIP : public DNSProvider {
  public:
    TransIP(std::string login, tlscert::Sleutel sleutel) : Login(std::move(login)), Sleutel(std::move(sleutel)) {}
    Uitkomst<GezetRecord> ZetTXT(const Termijn& termijn, std::string_view naam, std::string_view waarde) override;

    std::string Login;
    tlscert::Sleutel Sleutel;  // RSA
};

// The provider of the settings: "cloudflare" or "transip"; the key is the
// API token or the TransIP private key in PEM.
[[nodiscard]] Uitkomst<std::unique_ptr<DNSProvider>> NieuweProvider(std::string_view provider, std::string_view login,
                                                                    std::string_view sleutel);

// ---- ordering ---------------------------------------------------------------

// Runs before the CA is told to check over port 80 (it opens the listener).
using Poort80Stap = std::function<Leeg()>;

// One complete order for `naam`: over port 80 when `provider` is null, through
// the DNS otherwise. Returns the chain as the CA sent it (leaf first) and the new
// certificate key as "EC PRIVATE KEY". A failed order leaves nothing behind: no
// pending answer, no TXT record. A chain whose leaf does not carry the new key,
// does not cover `naam` or is not valid when it arrives (by `klok`, the system
// clock when empty) fails the order ("certificaat ophalen: ...").
using Tijdklok = std::function<tlscert::Tijdstip()>;
[[nodiscard]] Uitkomst<tlscert::PemPaar> Vraag(const Termijn& termijn, std::string_view naam,
                                               std::string_view accountPem, const Poort80Stap& poort80,
                                               DNSProvider* provider, const Tijdklok& klok = {});

// The key authorisation waiting for `token`, while its order waits for that check.
std::optional<std::string> Uitdaging(std::string_view token);

// A new ECDSA P-256 account key as an "EC PRIVATE KEY" block.
[[nodiscard]] Uitkomst<std::string> NieuweAccountsleutel();

// True when the certificate cannot be read or ends less than 30 days after `nu`.
bool MoetVernieuwen(std::string_view certPem, tlscert::Tijdstip nu);

struct NaamAdressen {
    std::vector<std::string> adressen;  // in the resolver's order
    bool intern = true;                 // none of them is public
};
// Looks the name up with the system resolver (IPv4 and IPv6).
[[nodiscard]] Uitkomst<NaamAdressen> ControleerNaam(std::string_view naam);

}  // namespace orvanta::acme
