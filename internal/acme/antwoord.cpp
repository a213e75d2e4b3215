// Reading the ACME server's answers. They come from outside: every field is
// checked for its type, and an answer that lacks what the next step needs is
// an error, never a crash.
#include <nlohmann/json.hpp>

#include "acme/intern.h"
#include "tlscert/tlscert.h"

namespace orvanta::acme::intern {
namespace {

using Json = nlohmann::json;

// Parsing runs with exceptions off, so broken JSON comes back as a discarded value instead of a
// throw. Valid JSON of another kind, such as [] or "x", is refused too, because the readers look
// their fields up by key.
Uitkomst<Json> leesObject(std::string_view body, std::string_view wat) {
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fout(std::string(wat) + ": geen JSON-object", FoutSoort::extern_);
    return j;
}

// A missing field and one of the wrong type both give "", so a number under "status" reads as
// absent. The is_string test keeps get from throwing.
std::string tekst(const Json& j, const char* veld) {
    auto it = j.find(veld);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes what tekst returned, so absent, mistyped and empty all end in the same error, for example:
// directory: "newNonce" ontbreekt.
Leeg verplicht(const std::string& waarde, std::string_view wat, const char* veld) {
    if (waarde.empty()) return fout(std::string(wat) + ": \"" + veld + "\" ontbreekt", FoutSoort::extern_);
    return {};
}

}  // namespace

Uitkomst<Directory> LeesDirectory(std::string_view body) {
    Json j = PROBEER(leesObject(body, "directory"));
    // Filled by position, so this order has to match the order of the struct's fields.
    Directory d{tekst(j, "newNonce"), tekst(j, "newAccount"), tekst(j, "newOrder")};
    PROBEER(verplicht(d.newNonce, "directory", "newNonce"));
    PROBEER(verplicht(d.newAccount, "directory", "newAccount"));
    PROBEER(verplicht(d.newOrder, "directory", "newOrder"));
    return d;
}

// The body does not hold the order's own address, so url is not filled here; the client sets it
// afterwards.
Uitkomst<Bestelling> LeesBestelling(std::string_view body) {
    Json j = PROBEER(leesObject(body, "bestelling"));
    Bestelling b;
    b.status = tekst(j, "status");
    b.finalize = tekst(j, "finalize");
    // Not required here, because an order has no certificate until it is issued; Afronden checks
    // it.
    b.certificate = tekst(j, "certificate");
    PROBEER(verplicht(b.status, "bestelling", "status"));
    PROBEER(verplicht(b.finalize, "bestelling", "finalize"));
    auto it = j.find("authorizations");
    if (it == j.end() || !it->is_array()) return fout("bestelling: \"authorizations\" ontbreekt", FoutSoort::extern_);
    for (const auto& a : *it) {
        if (!a.is_string()) return fout("bestelling: autorisatie zonder adres", FoutSoort::extern_);
        b.authorizations.push_back(a.get<std::string>());
    }
    return b;
}

Uitkomst<Autorisatie> LeesAutorisatie(std::string_view body) {
    Json j = PROBEER(leesObject(body, "autorisatie"));
    Autorisatie a;
    a.status = tekst(j, "status");
    PROBEER(verplicht(a.status, "autorisatie", "status"));
    if (auto id = j.find("identifier"); id != j.end() && id->is_object()) a.identifier = tekst(*id, "value");
    PROBEER(verplicht(a.identifier, "autorisatie", "identifier"));
    if (auto w = j.find("wildcard"); w != j.end() && w->is_boolean()) a.wildcard = w->get<bool>();
    // A missing list is no error and entries that are not objects are skipped; LaatsteChallenge
    // then returns nullptr if nothing suits.
    if (auto cs = j.find("challenges"); cs != j.end() && cs->is_array()) {
        for (const auto& c : *cs) {
            if (!c.is_object()) continue;
            Challenge ch{tekst(c, "type"), tekst(c, "url"), tekst(c, "token"), tekst(c, "status"), {}};
            if (auto f = c.find("error"); f != c.end() && f->is_object()) ch.fout = tekst(*f, "detail");
            a.challenges.push_back(std::move(ch));
        }
    }
    return a;
}

std::optional<Probleem> LeesProbleem(std::string_view body) {
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    Probleem p{tekst(j, "type"), tekst(j, "detail")};
    // One of the two fields is enough. With neither, acmeFout falls back to the HTTP status.
    if (p.type.empty() && p.detail.empty()) return std::nullopt;
    return p;
}

// Searches from the back, so of http-01 "a", dns-01 "b", http-01 "c" the type http-01 gives "c".
// The pointer points into a.challenges and is valid only while that list lives unchanged.
const Challenge* LaatsteChallenge(const Autorisatie& a, std::string_view type) {
    for (auto it = a.challenges.rbegin(); it != a.challenges.rend(); ++it)
        if (it->type == type) return &*it;
    return nullptr;
}

Uitkomst<std::vector<std::string>> LeesKeten(std::string_view pem) {
    std::vector<std::string> keten;
    std::string_view rest = pem;
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEind = "-----END CERTIFICATE-----";
    while (true) {
        size_t begin = rest.find(kBegin);
        if (begin == std::string_view::npos) break;
        size_t eind = rest.find(kEind, begin);
        if (eind == std::string_view::npos) return fout("keten: onvolledig certificaat", FoutSoort::extern_);
        // Both positions count from the start of rest. With begin 10, eind 100 and an end marker
        // of 25 characters the block is 115 long, and rest then moves on by 125. Text outside the
        // markers is dropped.
        std::string_view blok = rest.substr(begin, eind + kEind.size() - begin);
        auto cert = tlscert::LeesCertificaat(blok);
        if (!cert) return fout(wikkel(cert.error(), "keten"));
        keten.emplace_back(blok);
        keten.back() += '\n';
        rest.remove_prefix(eind + kEind.size());
    }
    if (keten.empty()) return fout("keten: geen certificaat", FoutSoort::extern_);
    return keten;
}

}  // namespace orvanta::acme::intern
