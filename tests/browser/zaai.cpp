// Seeds a data folder for one browser test file, before the desk starts on it.
//
//   browser_zaai <data folder> <fixture.json> <result.json>
//
// Opens (creates) the database in <data folder>, runs the desk's own start-up
// seeding, then writes what the fixture lists through the store, in this order:
// settings, categories, teams, users, tickets. Writes <result.json> with the
// ids and numbers it made, so the test can find them:
//
//   {"users": {"<e-mail>": <id>}, "teams": {"<name>": <id>},
//    "categories": {"<name>": <id>}, "tickets": [{"number": "...", "id": n, "subject": "..."}],
//    "database": "<the database file>"}
//
// The fixture format is described in README.md. Any error ends the program with
// status 1 and names the entry that failed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fout/fout.h"
#include "store/categorieen.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/postvakken.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/toestand.h"

using nlohmann::json;
using namespace orvanta;

namespace {

// Turns one fixture into rows through calls on the store, with a single Gemaakt passed along the
// steps. The category, team and user steps file ids in its maps under the names the fixture uses,
// and later steps look those names up there, so the order of the steps in zaai matters. Errors
// come back as a result with the failing entry put in front, while JSON of an unexpected type can
// throw. main catches both, closes the database, and writes the maps out as the result file after
// a seeding without errors.
struct Gemaakt {
    std::map<std::string, int64_t> gebruikers;  // by e-mail, lower case as stored
    std::map<std::string, int64_t> teams;
    std::map<std::string, int64_t> categorieen;
    // Starts as an array so that a fixture without tickets gives [] in the result; a default json
    // value would be written as null.
    json tickets = json::array();
};

// A missing or null key gives the default, a string its own text, and any other value its JSON
// text, so 12 becomes "12". An empty string in the fixture is kept and does not fall back:
// "login_method": "" therefore skips the sign-in method in zaaiGebruikers.
std::string tekst(const json& j, const char* sleutel, std::string_view standaard = {}) {
    auto it = j.find(sleutel);
    if (it == j.end() || it->is_null()) return std::string(standaard);
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Takes whole numbers only: "3" in quotes or 2.0 counts as absent and silently gives the default.
int64_t getal(const json& j, const char* sleutel, int64_t standaard = 0) {
    auto it = j.find(sleutel);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : standaard;
}

// Takes a JSON true or false only; 1 or "true" gives the default, without an error.
bool waar(const json& j, const char* sleutel, bool standaard) {
    auto it = j.find(sleutel);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : standaard;
}

// A single string counts as a list of one, so "roles": "agent" and "roles": ["agent"] mean the
// same. Elements that are not strings are skipped.
std::vector<std::string> lijst(const json& j, const char* sleutel) {
    std::vector<std::string> uit;
    auto it = j.find(sleutel);
    if (it == j.end()) return uit;
    if (it->is_string()) return {it->get<std::string>()};
    for (const json& e : *it)
        if (e.is_string()) uit.push_back(e.get<std::string>());
    return uit;
}

// Changes the letters A to Z only. Other bytes, such as those of an accented letter in UTF-8, stay
// as they are.
std::string klein(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A name that is not in the map is an error and not id 0, so a typing error in the fixture stops
// the seeding. The parameter soort serves the message only.
Uitkomst<int64_t> opzoeken(const std::map<std::string, int64_t>& m, const std::string& naam, std::string_view soort) {
    auto it = m.find(naam);
    if (it == m.end())
        return fout(std::string(soort) + " \"" + naam + "\" staat niet in de fixture", FoutSoort::ongeldig);
    return it->second;
}

// An entry is either a plain name or an object with "name".
Leeg zaaiCategorieen(store::Store& db, const json& namen, Gemaakt& g) {
    for (const json& c : namen) {
        std::string naam = c.is_string() ? c.get<std::string>() : tekst(c, "name");
        // Read again for each entry, so a name that stands twice in the fixture, or that the
        // start-up seeding already made, is not made a second time.
        auto bestaand = PROBEER(store::LijstAlleCategorieen(db));
        bool gevonden = false;
        for (const auto& b : bestaand) gevonden = gevonden || b.Naam == naam;
        if (!gevonden) PROBEER_WIKKEL(store::MaakCategorie(db, naam), "categorie " + naam);
    }
    // Filled from the whole table and not just from the fixture, so a ticket can also name a
    // category that was there before.
    for (const auto& b : PROBEER(store::LijstAlleCategorieen(db))) g.categorieen[b.Naam] = b.ID;
    return {};
}

Leeg zaaiTeams(store::Store& db, const json& teams, Gemaakt& g) {
    // The existing teams go into the map first. A fixture team with the same name is then changed
    // below instead of made again, and users and tickets can name a team the fixture does not
    // list.
    for (const auto& t : PROBEER(store::LijstTeams(db))) g.teams[t.Naam] = t.ID;
    for (const json& t : teams) {
        std::string naam = tekst(t, "name");
        int64_t id = 0;
        if (auto it = g.teams.find(naam); it != g.teams.end()) {
            id = it->second;
        } else {
            id = PROBEER_WIKKEL(store::MaakTeam(db, naam, tekst(t, "description")), "team " + naam);
            g.teams[naam] = id;
        }
        // Runs for new and existing teams alike, because "active" is set here and not by MaakTeam.
        // For an existing team the description is passed too, and is empty when the fixture gives
        // none.
        PROBEER_WIKKEL(store::WijzigTeam(db, id, naam, tekst(t, "description"), waar(t, "active", true)),
                       "team " + naam);
        // Can only switch distribution on; false or a missing key leaves the team as it is.
        if (waar(t, "distributes", false)) PROBEER_WIKKEL(store::ZetVerdeelt(db, id, true), "team " + naam);
    }
    return {};
}

// Users, then per team its members: "teams" makes a member, "coordinator" a
// coordinator of those teams (and a member), "servicemanager" the team role.
Leeg zaaiGebruikers(store::Store& db, const json& gebruikers, Gemaakt& g) {
    // Team id, then user id, then role. Memberships are gathered over all users and written after
    // the loop, because ZetTeamLeden takes the members of a team as one map.
    std::map<int64_t, std::map<int64_t, std::string>> leden;
    std::map<int64_t, std::map<int64_t, bool>> coordinatoren;
    for (const json& u : gebruikers) {
        std::string email = klein(tekst(u, "email"));
        std::vector<std::string> rollen = lijst(u, "roles");
        // The first role goes to MaakGebruiker and the others are added one by one below:
        // ["agent", "manager"] makes an agent and then adds manager. Without roles the user is an
        // agent.
        std::string basis = rollen.empty() ? "agent" : rollen.front();
        std::string wat = "gebruiker " + email;
        int64_t id =
            PROBEER_WIKKEL(store::MaakGebruiker(db, tekst(u, "name"), email, basis, tekst(u, "password")), wat);
        g.gebruikers[email] = id;
        for (std::size_t i = 1; i < rollen.size(); ++i) PROBEER_WIKKEL(store::voegRolToe(db, id, rollen[i]), wat);
        if (std::string v = tekst(u, "first_name"); !v.empty()) PROBEER_WIKKEL(store::ZetVoornaam(db, id, v), wat);
        if (std::string taal = tekst(u, "language"); !taal.empty()) PROBEER_WIKKEL(store::ZetTaal(db, id, taal), wat);
        // A chosen sign-in method makes a finished sign-in land on "/" instead of "/welkom".
        if (std::string wijze = tekst(u, "login_method", "wachtwoord"); !wijze.empty())
            PROBEER_WIKKEL(store::ZetLoginWijze(db, id, wijze), wat);
        if (!waar(u, "active", true)) PROBEER_WIKKEL(store::ZetActief(db, id, false), wat);
        // The user's last look at the three counted lists: what came after it counts as new.
        if (std::string gezien = tekst(u, "seen"); !gezien.empty()) {
            // The moment is stored as the text in the fixture, the same for all three parts, and
            // replaces a row that is already there.
            auto bekeken = db.Schrijf([&](sqlite::Database& d) -> Leeg {
                for (const char* onderdeel : {"tickets", "kennis", "problemen"})
                    PROBEER(d.run("INSERT OR REPLACE INTO user_bekeken (user_id, onderdeel, moment) VALUES (?, ?, ?)",
                                  id, onderdeel, gezien));
                return {};
            });
            PROBEER_WIKKEL(std::move(bekeken), wat);
        }
        // One role for all teams of this user; the fixture cannot give a different role per team.
        std::string teamRol = waar(u, "servicemanager", false) ? "servicemanager" : "agent";
        for (const auto& team : lijst(u, "teams"))
            leden[PROBEER_WIKKEL(opzoeken(g.teams, team, "team"), wat)][id] = teamRol;
        for (const auto& team : lijst(u, "coordinator")) {
            int64_t t = PROBEER_WIKKEL(opzoeken(g.teams, team, "team"), wat);
            // Also entered as a member, so a team named under "coordinator" need not be repeated
            // under "teams".
            leden[t][id] = teamRol;
            coordinatoren[t][id] = true;
        }
    }
    for (auto& [team, nieuw] : leden) {
        std::map<int64_t, std::string> alle;
        // Members the team already has go in first and the fixture's are laid over them. With user
        // 1 present as agent and user 5 new as servicemanager, the call gets both; a user in both
        // maps takes the role from the fixture.
        for (const auto& lid : PROBEER(store::TeamLeden(db, team))) alle[lid.UserID] = lid.Rol;
        for (auto& [id, rol] : nieuw) alle[id] = rol;
        if (auto gezet = store::ZetTeamLeden(db, team, alle); !gezet)
            return fout(wikkel(gezet.error(), "teamleden " + PROBEER(store::TeamNaam(db, team))));
    }
    // Runs after the members are stored. The map holds the coordinators from the fixture alone;
    // existing ones are not read and merged as the members are.
    for (auto& [team, c] : coordinatoren) PROBEER_WIKKEL(store::ZetCoordinatoren(db, team, c), "coordinatoren");
    return {};
}

// A person named by e-mail: a seeded user, else an existing one in the store.
Uitkomst<int64_t> persoon(store::Store& db, const Gemaakt& g, const std::string& adres) {
    // The keys of g.gebruikers are lower case, so the address has to be as well before the lookup.
    // The error message keeps the spelling of the fixture.
    std::string email = klein(adres);
    if (auto it = g.gebruikers.find(email); it != g.gebruikers.end()) return it->second;
    auto bestaand = store::GebruikerVoorEmail(db, email);
    if (bestaand) return bestaand->ID;
    return fout("gebruiker \"" + adres + "\" staat niet in de fixture", FoutSoort::ongeldig);
}

// Per copy the ticket is made first, then changed, then given its comments, since the last two
// need the id that Maak returns.
Leeg zaaiTickets(store::Store& db, const json& tickets, Gemaakt& g) {
    for (const json& t : tickets) {
        // Zero or a negative number makes no ticket. With 3 the subjects end in " 1", " 2" and "
        // 3"; a single ticket keeps its subject without a number.
        int64_t kopieen = getal(t, "copies", 1);
        for (int64_t k = 0; k < kopieen; ++k) {
            store::NieuwTicket n;
            n.Onderwerp = tekst(t, "subject", "Printer doet het niet");
            if (kopieen > 1) n.Onderwerp += " " + std::to_string(k + 1);
            n.Beschrijving = tekst(t, "description");
            n.Soort = tekst(t, "kind");
            n.Prioriteit = getal(t, "priority", 2);
            n.Kanaal = tekst(t, "channel", "web");
            std::string wat = "ticket " + n.Onderwerp;
            if (std::string team = tekst(t, "team"); !team.empty())
                n.TeamID = PROBEER_WIKKEL(opzoeken(g.teams, team, "team"), wat);
            if (std::string cat = tekst(t, "category"); !cat.empty())
                n.CategorieID = PROBEER_WIKKEL(opzoeken(g.categorieen, cat, "categorie"), wat);
            if (std::string melder = klein(tekst(t, "caller")); !melder.empty()) {
                n.MelderEmail = melder;
                n.MelderNaam = tekst(t, "caller_name", melder);
                // A seeded user is linked by his id. Any other address goes to ZoekOfMaakMelder,
                // with the address itself as the name when "caller_name" is missing.
                if (auto it = g.gebruikers.find(melder); it != g.gebruikers.end())
                    n.MelderID = it->second;
                else
                    n.MelderID = PROBEER_WIKKEL(store::ZoekOfMaakMelder(db, n.MelderNaam, melder), wat);
            }
            store::Ticket gemaakt = PROBEER_WIKKEL(store::Maak(db, n), wat);

            store::Wijziging w;
            w.Status = tekst(t, "status");
            if (std::string toegewezen = tekst(t, "assignee"); !toegewezen.empty())
                w.Toegewezen = PROBEER_WIKKEL(persoon(db, g, toegewezen), wat);
            // Status and assignee are applied as a change after the making, and the call is
            // skipped when the fixture gives neither. The 0 stands in the place of the id of the
            // user who makes the change.
            if (!w.Status.empty() || w.Toegewezen) PROBEER_WIKKEL(store::Wijzig(db, gemaakt.ID, 0, w), wat);

            if (auto c = t.find("comments"); c != t.end()) {
                for (const json& reactie : *c) {
                    // Without "author" the comment keeps author id 0 and just the name from
                    // "author_name". With an author, his stored name is used unless the fixture
                    // gives another.
                    int64_t auteur = 0;
                    std::string naam = tekst(reactie, "author_name");
                    if (std::string a = tekst(reactie, "author"); !a.empty()) {
                        auteur = PROBEER_WIKKEL(persoon(db, g, a), wat);
                        if (naam.empty()) naam = PROBEER(store::HaalGebruiker(db, auteur)).Naam;
                    }
                    PROBEER_WIKKEL(store::VoegComment(db, gemaakt.ID, auteur, naam, tekst(reactie, "text"),
                                                      waar(reactie, "internal", false)),
                                   wat);
                }
            }
            g.tickets.push_back({{"number", gemaakt.Nummer}, {"id", gemaakt.ID}, {"subject", n.Onderwerp}});
        }
    }
    return {};
}

// Inventory rows as the list shows them, hand-made or from the directory; "copies: n" makes n
// rows with " 001" .. after the name, so that a list can pass its row cap.
Leeg zaaiAssets(store::Store& db, const json& assets) {
    // One transaction around all assets and copies, with the rows inserted by SQL directly.
    return db.Transactie([&](sqlite::Database& d) -> Leeg {
        for (const json& a : assets) {
            const int64_t kopieen = getal(a, "copies", 1);
            for (int64_t k = 0; k < kopieen; ++k) {
                std::string naam = tekst(a, "name");
                if (kopieen > 1) {
                    // Room for a space, six digits and the closing zero. The number is padded to
                    // three digits, so copy 7 gives " 007" and copy 1000 gives " 1000".
                    char volgnummer[8];
                    std::snprintf(volgnummer, sizeof volgnummer, " %03d", int(k + 1));
                    naam += volgnummer;
                }
                // Fields missing from the fixture are stored as empty text and not as NULL; a
                // missing "source" becomes handmatig.
                PROBEER_WIKKEL(d.run("INSERT INTO assets (naam, soort, serienummer, eigenaar, model, os, "
                                     "laatste_contact, bron, entra_id, actief) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                     naam, tekst(a, "kind"), tekst(a, "serial"), tekst(a, "owner"), tekst(a, "model"),
                                     tekst(a, "os"), tekst(a, "last_contact"), tekst(a, "source", "handmatig"),
                                     tekst(a, "entra_id"), waar(a, "active", true) ? 1 : 0),
                               "asset " + naam);
            }
        }
        return {};
    });
}

// Mailboxes as the mailbox form makes them, with the last error the intake would have left.
Leeg zaaiPostbussen(store::Store& db, const json& postbussen) {
    for (const json& p : postbussen) {
        store::PostbusVelden v;
        v.Adres = tekst(p, "address");
        v.Protocol = tekst(p, "protocol", "imap");
        v.Host = tekst(p, "host", "127.0.0.1");
        v.Poort = getal(p, "port", 993);
        // Fixed here: the fixture has no key to switch it off.
        v.SSL = true;
        const int64_t id = PROBEER_WIKKEL(store::VoegPostbusToe(db, v, ""), "mailbox " + v.Adres);
        if (const std::string fout = tekst(p, "error"); !fout.empty())
            PROBEER_WIKKEL(store::ZetPostbusStatus(db, id, fout), "fout van mailbox " + v.Adres);
    }
    return {};
}

Leeg zaai(store::Store& db, const json& f, Gemaakt& g) {
    // Goes first, so that the settings of the fixture are written after those of the start-up
    // seeding, and the steps below find the categories and teams it made.
    PROBEER(db.Seed());
    // A string is stored without its JSON quotes; another value is stored as its JSON text, so
    // true becomes "true" and 5 becomes "5".
    if (auto s = f.find("settings"); s != f.end())
        for (auto& [sleutel, waarde] : s->items())
            PROBEER_WIKKEL(db.ZetInstelling(sleutel, waarde.is_string() ? waarde.get<std::string>() : waarde.dump()),
                           "instelling " + sleutel);
    PROBEER(zaaiCategorieen(db, f.value("categories", json::array()), g));
    PROBEER(zaaiTeams(db, f.value("teams", json::array()), g));
    PROBEER(zaaiGebruikers(db, f.value("users", json::array()), g));
    PROBEER(zaaiTickets(db, f.value("tickets", json::array()), g));
    PROBEER(zaaiAssets(db, f.value("assets", json::array())));
    PROBEER(zaaiPostbussen(db, f.value("mailboxes", json::array())));
    // The value must be a string: get throws on anything else, and main reports that as a fixture
    // error.
    if (auto s = f.find("failures"); s != f.end())
        for (auto& [onderwerp, tekst] : s->items())
            PROBEER_WIKKEL(store::ZetToestandFout(db, onderwerp, Fout(tekst.get<std::string>(), FoutSoort::ongeldig)),
                           "mislukte uitkomst van " + onderwerp);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "gebruik: " << argv[0] << " <gegevensmap> <fixture.json> <uitkomst.json>\n";
        return 2;
    }
    // Parsed before the database is opened, so an unreadable fixture ends the program without
    // creating a database.
    json fixture;
    try {
        std::ifstream in(argv[2]);
        // Without this check a missing file would be reported as a JSON syntax error on empty
        // input.
        if (!in) throw std::runtime_error("kan niet lezen");
        fixture = json::parse(in);
    } catch (const std::exception& e) {
        std::cerr << "fixture " << argv[2] << ": " << e.what() << "\n";
        return 1;
    }
    const std::string database = std::string(argv[1]) + "/" + store::kDatabaseBestand;
    auto db = store::Store::Open(database);
    if (!db) {
        std::cerr << db.error().tekst() << "\n";
        return 1;
    }
    // Every time the seeding writes is at least a millisecond after the one before, so
    // that a ticket made and changed in one go still has a measurable duration (the
    // dashboard shows a zero average as "no data").
    (*db)->ZetKlok([laatste = store::Moment{}]() mutable {
        // The later of the real time and the previous answer plus 1 ms. Three calls within one
        // millisecond give t, t+1 and t+2, and a system clock that is set back does not make the
        // answers go back.
        laatste = std::max(std::chrono::system_clock::now(), laatste + std::chrono::milliseconds{1});
        return laatste;
    });
    Gemaakt g;
    Leeg klaar;
    try {
        klaar = zaai(**db, fixture, g);
    } catch (const std::exception& e) {
        // Puts an exception into the same result as an ordinary error, so that the database is
        // closed on both paths before the outcome is looked at.
        klaar = fout(std::string("fixture: ") + e.what());
    }
    (void)(*db)->Close();
    // A failed seeding returns here, before the result file is written, so the test gets no ids of
    // a half-filled database.
    if (!klaar) {
        std::cerr << "zaaien: " << klaar.error().tekst() << "\n";
        return 1;
    }
    // Each inner list is a pair that starts with a string, which makes nlohmann build an object
    // here and not an array.
    json uit = {{"users", g.gebruikers},
                {"teams", g.teams},
                {"categories", g.categorieen},
                {"tickets", g.tickets},
                {"database", database}};
    std::ofstream(argv[3]) << uit.dump(2) << "\n";
    return 0;
}
