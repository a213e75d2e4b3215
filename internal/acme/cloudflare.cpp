// Cloudflare API v4: find the zone of a record name, add the TXT record, delete it again.
#include <nlohmann/json.hpp>

#include "acme/intern.h"
#include "http/http.h"
#include "text/format.h"

namespace orvanta::acme {
namespace {

using Json = nlohmann::json;

// One call; the answer's "result" when "success" is true.
Uitkomst<Json> vraag(const Termijn& termijn, const std::string& token, const std::string& methode,
                     const std::string& pad, const std::optional<Json>& inhoud) {
    // An expired deadline returns here, before a request is built or the token is put into a
    // header.
    if (termijn.Voorbij()) return fout(termijn.TijdOp());
    intern::Adressen adres = intern::HuidigeAdressen();
    http::ClientRequest req;
    req.method = methode;
    req.url = adres.cloudflare + pad;
    req.caFile = adres.caBestand;
    // The shorter limit wins: with 12 s left on the deadline the request gets 12 s, with 5 minutes
    // left it gets the provider's 30 s.
    req.timeout = std::min<std::chrono::milliseconds>(intern::kProviderTijd, termijn.Resterend());
    req.stop = termijn.stop;
    req.maxAnswerBytes = intern::kProviderAntwoord;
    req.headers.Set("Authorization", "Bearer " + token);
    req.headers.Set("Content-Type", "application/json");
    if (inhoud) req.body = inhoud->dump();
    auto antwoord = http::Send(req);
    if (!antwoord) return fout(wikkel(antwoord.error(), "Cloudflare is niet bereikbaar"));

    // Exceptions are off, so a body that is not JSON gives a discarded value. That value is not an
    // object, so find is skipped, and the checks below run in an order that reads succes only once
    // it points at a member.
    Json envelop = Json::parse(antwoord->body, nullptr, false);
    auto succes = envelop.is_object() ? envelop.find("success") : envelop.end();
    if (envelop.is_discarded() || !envelop.is_object() || succes == envelop.end() || !succes->is_boolean())
        return fout(text::Format("Cloudflare: onverwacht antwoord (%s)", {antwoord->statusText}), FoutSoort::extern_);
    // The envelope decides, not the HTTP status. A missing "result" becomes a null Json, which the
    // callers must handle themselves.
    if (succes->get<bool>()) return envelop.value("result", Json());

    std::string meldingen;
    // Messages are joined with "; ", so "a" and "b" become "a; b". Entries without a text message
    // are skipped, which can leave the list empty.
    if (auto fouten = envelop.find("errors"); fouten != envelop.end() && fouten->is_array()) {
        for (const auto& f : *fouten) {
            if (!f.is_object() || !f.contains("message") || !f["message"].is_string()) continue;
            if (!meldingen.empty()) meldingen += "; ";
            meldingen += f["message"].get<std::string>();
        }
    }
    // A refused token gets its own kind of error, so that callers can tell it from other failures
    // at the provider.
    if (antwoord->status == 401 || antwoord->status == 403)
        return fout(text::Format("Cloudflare weigert het API-token: %s", {meldingen}), FoutSoort::geweigerd);
    return fout(text::Format("Cloudflare: %s", {meldingen}), FoutSoort::extern_);
}

// A non-object, a missing field and a field of another type all give an empty string, so callers
// need only one test for emptiness.
std::string tekstVeld(const Json& j, const char* veld) {
    if (!j.is_object()) return {};
    auto it = j.find(veld);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Uitkomst<GezetRecord> Cloudflare::ZetTXT(const Termijn& termijn, std::string_view naam, std::string_view waarde) {
    std::string zoneId, zoneNaam;
    // The longest candidate comes first and the first zone found ends the search. An empty list
    // moves on to the next, shorter name, but an error from a call ends ZetTXT at once.
    for (const auto& kandidaat : intern::MogelijkeZones(naam)) {
        Json zones = PROBEER(vraag(termijn, Token, "GET", "/zones?name=" + http::QueryEscape(kandidaat), std::nullopt));
        if (!zones.is_array()) return fout("Cloudflare: de lijst van zones is niet te lezen", FoutSoort::extern_);
        if (zones.empty()) continue;
        zoneId = tekstVeld(zones[0], "id");
        zoneNaam = tekstVeld(zones[0], "name");
        break;
    }
    // Also reached when a zone was found but its answer held no usable id.
    if (zoneId.empty())
        return fout(text::Format("het domein van %s staat niet in dit Cloudflare-account, of het token mag er niet bij",
                                 {intern::ZonderVoorvoegsel(naam)}),
                    FoutSoort::nietGevonden);

    Json record = {{"type", "TXT"},
                   {"name", naam},
                   {"content", waarde},
                   {"ttl", 60},
                   {"comment", "Orvanta: controle voor Let's Encrypt, wordt vanzelf verwijderd"}};
    // The ids come from the answers: escaped, so that no id can reach another path.
    const std::string records = "/zones/" + http::PathEscape(zoneId) + "/dns_records";
    Json nieuw = PROBEER(vraag(termijn, Token, "POST", records, record));
    std::string recordId = tekstVeld(nieuw, "id");
    if (recordId.empty()) return fout("Cloudflare: het nieuwe record heeft geen id", FoutSoort::extern_);

    // The removal runs later, possibly after this object is gone. It therefore captures copies of
    // the token and the path, not this.
    std::string token = Token;
    auto verwijder = [token, pad = records + "/" + http::PathEscape(recordId)] {
        // The order's own time may be over: the removal gets a deadline of its own.
        (void)vraag(Termijn::Over(intern::kProviderTijd), token, "DELETE", pad, std::nullopt);
    };
    return GezetRecord{zoneNaam, verwijder};
}

}  // namespace orvanta::acme
