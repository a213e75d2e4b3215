// Which agent a name or address from another desk's file means.
//
// The stages run from strict to loose, and apart from the exact stage a stage
// that finds several candidates chooses none of them: a wrong assignee is worse
// than none.
#include <algorithm>
#include <array>

#include "store/importeren.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

using Woorden = std::vector<std::string>;

// Left out when names are compared, except as a name's first word.
constexpr std::array<std::string_view, 20> kTussenvoegsels = {"van", "de", "der", "den", "het", "ter", "ten",
                                                              "te",  "t",  "'t",  "in",  "op",  "von", "la",
                                                              "le",  "du", "da",  "di",  "del", "dos"};

bool isTussenvoegsel(std::string_view w) {
    return std::ranges::find(kTussenvoegsels, w) != kTussenvoegsels.end();
}

// One character (not byte): an initial.
bool isLetter(std::string_view w) {
    return text::Length(w) == 1;
}

Woorden naamWoorden(std::string_view tekst) {
    std::string schoon(tekst);
    std::ranges::replace(schoon, '.', ' ');
    std::ranges::replace(schoon, ',', ' ');
    schoon = text::ToLower(schoon);
    Woorden uit;
    for (auto w : woordenVan(schoon)) uit.emplace_back(w);
    return uit;
}

// How the agent's name may be written: the name itself, and with his first name
// in place of leading initials (or of the first name already there).
std::vector<Woorden> naamVarianten(const Gebruiker& agent) {
    Woorden eerste = naamWoorden(agent.Naam);
    Woorden voornaam = naamWoorden(agent.Voornaam);
    if (voornaam.empty()) return {eerste};
    auto rest = eerste.begin();
    while (rest != eerste.end() && isLetter(*rest)) ++rest;
    if (rest == eerste.begin() && rest != eerste.end() && *rest == voornaam.front()) ++rest;
    Woorden tweede = voornaam;
    tweede.insert(tweede.end(), rest, eerste.end());
    return {eerste, tweede};
}

// The words of a text fit a variant loosely: the same first word (or the text's first
// word begins with the variant's initial, in a text of more than one word), and every
// later word of the text that is no particle begins a later word of the variant.
bool naamPast(const Woorden& tekst, const Woorden& variant) {
    if (tekst.empty() || variant.empty()) return false;
    const bool eersteGelijk = tekst[0] == variant[0];
    const bool voorletter = isLetter(variant[0]) && tekst[0].starts_with(variant[0]) && tekst.size() > 1;
    if (!eersteGelijk && !voorletter) return false;
    for (std::size_t i = 1; i < tekst.size(); ++i) {
        if (isTussenvoegsel(tekst[i])) continue;
        const bool begint = std::any_of(variant.begin() + 1, variant.end(),
                                        [&](const std::string& v) { return v.starts_with(tekst[i]); });
        if (!begint) return false;
    }
    return true;
}

// The words without particles, the first word always kept.
std::string volledigeSleutel(const Woorden& woorden) {
    std::string uit;
    for (std::size_t i = 0; i < woorden.size(); ++i) {
        if (i > 0 && isTussenvoegsel(woorden[i])) continue;
        if (!uit.empty()) uit += ' ';
        uit += woorden[i];
    }
    return uit;
}

// The one agent for whom `past` holds for some variant; nothing for none or several.
template <class Past>
std::optional<Gebruiker> enigeKandidaat(const std::vector<Gebruiker>& agents, Past past) {
    const Gebruiker* gevonden = nullptr;
    for (const auto& a : agents) {
        if (!past(a)) continue;
        if (gevonden) return std::nullopt;
        gevonden = &a;
    }
    if (!gevonden) return std::nullopt;
    return *gevonden;
}

std::string postbus(std::string_view adres) {
    return std::string(adres.substr(0, adres.find('@')));
}

}  // namespace

std::optional<Gebruiker> agentOp(const std::vector<Gebruiker>& agents, std::string_view ruw) {
    const std::string tekst = text::ToLower(trimSpatie(ruw));
    if (tekst.empty()) return std::nullopt;
    for (const auto& a : agents)
        if (text::ToLower(trimSpatie(a.Email)) == tekst || text::ToLower(trimSpatie(a.Naam)) == tekst) return a;

    const std::string bus = postbus(tekst);
    auto perPostbus = enigeKandidaat(agents, [&](const Gebruiker& a) {
        const std::string eigen = postbus(text::ToLower(trimSpatie(a.Email)));
        return !eigen.empty() && eigen == bus;
    });
    if (perPostbus) return perPostbus;
    if (tekst.find('@') != std::string::npos) return std::nullopt;

    const Woorden woorden = naamWoorden(tekst);
    if (woorden.empty()) return std::nullopt;
    const std::string sleutel = volledigeSleutel(woorden);
    auto volledig = enigeKandidaat(agents, [&](const Gebruiker& a) {
        return std::ranges::any_of(naamVarianten(a), [&](const Woorden& v) { return volledigeSleutel(v) == sleutel; });
    });
    if (volledig) return volledig;

    return enigeKandidaat(agents, [&](const Gebruiker& a) {
        const auto varianten = naamVarianten(a);
        for (std::size_t i = 0; i < varianten.size(); ++i) {
            // With a first name known, the initials of the stored name add nothing.
            if (i == 0 && nietLeeg(a.Voornaam) && !varianten[0].empty() && isLetter(varianten[0][0])) continue;
            if (naamPast(woorden, varianten[i])) return true;
        }
        return false;
    });
}

std::optional<Gebruiker> AgentVoor(const std::vector<Gebruiker>& agents, std::string_view naam,
                                   std::string_view email) {
    if (nietLeeg(email))
        if (auto a = agentOp(agents, email)) return a;
    return agentOp(agents, naam);
}

std::vector<Gebruiker> MetVoornamen(Store& opslag, std::vector<Gebruiker> agents) {
    for (auto& a : agents) {
        auto namen = opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<std::pair<std::string, std::string>> {
            auto r = PROBEER(db.queryOne(
                "SELECT coalesce(voornaam, ''), coalesce(voornaam_entra, '') FROM users WHERE id = ?", a.ID));
            return std::pair{r.columnText(0), r.columnText(1)};
        });
        a.Voornaam.clear();
        if (!namen) continue;
        a.Voornaam = nietLeeg(namen->first) ? trimSpatie(namen->first) : trimSpatie(namen->second);
    }
    return agents;
}

}  // namespace orvanta::store
