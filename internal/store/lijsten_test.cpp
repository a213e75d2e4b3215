#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "store/gebruikers.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/tickettest.h"
#include "store/woordzoek.h"

namespace orvanta::store {
namespace {

using test::TicketTest;

class LijstTest : public TicketTest {
  protected:
    void SetUp() override {
        TicketTest::SetUp();
        anna = gebruiker("Anna", "anna@x.nl");
        bert = gebruiker("Bert", "bert@x.nl");
        t1 = store::StandaardTeam(*store_).value();
        t2 = store::MaakTeam(*store_, "Facilitair", "").value();
        // The clock stands at 2026-03-02 09:00 UTC.
        const std::string rijen[] = {
            "('2026-000001', 'Printer kapot', 'lade 2 klemt', 'nieuw', 1, A, T1, 'portaal', 'storing', "
            "'2026-02-01T09:00:00.000Z', '2026-03-01T09:00:00.000Z', NULL)",
            "('2026-000002', 'Wachtwoord vergeten', '', 'in_behandeling', 2, B, T2, 'mail', 'vraag', "
            "'2026-02-20T09:00:00.000Z', '2026-03-10T09:00:00.000Z', NULL)",
            "('2026-000003', 'Beamer zaal 3', 'geen beeld', 'wacht', 2, NULL, T1, 'teams', 'storing', "
            "'2026-02-25T10:00:00.000Z', '2026-02-26T09:00:00.000Z', NULL)",
            "('2026-000004', 'Nieuwe laptop', 'aanvraag voor Émile', 'opgelost', 3, A, T2, 'portaal', 'aanvraag', "
            "'2026-03-01T09:00:00.000Z', NULL, NULL)",
            "('2026-000005', 'Printer papier op', '', 'gesloten', 1, NULL, T1, 'mail', 'storing', "
            "'2026-03-02T08:00:00.000Z', NULL, NULL)",
            "('2026-000006', 'Printer in de prullenbak', '', 'nieuw', 1, NULL, T1, 'portaal', 'storing', "
            "'2026-02-02T08:00:00.000Z', NULL, '2026-03-01T08:00:00.000Z')",
            "('2026-000007', 'Zonder team', '', 'nieuw', 3, NULL, NULL, 'portaal', 'storing', "
            "'2026-03-02T07:00:00.000Z', NULL, NULL)",
        };
        for (std::string r : rijen) {
            vervang(r, "A", std::to_string(anna));
            vervang(r, "B", std::to_string(bert));
            vervang(r, "T1", std::to_string(t1));
            vervang(r, "T2", std::to_string(t2));
            sql("INSERT INTO tickets (nummer, onderwerp, beschrijving, status, prioriteit, toegewezen_id, team_id, "
                "kanaal, soort, created_at, oplossing_vervalt_op, verwijderd_op) VALUES " +
                r);
        }
    }
    static void vervang(std::string& s, const std::string& woord, const std::string& door) {
        const std::string zoek = ", " + woord + ",";
        if (auto p = s.find(zoek); p != std::string::npos) s.replace(p, zoek.size(), ", " + door + ",");
    }
    // The last digits of the numbers listed, in order. The queue's narrow reading gives
    // the same tickets in the same order, with the same fields it shows.
    std::vector<int> lijst(const Filter& f) {
        auto l = store::Lijst(*store_, f);
        EXPECT_TRUE(l.has_value()) << l.error().tekst();
        auto smal = store::WachtrijLijst(*store_, f);
        EXPECT_TRUE(smal.has_value()) << smal.error().tekst();
        auto getoond = [](const auto& t) {
            return std::tuple(t.ID, t.Nummer, t.Soort, t.Onderwerp, t.Categorie, t.Team, t.ToegewezenID, t.Toegewezen,
                              t.Status, t.Prioriteit, t.GeplandOp, t.OplossingVervalt, t.CreatedAt);
        };
        std::vector<int> uit;
        std::vector<decltype(getoond(Ticket{}))> heel, smalle;
        for (const auto& t : l.value_or(std::vector<Ticket>{})) {
            uit.push_back(t.Nummer.back() - '0');
            heel.push_back(getoond(t));
        }
        if (smal) {
            for (const auto& t : **smal) smalle.push_back(getoond(*t));
        }
        EXPECT_EQ(smalle, heel);
        return uit;
    }
    int64_t anna = 0, bert = 0, t1 = 0, t2 = 0;
};

TEST_F(LijstTest, Filters) {
    struct Geval {
        const char* naam;
        Filter f;
        std::vector<int> verwacht;
    };
    auto met = [](auto zet) {
        Filter f;
        zet(f);
        return f;
    };
    const Geval gevallen[] = {
        {"leeg: alles behalve gesloten, op prioriteit en dan oudste eerst", {}, {1, 2, 3, 4, 7}},
        {"open", met([](Filter& f) { f.Status = "open"; }), {1, 2, 3, 7}},
        {"lopend", met([](Filter& f) { f.Status = "lopend"; }), {1, 2, 7}},
        {"gesloten", met([](Filter& f) { f.Status = "gesloten"; }), {5}},
        {"alle is geen status", met([](Filter& f) { f.Status = "alle"; }), {}},
        {"toegewezen", met([&](Filter& f) { f.Toegewezen = anna; }), {1, 4}},
        {"prioriteit", met([](Filter& f) { f.Prioriteit = 2; }), {2, 3}},
        {"zonder eigenaar", met([](Filter& f) { f.ZonderEigenaar = true; }), {3, 7}},
        {"over de deadline, niet wachtend", met([](Filter& f) { f.OverDeadline = true; }), {1}},
        {"ouder dan 5 dagen", met([](Filter& f) { f.OuderDan = 5; }), {1, 2}},
        {"kanaal", met([](Filter& f) { f.Kanaal = "mail"; }), {2}},
        {"soort", met([](Filter& f) { f.Soort = "storing"; }), {1, 3, 7}},
        {"van", met([](Filter& f) { f.Van = "2026-02-25"; }), {3, 4, 7}},
        {"tot", met([](Filter& f) { f.Tot = "2026-02-21"; }), {1, 2}},
        {"team zonder teamloze tickets", met([&](Filter& f) { f.TeamIDs = {t1}; }), {1, 3}},
        {"twee teams",
         met([&](Filter& f) {
             f.TeamIDs = {t1, t2};
         }),
         {1, 2, 3, 4}},
        {"geen enkel team", met([](Filter& f) { f.TeamIDs = {-1}; }), {}},
        {"samen",
         met([&](Filter& f) {
             f.Status = "open";
             f.TeamIDs = {t1};
             f.Prioriteit = 2;
         }),
         {3}},
        {"eigenaar af: zonder eigenaar eerst", met([](Filter& f) { f.Volgorde = "eigenaar:af"; }), {7, 3, 2, 4, 1}},
        {"klaar op: zonder deadline laatst", met([](Filter& f) { f.Volgorde = "klaar:op"; }), {3, 1, 2, 7, 4}},
        {"binnen af", met([](Filter& f) { f.Volgorde = "binnen:af"; }), {7, 4, 3, 2, 1}},
        {"onderwerp", met([](Filter& f) { f.Volgorde = "onderwerp"; }), {3, 4, 1, 2, 7}},
        {"status af", met([](Filter& f) { f.Volgorde = "status:af"; }), {4, 3, 2, 7, 1}},
        {"onbekende sleutel", met([](Filter& f) { f.Volgorde = "kleur:af"; }), {1, 2, 3, 4, 7}},
        {"binnen op: oudste eerst", met([](Filter& f) { f.Volgorde = "binnen"; }), {1, 2, 3, 4, 7}},
        {"binnen af met team, eigenaar en prioriteit",
         met([&](Filter& f) {
             f.Volgorde = "binnen:af";
             f.TeamIDs = {t1, t2};
             f.Toegewezen = anna;
             f.Prioriteit = 3;
         }),
         {4}},
        {"binnen af, alleen open: zonder de opgeloste",
         met([](Filter& f) {
             f.Volgorde = "binnen:af";
             f.Status = "open";
         }),
         {7, 3, 2, 1}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        EXPECT_EQ(lijst(g.f), g.verwacht);
    }
}

TEST_F(LijstTest, Zoeken) {
    struct Geval {
        const char* zoek;
        std::vector<int> verwacht;
    };
    const Geval gevallen[] = {
        {"printer", {1}},         // word beginnings in the index; closed and trashed left out
        {"  Printer kap ", {1}},  // every word, as a beginning
        {"printer beamer", {}},
        {"3", {3}},                    // one character: contains, in subject, number or description
        {"2026-00", {1, 2, 3, 4, 7}},  // through the number column
        {"emile", {4}},                // the index folds accents
        {"mile", {4}},                 // no word begins so: each word as a part of a word
        {"rinter apot", {1}},
        {"printer\"", {1}},  // a quote never breaks the query
        {"\"", {}},
        {"100%", {}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.zoek);
        Filter f;
        f.Zoek = g.zoek;
        EXPECT_EQ(lijst(f), g.verwacht);
        // Newest first, the order read straight from an index: the same tickets (the
        // fixture's numbers follow their creation times).
        f.Volgorde = "binnen:af";
        std::vector<int> nieuwsteEerst = g.verwacht;
        std::ranges::sort(nieuwsteEerst, std::greater{});
        EXPECT_EQ(lijst(f), nieuwsteEerst);
    }
    EXPECT_EQ(ftsZoekopdracht("printer \"kap"), "\"printer\"* \"\"\"kap\"*");
    EXPECT_EQ(ftsZoekopdracht("  "), "");
}

// Searching the tickets in work tests each one's words itself; it must find exactly what
// the index's word-beginning query finds, on texts where tokens are cut or folded.
TEST_F(LijstTest, WoordbeginVindtWatDeIndexVindt) {
    const char* teksten[] = {
        "Laserprinter_kapot",
        "PRINTERS op 3e verdieping",
        "prïnter met Ümlaut",
        "print-er en e-mail",
        "Ｐｒｉｎｔｅｒ breed",
        "принтер сломан",
        "printer\tlade2",
        "2026-000123 nummer",
        "café crème büro",
        "o'neill x86_64 ĳsje",
        "",
        "👍printer🎉",
    };
    int n = 0;
    for (const char* t : teksten) {
        const std::string nummer = "X-" + std::to_string(++n);
        ASSERT_TRUE(store_->Schrijf([&](sqlite::Database& db) {
            return db.run(
                "INSERT INTO tickets (nummer, onderwerp, beschrijving, status, prioriteit, kanaal, soort, "
                "created_at) VALUES (?, 'onderwerp', ?, 'nieuw', 2, 'portaal', 'storing', ?)",
                nummer, std::string(t), "2026-03-01T00:00:00.000Z");
        }));
    }
    const char* zoekopdrachten[] = {"printer",    "print", "PRINTER", "er",     "mail",  "e",
                                    "cafe",       "buro",  "creme",   "umlaut", "x86",   "64",
                                    "neill",      "ijsje", "2026",    "000123", "lade2", "printer kapot",
                                    "printer 3e", "laser", "zaal",    "bureau", "term",  "az"};
    for (const char* z : zoekopdrachten) {
        SCOPED_TRACE(z);
        const std::string woorden = eenvoudigeZoekwoorden(z);
        ASSERT_FALSE(woorden.empty());
        auto ids = [&](const std::string& waar, const std::string& waarde) {
            return store_
                ->Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<int64_t>> {
                    auto st = PROBEER(db.query("SELECT t.id FROM tickets t WHERE " + waar + " ORDER BY t.id", waarde));
                    std::vector<int64_t> uit;
                    PROBEER(st.each([&](const sqlite::Statement& r) { uit.push_back(r.columnInt(0)); }));
                    return uit;
                })
                .value();
        };
        EXPECT_EQ(ids(WoordbeginVoorwaarde, woorden),
                  ids("t.id IN (SELECT rowid FROM ticket_zoek WHERE ticket_zoek MATCH ?)", ftsZoekopdracht(z)));
    }
    // Words the tokenizer may cut or fold stay with the index.
    for (const char* z : {"e-mail", "café", "x86_64", "\"printer\"", ""}) EXPECT_EQ(eenvoudigeZoekwoorden(z), "") << z;
    EXPECT_EQ(eenvoudigeZoekwoorden("  Printer  KAPOT "), "printer kapot");
}

// The tiles count over the first 300 open tickets: without an assignee, and running past
// the resolution deadline (a waiting ticket past it is not running).
TEST_F(LijstTest, TelOpenLijst) {
    struct Geval {
        std::vector<int64_t> teams;
        int64_t zonder;
        int64_t over;
    };
    const Geval gevallen[] = {{{}, 2, 1}, {{t1}, 1, 1}, {{t2}, 0, 0}, {{-1}, 0, 0}};
    for (const auto& g : gevallen) {
        auto telling = store::TelOpenLijst(*store_, g.teams);
        ASSERT_TRUE(telling.has_value()) << telling.error().tekst();
        EXPECT_EQ(telling->ZonderEigenaar, g.zonder) << g.teams.size();
        EXPECT_EQ(telling->OverDeadline, g.over) << g.teams.size();
    }
}

// Only the first 300 in the queue's order count; past the deadline is judged for every
// form a deadline may be stored in.
TEST_F(LijstTest, TelOpenLijstTeltDeEerste300) {
    sql("UPDATE tickets SET verwijderd_op = '2026-01-01T00:00:00.000Z'");
    int reeks = 0;
    auto voeg = [&](int aantal, int prioriteit, std::string_view status, bool eigenaar, std::string_view deadline) {
        ++reeks;
        sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(aantal) +
            ") INSERT INTO tickets (nummer, onderwerp, status, prioriteit, toegewezen_id, oplossing_vervalt_op, "
            "created_at) SELECT 'T-" +
            std::to_string(reeks) + "-' || i, 'x', '" + std::string(status) + "', " + std::to_string(prioriteit) +
            ", " + (eigenaar ? std::to_string(anna) : "NULL") + ", '" + std::string(deadline) +
            "', printf('2026-02-01T00:00:%02d.%03dZ', i / 1000, i % 1000) FROM n");
    };
    voeg(297, 1, "nieuw", true, "2999-01-01T00:00:00.000Z");
    voeg(1, 1, "nieuw", false, "2020-01-01 10:00:00");               // no owner, past (another form)
    voeg(1, 1, "in_behandeling", true, "2020-01-01T00:00:00.000Z");  // past
    voeg(1, 1, "wacht", true, "2020-01-01T00:00:00.000Z");           // waiting: not running
    voeg(5, 4, "nieuw", false, "2020-01-01T00:00:00.000Z");          // beyond the first 300
    auto telling = store::TelOpenLijst(*store_, {});
    ASSERT_TRUE(telling.has_value()) << telling.error().tekst();
    EXPECT_EQ(telling->ZonderEigenaar, 1);
    EXPECT_EQ(telling->OverDeadline, 2);
}

// The figures are kept between refreshes, but never past a deadline passing (in the
// stored form or another), a clock going back, or a change of a ticket.
TEST_F(LijstTest, TelOpenLijstBlijftAlleenStaanZolangNietsVerandert) {
    sql("UPDATE tickets SET oplossing_vervalt_op = '2026-03-05 10:00:00' WHERE nummer = '2026-000001'");
    const Moment begin = nu;
    auto op = [](int dag, int uur, int ms) {
        return std::chrono::sys_days{std::chrono::year{2026} / 3 / dag} + std::chrono::hours{uur} +
               std::chrono::milliseconds{ms};
    };
    struct Stap {
        Moment moment;
        const char* wijziging;
        int64_t zonder;
        int64_t over;
    };
    const Stap stappen[] = {
        {begin, nullptr, 2, 0},
        {op(5, 10, 0), nullptr, 2, 0},  // exactly at the other-form deadline: not past it yet
        {op(5, 10, 1), nullptr, 2, 1},
        {op(10, 9, 0), nullptr, 2, 1},  // exactly at the stored-form deadline
        {op(10, 9, 1), nullptr, 2, 2},
        {begin, nullptr, 2, 0},  // the clock went back
        {begin, "UPDATE tickets SET toegewezen_id = NULL WHERE nummer = '2026-000002'", 3, 0},
    };
    for (const Stap& stap : stappen) {
        nu = stap.moment;
        if (stap.wijziging) sql(stap.wijziging);
        for (int keer = 0; keer < 2; ++keer) {
            auto telling = store::TelOpenLijst(*store_, {});
            ASSERT_TRUE(telling.has_value()) << telling.error().tekst();
            EXPECT_EQ(telling->ZonderEigenaar, stap.zonder) << TijdTekst(nu);
            EXPECT_EQ(telling->OverDeadline, stap.over) << TijdTekst(nu);
        }
    }
}

// The queue is read again after every change that shows in it: a ticket, or the name
// of its assignee, team or category.
TEST_F(LijstTest, WachtrijLijstToontElkeWijzigingMeteen) {
    sql("INSERT INTO categories (naam) VALUES ('Hardware')");
    sql("UPDATE tickets SET categorie_id = (SELECT id FROM categories WHERE naam = 'Hardware') "
        "WHERE nummer = '2026-000001'");
    auto eerste = [&] {
        Filter f;
        f.Volgorde = "nummer:op";
        auto l = store::WachtrijLijst(*store_, f);
        EXPECT_TRUE(l.has_value()) << l.error().tekst();
        EXPECT_FALSE((*l)->empty());
        const WachtrijRij& t = *(*l)->front();
        return t.Nummer + "|" + t.Onderwerp + "|" + t.Toegewezen + "|" + t.Team + "|" + t.Categorie;
    };
    struct Stap {
        std::string wijziging;
        std::string verwacht;
    };
    const std::string t1s = std::to_string(t1), annas = std::to_string(anna);
    const Stap stappen[] = {
        {"", "2026-000001|Printer kapot|Anna|" + store::TeamNaam(*store_, t1).value() + "|Hardware"},
        {"UPDATE users SET naam = 'Anna de Vries' WHERE id = " + annas,
         "2026-000001|Printer kapot|Anna de Vries|" + store::TeamNaam(*store_, t1).value() + "|Hardware"},
        {"UPDATE teams SET naam = 'Servicedesk' WHERE id = " + t1s,
         "2026-000001|Printer kapot|Anna de Vries|Servicedesk|Hardware"},
        {"UPDATE categories SET naam = 'Apparatuur'", "2026-000001|Printer kapot|Anna de Vries|Servicedesk|Apparatuur"},
        {"UPDATE tickets SET onderwerp = 'Printer weer kapot' WHERE nummer = '2026-000001'",
         "2026-000001|Printer weer kapot|Anna de Vries|Servicedesk|Apparatuur"},
        {"UPDATE tickets SET status = 'gesloten' WHERE nummer = '2026-000001'",
         "2026-000002|Wachtwoord vergeten|Bert|Facilitair|"},
    };
    for (const Stap& stap : stappen) {
        if (!stap.wijziging.empty()) sql(stap.wijziging);
        EXPECT_EQ(eerste(), stap.verwacht) << stap.wijziging;
        EXPECT_EQ(eerste(), stap.verwacht) << stap.wijziging << " (read again)";
    }
}

// A kept queue, in arrival order or by priority, takes in the tickets a change wrote: after
// every kind of change it equals a whole read, for a list cut at 300 and for short ones.
TEST_F(LijstTest, WachtrijNaWijzigingGelijkAanHeleLezing) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 320) "
        "INSERT INTO tickets (nummer, onderwerp, status, team_id, created_at) SELECT 'X-' || i, 'massa', "
        "CASE WHEN i % 7 = 0 THEN 'wacht' ELSE 'nieuw' END, " +
        std::to_string(t2) + ", strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' minutes') FROM n");
    const std::string nieuwste = "(SELECT max(id) FROM tickets WHERE nummer LIKE 'X-%')";
    const std::string team1 = std::to_string(t1), team2 = std::to_string(t2);
    const std::string wijzigingen[] = {
        "UPDATE tickets SET prioriteit = 3 WHERE id = " + nieuwste,
        "UPDATE tickets SET status = 'gesloten' WHERE id = " + nieuwste,  // leaves the top of a cut list
        "UPDATE tickets SET status = 'nieuw' WHERE id = " + nieuwste,
        "UPDATE tickets SET status = 'wacht' WHERE nummer = 'X-20'",
        "UPDATE tickets SET team_id = " + team1 + " WHERE nummer IN ('X-300', 'X-5')",
        "UPDATE tickets SET created_at = '2025-12-01T00:00:00.000Z' WHERE nummer = 'X-310'",  // past the cut
        "UPDATE tickets SET created_at = '2026-03-01T12:00:00.000Z' WHERE nummer = 'X-3'",    // to the top
        "UPDATE tickets SET verwijderd_op = '2026-03-02T08:00:00.000Z' WHERE nummer = 'X-200'",
        "INSERT INTO tickets (nummer, onderwerp, team_id, created_at) VALUES ('Y-1', 'nieuw', " + team2 +
            ", '2026-03-02T08:30:00.000Z')",
        "DELETE FROM tickets WHERE nummer = 'X-150'",
        "UPDATE tickets SET created_at = (SELECT created_at FROM tickets WHERE nummer = 'X-100') "
        "WHERE nummer = 'X-101'",  // the same arrival as another ticket
        "UPDATE users SET naam = 'Anna B' WHERE id = " + std::to_string(anna),
        "UPDATE tickets SET prioriteit = 1 WHERE nummer IN ('X-40', 'X-41')",
        "UPDATE tickets SET prioriteit = 3, status = 'wacht' WHERE nummer = 'X-1'",
        // Written from outside the desk: SQLite orders a text after every number.
        "UPDATE tickets SET prioriteit = 'hoog' WHERE nummer = 'X-60'",
        "UPDATE tickets SET prioriteit = 1 WHERE nummer = 'X-61'",
    };
    // Arrival order both ways, within a team and a status, and the default order (by
    // priority) of every list and of the open ones (the dashboard's figures).
    std::vector<Filter> filters(6);
    filters[0].Volgorde = "binnen:af";
    filters[1].Volgorde = "binnen:op";
    filters[2].Volgorde = "binnen:af";
    filters[2].TeamIDs = {t1};
    filters[3].Volgorde = "binnen:af";
    filters[3].Status = "wacht";
    filters[5].Status = "open";
    auto vergelijk = [&](const std::string& stap) {
        for (const Filter& f : filters) {
            std::vector<std::tuple<int64_t, TicketStatus, int64_t, std::string, std::string>> heel, kept;
            const std::vector<Ticket> tickets = store::Lijst(*store_, f).value();
            for (const Ticket& t : tickets) heel.emplace_back(t.ID, t.Status, t.Prioriteit, t.Team, t.CreatedAt);
            const WachtrijRijen rijen = store::WachtrijLijst(*store_, f).value();
            for (const GedeeldeRij& t : *rijen)
                kept.emplace_back(t->ID, t->Status, t->Prioriteit, t->Team, t->CreatedAt);
            EXPECT_EQ(kept, heel) << stap << " / " << f.Volgorde << " " << f.Status << " " << f.TeamIDs.size();
        }
    };
    vergelijk("begin");
    for (const std::string& w : wijzigingen) {
        sql(w);
        vergelijk(w);
    }
}

// The store tells which tickets the versions since a kept one wrote, and nothing
// when a name the lists show changed or the versions asked for are not all known.
TEST_F(LijstTest, GeraakteTicketsPerVersie) {
    const int64_t eerste = store::Haal(*store_, "2026-000001").value().ID;
    const int64_t tweede = store::Haal(*store_, "2026-000002").value().ID;
    const std::uint64_t v0 = TicketVersie(*store_);
    sql("UPDATE tickets SET prioriteit = 2 WHERE id = " + std::to_string(eerste));
    const std::uint64_t v1 = TicketVersie(*store_);
    ASSERT_EQ(v1, v0 + 1);
    EXPECT_EQ(GeraakteTickets(*store_, v0, v1), (std::set<int64_t>{eerste}));
    sql("UPDATE tickets SET status = 'wacht' WHERE id = " + std::to_string(tweede));
    const std::uint64_t v2 = TicketVersie(*store_);
    EXPECT_EQ(GeraakteTickets(*store_, v0, v2), (std::set<int64_t>{eerste, tweede}));
    EXPECT_EQ(GeraakteTickets(*store_, v1, v2), (std::set<int64_t>{tweede}));
    sql("UPDATE teams SET naam = 'Anders' WHERE id = " + std::to_string(t2));
    const std::uint64_t v3 = TicketVersie(*store_);
    EXPECT_EQ(GeraakteTickets(*store_, v0, v3), std::nullopt);
    EXPECT_EQ(GeraakteTickets(*store_, v2, v3), std::nullopt);
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
        "INSERT INTO tickets (nummer, onderwerp) SELECT 'V-' || i, 'veel' FROM n");
    EXPECT_EQ(GeraakteTickets(*store_, v3, TicketVersie(*store_)), std::nullopt);
    EXPECT_EQ(GeraakteTickets(*store_, v0 + 1000, v0 + 1001), std::nullopt);  // not (yet) made
}

// A write by another process on the file reaches no hook of this program: the kept
// list and counts stand until a minute has passed, then the data version of the file
// shows the write and everything is read anew. Without such a write they stay kept.
TEST_F(LijstTest, EenAnderProcesWordtBinnenEenMinuutGezien) {
    Filter f;
    auto nieuw = [&] { return store::TelStatussen(*store_).value()["nieuw"]; };
    const WachtrijRijen kept = store::WachtrijLijst(*store_, f).value();
    ASSERT_EQ(nieuw(), 2);
    ASSERT_EQ(store::TelNummersInReeks(*store_, "2026-").value(), 7);

    nu += std::chrono::minutes{2};
    EXPECT_EQ(store::WachtrijLijst(*store_, f).value(), kept) << "nothing changed: the same list";

    auto ander = sqlite::Database::Open(store_->Pad());
    ASSERT_TRUE(ander.has_value()) << ander.error().tekst();
    ASSERT_TRUE(
        ander->exec("UPDATE tickets SET onderwerp = 'Elders gewijzigd', status = 'nieuw' "
                    "WHERE nummer = '2026-000002'; INSERT INTO tickets (nummer, onderwerp, status) "
                    "VALUES ('2026-000008', 'Van elders', 'nieuw')"));
    nu += std::chrono::seconds{30};
    EXPECT_EQ(nieuw(), 2) << "within the minute the kept count stands";

    nu += std::chrono::seconds{31};
    EXPECT_EQ(nieuw(), 4);
    EXPECT_EQ(store::TelNummersInReeks(*store_, "2026-").value(), 8);
    const WachtrijRijen gelezen = store::WachtrijLijst(*store_, f).value();
    ASSERT_NE(gelezen, kept);
    std::vector<std::string> onderwerpen;
    for (const GedeeldeRij& t : *gelezen) onderwerpen.push_back(t->Onderwerp);
    EXPECT_NE(std::find(onderwerpen.begin(), onderwerpen.end(), "Elders gewijzigd"), onderwerpen.end());
    EXPECT_NE(std::find(onderwerpen.begin(), onderwerpen.end(), "Van elders"), onderwerpen.end());
}

TEST_F(LijstTest, HoogstensDriehonderd) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 320) "
        "INSERT INTO tickets (nummer, onderwerp) SELECT 'X-' || i, 'massa' FROM n");
    Filter f;
    EXPECT_EQ(store::Lijst(*store_, f).value().size(), 300u);
    f.Volgorde = "binnen:af";
    EXPECT_EQ(store::WachtrijLijst(*store_, f).value()->size(), 300u);
    f.Alles = true;
    EXPECT_EQ(store::Lijst(*store_, f).value().size(), 325u);
    f.Zoek = "massa";
    EXPECT_EQ(store::Lijst(*store_, f).value().size(), 320u);
}

// Lists read in order from an index stop at their cap; they hold the same rows, in the same
// order, as the whole list sorted and then cut.
TEST_F(LijstTest, EenIndexGeeftDeEersteRijenVanDeHeleLijst) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
        "INSERT INTO tickets (nummer, onderwerp, status, prioriteit, team_id, created_at) "
        "SELECT printf('M-%04d', i), CASE WHEN i % 3 = 0 THEN 'printer ' || i ELSE 'beamer ' || i END, "
        "CASE i % 5 WHEN 0 THEN 'nieuw' WHEN 1 THEN 'in_behandeling' WHEN 2 THEN 'wacht' WHEN 3 THEN 'opgelost' "
        "ELSE 'gesloten' END, 1 + i % 3, CASE WHEN i % 4 = 0 THEN " +
        std::to_string(t2) + " ELSE " + std::to_string(t1) +
        " END, printf('2025-%02d-%02dT%02d:%02d:00.000Z', 1 + i % 12, 1 + i % 28, i % 24, i % 60) FROM n");
    struct Geval {
        std::string status, zoek;
        bool team;
        int64_t limiet;
    } gevallen[] = {
        {"", "", false, 0},         {"", "", true, 0},         {"", "", false, 10},
        {"nieuw", "", false, 10},   {"wacht", "", true, 0},    {"opgelost", "", false, 0},
        {"opgelost", "", true, 25}, {"", "printer", false, 0}, {"nieuw", "printer", true, 5},
        {"", "p", false, 0},        {"open", "", false, 7},    {"gesloten", "", false, 0},
    };
    for (const auto& g : gevallen) {
        Filter f;
        f.Status = g.status;
        f.Zoek = g.zoek;
        if (g.team) f.TeamIDs = {t2};
        f.Limiet = g.limiet;
        const auto kort = store::Lijst(*store_, f);
        ASSERT_TRUE(kort.has_value()) << g.status << "|" << g.zoek << ": " << kort.error().tekst();
        f.Alles = true;
        auto heel = store::Lijst(*store_, f).value();
        heel.resize(std::min<size_t>(heel.size(), g.limiet ? g.limiet : 300));
        std::vector<std::string> verwacht, gekregen;
        for (const auto& t : heel) verwacht.push_back(t.Nummer);
        for (const auto& t : *kort) gekregen.push_back(t.Nummer);
        EXPECT_FALSE(verwacht.empty()) << g.status << "|" << g.zoek;
        EXPECT_EQ(gekregen, verwacht) << g.status << "|" << g.zoek << "|" << g.team << "|" << g.limiet;
    }
}

// The count is kept between changes; every committed change of a ticket shows at once, one
// inside a transaction only after its commit.
TEST_F(LijstTest, StatusTellingVolgtElkeWijziging) {
    auto nieuw = [&] { return store::TelStatussen(*store_).value()["nieuw"]; };
    EXPECT_EQ(nieuw(), 2);
    const int64_t id = store::Haal(*store_, "2026-000001").value().ID;
    ASSERT_TRUE(store::Wijzig(*store_, id, anna, Wijziging{.Status = "wacht"}).has_value());
    EXPECT_EQ(nieuw(), 1);
    sql("UPDATE tickets SET verwijderd_op = NULL WHERE nummer = '2026-000006'");
    EXPECT_EQ(nieuw(), 2);

    const std::uint64_t voor = TicketVersie(*store_);
    ASSERT_TRUE(store_
                    ->Transactie([&](sqlite::Database& db) -> Leeg {
                        PROBEER(db.run("UPDATE tickets SET status = 'nieuw' WHERE nummer = '2026-000002'"));
                        EXPECT_EQ(TicketVersie(*store_), voor);
                        return {};
                    })
                    .has_value());
    EXPECT_GT(TicketVersie(*store_), voor);
    EXPECT_EQ(nieuw(), 3);

    // A change elsewhere leaves the version, and so the kept count, alone.
    const std::uint64_t na = TicketVersie(*store_);
    store::ZetBekeken(*store_, anna, "tickets");
    EXPECT_EQ(TicketVersie(*store_), na);
}

// The counts over all tickets are counted once and then moved by each change in its own
// write. After every kind of write they equal a count made anew: also when a write is
// rolled back, when a savepoint or a failed statement takes back rows already changed,
// and for rows inserted, deleted and cut away whole.
TEST_F(LijstTest, TellingenVolgenElkeWijzigingZonderOpnieuwTeTellen) {
    auto opnieuw = [&] {
        return store_->Schrijf(
            [](sqlite::Database& db) -> Uitkomst<std::pair<std::map<std::string, int64_t>, int64_t>> {
                std::map<std::string, int64_t> perStatus;
                auto st = PROBEER(
                    db.query("SELECT status, count(*) FROM tickets WHERE verwijderd_op IS NULL GROUP BY status"));
                PROBEER(st.each([&](const sqlite::Statement& r) { perStatus[r.columnText(0)] = r.columnInt(1); }));
                const int64_t nummers = PROBEER(db.queryInt("SELECT count(*) FROM tickets WHERE nummer LIKE '2026-%'"));
                return std::pair{perStatus, nummers};
            });
    };
    auto transactie = [&](std::function<Leeg(sqlite::Database&)> f) {
        return [this, f] { (void)store_->Transactie([&](sqlite::Database& db) { return f(db); }); };
    };
    const int64_t id1 = store::Haal(*store_, "2026-000001").value().ID;
    struct Stap {
        const char* naam;
        std::function<void()> doe;
    };
    const Stap stappen[] = {
        {"change", [&] { ASSERT_TRUE(store::Wijzig(*store_, id1, anna, Wijziging{.Status = "wacht"})); }},
        {"out of the trash", [&] { sql("UPDATE tickets SET verwijderd_op = NULL WHERE nummer = '2026-000006'"); }},
        {"into the trash", [&] { ASSERT_TRUE(store::ZetTicketVerwijderd(*store_, id1, anna)); }},
        {"inserted",
         [&] { sql("INSERT INTO tickets (nummer, onderwerp, status) VALUES ('2026-000008', 'x', 'nieuw')"); }},
        {"other series",
         [&] { sql("INSERT INTO tickets (nummer, onderwerp, status) VALUES ('2027-000001', 'y', 'wacht')"); }},
        {"number changed", [&] { sql("UPDATE tickets SET nummer = '2027-000002' WHERE nummer = '2026-000008'"); }},
        {"deleted", [&] { sql("DELETE FROM tickets WHERE nummer = '2027-000002'"); }},
        {"rolled back", transactie([](sqlite::Database& db) -> Leeg {
             PROBEER(db.run("UPDATE tickets SET status = 'gesloten'"));
             return fout("terug");
         })},
        {"savepoint undone", transactie([this](sqlite::Database& db) -> Leeg {
             PROBEER(db.run("UPDATE tickets SET status = 'nieuw' WHERE nummer = '2026-000002'"));
             (void)store_->Transactie([](sqlite::Database& binnen) -> Leeg {
                 PROBEER(binnen.run("UPDATE tickets SET status = 'gesloten'"));
                 return fout("binnen terug");
             });
             return {};
         })},
        // The check on the status stops the statement half-way, after earlier rows changed.
        {"failed statement", transactie([](sqlite::Database& db) -> Leeg {
             (void)db.run(
                 "UPDATE tickets SET status = CASE WHEN nummer = '2026-000005' THEN 'weg' ELSE 'opgelost' END");
             return db.run("UPDATE tickets SET status = 'wacht' WHERE nummer = '2026-000003'");
         })},
        {"all deleted", [&] { sql("DELETE FROM tickets"); }},
    };
    for (const Stap& stap : stappen) {
        SCOPED_TRACE(stap.naam);
        // Asked first, so that the step moves kept counts.
        ASSERT_TRUE(store::TelStatussen(*store_).has_value());
        ASSERT_TRUE(store::TelNummersInReeks(*store_, "2026-").has_value());
        stap.doe();
        const auto verwacht = opnieuw().value();
        for (int keer = 0; keer < 2; ++keer) {
            EXPECT_EQ(store::TelStatussen(*store_).value(), verwacht.first);
            EXPECT_EQ(store::TelNummersInReeks(*store_, "2026-").value(), verwacht.second);
        }
    }
}

TEST_F(LijstTest, TellingenEnGemiddelden) {
    auto tellingen = store::TelStatussen(*store_).value();
    EXPECT_EQ(tellingen, (std::map<std::string, int64_t>{
                             {"nieuw", 2}, {"in_behandeling", 1}, {"wacht", 1}, {"opgelost", 1}, {"gesloten", 1}}));
    EXPECT_EQ(store::Gemiddelden(*store_).value(), std::make_pair(0.0, 0.0));

    // 10 clock hours to resolve, 4 of them waiting: 6. Waiting longer than it took: 0.
    sql("UPDATE tickets SET opgelost_op = '2026-03-01T19:00:00.000Z', wacht_seconden = 14400 WHERE nummer = "
        "'2026-000004'");
    sql("UPDATE tickets SET opgelost_op = '2026-03-02T09:00:00.000Z', wacht_seconden = 999999 WHERE nummer = "
        "'2026-000005'");
    // First answer by an agent 2 hours after creation; a caller's answer and a note do not count.
    const int64_t melder = store::ZoekOfMaakMelder(*store_, "M", "m@x.nl").value();
    sql("INSERT INTO comments (ticket_id, user_id, tekst, intern, created_at) SELECT id, " + std::to_string(melder) +
        ", 'x', 0, '2026-03-01T10:00:00.000Z' FROM tickets WHERE nummer = '2026-000004'");
    sql("INSERT INTO comments (ticket_id, user_id, tekst, intern, created_at) SELECT id, " + std::to_string(anna) +
        ", 'x', 1, '2026-03-01T10:30:00.000Z' FROM tickets WHERE nummer = '2026-000004'");
    sql("INSERT INTO comments (ticket_id, user_id, tekst, intern, created_at) SELECT id, " + std::to_string(anna) +
        ", 'x', 0, '2026-03-01T11:00:00.000Z' FROM tickets WHERE nummer = '2026-000004'");
    auto [antwoord, oplossing] = store::Gemiddelden(*store_).value();
    EXPECT_NEAR(antwoord, 2.0, 1e-6);
    EXPECT_NEAR(oplossing, 3.0, 1e-6);  // (6 + 0) / 2
}

}  // namespace
}  // namespace orvanta::store
