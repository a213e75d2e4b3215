// Caller templates: per event, audience, team and language, and the choice of
// the template for one message.
#include <algorithm>
#include <string>

#include "store/lezen_intern.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/teksten.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

// The views point into string literals, so a row stays valid for the whole run and the tables can
// be constexpr. Team and language are absent because the seeding functions fix them: no team for
// either table, and taal 'en' for the English one only.
struct Standaardsjabloon {
    std::string_view gebeurtenis, doelgroep, naam, onderwerp, tekst;
};

// Seeded without a taal value, which makes these the neutral templates that SjabloonVoorMelder
// chooses from. The {{...}} placeholders are stored as they stand. Each event and audience pair
// also forms a settings key, so a pair should occur once: a second row with the same pair would
// find the key taken and never become the preference.
constexpr Standaardsjabloon nederlandseSjablonen[] = {
    {"nieuw", "extern", "Ontvangstbevestiging (extern)", "[{{nummer}}] We hebben je melding ontvangen",
     "Hallo {{melder}},\n\nWe hebben je melding ontvangen onder nummer {{nummer}}: {{onderwerp}}.\n"
     "We nemen het zo snel mogelijk in behandeling.\n\nJe kunt op deze mail antwoorden; dat komt bij hetzelfde "
     "ticket terecht.\n\n{{organisatie}}"},
    {"nieuw", "intern", "Ontvangstbevestiging (intern)", "[{{nummer}}] Je melding is geregistreerd",
     "Hallo {{melder}},\n\nJe melding staat erin onder nummer {{nummer}}: {{onderwerp}}.\n"
     "Team: {{team}}. Deadline: {{deadline}}.\n\n{{organisatie}}"},
    {"antwoord", "extern", "Nieuw antwoord (extern)", "[{{nummer}}] Nieuw antwoord op je melding",
     "Hallo {{melder}},\n\nEr is een nieuw antwoord op je melding {{nummer}}.\n\n{{tekst}}\n\n{{organisatie}}"},
    {"antwoord", "intern", "Nieuw antwoord (intern)", "[{{nummer}}] Nieuw antwoord",
     "Hallo {{melder}},\n\nEr is een nieuw antwoord op je melding {{nummer}}.\n\n{{tekst}}\n\n{{organisatie}}"},
    {"gesloten", "extern", "Gesloten (extern)", "[{{nummer}}] Je melding is gesloten",
     "Hallo {{melder}},\n\nJe melding {{nummer}} is gesloten.\n\n{{tekst}}\n\n{{organisatie}}"},
    {"gesloten", "intern", "Gesloten (intern)", "[{{nummer}}] Melding gesloten",
     "Hallo {{melder}},\n\nJe melding {{nummer}} is gesloten.\n\n{{tekst}}\n\n{{organisatie}}"},
};

// Covers the same six event and audience pairs as the Dutch table. These rows get taal 'en', so
// the language query in SjabloonVoorMelderInTaal finds them and the neutral queries do not.
// Seeding records no preference for them.
constexpr Standaardsjabloon engelseSjablonen[] = {
    {"nieuw", "extern", "Acknowledgement (external, English)", "[{{nummer}}] We have received your report",
     "Hello {{melder}},\n\nWe have received your report under number {{nummer}}: {{onderwerp}}.\n"
     "We will deal with it as soon as possible.\n\nYou can reply to this e-mail; your reply goes to the same "
     "ticket.\n\n{{organisatie}}"},
    {"nieuw", "intern", "Acknowledgement (internal, English)", "[{{nummer}}] Your report has been registered",
     "Hello {{melder}},\n\nYour report has been registered under number {{nummer}}: {{onderwerp}}.\n"
     "Team: {{team}}. Deadline: {{deadline}}.\n\n{{organisatie}}"},
    {"antwoord", "extern", "New reply (external, English)", "[{{nummer}}] New reply to your report",
     "Hello {{melder}},\n\nThere is a new reply to your report {{nummer}}.\n\n{{tekst}}\n\n{{organisatie}}"},
    {"antwoord", "intern", "New reply (internal, English)", "[{{nummer}}] New reply",
     "Hello {{melder}},\n\nThere is a new reply to your report {{nummer}}.\n\n{{tekst}}\n\n{{organisatie}}"},
    {"gesloten", "extern", "Closed (external, English)", "[{{nummer}}] Your report has been closed",
     "Hello {{melder}},\n\nYour report {{nummer}} has been closed.\n\n{{tekst}}\n\n{{organisatie}}"},
    {"gesloten", "intern", "Closed (internal, English)", "[{{nummer}}] Report closed",
     "Hello {{melder}},\n\nYour report {{nummer}} has been closed.\n\n{{tekst}}\n\n{{organisatie}}"},
};

// The column order is a contract with leesSjabloon, which reads positions 0 to 8. The LEFT JOIN
// keeps templates without a team; for those the coalesce calls give id 0 and an empty team name.
// The trailing space lets callers append WHERE or ORDER BY directly.
constexpr const char* sjabloonKolommen =
    "SELECT s.id, s.gebeurtenis, s.doelgroep, coalesce(s.team_id, 0), coalesce(t.naam, ''), s.naam, s.onderwerp, "
    "s.tekst, s.actief FROM melder_sjablonen s LEFT JOIN teams t ON t.id = s.team_id ";

// Must follow the column order of sjabloonKolommen. The language is not among those columns, so
// the result does not tell under which taal a template was stored.
MelderSjabloon leesSjabloon(const sqlite::Statement& r) {
    MelderSjabloon s;
    s.ID = r.columnInt(0);
    s.Gebeurtenis = r.columnText(1);
    s.Doelgroep = r.columnText(2);
    s.TeamID = r.columnInt(3);
    s.Team = r.columnText(4);
    s.Naam = r.columnText(5);
    s.Onderwerp = r.columnText(6);
    s.Tekst = r.columnText(7);
    s.Actief = r.columnInt(8) == 1;
    return s;
}

// "nieuw" and "extern" give "melder_nieuw_extern". Seeding writes the preference under this key
// and SjabloonVoorMelder reads it back, so changing the form would cut off preferences already
// stored.
std::string voorkeurSleutel(std::string_view gebeurtenis, std::string_view doelgroep) {
    return "melder_" + std::string(gebeurtenis) + "_" + std::string(doelgroep);
}

}  // namespace

// There is no filter, so inactive templates and those of every team and language are listed too.
Uitkomst<std::vector<MelderSjabloon>> LijstMelderSjablonen(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db, std::string(sjabloonKolommen) + "ORDER BY s.gebeurtenis, s.doelgroep, s.naam",
                         leesSjabloon);
    });
}

// An unknown id gives an error of kind geenRijen, not an empty value. SjabloonVoorMelder relies on
// that to tell a deleted template from a failed read.
Uitkomst<MelderSjabloon> MelderSjabloonVan(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<MelderSjabloon> {
        auto st = PROBEER(db.queryOne(std::string(sjabloonKolommen) + "WHERE s.id = ?", id));
        return leesSjabloon(st);
    });
}

// An id of 0 or lower inserts and returns the new id; any other id updates that row and returns
// the same id. Neither statement names taal, so an edited English template stays English and a new
// template gets the column's default.
Uitkomst<int64_t> ZetMelderSjabloon(Store& opslag, int64_t id, std::string_view gebeurtenis, std::string_view doelgroep,
                                    int64_t teamID, std::string_view naam, std::string_view onderwerp,
                                    std::string_view tekst, bool actief) {
    // A negative id such as -5 becomes 0 here and then NULL. Without the clamp nullif would let -5
    // through as a team id.
    const int64_t team = std::max<int64_t>(teamID, 0);  // stored as NULL through nullif
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        if (id <= 0) {
            PROBEER(
                db.run("INSERT INTO melder_sjablonen (gebeurtenis, doelgroep, team_id, naam, onderwerp, tekst, "
                       "actief) VALUES (?, ?, nullif(?, 0), ?, ?, ?, ?)",
                       gebeurtenis, doelgroep, team, naam, onderwerp, tekst, actief ? 1 : 0));
            // SQLite remembers only the latest inserted row id of a connection, so it is read
            // before anything else is inserted.
            return db.lastInsertId();
        }
        PROBEER(
            db.run("UPDATE melder_sjablonen SET gebeurtenis = ?, doelgroep = ?, team_id = nullif(?, 0), naam = ?, "
                   "onderwerp = ?, tekst = ?, actief = ? WHERE id = ?",
                   gebeurtenis, doelgroep, team, naam, onderwerp, tekst, actief ? 1 : 0, id));
        // A template deleted meanwhile must not look saved.
        if (db.changes() == 0) return fout("sjabloon " + std::to_string(id) + " bestaat niet", FoutSoort::geenRijen);
        return id;
    });
}

// Deleting an id that does not exist succeeds as well. A preference setting that names the deleted
// template is left in place; SjabloonVoorMelder passes over it.
Leeg VerwijderMelderSjabloon(Store& opslag, int64_t id) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM melder_sjablonen WHERE id = ?", id); });
}

// The domain must equal a line of the setting, apart from case. With voorbeeld.nl listed, an
// address at sub.voorbeeld.nl is therefore not internal.
bool IsInterneMelder(Store& opslag, std::string_view email) {
    const std::string adres = text::ToLower(trimSpatie(email));
    if (adres.empty()) return false;
    const auto apen = adres.rfind('@');
    const std::string domein = apen == std::string::npos ? adres : adres.substr(apen + 1);
    const std::string lijst = opslag.Instelling(store::inst::InternDomeinen);
    std::size_t begin = 0;
    // For "a.nl\nb.nl" (size 9) the lines start at 0 and 5; after the second, begin is 10 and the
    // loop ends. An empty setting gives one empty line, which matches nothing.
    while (begin <= lijst.size()) {
        std::size_t eind = lijst.find('\n', begin);
        if (eind == std::string::npos) eind = lijst.size();
        std::string_view regel(lijst.data() + begin, eind - begin);
        // Only an "@" in the very first place is dropped; " @x.nl" keeps it and never matches.
        if (!regel.empty() && regel.front() == '@') regel.remove_prefix(1);
        const std::string kandidaat = text::ToLower(trimSpatie(regel));
        // An address ending in "@" has an empty domain. Without the first test a blank line in the
        // setting would make it internal.
        if (!kandidaat.empty() && kandidaat == domein) return true;
        begin = eind + 1;
    }
    return false;
}

// While the setting is unset this gives "en". A caller that passes it to SjabloonVoorMelderInTaal
// then gets the general English template ahead of a team's own neutral one.
std::string MeldingTaal(Store& opslag) {
    return opslag.InstellingOf(store::inst::MeldingTaal, "en");
}

// Tries the team's own neutral template, then the preferred one from the settings, then the newest
// general neutral one. An empty optional means that none of these is active; an error means that a
// read failed.
Uitkomst<std::optional<MelderSjabloon>> SjabloonVoorMelder(Store& opslag, std::string_view gebeurtenis,
                                                           std::string_view doelgroep, int64_t teamID) {
    // Team 0 stands for rows whose team_id is NULL, and a NULL or empty taal both count as
    // neutral. The highest id wins, so editing an older template does not move it ahead.
    const auto nieuwsteNeutraal = [&](int64_t team) {
        return opslag.Lees([&](sqlite::Database& db) {
            return rijOfNiets(db,
                              std::string(sjabloonKolommen) +
                                  "WHERE s.gebeurtenis = ? AND s.doelgroep = ? AND coalesce(s.team_id, 0) = ? "
                                  "AND s.actief = 1 AND coalesce(s.taal, '') = '' ORDER BY s.id DESC LIMIT 1",
                              leesSjabloon, gebeurtenis, doelgroep, team);
        });
    };
    // Without this test team 0 would find the general templates at once and the preference would
    // never be consulted.
    if (teamID > 0) {
        auto eigen = PROBEER(nieuwsteNeutraal(teamID));
        if (eigen) return eigen;
    }
    // The preferred template is taken as it stands: its event, audience, team and language
    // are not checked, only that it exists and is active.
    if (const int64_t voorkeur = opslag.InstellingInt(voorkeurSleutel(gebeurtenis, doelgroep), 0); voorkeur > 0) {
        auto s = MelderSjabloonVan(opslag, voorkeur);
        // Only a missing row may fall through to the general choice. Any other error is passed on,
        // as continuing would hide a failed read behind a different template.
        if (!s && !s.error().is(FoutSoort::geenRijen)) return fout(std::move(s).error());
        if (s && s->Actief) return *s;
    }
    return nieuwsteNeutraal(0);
}

// Language goes before team. If a team has only a neutral template and taal is "en", the general
// English template wins; the neutral choice comes into play when neither the team nor the general
// set has an active template in that language.
Uitkomst<std::optional<MelderSjabloon>> SjabloonVoorMelderInTaal(Store& opslag, std::string_view gebeurtenis,
                                                                 std::string_view doelgroep, int64_t teamID,
                                                                 std::string_view taal) {
    // An empty taal would match neutral rows stored with '' and could pick a general one before
    // the preference had its turn.
    if (!taal.empty()) {
        // The team's template is tried before the general one. For teamID 0 both rounds run the
        // same query, which changes nothing in the outcome.
        for (const int64_t team : {teamID, int64_t{0}}) {
            auto s = PROBEER(opslag.Lees([&](sqlite::Database& db) {
                return rijOfNiets(db,
                                  std::string(sjabloonKolommen) +
                                      "WHERE s.gebeurtenis = ? AND s.doelgroep = ? AND coalesce(s.team_id, 0) = ? "
                                      "AND s.actief = 1 AND s.taal = ? ORDER BY s.id DESC LIMIT 1",
                                  leesSjabloon, gebeurtenis, doelgroep, team, taal);
            }));
            if (s) return s;
        }
    }
    return SjabloonVoorMelder(opslag, gebeurtenis, doelgroep, teamID);
}

// The Dutch defaults go in only when the table is entirely empty, so a single deleted default does
// not return at the next start.
Leeg zaaiMelderSjablonen(sqlite::Database& db) {
    const int64_t aantal = PROBEER(db.queryInt("SELECT count(*) FROM melder_sjablonen"));
    if (aantal == 0) {
        for (const Standaardsjabloon& s : nederlandseSjablonen) {
            // The template goes in first because its new row id becomes the value of the
            // preference.
            PROBEER(
                db.run("INSERT INTO melder_sjablonen (gebeurtenis, doelgroep, team_id, naam, onderwerp, tekst, "
                       "actief) VALUES (?, ?, NULL, ?, ?, ?, 1)",
                       s.gebeurtenis, s.doelgroep, s.naam, s.onderwerp, s.tekst));
            // An existing preference keeps its value.
            PROBEER(db.run("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO NOTHING",
                           voorkeurSleutel(s.gebeurtenis, s.doelgroep), std::to_string(db.lastInsertId())));
        }
    }
    // Runs whatever the count was, so a database that already holds Dutch templates can still
    // receive the English set.
    return zaaiEngelseSjablonen(db);
}

// Can be run repeatedly: a single remaining 'en' row, even an inactive one, stops it from adding
// anything.
Leeg zaaiEngelseSjablonen(sqlite::Database& db) {
    // Without the taal column the statements below would fail, so the step then succeeds without
    // doing anything.
    if (!HeeftKolom(db, "melder_sjablonen", "taal")) return {};
    const int64_t engels = PROBEER(db.queryInt("SELECT count(*) FROM melder_sjablonen WHERE taal = 'en'"));
    if (engels > 0) return {};
    for (const Standaardsjabloon& s : engelseSjablonen) {
        PROBEER(
            db.run("INSERT INTO melder_sjablonen (gebeurtenis, doelgroep, team_id, naam, onderwerp, tekst, actief, "
                   "taal) VALUES (?, ?, NULL, ?, ?, ?, 1, 'en')",
                   s.gebeurtenis, s.doelgroep, s.naam, s.onderwerp, s.tekst));
    }
    return {};
}

}  // namespace orvanta::store
