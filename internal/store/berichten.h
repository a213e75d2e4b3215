// Message texts to callers and staff channels, caller templates, and the
// placeholder machinery that fills them.
//
// A placeholder is "{{", one or more ASCII letters or underscores, and "}}".
// Texts are filled in one pass from left to right: each placeholder is
// replaced by its value or removed, and an inserted value is never read
// again, so a caller's own text that holds "{{...}}" stays as it was written.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/ticket.h"

namespace orvanta::store {

class Store;

// One message text by kind ("mail" or "teams"), key and team (0: every team).
struct BerichtTemplate {
    std::int64_t ID = 0;
    std::string Soort;
    std::string Sleutel;
    std::string Onderwerp;
    std::string Tekst;
    std::int64_t TeamID = 0;
    std::string Team;  // empty for the general text or a team that is gone
    bool Actief = false;
};

// A caller template per event (nieuw, antwoord, gesloten) and audience
// (intern, extern). The language column is not part of the record: it is set
// by the seeding and kept by every save.
struct MelderSjabloon {
    std::int64_t ID = 0;
    std::string Gebeurtenis;
    std::string Doelgroep;
    std::int64_t TeamID = 0;  // 0: every team
    std::string Team;
    std::string Naam;
    std::string Onderwerp;
    std::string Tekst;
    bool Actief = false;
};

// A known placeholder and its explanation for the settings page.
struct Variabele {
    std::string_view Sleutel;
    std::string_view Uitleg;
};

inline constexpr std::array<Variabele, 14> Variabelen{{
    {"nummer", "Ticketnummer"},
    {"onderwerp", "Onderwerp van het ticket"},
    {"melder", "Naam van de melder"},
    {"melder_email", "E-mailadres van de melder"},
    {"agent", "Naam van de agent"},
    {"team", "Team van het ticket"},
    {"organisatie", "Naam van de organisatie"},
    {"status", "Status in woorden"},
    {"deadline", "Deadline"},
    {"gepland", "Plandatum"},
    {"link", "Link naar het ticket"},
    {"volglink", "Link waarmee de melder zijn ticket volgt en kan reageren"},
    {"privacy", "Privacytekst en link naar de privacyverklaring (Instellingen → Organisatie)"},
    {"tekst", "Het antwoord zelf (alleen bij antwoordsjablonen)"},
}};

// Placeholder name (without braces) to its value.
using Waarden = std::map<std::string, std::string, std::less<>>;

// The text with every placeholder replaced by its value, or removed when it
// has none, in one pass; then trimmed at both ends. Cannot fail.
std::string VulBericht(std::string_view tekst, const Waarden& waarden);

// The names of the placeholders in `tekst` that are not among Variabelen,
// in order of occurrence, repeats included (names are case-sensitive).
std::vector<std::string> OnbekendeVariabelen(std::string_view tekst);

// The values of one ticket for VulBericht: link (empty, for the caller to
// set), tekst, nummer, onderwerp, melder (name, else address), agent, team,
// status (`statusNaam`: the ticket's status in words, in the message's language),
// deadline (local display time), organisatie, privacy and volglink. Reads settings
// through the cache; cannot fail.
Waarden BerichtWaarden(Store& store, std::string_view tekst, const Ticket& ticket, std::string_view statusNaam);

}  // namespace orvanta::store
