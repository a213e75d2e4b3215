/*
 * Runs the report routes against a test desk and checks the figures, headers and access of its
 * downloads. The page fixture puts three tickets in the first week of February 2026, so a request
 * for that period has figures known in advance. Each download is written to the fixture's folder
 * and read back by an outside program, python3 for CSV and pdftotext for PDF, which means the
 * checks see what a recipient would see. Expected counts in the tests follow from the fixture's
 * tickets, so a change to that data changes them too.
 */
#include "web/tickets/rapport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "store/gebruikers.h"
#include "web/desk_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web::test {
namespace {

using Records = std::vector<std::vector<std::string>>;

// The schedule posts belong to the same registration as the report itself. The guard listed here
// is just the agent level; the finer report right is checked inside the handlers, which is why an
// agent can pass the guard and still get a 403.
TEST(RapportRoutes, Guards) {
    EXPECT_EQ(test::routesVan(routesRapport), (test::RouteLijst{
                                                  {"GET /rapportage", Bewaking::agent},
                                                  {"GET /rapportage/export.csv", Bewaking::agent},
                                                  {"GET /rapportage/export.pdf", Bewaking::agent},
                                                  {"POST /rapportage/planning", Bewaking::agent},
                                                  {"POST /rapportage/planning/{id}/verwijderen", Bewaking::agent},
                                                  {"POST /rapportage/planning/{id}/nu", Bewaking::agent},
                                              }));
}

class RapportPagina : public DeskTest {
  protected:
    // The teams come first because Zoë's session needs the id of Noord. Tickets are made through
    // the store and then rewritten in SQL, which pins their moments to fixed dates instead of the
    // time of the test run.
    void SetUp() override {
        DeskTest::SetUp();
        noord = team("Team; Noord");
        zuid = team("Zuid");
        beheerder = sessie("Beheer", "beheer@x.test", "beheerder", {}, &beheerderID);
        int64_t zoe = 0;
        (void)sessie("Zoë Çelik", "zoe@x.test", "agent", {noord}, &zoe);
        // The name starts with "=", as a spreadsheet formula does, to show how the exports treat
        // such text.
        exec("INSERT INTO categories (naam) VALUES ('=SUM(1)')");
        // Two tickets of Noord and one of Zuid in the first days of February; one resolved on time.
        const int64_t a = nieuw("Printer", noord);
        const int64_t b = nieuw("Scherm", noord);
        const int64_t c = nieuw("Netwerk", zuid);
        // This ticket stays open and is the one with an assignee and a category; the other two
        // supply the counts for "nobody" and "no category".
        exec("UPDATE tickets SET created_at = '2026-02-01T09:00:00.000Z', toegewezen_id = " + std::to_string(zoe) +
             ", categorie_id = (SELECT id FROM categories WHERE naam = '=SUM(1)') WHERE id = " + std::to_string(a));
        // Created at 09:00 and resolved at 12:00, so the average lead time is 3 hours. The
        // deadline is 09:00 the next day, which makes it one on time out of one with a deadline.
        exec(
            "UPDATE tickets SET created_at = '2026-02-02T09:00:00.000Z', status = 'opgelost', "
            "opgelost_op = '2026-02-02T12:00:00.000Z', oplossing_vervalt_op = '2026-02-03T09:00:00.000Z' WHERE id = " +
            std::to_string(b));
        exec("UPDATE tickets SET created_at = '2026-02-03T09:00:00.000Z' WHERE id = " + std::to_string(c));
    }
    int64_t nieuw(const std::string& onderwerp, int64_t teamID) {
        store::NieuwTicket n;
        n.Onderwerp = onderwerp;
        n.TeamID = teamID;
        return ticket(n).ID;
    }
    // A failed ASSERT returns from this helper and not from the calling test, which goes on with
    // the failure recorded.
    void exec(const std::string& sql) {
        auto r = db_->Schrijf([&](sqlite::Database& db) { return db.exec(sql); });
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().tekst();
    }
    // The CSV as python3's csv module reads it (byte-order mark dropped, ";" between fields).
    Records csv(const std::string& body) {
        const auto pad = map_.pad() / "rapport.csv";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the other program opens it.
        std::ofstream(pad, std::ios::binary) << body;
        const std::string cmd =
            "/usr/bin/python3 -c 'import csv,json,sys; "
            "print(json.dumps(list(csv.reader(open(sys.argv[1], encoding=\"utf-8-sig\", "
            "newline=\"\"), delimiter=\";\"))))' " +
            pad.string();
        std::string uit;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        // When the program cannot be started, p is null: the loop is skipped and the exit check
        // below compares -1 with 0 and fails.
        for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) uit.append(buf, n);
        EXPECT_EQ(p ? ::pclose(p) : -1, 0);
        // Parsing without exceptions yields a discarded value for unreadable output; converting
        // that to records then throws, so bad output cannot pass as an empty CSV.
        return nlohmann::json::parse(uit, nullptr, false).get<Records>();
    }
    // The key-figure values of a CSV: received, solved, closed, open.
    std::vector<std::string> kerncijfers(const Records& r) { return {r[3].begin(), r[3].begin() + 4}; }

    int64_t noord = 0, zuid = 0, beheerderID = 0;
    std::string beheerder;
};

TEST_F(RapportPagina, CsvReadsBackInEitherLanguage) {
    struct Geval {
        std::string taal, kop, periode, perTeam, aantal, niemand, geenCategorie, normaal;
        std::vector<std::string> blokken;
    };
    const std::vector<Geval> gevallen = {
        {"nl",
         "Rapportage",
         "2026-02-01 t/m 2026-02-07",
         "Per team",
         "Aantal",
         "Niemand",
         "Geen categorie",
         "Normaal",
         {"Per team", "Per agent", "Per categorie", "Per prioriteit", "Per soort"}},
        {"en",
         "Report",
         "2026-02-01 to 2026-02-07",
         "By team",
         "Count",
         "Nobody",
         "No category",
         "Normal",
         {"By team", "By agent", "By category", "By priority", "By type"}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.taal);
        // The language is a stored setting of the user, so the same session cookie gets the other
        // language on its next request.
        ASSERT_TRUE(store::ZetTaal(*db_, beheerderID, g.taal));
        auto antwoord = get("/rapportage/export.csv?van=2026-02-01&tot=2026-02-07", beheerder);
        ASSERT_EQ(antwoord.status, 200) << antwoord.body;
        EXPECT_EQ(antwoord.headers.Get("Content-Type"), "text/csv; charset=utf-8");
        EXPECT_EQ(antwoord.headers.Get("Content-Disposition"),
                  "attachment; filename=\"rapportage-2026-02-01-2026-02-07.csv\"");
        ASSERT_TRUE(antwoord.body.starts_with("\xEF\xBB\xBF"));
        const Records r = csv(antwoord.body);
        // Guards the fixed indexes below: record 0 is the heading with the period and record 3
        // holds the key-figure values.
        ASSERT_GT(r.size(), 4u);
        EXPECT_EQ(r[0], (std::vector<std::string>{g.kop, g.periode}));
        EXPECT_EQ(kerncijfers(r), (std::vector<std::string>{"3", "1", "0", "2"}));
        // Fields 6 and 7 are the tickets resolved on time and those resolved with a deadline.
        EXPECT_EQ(r[3][6] + "/" + r[3][7], "1/1");
        // A fraction with a comma: a spreadsheet that splits on ";" reads "3.0" as a date or text.
        EXPECT_EQ(r[3][5], "3,0");

        // Every distribution has its heading, in order; the team name with ";" and the
        // formula-like category come back whole, the category defused.
        std::vector<std::string> koppen;
        // A distribution heading is recognised by its place and shape: an empty record before it,
        // then two fields of which the second is the word for the count, such as "Per team" and
        // "Aantal". The loop starts at 1 because it looks one record back.
        for (size_t i = 1; i < r.size(); ++i)
            if (r[i - 1].empty() && r[i].size() == 2 && r[i][1] == g.aantal) koppen.push_back(r[i][0]);
        EXPECT_EQ(koppen, g.blokken);
        auto heeft = [&](std::vector<std::string> rij) { return std::find(r.begin(), r.end(), rij) != r.end(); };
        EXPECT_TRUE(heeft({"Team; Noord", "2"}));
        EXPECT_TRUE(heeft({"'=SUM(1)", "1"}));
        // Missing values in the reader's language, priorities by their name.
        EXPECT_TRUE(heeft({g.niemand, "2"}));
        // Two of the three tickets have no category; a missing one is counted under its own name,
        // not left out.
        EXPECT_TRUE(heeft({g.geenCategorie, "2"}));
        EXPECT_TRUE(heeft({g.normaal, "3"}));
        // A day without tickets still gets its record, with zeros, up to the last day of the
        // period.
        EXPECT_TRUE(heeft({"2026-02-07", "0", "0"}));
        EXPECT_EQ(r.back()[0], "2026-02-07");
    }
}

// The file name in the header is built from the period, so the dates a visitor types must be
// parsed before they get there. The cases cover header characters, impossible dates, an overlong
// period and spaces around a date.
TEST_F(RapportPagina, QueryDatesNeverReachTheHeaderUnchecked) {
    const store::RapportDagen standaard = store::RapportPeriode(*db_, {}).value();
    // The default period is asked from the store, since it moves with the current day; 30 days
    // back plus today gives the 31 day records expected below.
    const std::string gewoon = "attachment; filename=\"rapportage-" + standaard.Van + "-" + standaard.Tot + ".csv\"";
    struct Geval {
        std::string query, kop;
        size_t dagen;
    };
    // In the third case the end is kept and the start moves up: 9996-12-31 plus the 365 days of
    // each of 9997, 9998 and 9999 makes 1096 days. In the last, start and end are the same day,
    // which counts as one.
    const std::vector<Geval> gevallen = {
        {"van=2026-02-01%22%3Bx&tot=2026-02-07%0D%0AX-Kop:%20y", gewoon, 31},
        {"van=2026-02-30&tot=nooit", gewoon, 31},
        {"van=0001-01-01&tot=9999-12-31", "attachment; filename=\"rapportage-9996-12-31-9999-12-31.csv\"", 1096},
        {"van=%202026-02-01%20&tot=2026-02-01", "attachment; filename=\"rapportage-2026-02-01-2026-02-01.csv\"", 1},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.query);
        auto antwoord = get("/rapportage/export.csv?" + g.query, beheerder);
        ASSERT_EQ(antwoord.status, 200) << antwoord.body;
        EXPECT_EQ(antwoord.headers.Get("Content-Disposition"), g.kop);
        // The first query carries an encoded line break followed by a header; its absence shows
        // that the break did not split the response's headers.
        EXPECT_TRUE(antwoord.headers.Get("X-Kop").empty());
        const Records r = csv(antwoord.body);
        size_t dagen = 0;
        // Counts the day records by shape: three fields, the first ten characters long with a dash
        // after the year. Each comparison adds 0 or 1.
        for (const auto& rij : r) dagen += rij.size() == 3 && rij[0].size() == 10 && rij[0][4] == '-';
        EXPECT_EQ(dagen, g.dagen);
    }
}

TEST_F(RapportPagina, ScopeOfTheUser) {
    const std::string agent = sessie("Sam", "sam@x.test", "agent", {noord});
    const std::string zonderTeam = sessie("Tim", "tim@x.test", "agent");
    // Agents lack the right: refused on the page and both downloads.
    for (const char* pad : {"/rapportage", "/rapportage/export.csv", "/rapportage/export.pdf"}) {
        auto antwoord = get(pad, agent);
        EXPECT_EQ(antwoord.status, 403) << pad;
        EXPECT_NE(antwoord.body.find("Je mag de rapportage niet bekijken."), std::string::npos) << pad;
    }
    // Must come after the refusals above, which need the agent role without this right. The
    // existing sessions pick it up on their next request.
    exec("INSERT OR REPLACE INTO rechten (rol, recht, aan) VALUES ('agent', 'rapportage.bekijken', 1)");
    struct Geval {
        std::string wie, cookie, query;
        std::vector<std::string> cijfers;
    };
    // Asking for a team outside the user's scope falls back to that scope: the agent of Noord asks
    // for Zuid and gets Noord's 2, 1, 0, 1. A user without teams gets zeros, not the figures of
    // the whole desk.
    const std::vector<Geval> gevallen = {
        {"beheerder, alles", beheerder, "", {"3", "1", "0", "2"}},
        {"beheerder, Zuid", beheerder, "&team=" + std::to_string(zuid), {"1", "0", "0", "1"}},
        {"eigen team", agent, "", {"2", "1", "0", "1"}},
        {"ander team gevraagd", agent, "&team=" + std::to_string(zuid), {"2", "1", "0", "1"}},
        {"geen team", zonderTeam, "", {"0", "0", "0", "0"}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.wie);
        auto antwoord = get("/rapportage/export.csv?van=2026-02-01&tot=2026-02-07" + g.query, g.cookie);
        ASSERT_EQ(antwoord.status, 200) << antwoord.body;
        EXPECT_EQ(kerncijfers(csv(antwoord.body)), g.cijfers);
    }
}

TEST_F(RapportPagina, PdfKeyFiguresAndDistributions) {
    // A period with a resolved ticket that had a deadline: seven key-figure rows and the
    // distributions. An empty period: six rows and no distribution at all.
    struct Geval {
        std::string periode;
        bool gevuld;
    };
    for (const Geval& g :
         {Geval{"van=2026-02-01&tot=2026-02-07", true}, Geval{"van=2025-01-01&tot=2025-01-07", false}}) {
        SCOPED_TRACE(g.periode);
        auto antwoord = get("/rapportage/export.pdf?" + g.periode, beheerder);
        ASSERT_EQ(antwoord.status, 200) << antwoord.body;
        EXPECT_EQ(antwoord.headers.Get("Content-Type"), "application/pdf");
        const auto pad = map_.pad() / "rapport.pdf";
        std::ofstream(pad, std::ios::binary) << antwoord.body;
        std::string tekst;
        // The "-" sends the text to standard output, and -layout keeps the cells of a row on one
        // line, so a figure can be searched as "1 van 1 (100%)".
        FILE* p = ::popen(("pdftotext -layout " + pad.string() + " -").c_str(), "r");
        char buf[4096];
        for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) tekst.append(buf, n);
        ASSERT_EQ(p ? ::pclose(p) : -1, 0);
        for (const char* rij :
             {"Binnengekomen", "Opgelost", "Gesloten", "Nog open", "Gem. eerste reactie", "Gem. doorlooptijd"})
            EXPECT_NE(tekst.find(rij), std::string::npos) << rij << "\n" << tekst;
        // Comparing the search result with gevuld tests both ways: the row must be there in the
        // filled period and must be missing in the empty one.
        EXPECT_EQ(tekst.find("Op tijd opgelost") != std::string::npos, g.gevuld) << tekst;
        for (const char* blok : {"Per team", "Per agent", "Per categorie", "Per prioriteit", "Per soort"})
            EXPECT_EQ(tekst.find(blok) != std::string::npos, g.gevuld) << blok << "\n" << tekst;
        if (g.gevuld) {
            EXPECT_NE(tekst.find("1 van 1 (100%)"), std::string::npos) << tekst;
            EXPECT_NE(tekst.find("Zoë Çelik"), std::string::npos) << tekst;
            EXPECT_NE(tekst.find("Team; Noord"), std::string::npos) << tekst;
            EXPECT_EQ(tekst.find("'=SUM(1)"), std::string::npos) << tekst;  // only the CSV defuses formulas
        }
    }
}

}  // namespace
}  // namespace orvanta::web::test
