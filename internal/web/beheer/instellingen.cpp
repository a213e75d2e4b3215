/*
 * Gathers everything the settings screens show and renders either the overview or the page of one
 * subject. Both go through instellingenMet, which checks the right, lets instellingenData build
 * one map for the template, and lays the caller's extra values over it. A list that cannot be read
 * is logged and shown empty, so one failing query does not cost the whole page. Two team choices
 * in the address are kept apart: "team" steers rights and notification rules, "bericht_team" the
 * message texts. The routes at the end also connect the posts for saving and backups.
 */
#include "web/beheer/instellingen.h"
#include "web/beheer/soevereiniteit.h"

#include <algorithm>

#include "backup/backup.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "store/adressen.h"
#include "store/archief.h"
#include "store/berichten.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/meldingen.h"
#include "store/recht.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "teams/kanaal.h"
#include "web/beheer/netwerk.h"
#include "web/beheer/talenbeheer.h"
#include "web/beheer/teambeheer.h"
#include "web/beheermeldingen.h"
#include "web/functies.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/melderbericht.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/vertraging.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

using tmpl::List;
using tmpl::Map;
using tmpl::Value;

// A list that cannot be read is shown empty: one section without rows beats no page.
template <typename T, typename F>
List lijst(Uitkomst<std::vector<T>> gelezen, std::string_view wat, F alsMap) {
    // The failure goes to the log under `wat`; after that a failed read and an empty table look
    // the same to the template.
    store::LogBijFout(gelezen, wat);
    List uit;
    if (gelezen)
        for (const T& x : *gelezen) uit.emplace_back(alsMap(x));
    return uit;
}

// The alsMap overloads turn store records into maps whose keys are the names the templates ask
// for, so renaming a key here means changing the templates too.
Map alsMap(const store::Categorie& c) {
    return {{"ID", c.ID}, {"Naam", c.Naam}, {"Soort", c.Soort}, {"Actief", c.Actief}};
}
Map alsMap(const store::Locatie& l) {
    return {{"ID", l.ID}, {"Naam", l.Naam}, {"Actief", l.Actief}};
}

// The roles go in twice: as a list to walk through and as a map in which a template can ask
// whether one role is set. A role that is not set is missing from the map instead of being false.
Map alsMap(const store::Meldingsregel& m) {
    List rollen;
    Map heeft;
    for (const auto& rol : m.Rollen) {
        rollen.emplace_back(rol);
        heeft[rol] = true;
    }
    return {{"ID", m.ID},
            {"Sleutel", m.Sleutel},
            {"Naam", m.Naam},
            {"Uitleg", m.Uitleg},
            {"Actief", m.Actief},
            {"Dagen", m.Dagen},
            {"App", m.App},
            {"Mail", m.Mail},
            {"Teams", m.Teams},
            {"Rollen", std::move(rollen)},
            {"HeeftRol", std::move(heeft)},
            {"Aantal", m.Aantal},
            {"Persoonlijk", store::IsPersoonlijkeRegel(m.Sleutel)}};
}

// "Leden" holds the value from the team record here; teamBlokken puts a map of members under the
// same key for its own blocks.
Map alsMap(const store::Team& t) {
    return {{"ID", t.ID},           {"Naam", t.Naam},           {"Omschrijving", t.Omschrijving}, {"Actief", t.Actief},
            {"Mailbox", t.Mailbox}, {"MailboxID", t.MailboxID}, {"Verdeelt", t.Verdeelt},         {"Leden", t.Leden},
            {"Tickets", t.Tickets}};
}

Map alsMap(const store::StandaardAntwoord& a) {
    return {{"ID", a.ID}, {"Titel", a.Titel}, {"Tekst", a.Tekst}};
}

Map alsMap(const store::MailFilter& f) {
    return {{"ID", f.ID},
            {"Afzender", f.Afzender},
            {"Onderwerp", f.Onderwerp},
            {"GemaaktDoor", f.GemaaktDoor},
            {"GemaaktOp", f.GemaaktOp},
            {"UitTicket", f.UitTicket},
            {"Treffers", f.Treffers},
            {"LaatsteTreffer", f.LaatsteTreffer}};
}

Map alsMap(const store::Systeemaccount& a) {
    return {{"ID", a.ID}, {"Naam", a.Naam}, {"Email", a.Email}};
}

// Describes a token without its secret. The text of a new token reaches the page separately, as
// "NieuwToken" from instellingenOnderwerp.
Map alsMap(const store::APIToken& t) {
    return {{"ID", t.ID},
            {"Naam", t.Naam},
            {"Rol", t.Rol},
            {"TeamID", t.TeamID},
            {"Team", t.Team},
            {"Actief", t.Actief},
            {"LaatsteGebruik", t.LaatsteGebruik},
            {"CreatedAt", t.CreatedAt}};
}

Map alsMap(const store::Gebruiker& g) {
    return {{"ID", g.ID}, {"Naam", g.Naam}, {"Email", g.Email}, {"Rol", g.Rol}, {"Rollen", g.Rollen}};
}

// Used for the texts in tekstMomenten as well as for the channel message, whose "Tekst"
// vulBerichten may replace afterwards.
Map alsMap(const store::BerichtTemplate& b) {
    return {{"ID", b.ID},       {"Soort", b.Soort},   {"Sleutel", b.Sleutel}, {"Onderwerp", b.Onderwerp},
            {"Tekst", b.Tekst}, {"TeamID", b.TeamID}, {"Team", b.Team},       {"Actief", b.Actief}};
}

Map alsMap(const store::MelderSjabloon& m) {
    return {{"ID", m.ID},
            {"Gebeurtenis", m.Gebeurtenis},
            {"Doelgroep", m.Doelgroep},
            {"TeamID", m.TeamID},
            {"Team", m.Team},
            {"Naam", m.Naam},
            {"Onderwerp", m.Onderwerp},
            {"Tekst", m.Tekst},
            {"Actief", m.Actief}};
}

// A missing value or one that is no number gives 0, which stands for no team chosen: "?team=abc"
// shows the general settings.
int64_t queryGetal(const http::Request& r, std::string_view naam) {
    return atoi(r.query.Get(naam)).value_or(0);
}

// The rules, each replaced by the team's version while notifications are set per team.
List regels(store::Store& db, int64_t team) {
    // Without the general rules there is nothing to walk through, so the list is then empty
    // whatever the team has of its own.
    auto alle = store::Meldingsregels(db);
    store::LogBijFout(alle, "meldingsregels");
    List uit;
    if (!alle) return uit;
    // Both conditions are needed: with the setting on but no team in the address, the general
    // rules are shown.
    const bool perTeam = db.Aan(store::inst::MeldingenPerTeam) && team > 0;
    for (const store::Meldingsregel& regel : *alle) {
        if (!perTeam) {
            uit.emplace_back(alsMap(regel));
            continue;
        }
        // Asks the store once for each rule. When that fails the general rule takes its place, so
        // the row stays on the page.
        auto eigen = store::RegelVoor(db, regel.Sleutel, team);
        store::LogBijFout(eigen, "meldingsregel " + regel.Sleutel + " van team " + std::to_string(team));
        Map m = alsMap(eigen ? *eigen : regel);
        m["ID"] = regel.ID;  // the form fields are named after the general rule
        uit.emplace_back(std::move(m));
    }
    return uit;
}

// Per team its fields with the members' team roles and coordinator flags, keyed by user id.
List teamBlokken(const std::vector<store::Team>& teams, store::Store& db) {
    // Each block starts as the plain team map and then gets its members. A team whose members
    // cannot be read keeps its block, with empty maps.
    List uit;
    for (const store::Team& t : teams) {
        Map blok = alsMap(t);
        Map leden, coordinatoren;
        auto gelezen = store::TeamLeden(db, t.ID);
        store::LogBijFout(gelezen, "leden van team " + std::to_string(t.ID));
        if (gelezen)
            for (const store::TeamLid& lid : *gelezen) {
                // Map keys are text, so user 12 is found under "12". The two maps share their
                // keys: one gives the role in the team, the other the coordinator flag.
                leden[std::to_string(lid.UserID)] = lid.Rol;
                coordinatoren[std::to_string(lid.UserID)] = lid.Coordinator;
            }
        // Overwrites the value alsMap put under "Leden", so it must come after that call.
        blok["Leden"] = std::move(leden);
        blok["Coordinatoren"] = std::move(coordinatoren);
        uit.emplace_back(std::move(blok));
    }
    return uit;
}

// Users whom kanTeamlidZijn turns down are left out, so the team form does not offer them.
List teamKandidatenLijst(store::Store& db) {
    auto alle = store::LijstGebruikers(db);
    store::LogBijFout(alle, "gebruikers");
    List uit;
    if (alle)
        for (const store::Gebruiker& g : *alle)
            if (kanTeamlidZijn(g)) uit.emplace_back(alsMap(g));
    return uit;
}

List rechtenLijst() {
    List uit;
    for (const store::Recht& r : store::RechtenCatalogus())
        uit.emplace_back(Map{{"Sleutel", r.Sleutel}, {"Naam", r.Naam}, {"Uitleg", r.Uitleg}});
    return uit;
}

// The general matrix of the four roles, with the chosen team's own values over it
// while rights are set per team. A right that cannot be read, or has no row, shows as off.
Map rechtenMatrix(store::Store& db, int64_t team) {
    // Works in three steps whose order matters: the general values, then false for each gap, then
    // the team's own values on top. The last loop turns the result into template maps.
    auto algemeen = store::AlgemeneRechten(db);
    store::LogBijFout(algemeen, "rechten");
    store::RechtenMatrix matrix = std::move(algemeen).value_or(store::RechtenMatrix{});
    // try_emplace adds a value just where none stands, so a stored right keeps its value. After a
    // failed read the matrix starts empty and this fills it with false for each role and right.
    for (std::string_view rol : store::MatrixRollen)
        for (const store::Recht& recht : store::RechtenCatalogus())
            matrix[std::string(rol)].try_emplace(recht.Sleutel, false);
    if (db.Aan(store::inst::RechtenPerTeam) && team > 0) {
        auto eigen = store::TeamRechten(db, team);
        store::LogBijFout(eigen, "rechten van team " + std::to_string(team));
        // Only the rights the team has stored are replaced. If a right is on in general and off
        // for the team it shows as off; a right the team has no value for keeps the general one.
        // When the team's values cannot be read, the general matrix stays.
        if (eigen)
            for (const auto& [rol, rechten] : *eigen)
                for (const auto& [recht, aan] : rechten) matrix[rol][recht] = aan;
    }
    Map uit;
    for (const auto& [rol, rechten] : matrix) {
        Map m;
        for (const auto& [recht, aan] : rechten) m[recht] = aan;
        uit[rol] = std::move(m);
    }
    return uit;
}

List berichtVariabelen() {
    List uit;
    for (const store::Variabele& v : store::Variabelen)
        uit.emplace_back(Map{{"Sleutel", std::string(v.Sleutel)}, {"Uitleg", std::string(v.Uitleg)}});
    return uit;
}

// "Naam" is the date made from the backup's name, for reading; "Pad" carries the path unchanged.
List backupLijst(store::Store& db, const std::vector<backup::Backup>& lijst) {
    List uit;
    for (const backup::Backup& b : lijst)
        uit.emplace_back(
            Map{{"Naam", backupDatum(db, b.Naam)}, {"Pad", b.Pad}, {"Oud", b.Oud}, {"Versleuteld", b.Versleuteld}});
    return uit;
}

// Settings that count as on while still empty.
bool aanTenzijNul(store::Store& db, const store::InstellingDef& def) {
    // Empty and "1" count as on, any other text as off. A new installation thus starts with these
    // settings on without storing them.
    const std::string w = db.Instelling(def);
    return w.empty() || w == "1";
}

// Reads the list of backups once and derives the flag, the count and the rows from it, so these
// three agree with each other.
void vulBackup(store::Store& db, Map& d) {
    const std::vector<backup::Backup> lijst = backup::Lijst(db);
    d["Backups"] = !lijst.empty();
    // Leaves out the backups marked Oud, though they do stand in the list: of three backups with
    // one old, the count is 2 and the list has three rows. With nothing but old ones, "Backups" is
    // true while the count is 0.
    d["BackupAantal"] =
        static_cast<int64_t>(std::count_if(lijst.begin(), lijst.end(), [](const backup::Backup& b) { return !b.Oud; }));
    d["BackupLijst"] = backupLijst(db, lijst);
    const auto wachtend = backup::WachtendHerstel(db);
    // No waiting restore gives false and an empty date, so the template can rely on both keys
    // being there.
    d["HerstelWacht"] = wachtend.has_value();
    d["HerstelDatum"] = wachtend ? backupDatum(db, *wachtend) : std::string();
    d["BackupLaatste"] = store::Formatteer(backup::LaatsteBackup(db), store::Patroon::datumTijd, store::Tijdzone(db));
    d["BackupMap"] = backup::Map(db);
    // The setting as stored, apart from the folder that backup::Map gives, so the form can show an
    // empty field when nothing was filled in.
    d["BackupMapIngesteld"] = db.Instelling(store::inst::BackupMap);
    d["BackupSleutelMee"] = backup::SleutelMee(db);
    // The page learns whether a password is stored, not the password itself.
    d["BackupVersleuteld"] = !db.Geheim(store::inst::BackupWachtwoord).empty();
}

// Fills the part about messages to people who report something and about the Teams channel.
// `berichtTeam` chooses whose texts are shown, with 0 for the general ones.
void vulBerichten(store::Store& db, const i18n::Catalogus& talen, int64_t berichtTeam, Map& d) {
    d["MelderNieuwAan"] = aanTenzijNul(db, store::inst::MelderNieuwAan);
    d["MelderGeslotenAan"] = aanTenzijNul(db, store::inst::MelderGeslotenAan);
    d["MelderVolglink"] = db.Aan(store::inst::MelderVolglink);
    d["MelderZelfdeTeams"] = aanTenzijNul(db, store::inst::MelderZelfdeTeams);
    // Any value but "kies" counts as the original channel, an empty setting included.
    d["MelderViaOrigineel"] = db.Instelling(store::inst::MelderVia) != "kies";
    d["MelderViaMail"] = db.Aan(store::inst::MelderViaMail);
    d["MelderViaTeams"] = db.Aan(store::inst::MelderViaTeams);
    d["ActieVertraging"] = int64_t{vertragingUit(db.Instelling(store::inst::ActieVertraging)).count()};
    // "volledig" is the fallback while nothing has been chosen.
    d["TeamsAgentNaam"] = db.InstellingOf(store::inst::TeamsAgentNaam, "volledig");
    d["EigenAdres"] = store::EigenAdres(db);
    d["BerichtVariabelen"] = berichtVariabelen();
    d["TekstMomenten"] = tekstMomenten(db, berichtTeam);

    // Read with team 0, so this flag follows the general text even when a team has been chosen.
    auto opgelost = store::Bericht(db, "mail_opgelost", 0);
    store::LogBijFout(opgelost, "berichttekst mail_opgelost");
    // Three things must hold: the read succeeded, the text exists and it is active. The order
    // keeps the later parts from looking into an empty result.
    d["OpgelostAan"] = opgelost && *opgelost && (*opgelost)->Actief;
    auto kanaal = store::Bericht(db, "teams_kanaal", berichtTeam);
    store::LogBijFout(kanaal, "berichttekst teams_kanaal");
    // Set to an empty value first, so the key exists even when the text is missing or cannot be
    // read.
    d["KanaalBericht"] = Value();
    if (kanaal && *kanaal) {
        // The seeded text stands in the language it goes out in, as the notification pass sends it.
        Map m = alsMap(**kanaal);
        if (store::IsStandaardBericht(**kanaal))
            m["Tekst"] = talen.T(store::MeldingTaal(db), "bericht.teams_kanaal.tekst");
        d["KanaalBericht"] = std::move(m);
    }
}

}  // namespace

// An exact comparison with the fixed list of subjects. instellingenOnderwerp uses it to turn away
// unknown names before they are used on a page.
bool isOnderwerp(std::string_view onderwerp) {
    return std::find(std::begin(Onderwerpen), std::end(Onderwerpen), onderwerp) != std::end(Onderwerpen);
}

// Adds the response and solution times to each priority. The store keeps minutes while the form
// works in hours.
List termijnen(store::Store& db, const i18n::Catalogus& talen, std::string_view taal) {
    List uit;
    for (const Value& p : prioriteiten(db, talen, taal)) {
        Map m = p.AsMap();
        const int64_t waarde = m["Waarde"].AsInt();
        const std::string nr = std::to_string(waarde);
        // Rounds up to whole hours: 60 minutes give 119 / 60 = 1, 61 give 120 / 60 = 2, and 0
        // stays 0. Rounding down would show a term of 30 minutes as 0 hours.
        m["ReactieUren"] = (store::TermijnMinuten(db, "reactie", waarde) + 59) / 60;
        m["OplossingUren"] = (store::TermijnMinuten(db, "oplossing", waarde) + 59) / 60;
        // A refused save shows the hours as typed.
        if (auto getypt = IngevuldFormulier::Waarde("termijn_reactie_uren_" + nr)) m["ReactieUren"] = *getypt;
        // The field name ends in the number of the priority, so each row finds its own typed
        // value. That value replaces the number as text, even if it is no valid number.
        if (auto getypt = IngevuldFormulier::Waarde("termijn_oplossing_uren_" + nr)) m["OplossingUren"] = *getypt;
        uit.emplace_back(std::move(m));
    }
    return uit;
}

// Joins two kinds of text into one list with a fixed order of moments: "nieuw" and "gesloten" come
// from the reporter templates, "antwoord" and "opgelost" from the message texts.
List tekstMomenten(store::Store& db, int64_t team) {
    static constexpr std::string_view sleutels[] = {"nieuw", "antwoord", "opgelost", "gesloten"};
    std::map<std::string, List> sjablonen, berichten;
    auto gelezen = berichtSjablonen(db, team, db.Instelling(store::inst::MelderZelfdeTeams) == "1");
    store::LogBijFout(gelezen, "meldersjablonen");
    if (gelezen)
        for (const store::MelderSjabloon& m : *gelezen)
            if (m.Gebeurtenis == "nieuw" || m.Gebeurtenis == "gesloten")
                sjablonen[m.Gebeurtenis].emplace_back(alsMap(m));
    // Independent of the templates above: if one of the two reads fails, the moments of the other
    // still have their texts.
    auto teksten = store::Berichten(db, team);
    store::LogBijFout(teksten, "berichtteksten");
    if (teksten)
        for (const store::BerichtTemplate& b : *teksten) {
            // The keys in the store differ from those of the moments, so they are translated here;
            // message texts with other keys are left out.
            if (b.Sleutel == "mail_antwoord") berichten["antwoord"].emplace_back(alsMap(b));
            if (b.Sleutel == "mail_opgelost") berichten["opgelost"].emplace_back(alsMap(b));
        }
    List uit;
    // All four moments get a row. Looking up a moment without texts makes an empty list, so both
    // keys are present in each row.
    for (std::string_view k : sleutels) {
        const std::string sleutel(k);
        uit.emplace_back(
            Map{{"Sleutel", sleutel}, {"Sjablonen", sjablonen[sleutel]}, {"Berichten", berichten[sleutel]}});
    }
    return uit;
}

// The path decides what happens to the one-time text: exactly "/instellingen" goes through
// eenmaligLezen, a subject page through eenmaligNemen.
std::string instellingenEenmalig(const Server& s, const http::Request& r, std::string_view naam) {
    return r.path == "/instellingen" ? eenmaligLezen(s, r, naam) : eenmaligNemen(s, r, naam);
}

// Builds the full map for the overview and the subject pages alike, so a template can use any key
// without the handler knowing which. A new section therefore adds its queries to every settings
// page.
tmpl::Map instellingenData(const Server& s, const http::Request& r) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    // Not checked against the existing teams. 0 or a negative number leaves the rules and the
    // rights matrix on the general values.
    const int64_t team = queryGetal(r, "team");
    const int64_t berichtTeam = queryGetal(r, "bericht_team");
    Map d;
    List onderwerpen;
    for (std::string_view o : Onderwerpen) onderwerpen.emplace_back(o);
    d["Onderwerpen"] = std::move(onderwerpen);
    d["Melding"] = std::string(r.query.Get("melding"));
    d["Fout"] = std::string(r.query.Get("fout"));
    // One-time texts of the post before: an upload's outcome or refusal, a template's warning.
    d["Bericht"] = instellingenEenmalig(s, r, "bericht");
    d["Waarschuwing"] = instellingenEenmalig(s, r, "waarschuwing");

    d["Categorieen"] = lijst(store::LijstAlleCategorieen(db), "categorieen", [](const auto& c) { return alsMap(c); });
    d["Locaties"] = lijst(store::LijstAlleLocaties(db), "locaties", [](const auto& l) { return alsMap(l); });
    d["Regels"] = regels(db, team);

    auto teams = store::LijstTeams(db);
    store::LogBijFout(teams, "teams");
    // A failed read becomes an empty list, so the blocks and both choice lists below are empty
    // together.
    const std::vector<store::Team> alleTeams = std::move(teams).value_or(std::vector<store::Team>{});
    List teamLijst;
    for (const store::Team& t : alleTeams) teamLijst.emplace_back(alsMap(t));
    d["TeamBlokken"] = teamBlokken(alleTeams, db);
    // Copied here and moved on the next line; the two must keep this order, as the list is empty
    // after the move.
    d["BerichtTeams"] = teamLijst;
    d["TeamKeuzeLijst"] = std::move(teamLijst);
    d["TeamKandidaten"] = teamKandidatenLijst(db);
    d["RechtenLijst"] = rechtenLijst();
    d["RechtenMatrix"] = rechtenMatrix(db, team);
    vulBackup(db, d);
    // Why a backup folder or a restore was refused, named by a code in the address.
    std::string reden = codeTekst(s, r, "backup.fout_", r.query.Get("reden"));
    // An empty code text falls back on the general error text, so the template has a reason to
    // show whatever code stood in the address.
    d["BackupReden"] = reden.empty() ? codeTekst(s, r, "", "toestand.fout_algemeen") : std::move(reden);
    // Turns the restart function into a yes or no: true when there is one to call.
    d["KanHerstarten"] = static_cast<bool>(HerstartDienst(s));

    d["WachtrijInterval"] = db.Getal(store::inst::WachtrijInterval);
    d["TermijnAutomatisch"] = db.Aan(store::inst::TermijnAutomatisch);
    d["StandaardAntwoorden"] =
        lijst(store::StandaardAntwoorden(db), "standaardantwoorden", [](const auto& a) { return alsMap(a); });
    d["Termijnen"] = termijnen(db, s.talen(), s.taalVan(r, g.ID));
    d["Prioriteiten"] = prioriteiten(db, s.talen(), s.taalVan(r, g.ID));

    const store::NummerFormaat formaat = store::HaalNummerFormaat(db);
    d["Nummer"] = Map{{"Prefix", formaat.Prefix},
                      {"Datum", formaat.Datum},
                      {"Lengte", int64_t{formaat.Lengte}},
                      {"Scheiding", formaat.Scheiding}};
    // Made with the stored format and the database's clock, so the example shows what a number of
    // today looks like.
    d["NummerVoorbeeld"] = formaat.Voorbeeld(db.NuMoment());

    auto archief = store::ArchiefTelling(db);
    store::LogBijFout(archief, "aantal gearchiveerde tickets");
    d["ArchiefTickets"] = archief.value_or(0);
    d["BerichtTeam"] = berichtTeam;
    d["APITokens"] = lijst(store::LijstAPITokens(db), "API-tokens", [](const auto& t) { return alsMap(t); });
    vulBerichten(db, s.talen(), berichtTeam, d);
    d["IsBeheerder"] = g.IsBeheerder();
    // A refused save shows these lists as they were typed, as the other fields are.
    d["InternDomeinen"] =
        IngevuldFormulier::Waarde("intern_domeinen").value_or(db.Instelling(store::inst::InternDomeinen));
    d["EigenNetwerk"] = IngevuldFormulier::Waarde("eigen_netwerk").value_or(db.Instelling(store::inst::EigenNetwerk));
    d["EigenNetwerkFout"] = db.Instelling(store::inst::EigenNetwerkFout);
    d["MailFilters"] = lijst(store::LijstMailFilters(db), "mailfilters", [](const auto& f) { return alsMap(f); });
    d["Systeemaccounts"] =
        lijst(store::LijstSysteemaccounts(db), "systeemadressen", [](const auto& a) { return alsMap(a); });
    d["TeamKeuze"] = team;
    d["PerTeamRechten"] = db.Aan(store::inst::RechtenPerTeam);
    d["PerTeamMeldingen"] = db.Aan(store::inst::MeldingenPerTeam);
    d["MeldingenKanaal"] = db.Aan(store::inst::MeldingenKanaal);
    // No stored state, a failed read and a text that is no whole number all end as 0.
    d["Gelijkgezet"] = store::LeesGeheelGetal(
                           store::HaalToestand(db, store::toestand::MeldingenGelijk).value_or(store::Toestand{}).Waarde)
                           .value_or(0);
    d["KanaalKlaar"] = teams::KanaalUitInstellingen(db).Compleet();
    d["Netwerk"] = netwerkData(s, r);
    const std::string taal = s.taalVan(r, g.ID);
    d["Startlijst"] = startlijstData(s, taal);
    d["Talen"] = talenData(s.talen(), db, taal);
    d["Soevereiniteit"] = soevereiniteitData(s, r);
    return d;
}

// Both pages end up here, also when a handler has extra values or another status to show.
void instellingenMet(const Server& s, http::ResponseWriter& w, const http::Request& r, tmpl::Map extra, int status) {
    // The right is checked before any setting is read. On a refusal or a failed check magOfWeiger
    // has already answered, so nothing more may be written to `w`.
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)), i18n::foutmelding::Instellingen))
        return;
    Map d = instellingenData(s, r);
    // Values from the caller win over those just read, which lets a handler replace a key. It has
    // to happen before "Onderwerp" is looked up, since that comes in through `extra`.
    for (auto& [k, v] : extra) d.insert_or_assign(k, std::move(v));
    auto onderwerp = d.find("Onderwerp");
    // The kind is tested before AsText is called, so a value of another kind, or an empty text,
    // simply gives the overview.
    const bool opPagina =
        onderwerp != d.end() && onderwerp->second.kind() == Value::Kind::text && !onderwerp->second.AsText().empty();
    // Marks the pages that carry the backup section: the overview, which shows everything, and the
    // subject "gegevens".
    if (!opPagina || onderwerp->second.AsText() == "gegevens") d[std::string(kBackupOpPagina)] = true;
    // The choice of template uses opPagina and not the iterator, because `d` is moved away in this
    // same call.
    basis(s, w, r, opPagina ? "instellingen_onderwerp" : "instellingen", std::move(d), status);
}

void instellingenScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    instellingenMet(s, w, r);
}

void instellingenOnderwerp(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const std::string onderwerp(r.PathValue("onderwerp"));
    // An unknown subject leads back to the overview instead of a 404, and returns before anything
    // is read or stored.
    if (!isOnderwerp(onderwerp)) return naar(w, r, "/instellingen");
    store::Store& db = s.db();
    // Looking at the rights ticks the checklist's last step, but only for someone who may change them.
    if (onderwerp == "mensen" &&
        store::ToestandWaarde(db, store::toestand::Start, store::startwaarde::RechtenBekeken) != "1") {
        // Asked here as well as in instellingenMet, because the tick is written before the page is
        // made. A failed check ends the request with an error; a plain no skips the tick and
        // leaves the refusal to instellingenMet.
        auto mag = store::Mag(db, "instellingen.beheren", s.gebruikerUit(r));
        if (!mag) return storeFout(w, mag.error(), "rechten");
        if (*mag)
            store::LogBijFout(
                store::ZetToestandWaarde(db, store::toestand::Start, store::startwaarde::RechtenBekeken, "1"),
                "rechten_bekeken bewaren");
    }
    Map extra{{"Onderwerp", onderwerp}};
    // The address holds a reference and not the token itself. Neem gets the user's id and the
    // current time along with it; when it gives nothing back, "NieuwToken" is left out and the
    // page appears without a token.
    if (auto referentie = r.query.Get("token"); !referentie.empty())
        if (auto token = s.eenmalig().Neem(referentie, s.gebruikerUit(r).ID, db.NuMoment()))
            extra["NieuwToken"] = std::move(*token);
    instellingenMet(s, w, r, std::move(extra));
}

// This subject has no page of its own: its address leads to the section on the overview.
void soevereiniteitScherm(const Server&, http::Request& r, http::ResponseWriter& w) {
    naar(w, r, "/instellingen#soevereiniteit");
}

void routesInstellingen(Server& s) {
    // The GET routes name no DeurRecht. The overview and subject pages get their check on
    // "instellingen.beheren" from instellingenMet, and the third one just redirects.
    moet(s.route("GET /instellingen", Bewaking::agent, Baan::verzoek, op(s, instellingenScherm)));
    moet(s.route("GET /instellingen/{onderwerp}", Bewaking::agent, Baan::verzoek, op(s, instellingenOnderwerp)));
    // Has its own route beside the "{onderwerp}" pattern, so this name is not treated as a
    // subject.
    moet(s.route("GET /instellingen/soevereiniteit", Bewaking::agent, Baan::verzoek, op(s, soevereiniteitScherm)));
    // Saving and the two backup posts run in the lane Baan::onderhoud, unlike the pages, which use
    // Baan::verzoek. Saving asks for the right to manage settings, the backup posts for
    // "beheerder".
    moet(s.route("POST /instellingen", Bewaking::agent, Baan::onderhoud, DeurRecht{"instellingen.beheren"},
                 op(s, instellingenOpslaan)));
    moet(s.route("POST /instellingen/backup", Bewaking::agent, Baan::onderhoud, DeurRecht{"beheerder"},
                 op(s, backupNu)));
    moet(s.route("POST /instellingen/backup/terugzetten", Bewaking::agent, Baan::onderhoud, DeurRecht{"beheerder"},
                 op(s, backupTerugzetten)));
    moet(s.route("POST " + std::string(kHerstelIntrekken), Bewaking::agent, Baan::verzoek, op(s, backupIntrekken)));
    moet(s.route("POST /instellingen/sleutel", Bewaking::agent, Baan::verzoek, op(s, sleutelDownload)));
}

}  // namespace orvanta::web
