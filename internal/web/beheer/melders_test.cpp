/*
 * Runs the callers page and its posts against a test database, and checks the rows shown, the
 * redirect address and what is left in the users table. The filter is tested directly on the
 * store; the other tests of behaviour go through HTTP as a manager, an administrator or an agent
 * without the right to manage users. Redirect addresses are compared as whole strings, and their
 * parameters come in alphabetical order whatever order the handler added them in. Several tests
 * work through a list of cases on one database, where a later case may build on what an earlier
 * one changed.
 */
#include "web/beheer/melders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/entra.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/gebieden.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;

// Pins the set of routes with their guards. A route that is added, dropped or given another guard
// makes this fail until the list here is changed with it.
TEST(RouteTable, CallersArea) {
    using enum Bewaking;
    test::RouteLijst verwacht = {
        {"GET /gebruikers", agent},
        {"POST /gebruikers/{id}", agent},
        {"POST /gebruikers/{id}/verwijderen", agent},
        {"POST /gebruikers/bulk", agent},
    };
    EXPECT_EQ(test::routesVan(routesMelders), verwacht);
}

// Adds helpers for callers on top of BeheerTest: making one, reading a column back, following a
// page link and posting a bulk action.
class MeldersTest : public test::BeheerTest {
  protected:
    int64_t melder(const std::string& naam, const std::string& extra = "") {
        auto id = store::MaakGebruiker(*db_, naam, naam + "@example.nl", "melder", "");
        EXPECT_TRUE(id.has_value());
        if (!extra.empty()) sql("UPDATE users SET " + extra + " WHERE id = " + std::to_string(*id));
        return id.value_or(0);
    }
    // `kolom` may be any SQL expression, such as "rol || naam". A NULL reads as "-"; a row that is
    // gone reads as "<geen>".
    std::string veld(int64_t id, const std::string& kolom) {
        return tekst("SELECT coalesce(" + kolom + ", '-') FROM users WHERE id = " + std::to_string(id));
    }
    // The address of the page link with that rel, as a browser would follow it.
    static std::string link(const std::string& body, const std::string& rel) {
        // The search starts at the rel attribute and goes back to the nearest href before it, so
        // the href must come first in the tag and directly before rel. When either is missing the
        // result is empty, and a test on the address then fails.
        const size_t eind = body.find("\" rel=\"" + rel + "\"");
        const size_t begin = body.rfind("href=\"", eind);
        if (eind == std::string::npos || begin == std::string::npos) return {};
        // The 6 is the length of href=" itself, so the address starts right after the quote.
        std::string adres = body.substr(begin + 6, eind - begin - 6);
        // Undoes the escaping of the ampersand: "?na=x&amp;na_id=5" becomes "?na=x&na_id=5". The
        // search goes on one past the ampersand just written, so the loop always moves forward.
        for (size_t p = adres.find("&amp;"); p != std::string::npos; p = adres.find("&amp;", p + 1))
            adres.replace(p, 5, "&");
        return adres;
    }
    http::ClientResponse bulk(std::vector<std::pair<std::string, std::string>> velden, const std::string& wie) {
        return formulier("/gebruikers/bulk", std::move(velden), wie);
    }
};

// The filter as the database applies it, for the page and the bulk action's filter scope alike.
TEST_F(MeldersTest, FilterKeepsCallersOnly) {
    // The cases below compare complete lists of ids, so callers that are already in the database
    // have to go first.
    sql("DELETE FROM users WHERE rol = 'melder'");
    // Staff accounts are made with a password and callers with an empty one. Anna and Dirk exist
    // only to be left out: their addresses match "@x.nl", but their base role is not melder.
    auto maak = [&](const std::string& naam, const std::string& email, const std::string& rol,
                    const std::string& extra) {
        auto id = store::MaakGebruiker(*db_, naam, email, rol, rol == "melder" ? "" : "wachtwoord1");
        EXPECT_TRUE(id.has_value());
        if (!extra.empty()) sql("UPDATE users SET " + extra + " WHERE id = " + std::to_string(*id));
        return id.value_or(0);
    };
    const int64_t emile = maak("Émile Zola", "emile@x.nl", "melder", "");
    maak("Anna", "anna@x.nl", "agent", "");
    const int64_t bert = maak("Bert", "bert@y.nl", "melder", "actief = 0");
    const int64_t carla = maak("Carla", "carla@x.nl", "melder", "uitgesloten = 1");
    maak("Dirk", "dirk@x.nl", "beheerder", "");
    // A ticket in Émile's name, so that the status zonder_tickets has someone to leave out.
    store::NieuwTicket n;
    n.TeamID = store::StandaardTeam(*db_).value();
    n.MelderID = emile;
    ticket(n);
    struct Geval {
        std::string zoek, status;
        std::vector<int64_t> ids;
    } gevallen[] = {
        {"", "", {bert, carla, emile}},
        {"  ÉMILE ", "", {emile}},    // trimmed and lowered, also outside ASCII
        {"zola emile", "", {emile}},  // name, a space, then the address
        {"@x.nl", "", {carla, emile}},
        {"BERT B", "", {bert}},  // an ASCII name is lowered as well
        {"", "actief", {carla, emile}},
        {"", "uitgezet", {bert}},
        {"", "handmatig", {carla}},
        {"", "zonder_tickets", {bert}},  // Carla is kept by hand, Émile has a ticket
        {"", "onbekend", {bert, carla, emile}},
        {"100%", "", {}},  // no pattern characters: a plain containment
    };
    for (const auto& c : gevallen) {
        http::Values v;
        v.Set("zoek", c.zoek);
        v.Set("status", c.status);
        // The default place asks for the first page, and the size of 100 is far above the three
        // callers, so paging plays no part in these cases.
        auto pagina = store::MeldersOpPagina(*db_, melderFilter(v), {}, 100);
        ASSERT_TRUE(pagina.has_value()) << pagina.error().tekst();
        std::vector<int64_t> ids;
        for (const auto& u : pagina->melders) ids.push_back(u.ID);
        EXPECT_EQ(ids, c.ids) << c.zoek << "|" << c.status;
        // The total found is worked out apart from the rows on the page, so it is checked on its
        // own.
        EXPECT_EQ(pagina->gevonden, static_cast<int64_t>(c.ids.size())) << c.zoek << "|" << c.status;
    }
}

// A long list shows one page at a time, by name, with the filter kept in the page links;
// the filter scope of a bulk action still reaches every match, not the page shown.
TEST_F(MeldersTest, ALongListPagesAndTheFilterScopeReachesAll) {
    // 200 on a page plus 5 makes 205 callers: one full page and a second with 0201 to 0205.
    const int64_t aantal = kMeldersPerPagina + 5;
    // One statement makes all the rows, which is quicker than 205 calls. The numbers are padded to
    // four digits so that the order by name is the order by number; without it "reeks 10" would
    // come before "reeks 2".
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(aantal) +
        ") INSERT INTO users (naam, email, rol) SELECT printf('reeks %04d', i), printf('r%04d@example.nl', i), "
        "'melder' FROM n");
    // A caller outside the filter; the last check of this test shows that the bulk action left it
    // alone.
    melder("ander");

    auto eerste = get("/gebruikers?zoek=reeks", manager_);
    ASSERT_EQ(eerste.status, 200);
    EXPECT_THAT(eerste.body, HasSubstr("reeks 0001"));
    EXPECT_THAT(eerste.body, HasSubstr("reeks 0200"));
    EXPECT_THAT(eerste.body, ::testing::Not(HasSubstr("reeks 0201")));
    EXPECT_THAT(eerste.body, HasSubstr("Pagina 1 van 2 (205 gevonden)"));
    // The next page starts after the last name shown; the previous one ends before the first.
    const std::string volgende = link(eerste.body, "next");
    EXPECT_THAT(volgende, HasSubstr("/gebruikers?na=reeks+0200&na_id="));
    EXPECT_THAT(volgende, HasSubstr("&pagina=2&zoek=reeks"));
    // Three ways to the same second page: the link with the key of the last row, the bare page
    // number, and a number past the end, which falls back to the last page.
    for (const std::string& adres :
         {volgende, std::string("/gebruikers?zoek=reeks&pagina=2"), std::string("/gebruikers?zoek=reeks&pagina=99")}) {
        auto tweede = get(adres, manager_);
        EXPECT_THAT(tweede.body, HasSubstr("reeks 0201")) << adres;
        EXPECT_THAT(tweede.body, HasSubstr("reeks 0205")) << adres;
        EXPECT_THAT(tweede.body, ::testing::Not(HasSubstr("reeks 0200"))) << adres;
        EXPECT_THAT(tweede.body, HasSubstr("Pagina 2 van 2")) << adres;
    }
    // The way back uses the first row of page 2 as its key: the rows before 0201 are 0001 to 0200,
    // the full first page again.
    const std::string vorige = link(get(volgende, manager_).body, "prev");
    EXPECT_THAT(vorige, HasSubstr("/gebruikers?pagina=1&voor=reeks+0201&voor_id="));
    auto terug = get(vorige, manager_);
    EXPECT_THAT(terug.body, HasSubstr("reeks 0001"));
    EXPECT_THAT(terug.body, HasSubstr("reeks 0200"));
    EXPECT_THAT(terug.body, ::testing::Not(HasSubstr("reeks 0201")));
    EXPECT_THAT(terug.body, HasSubstr("Pagina 1 van 2"));

    // The confirmation page names 8 examples and gives the rest as a number: 205 - 8 = 197.
    auto vraag = bulk({{"actie", "uitzetten"}, {"bereik", "filter"}, {"zoek", "reeks"}}, manager_);
    EXPECT_THAT(vraag.body, HasSubstr("nog " + std::to_string(aantal - 8)));
    auto klaar = bulk({{"actie", "uitzetten"}, {"bereik", "filter"}, {"zoek", "reeks"}, {"bevestigd", "1"}}, manager_);
    EXPECT_EQ(klaar.headers.Get("Location"), "/gebruikers?aantal=205&melding=bulk&zoek=reeks");
    // Checked in the table as well as in the address: all 205 are switched off, including the five
    // that were never on the first page.
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE naam LIKE 'reeks%' AND actief = 0"), aantal);
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE naam = 'ander' AND actief = 1"), 1);
}

// The ticked id in both posts belongs to a caller outside the filter, to show that the filter
// scope does not read the ticks.
TEST_F(MeldersTest, FilterScopeAsksFirstWithAtMostEightExamples) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(melder("reeks" + std::to_string(i)));
    const int64_t ander = melder("ander");
    auto vraag = bulk({{"actie", "uitzetten"}, {"bereik", "filter"}, {"zoek", "reeks"}, {"ids", std::to_string(ander)}},
                      manager_);
    ASSERT_EQ(vraag.status, 200);
    // An example is written as name, " · ", address. The address also starts with "reeks", so " ·
    // reeks" occurs once for each example.
    size_t voorbeelden = 0;
    for (size_t p = vraag.body.find(" · reeks"); p != std::string::npos; p = vraag.body.find(" · reeks", p + 1))
        ++voorbeelden;
    EXPECT_EQ(voorbeelden, 8u);
    // Ten callers match and eight are named, which leaves two.
    EXPECT_THAT(vraag.body, HasSubstr("nog 2"));
    // The question alone changes nothing: the first caller is still switched on.
    EXPECT_EQ(veld(ids[0], "actief"), "1");

    // The same fields again with bevestigd=1 added, which is the only difference between asking
    // and doing.
    auto klaar = bulk({{"actie", "uitzetten"},
                       {"bereik", "filter"},
                       {"zoek", "reeks"},
                       {"ids", std::to_string(ander)},
                       {"bevestigd", "1"}},
                      manager_);
    EXPECT_EQ(klaar.headers.Get("Location"), "/gebruikers?aantal=10&melding=bulk&zoek=reeks");
    for (int64_t id : ids) EXPECT_EQ(veld(id, "actief"), "0");
    EXPECT_EQ(veld(ander, "actief"), "1");  // ticked, but outside the filter
}

// The outcome's counts come from the address, so only digits are shown; a failed erase's
// reason comes from the server, never from the address.
TEST_F(MeldersTest, ALinkPutsNoWordsOfItsOwnOnThePage) {
    // First a count of digits, to show that the outcome line does appear; without it the checks on
    // the missing word below could pass on a page that shows no outcome at all.
    EXPECT_THAT(get("/gebruikers?melding=bulk&aantal=10&overgeslagen=2", beheerder_).body,
                HasSubstr("Bulkactie uitgevoerd op 10 gebruikers."));
    // All three counts carry the same word, so one check covers each of them.
    auto pagina =
        get("/gebruikers?melding=bulk&aantal=Bel+0900-OPLICHTER&entra=OPLICHTER&overgeslagen=OPLICHTER", beheerder_);
    EXPECT_EQ(pagina.status, 200);
    EXPECT_THAT(pagina.body, ::testing::Not(HasSubstr("OPLICHTER")));

    pagina = get("/gebruikers?fout=wissen&reden=Bel+0900-OPLICHTER", beheerder_);
    EXPECT_THAT(pagina.body, HasSubstr("Wissen mislukte: er ging iets mis (de details staan in het logboek)."));
    EXPECT_THAT(pagina.body, ::testing::Not(HasSubstr("OPLICHTER")));
}

// The cases run in order on the same accounts, and later ones rely on earlier ones: both callers
// are marked by hand, then only b is released, which brings the sum from 2 to 1. After that b is
// promoted, and a is the one that gets deleted.
TEST_F(MeldersTest, BulkActionsOnTickedIds) {
    const int64_t a = melder("a");
    // Starts switched off with a time and an origin filled in, so that switching on can be seen to
    // clear uitgezet_door too: the check expects "1-", a 1 for actief and "-" for the NULL.
    const int64_t b = melder("b", "actief = 0, uitgezet_op = 'x', uitgezet_door = 'sync'");
    const int64_t uitEntra = melder("entra", "bron = 'entra'");
    int64_t agent = 0;
    sessie("Ada Agent", "ada@example.nl", "agent", {}, &agent);
    // Appends one "ids" field for each id, the way ticked boxes are posted: the same name several
    // times.
    auto ids = [](std::initializer_list<int64_t> l, std::vector<std::pair<std::string, std::string>> velden) {
        for (int64_t id : l) velden.emplace_back("ids", std::to_string(id));
        return velden;
    };
    // `controle` is placed after SELECT, so it may be a subquery or a constant. The cases that
    // only look at the address use "1" with the expected value "1".
    struct Geval {
        std::vector<std::pair<std::string, std::string>> velden;
        std::string wie, naar;
        std::string controle, waarde;  // SQL over the users, its expected value
    } gevallen[] = {
        // Bulk acts on callers only: an agent's id is skipped, and the page says so.
        {ids({a, agent}, {{"actie", "uitzetten"}}), manager_, "/gebruikers?aantal=1&melding=bulk&overgeslagen=1",
         "(SELECT group_concat(actief) FROM users WHERE id IN (" + std::to_string(a) + "," + std::to_string(agent) +
             ") ORDER BY id)",
         "0,1"},
        {ids({b, agent}, {{"actie", "aanzetten"}, {"status", "uitgezet"}}), manager_,
         "/gebruikers?aantal=1&melding=bulk&overgeslagen=1&status=uitgezet",
         "(SELECT actief || coalesce(uitgezet_door, '-') FROM users WHERE id = " + std::to_string(b) + ")", "1-"},
        {ids({a, b}, {{"actie", "handmatig"}}), manager_, "/gebruikers?aantal=2&melding=bulk",
         "(SELECT sum(uitgesloten) FROM users)", "2"},
        {ids({b}, {{"actie", "vrijgeven"}}), manager_, "/gebruikers?aantal=1&melding=bulk",
         "(SELECT sum(uitgesloten) FROM users)", "1"},
        {ids({b}, {{"actie", "promoveer"}}), manager_, "/gebruikers?aantal=1&melding=bulk",
         "(SELECT rol FROM users WHERE id = " + std::to_string(b) + ")", "agent"},
        {{{"actie", "promoveer"}}, manager_, "/gebruikers?aantal=0&melding=bulk", "1", "1"},
        {{{"actie", ""}, {"zoek", "x"}}, manager_, "/gebruikers?melding=bulkgeen&zoek=x", "1", "1"},
        // Never a directory user; never an administrator's account for a non-administrator.
        {ids({a, uitEntra, beheerderID_}, {{"actie", "verwijderen"}}), manager_,
         "/gebruikers?aantal=1&entra=1&melding=bulk&overgeslagen=1",
         "(SELECT count(*) FROM users WHERE id IN (" + std::to_string(uitEntra) + "," + std::to_string(beheerderID_) +
             "))",
         "2"},
        // Nobody acts on their own account here.
        {ids({beheerderID_}, {{"actie", "verwijderen"}}), beheerder_,
         "/gebruikers?aantal=0&melding=bulk&overgeslagen=1", "(SELECT count(*) FROM users WHERE rol = 'beheerder')",
         "1"},
        {ids({agent, beheerderID_}, {{"actie", "promoveer"}}), beheerder_,
         "/gebruikers?aantal=0&melding=bulk&overgeslagen=2",
         "(SELECT rol FROM users WHERE id = " + std::to_string(agent) + ")", "agent"},
    };
    // In the deletion case three ids are sent: a is deleted, the directory user is counted under
    // entra and the administrator under overgeslagen. The check then finds the last two still
    // there, hence 2.
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naar);
        EXPECT_EQ(bulk(g.velden, g.wie).headers.Get("Location"), g.naar);
        // The page is also opened at the address of the redirect, since that is where the person
        // reads that some were skipped.
        if (g.naar.find("overgeslagen=") != std::string::npos) {
            EXPECT_THAT(get(g.naar, g.wie).body, HasSubstr("zijn overgeslagen: dit zijn geen melders"));
        }
        EXPECT_EQ(tekst("SELECT " + g.controle), g.waarde);
    }
}

// The single-caller routes act on callers only: a staff account posted by id is not found.
// Editing, wiping, deleting and the download are offered only to those who may manage users.
TEST_F(MeldersTest, CallerActionsOnlyForThoseWhoMayTakeThem) {
    const int64_t m = melder("melder", "");
    const std::string zonderRecht = sessie("Ada Agent", "ada@example.nl", "agent");
    const std::string id = std::to_string(m);
    // Both people may open the page and see the caller. What differs is the four actions on the
    // row, which must all be there for the manager and all be absent for the agent.
    for (const auto& [wie, mag] : {std::pair{zonderRecht, false}, std::pair{manager_, true}}) {
        auto a = get("/gebruikers", wie);
        ASSERT_EQ(a.status, 200);
        EXPECT_THAT(a.body, HasSubstr("melder@example.nl"));
        for (const std::string& actie :
             {"action=\"/gebruikers/" + id + "\"", "action=\"/gebruikers/" + id + "/wissen\"",
              "action=\"/gebruikers/" + id + "/verwijderen\"", "href=\"/gebruikers/" + id + "/gegevens\""})
            EXPECT_EQ(a.body.find(actie) != std::string::npos, mag) << actie << (mag ? " missing" : " shown");
    }
}

TEST_F(MeldersTest, SingleCallerRoutesActOnCallersOnly) {
    const int64_t m = melder("melder", "");
    int64_t agent = 0, tweede = 0;
    // The ids of both staff accounts are kept, to post to them directly; the page itself gives no
    // link to them.
    const std::string zonderRecht = sessie("Ada Agent", "ada@example.nl", "agent", {}, &agent);
    sessie("Bo Beheer", "bo@example.nl", "beheerder", {}, &tweede);
    auto pad = [](int64_t id, std::string_view rest = "") {
        return "/gebruikers/" + std::to_string(id) + std::string(rest);
    };
    http::Values wijzig;
    wijzig.Set("naam", "Nieuwe Naam");
    wijzig.Set("email", "nieuw@example.nl");
    // One case for each way to be turned away: no right, an administrator's account for either
    // action, an agent's account for either action, an unknown id and an id that is no number. An
    // empty text means that the body is not compared.
    struct Geval {
        std::string pad, wie;
        int status;
        std::string tekst;
    } gevallen[] = {
        {pad(m), zonderRecht, 403, "Je mag gebruikers niet beheren."},
        {pad(tweede), manager_, 403, "Een beheerder wijzig je onder Agents."},
        {pad(tweede, "/verwijderen"), manager_, 403, "Een beheerder verwijder je onder Agents."},
        {pad(agent), manager_, 404, ""},
        {pad(agent, "/verwijderen"), manager_, 404, ""},
        {pad(999), manager_, 404, ""},
        {"/gebruikers/x1", manager_, 404, ""},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.pad);
        auto a = post(g.pad, wijzig, g.wie);
        EXPECT_EQ(a.status, g.status);
        if (!g.tekst.empty()) {
            // The answer to an error ends in a newline, which the table leaves out.
            EXPECT_EQ(a.body, g.tekst + "\n");
        }
    }
    // A refusal must also leave the data alone. Role and name are read as one string, so "agentAda
    // Agent" is the role agent followed by the unchanged name.
    EXPECT_EQ(veld(agent, "rol || naam"), "agentAda Agent");
    EXPECT_EQ(veld(tweede, "rol"), "beheerder");

    // A caller holding the extra role agent is a caller again afterwards.
    ASSERT_TRUE(store::voegRolToe(*db_, m, "agent"));
    // Changing a caller stores the base role melder with no extras, so the added role agent is
    // gone after a plain change of name and address.
    EXPECT_EQ(post(pad(m), wijzig, manager_).headers.Get("Location"), "/gebruikers?melding=opgeslagen");
    EXPECT_EQ(veld(m, "naam || '|' || email || '|' || rol"), "Nieuwe Naam|nieuw@example.nl|melder");
    EXPECT_FALSE(store::HaalGebruiker(*db_, m)->HeeftRol("agent"));
    EXPECT_EQ(post(pad(m, "/verwijderen"), {}, manager_).headers.Get("Location"), "/gebruikers?melding=verwijderd");
    // The row itself is gone after the deletion, not just switched off.
    EXPECT_EQ(veld(m, "rol"), "<geen>");

    auto pagina = get("/gebruikers", manager_);
    EXPECT_EQ(pagina.status, 200);
    EXPECT_THAT(pagina.body, ::testing::Not(HasSubstr("ada@example.nl")));
}

}  // namespace
}  // namespace orvanta::web
