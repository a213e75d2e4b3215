// TransIP API v6: sign in with the key pair, find the domain of a record name,
// add the TXT entry, delete it again.
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "acme/intern.h"
#include "crypto/crypto.h"
#include "http/http.h"
#include "text/format.h"

namespace orvanta::acme {
namespace {

using Json = nlohmann::json;

// Every call to TransIP goes through here. The request arrives with only a path in its URL, and
// the base address is put in front. An HTTP error status is still returned as an answer; only a
// passed deadline or a failed send becomes an error.
Uitkomst<http::ClientResponse> stuur(const Termijn& termijn, http::ClientRequest req) {
    if (termijn.Voorbij()) return fout(termijn.TijdOp());
    intern::Adressen adres = intern::HuidigeAdressen();
    req.url = adres.transip + req.url;
    req.caFile = adres.caBestand;
    // The shorter of the two limits wins, so one slow call cannot outlast the order, and the stop
    // token can end it earlier.
    req.timeout = std::min<std::chrono::milliseconds>(intern::kProviderTijd, termijn.Resterend());
    req.stop = termijn.stop;
    req.maxAnswerBytes = intern::kProviderAntwoord;
    req.headers.Set("Content-Type", "application/json");
    auto antwoord = http::Send(req);
    if (!antwoord) return fout(wikkel(antwoord.error(), "TransIP is niet bereikbaar"));
    return antwoord;
}

// The last argument of parse turns off exceptions: a body that is not JSON gives a value that is
// no object, and the HTTP status text is used instead. Only 401 and 403 count as a refusal.
Fout transipFout(const http::ClientResponse& antwoord) {
    Json j = Json::parse(antwoord.body, nullptr, false);
    std::string tekst;
    if (j.is_object() && j.contains("error") && j["error"].is_string()) tekst = j["error"].get<std::string>();
    if (tekst.empty()) tekst = antwoord.statusText;
    FoutSoort soort = antwoord.status == 401 || antwoord.status == 403 ? FoutSoort::geweigerd : FoutSoort::extern_;
    return Fout(text::Format("TransIP: %s", {tekst}), soort);
}

http::ClientRequest verzoek(std::string methode, std::string pad, const std::string& token, std::string inhoud = {}) {
    http::ClientRequest req;
    req.method = std::move(methode);
    req.url = std::move(pad);
    req.body = std::move(inhoud);
    req.headers.Set("Authorization", "Bearer " + token);
    return req;
}

}  // namespace

// A fresh access token; first for any address ("global_key"), then, when
// TransIP refuses that, for the addresses on the key's whitelist only.
static Uitkomst<std::string> token(const Termijn& termijn, const TransIP& transip) {
    std::optional<Fout> laatste;
    for (bool globaal : {true, false}) {
        // Each attempt gets a fresh nonce, so the second sign-in does not repeat the first.
        // Sixteen bytes give 32 hex characters, of which the label shows eight.
        std::string nonce = crypto::HexEncode(PROBEER(crypto::RandomBytes(16)));
        Json inhoud = {{"login", transip.Login},
                       {"nonce", nonce},
                       {"read_only", false},
                       {"expiration_time", "30 minutes"},
                       {"label", "Orvanta " + nonce.substr(0, 8)},
                       {"global_key", globaal}};
        // Serialised once: exactly these bytes are signed and sent.
        std::string bytes = inhoud.dump();
        std::string handtekening = PROBEER(intern::Onderteken(transip.Sleutel.get(), EVP_sha512(), bytes));
        http::ClientRequest req;
        req.method = "POST";
        req.url = "/auth";
        req.body = bytes;
        req.headers.Set("Signature", crypto::Base64Encode(handtekening));
        auto antwoord = PROBEER(stuur(termijn, req));
        // A success status without a usable token ends the sign-in here; the other kind of key is
        // not tried.
        if (antwoord.status == 200 || antwoord.status == 201) {
            Json j = Json::parse(antwoord.body, nullptr, false);
            if (j.is_object() && j.contains("token") && j["token"].is_string() &&
                !j["token"].get<std::string>().empty())
                return j["token"].get<std::string>();
            return fout("TransIP: geen token ontvangen", FoutSoort::extern_);
        }
        laatste = transipFout(antwoord);
        // Only a refusal is worth the second attempt. After another status, such as 500,
        // global_key false would not help.
        if (antwoord.status != 401 && antwoord.status != 403) break;
    }
    // laatste is set whenever this is reached: both the break and the end of the loop come after
    // an assignment.
    return fout(wikkel(*laatste, "aanmelden bij TransIP mislukt"));
}

Uitkomst<GezetRecord> TransIP::ZetTXT(const Termijn& termijn, std::string_view naam, std::string_view waarde) {
    std::string bearer = PROBEER(token(termijn, *this));
    std::string zone;
    // The longest candidate comes first, so a separately registered "a.b.c" wins over "b.c". A
    // status other than 200 moves on to the next candidate, while a failed send ends the whole
    // call.
    for (const auto& kandidaat : intern::MogelijkeZones(naam)) {
        auto antwoord =
            PROBEER(stuur(termijn, verzoek("GET", "/domains/" + http::PathEscape(kandidaat) + "/dns", bearer)));
        if (antwoord.status == 200) {
            zone = kandidaat;
            break;
        }
    }
    if (zone.empty())
        return fout(
            text::Format("het domein van %s staat niet in dit TransIP-account", {intern::ZonderVoorvoegsel(naam)}),
            FoutSoort::nietGevonden);

    // TransIP wants the name relative to the domain. With zone "b.c", "_acme-challenge.a.b.c"
    // loses four characters and becomes "_acme-challenge.a". The final dot goes first, or the
    // suffix would not match.
    std::string_view relatief = naam;
    if (relatief.ends_with('.')) relatief.remove_suffix(1);
    if (relatief.ends_with("." + zone)) relatief.remove_suffix(zone.size() + 1);
    Json entry = {{"dnsEntry", {{"name", relatief}, {"expire", 60}, {"type", "TXT"}, {"content", waarde}}}};
    // The same text serves the later DELETE, which has to describe the entry exactly as it was
    // added.
    std::string inhoud = entry.dump();
    std::string pad = "/domains/" + http::PathEscape(zone) + "/dns";
    auto antwoord = PROBEER(stuur(termijn, verzoek("POST", pad, bearer, inhoud)));
    if (antwoord.status != 200 && antwoord.status != 201 && antwoord.status != 204) return fout(transipFout(antwoord));

    // Everything is captured by value, so the removal still works after this object and the views
    // passed in are gone. It reuses the sign-in token, and its result is ignored.
    auto verwijder = [bearer, pad, inhoud] {
        // The order's own time may be over: the removal gets a deadline of its own.
        (void)stuur(Termijn::Over(intern::kProviderTijd), verzoek("DELETE", pad, bearer, inhoud));
    };
    return GezetRecord{zone, verwijder};
}

}  // namespace orvanta::acme
