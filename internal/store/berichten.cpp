// Message texts and the filling of placeholders.
#include <algorithm>
#include <string>

#include "store/adressen.h"
#include "store/berichten.h"
#include "store/kalender.h"
#include "store/lezen_intern.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/teksten.h"
#include "store/tickets_intern.h"
#include "store/tijd.h"

namespace orvanta::store {

namespace {

// Compares ASCII ranges, so no locale plays a part. Digits and spaces fall outside: "{{num1}}" and
// "{{ nummer }}" are ordinary text.
bool isNaamTeken(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The placeholder that starts at `pos`: its name, and the position after its
// closing braces. Empty name when none starts there.
std::pair<std::string_view, std::size_t> plaatshouderOp(std::string_view tekst, std::size_t pos) {
    if (tekst.substr(pos, 2) != "{{") return {{}, pos};
    std::size_t eind = pos + 2;
    while (eind < tekst.size() && isNaamTeken(tekst[eind])) ++eind;
    // "{{}}" has no name and is refused. `eind` is at most tekst.size(), where substr gives an
    // empty view instead of throwing.
    if (eind == pos + 2 || tekst.substr(eind, 2) != "}}") return {{}, pos};
    // With "{{nummer}}" at 0, `eind` stops at 8: the name is the 6 bytes from 2, and reading goes
    // on at 10. The name is a view into `tekst` and lives no longer than that text.
    return {tekst.substr(pos + 2, eind - pos - 2), eind + 2};
}

// Calls `gevonden(name)` for every placeholder from left to right and
// `anders(char)` for every other byte.
template <class Gevonden, class Anders>
void doorloop(std::string_view tekst, Gevonden gevonden, Anders anders) {
    std::size_t i = 0;
    while (i < tekst.size()) {
        auto [naam, na] = plaatshouderOp(tekst, i);
        if (!naam.empty()) {
            gevonden(naam);
            i = na;
        } else {
            anders(tekst[i]);
            // Moves on one byte, not two, so an opening that starts one byte later is still found:
            // "{{{nummer}}}" with value 7 becomes "{7}".
            ++i;
        }
    }
}

struct Standaardtekst {
    std::string_view sleutel, soort, onderwerp, tekst;
    bool actief;
};
// zaaiBerichten writes these rows and IsStandaardBericht compares with them. After a change here,
// rows seeded with the former text stay as they are and no longer count as standard.
constexpr Standaardtekst standaardBerichten[] = {
    {"mail_antwoord", "mail", "[{{nummer}}] {{onderwerp}}", "{{tekst}}\n\n--\n{{organisatie}}", true},
    {"mail_opgelost", "mail", "[{{nummer}}] Opgelost: {{onderwerp}}",
     "Uw melding {{nummer}} is opgelost.\n\n{{tekst}}\n\n--\n{{organisatie}}", false},
    {"teams_kanaal", "teams", "", "Orvanta-meldingen:\n{{tekst}}", true},
};

// leesBericht reads these columns by position, so the two change together. The LEFT JOIN keeps
// rows whose team_id matches no team, such as 0, and the closing space lets callers append their
// WHERE.
constexpr const char* berichtKolommen =
    "SELECT b.id, b.soort, b.sleutel, coalesce(b.onderwerp, ''), b.tekst, coalesce(b.team_id, 0), "
    "coalesce(t.naam, ''), b.actief FROM berichten b LEFT JOIN teams t ON t.id = b.team_id ";

BerichtTemplate leesBericht(const sqlite::Statement& r) {
    BerichtTemplate b;
    b.ID = r.columnInt(0);
    b.Soort = r.columnText(1);
    b.Sleutel = r.columnText(2);
    b.Onderwerp = r.columnText(3);
    b.Tekst = r.columnText(4);
    b.TeamID = r.columnInt(5);
    b.Team = r.columnText(6);
    b.Actief = r.columnInt(7) == 1;
    return b;
}

}  // namespace

std::string VulBericht(std::string_view tekst, const Waarden& waarden) {
    std::string uit;
    uit.reserve(tekst.size());
    doorloop(
        tekst,
        [&](std::string_view naam) {
            // A value is copied as it stands and never read again: placeholder-shaped text in
            // a caller's subject or reply stays literal instead of being filled.
            if (auto w = waarden.find(naam); w != waarden.end()) uit += w->second;
        },
        [&](char c) { uit += c; });
    // Trims after filling, so space around a removed placeholder goes too, as does space that a
    // value brings in at either end.
    return trimSpatie(uit);
}

std::vector<std::string> OnbekendeVariabelen(std::string_view tekst) {
    std::vector<std::string> onbekend;
    doorloop(
        tekst,
        [&](std::string_view naam) {
            const bool bekend = std::any_of(Variabelen.begin(), Variabelen.end(),
                                            [&](const Variabele& v) { return v.Sleutel == naam; });
            if (!bekend) onbekend.emplace_back(naam);
        },
        [](char) {});
    return onbekend;
}

// melder_email and gepland get no entry, so VulBericht removes those placeholders unless the
// caller adds values.
Waarden BerichtWaarden(Store& store, std::string_view tekst, const Ticket& ticket, std::string_view statusNaam) {
    Waarden w;
    w["link"] = "";
    w["tekst"] = std::string(tekst);
    w["nummer"] = ticket.Nummer;
    w["onderwerp"] = ticket.Onderwerp;
    w["melder"] = ticket.MelderNaam.empty() ? ticket.MelderEmail : ticket.MelderNaam;
    w["agent"] = ticket.Toegewezen;
    w["team"] = ticket.Team;
    w["status"] = std::string(statusNaam);
    w["deadline"] = Formatteer(ticket.OplossingVervalt, Patroon::datumTijd, store::Tijdzone(store));
    w["organisatie"] = store.InstellingOf(store::inst::OrganisatieNaam, "Orvanta");
    w["privacy"] = store::PrivacyRegel(store);
    // An error here does not stop the message: it goes to LogBijFout and volglink becomes empty.
    auto volglink = store::VolgLink(store, ticket.Nummer);
    LogBijFout(volglink, "volglink van " + ticket.Nummer);
    w["volglink"] = volglink.value_or("");
    return w;
}

// Compares key, kind, subject and text only, so a default text still counts after it is switched
// on or off, and a team row with the same words counts too.
bool IsStandaardBericht(const BerichtTemplate& b) {
    return std::any_of(std::begin(standaardBerichten), std::end(standaardBerichten), [&](const Standaardtekst& s) {
        return s.sleutel == b.Sleutel && s.soort == b.Soort && s.onderwerp == b.Onderwerp && s.tekst == b.Tekst;
    });
}

std::string PrivacyRegel(Store& opslag) {
    // The outer trim drops the joining space when either setting is blank, so one filled setting
    // comes back alone and two blank ones give "".
    return trimSpatie(trimSpatie(opslag.Instelling(store::inst::PrivacyTekst)) + " " +
                      trimSpatie(opslag.Instelling(store::inst::PrivacyURL)));
}

Uitkomst<std::vector<BerichtTemplate>> Berichten(Store& opslag, int64_t teamID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db, std::string(berichtKolommen) + "WHERE coalesce(b.team_id, 0) = ? ORDER BY b.sleutel",
                         leesBericht, teamID);
    });
}

// Looks for the team's own row first, then for the general one. Actief is not weighed: a team text
// that is off still hides the general text, and the flag is left to the caller.
Uitkomst<std::optional<BerichtTemplate>> Bericht(Store& opslag, std::string_view sleutel, int64_t teamID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::optional<BerichtTemplate>> {
        const std::string sql =
            std::string(berichtKolommen) + "WHERE b.sleutel = ? AND coalesce(b.team_id, 0) = ? ORDER BY b.id LIMIT 1";
        if (teamID > 0) {
            auto eigen = PROBEER(rijOfNiets(db, sql, leesBericht, sleutel, teamID));
            if (eigen) return eigen;
        }
        return rijOfNiets(db, sql, leesBericht, sleutel, int64_t{0});
    });
}

// Inserts the text or overwrites the one with the same kind, key and team; the row keeps its id.
// The general text is stored with team 0, not NULL, because SQLite never sees two NULLs as a
// conflict and would add a second row.
Leeg ZetBericht(Store& opslag, std::string_view soort, std::string_view sleutel, int64_t teamID,
                std::string_view onderwerp, std::string_view tekst, bool actief) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "INSERT INTO berichten (soort, sleutel, team_id, onderwerp, tekst, actief) VALUES (?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(soort, sleutel, team_id) DO UPDATE SET onderwerp = excluded.onderwerp, "
            "tekst = excluded.tekst, actief = excluded.actief",
            soort, sleutel, teamID, onderwerp, tekst, actief ? 1 : 0);
    });
}

// Can run again at any time: a row that exists is left alone, edited or not, while a default that
// was deleted comes back.
Leeg zaaiBerichten(sqlite::Database& db) {
    auto st = PROBEER(db.prepare(
        "INSERT INTO berichten (soort, sleutel, team_id, onderwerp, tekst, actief) VALUES (?, ?, 0, ?, ?, ?) "
        "ON CONFLICT(soort, sleutel, team_id) DO NOTHING"));
    for (const Standaardtekst& b : standaardBerichten) {
        // SQLite takes new bindings only after a reset once a statement has run, so the reset
        // comes first in each round.
        st.reset().bindAll(b.soort, b.sleutel, b.onderwerp, b.tekst, b.actief ? 1 : 0);
        PROBEER(st.run());
    }
    return {};
}

}  // namespace orvanta::store
