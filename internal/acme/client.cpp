// The ACME protocol (RFC 8555) as far as one order needs it: directory, nonces,
// account, order, authorisations, challenges, finalisation and the chain.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "acme/intern.h"

namespace orvanta::acme::intern {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Counts the first attempt too: the tenth refusal in a row is returned as an error.
constexpr int kNoncePogingen = 10;
constexpr auto kStandaardPauze = 1s;
constexpr auto kLangstePauze = 10s;

// Prefers the server's own explanation: detail "te veel" with type "urn:x" becomes "te veel
// (urn:x)", and without a detail the type stands alone.
Fout acmeFout(const http::ClientResponse& antwoord) {
    auto probleem = LeesProbleem(antwoord.body);
    if (!probleem) return http::StatusError("ACME-server", antwoord);
    std::string tekst = probleem->detail.empty() ? probleem->type : probleem->detail + " (" + probleem->type + ")";
    return Fout(tekst, FoutSoort::extern_);
}

bool isBadNonce(const http::ClientResponse& antwoord) {
    auto probleem = LeesProbleem(antwoord.body);
    return antwoord.status == 400 && probleem && probleem->type == "urn:ietf:params:acme:error:badNonce";
}

}  // namespace

Client::Client(const Termijn& termijn, EVP_PKEY* account, std::string directoryUrl, std::string caBestand)
    : termijn_(termijn), account_(account), directoryUrl_(std::move(directoryUrl)), caBestand_(std::move(caBestand)) {}

// Every request passes through here, so the deadline, the stop signal and the nonce bookkeeping
// hold for all of them.
Uitkomst<http::ClientResponse> Client::verstuur(http::ClientRequest req) {
    if (termijn_.Voorbij()) return fout(termijn_.TijdOp());
    // Each request gets only what is left of the whole deadline, so a series of requests cannot
    // stretch it.
    req.timeout = termijn_.Resterend();
    req.stop = termijn_.stop;
    req.caFile = caBestand_;
    // A signed request names its own url in the protected header, so it is of no use at another
    // address.
    req.followRedirects = false;
    req.headers.Set("User-Agent", "Orvanta");
    auto antwoord = PROBEER(http::Send(req));
    // Error answers are included, before anyone looks at the status; the retry in post depends on
    // that. An answer without the header leaves nonce_ as it was.
    if (auto nonce = antwoord.headers.Get("Replay-Nonce"); !nonce.empty()) nonce_ = nonce;
    return antwoord;
}

Leeg Client::haalDirectory() {
    // A filled newNonce marks the directory as loaded, since LeesDirectory refuses one without it.
    // After a failure directory_ is unchanged and the next call fetches again.
    if (!directory_.newNonce.empty()) return {};
    http::ClientRequest req;
    req.url = directoryUrl_;
    auto antwoord = PROBEER(verstuur(req));
    if (!antwoord.Ok()) return fout(acmeFout(antwoord));
    directory_ = PROBEER(LeesDirectory(antwoord.body));
    return {};
}

Uitkomst<std::string> Client::haalNonce() {
    // A nonce is good for one request, so taking it also empties the field.
    if (!nonce_.empty()) return std::exchange(nonce_, {});
    PROBEER(haalDirectory());
    http::ClientRequest req;
    req.method = "HEAD";
    req.url = directory_.newNonce;
    auto antwoord = PROBEER(verstuur(req));
    // verstuur has already stored the nonce from this answer, so the field is checked and not the
    // answer itself.
    if (nonce_.empty()) return fout(Fout("de ACME-server gaf geen nonce", FoutSoort::extern_));
    return std::exchange(nonce_, {});
}

// Signs the payload as a JWS and sends it. An empty payload is how ACME reads a resource
// (POST-as-GET), whereas "{}" is a real, empty object, as StartControle sends.
Uitkomst<http::ClientResponse> Client::post(const std::string& url, std::string_view payload) {
    PROBEER(haalDirectory());
    for (int poging = 1;; ++poging) {
        // Built anew on each attempt: the nonce is inside the signed header, so another nonce
        // needs another signature.
        Json beschermd = {{"alg", "ES256"}, {"nonce", PROBEER(haalNonce())}, {"url", url}};
        // Until Aanmelden has stored the account address the full public key goes along; after
        // that kid names the account. ACME wants exactly one of the two.
        if (kid_.empty())
            beschermd["jwk"] = Json::parse(PROBEER(Jwk(account_)));
        else
            beschermd["kid"] = kid_;
        std::string kop = B64u(beschermd.dump());
        std::string inhoud = B64u(payload);
        // The signature covers the encoded texts joined by a dot, so the very same kop and inhoud
        // must go into the body.
        std::string handtekening = PROBEER(Es256(account_, kop + "." + inhoud));
        Json jws = {{"protected", kop}, {"payload", inhoud}, {"signature", B64u(handtekening)}};

        http::ClientRequest req;
        req.method = "POST";
        req.url = url;
        req.body = jws.dump();
        req.headers.Set("Content-Type", "application/jose+json");
        auto antwoord = PROBEER(verstuur(req));
        if (antwoord.Ok()) return antwoord;
        // The server refused the nonce; its answer carries a fresh one to try with.
        if (isBadNonce(antwoord) && poging < kNoncePogingen) continue;
        return fout(acmeFout(antwoord));
    }
}

// Waits between two polls. Retry-After counts only as a whole number of seconds, held between 1
// and 10: "0" gives 1, "5" gives 5, "120" gives 10. An absent header, an HTTP date or a number too
// large for int gives 1 second.
Leeg Client::pauzeer(const http::ClientResponse& antwoord) {
    std::chrono::seconds pauze = kStandaardPauze;
    std::string_view retry = antwoord.headers.Get("Retry-After");
    int seconden = 0;
    if (auto [p, ec] = std::from_chars(retry.data(), retry.data() + retry.size(), seconden);
        ec == std::errc() && p == retry.data() + retry.size())
        pauze = std::clamp(std::chrono::seconds(seconden), kStandaardPauze, std::chrono::seconds(kLangstePauze));
    if (!Slaap(pauze, termijn_)) return fout(termijn_.TijdOp());
    return {};
}

// Has to come before the order calls, because the kid_ stored here is what they sign with.
Leeg Client::Aanmelden() {
    PROBEER(haalDirectory());
    auto antwoord = PROBEER(post(directory_.newAccount, R"({"termsOfServiceAgreed":true})"));
    // 201 for a new account, 200 for the one this key registered before.
    kid_ = antwoord.headers.Get("Location");
    if (kid_.empty()) return fout(Fout("de ACME-server gaf geen accountadres", FoutSoort::extern_));
    return {};
}

Uitkomst<Bestelling> Client::NieuweBestelling(std::string_view naam) {
    // Gives {"identifiers":[{"type":"dns","value":"desk.example.org"}]}; the explicit array keeps
    // the single identifier inside a list.
    Json verzoek = {{"identifiers", Json::array({{{"type", "dns"}, {"value", naam}}})}};
    auto antwoord = PROBEER(post(directory_.newOrder, verzoek.dump()));
    Bestelling b = PROBEER(LeesBestelling(antwoord.body));
    b.url = antwoord.headers.Get("Location");
    if (b.url.empty()) return fout(Fout("de ACME-server gaf geen adres van de bestelling", FoutSoort::extern_));
    return b;
}

Uitkomst<Autorisatie> Client::HaalAutorisatie(const std::string& url) {
    auto antwoord = PROBEER(post(url, ""));
    return LeesAutorisatie(antwoord.body);
}

Leeg Client::StartControle(const std::string& challengeUrl) {
    PROBEER(post(challengeUrl, "{}"));
    return {};
}

// Polls until the status is final. The loop has no counter: it ends through an error from post or
// pauzeer once the deadline has passed.
Uitkomst<Autorisatie> Client::WachtOpAutorisatie(const std::string& url) {
    while (true) {
        auto antwoord = PROBEER(post(url, ""));
        Autorisatie a = PROBEER(LeesAutorisatie(antwoord.body));
        if (a.status == "valid") return a;
        // Any status outside these two is final, so it fails at once with the reasons of the
        // challenges, such as "autorisatie invalid: timeout".
        if (a.status != "pending" && a.status != "processing") {
            std::string reden = "autorisatie " + a.status;
            for (const auto& c : a.challenges)
                if (!c.fout.empty()) reden += ": " + c.fout;
            return fout(Fout(reden, FoutSoort::extern_));
        }
        PROBEER(pauzeer(antwoord));
    }
}

Uitkomst<Bestelling> Client::WachtOpBestelling(const std::string& url, std::string_view status) {
    while (true) {
        auto antwoord = PROBEER(post(url, ""));
        Bestelling b = PROBEER(LeesBestelling(antwoord.body));
        b.url = url;
        // Only the asked status and "invalid" end the polling; any other one is waited out until
        // the deadline.
        if (b.status == status) return b;
        if (b.status == "invalid") return fout(Fout("de bestelling is ongeldig", FoutSoort::extern_));
        PROBEER(pauzeer(antwoord));
    }
}

// Needs the url that NieuweBestelling filled in. The answer to finalize is not read, because
// issuing may take a while; polling the order tells when the certificate is there. The chain is
// returned as received, and LeesKeten is what splits and checks it.
Uitkomst<std::string> Client::Afronden(const Bestelling& bestelling, std::string_view csrDer) {
    Json verzoek = {{"csr", B64u(csrDer)}};
    PROBEER(post(bestelling.finalize, verzoek.dump()));
    Bestelling klaar = PROBEER(WachtOpBestelling(bestelling.url, "valid"));
    if (klaar.certificate.empty()) return fout(Fout("de bestelling heeft geen certificaat", FoutSoort::extern_));
    auto antwoord = PROBEER(post(klaar.certificate, ""));
    return antwoord.body;
}

// Joins the token and the thumbprint with a dot. It uses the same account key that signs in post,
// since the server compares the result with the registered key.
Uitkomst<std::string> Client::SleutelAutorisatie(std::string_view token) {
    return std::string(token) + "." + PROBEER(Duimafdruk(account_));
}

}  // namespace orvanta::acme::intern
