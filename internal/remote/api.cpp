/*
 * Fetches the groups and creates setup keys through NetBird's management API. Both public calls
 * take their address from apiBron and go through vraagAPI, which turns a failed connection or an
 * unexpected status into an error. The answers are parsed without exceptions, so broken JSON ends
 * as an error value too. Text fields that are absent or of another type stay empty, and only an
 * empty key makes the creation fail.
 */
#include "remote/api.h"

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "text/text.h"

namespace orvanta::remote {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr size_t maxAntwoord = 4u << 20;

// One request; the answer's bytes for 200, 201 and 204.
Uitkomst<std::string> vraagAPI(std::string method, std::string url, std::string_view token, std::string body) {
    // A blank token is refused before anything is sent.
    if (text::Trim(token).empty()) return fout("er is geen NetBird-token ingesteld", FoutSoort::ongeldig);
    http::ClientRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.timeout = 45s;
    req.maxAnswerBytes = maxAntwoord;
    req.headers.Set("Authorization", "Token " + std::string(token));
    req.headers.Set("Accept", "application/json");
    if (!body.empty()) req.Json(std::move(body));
    auto antwoord = http::Send(req);
    if (!antwoord) return std::unexpected(wikkel(antwoord.error(), "NetBird is niet bereikbaar"));
    switch (antwoord->status) {
        case 200:
        case 201:
        case 204:
            // A 204 has no body, and both callers then report the empty text as an unreadable
            // answer.
            return std::move(antwoord->body);
        case 401:
            return fout("het NetBird-token werd geweigerd", FoutSoort::geweigerd);
        case 403:
            return fout("dit token mag geen sleutels beheren", FoutSoort::geweigerd);
        default:
            return fout("NetBird gaf status " + std::to_string(antwoord->status) + ": " + intern::kort(antwoord->body),
                        FoutSoort::extern_);
    }
}

std::vector<Groep> leesGroepen(const json& lijst) {
    std::vector<Groep> uit;
    for (const auto& g : lijst) {
        Groep groep;
        // An entry that is no object still gives an empty Groep, so the result is as long as the
        // list.
        if (g.is_object()) {
            if (auto id = g.find("id"); id != g.end() && id->is_string()) groep.ID = *id;
            if (auto naam = g.find("name"); naam != g.end() && naam->is_string()) groep.Naam = *naam;
        }
        uit.push_back(std::move(groep));
    }
    return uit;
}

}  // namespace

namespace intern {

// Gives the base address without a closing slash: "host//" and "host/api/" both become "host/api",
// and a blank address falls back to CloudBeheer.
std::string apiBron(std::string_view beheer) {
    std::string_view b = text::Trim(beheer);
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    std::string bron(b.empty() ? CloudBeheer : b);
    if (!bron.ends_with("/api")) bron += "/api";
    return bron;
}

// Cut at a character boundary at or before 200 bytes, so the text stays valid UTF-8.
std::string kort(std::string_view antwoord) {
    std::string_view t = text::Trim(antwoord);
    if (t.empty()) return "(geen toelichting)";
    if (t.size() <= 200) return std::string(t);
    // Steps back while the byte at the cut continues a character. With a two-byte character at 199
    // and 200 the cut moves to 199 and drops it whole.
    size_t lengte = 200;
    while (lengte > 0 && (static_cast<unsigned char>(t[lengte]) & 0xC0) == 0x80) --lengte;
    return std::string(t.substr(0, lengte)) + "…";
}

// The lifetime is sent in seconds: 2 hours give 7200, and zero or less counts as 24 hours, 86400.
// Without a group the member auto_groups is left out.
std::string setupKeyVerzoek(std::string_view naam, std::string_view groep, int uren) {
    json verzoek = {
        {"ephemeral", false}, {"expires_in", (uren > 0 ? uren : 24) * 3600}, {"name", naam}, {"type", "one-off"},
        {"usage_limit", 1},
    };
    if (!groep.empty()) verzoek["auto_groups"] = json::array({groep});
    return verzoek.dump();  // nlohmann keeps object members sorted by name
}

}  // namespace intern

Uitkomst<std::vector<Groep>> Groepen(std::string_view token, std::string_view beheer) {
    std::string antwoord = PROBEER(vraagAPI("GET", intern::apiBron(beheer) + "/groups", token, ""));
    json doc = json::parse(antwoord, nullptr, false);
    // Two shapes are accepted, a bare list or an object with a filled list under "groups". Text
    // that does not parse is neither and ends in the error below.
    if (doc.is_object()) {
        auto lijst = doc.find("groups");
        if (lijst != doc.end() && lijst->is_array() && !lijst->empty()) return leesGroepen(*lijst);
    }
    if (!doc.is_array()) return fout("groepen lezen mislukte: geen lijst met groepen", FoutSoort::extern_);
    return leesGroepen(doc);
}

Uitkomst<SetupKey> MaakSetupKey(std::string_view token, std::string_view beheer, std::string_view naam,
                                std::string_view groep, int uren) {
    std::string antwoord = PROBEER(
        vraagAPI("POST", intern::apiBron(beheer) + "/setup-keys", token, intern::setupKeyVerzoek(naam, groep, uren)));
    json doc = json::parse(antwoord, nullptr, false);
    if (!doc.is_object()) return fout("antwoord van NetBird niet te lezen: geen JSON-object", FoutSoort::extern_);
    SetupKey uit;
    if (auto k = doc.find("key"); k != doc.end() && k->is_string()) uit.key = *k;
    if (auto i = doc.find("id"); i != doc.end() && i->is_string()) uit.id = *i;
    if (uit.key.empty()) return fout("NetBird gaf geen sleutel terug", FoutSoort::extern_);
    return uit;
}

}  // namespace orvanta::remote
