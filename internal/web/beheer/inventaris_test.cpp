// The inventory through the whole desk on 127.0.0.1: search, the row cap, new assets, the
// ticket link and the owner link. The browser-side filters and sorting are tested in Chromium.
#include "web/beheer/inventaris.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/apparaten.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/teams.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::V;

// Compares the whole route table, so a route that is added, dropped or given another guard fails
// here until this list is changed with it.
TEST(InventarisRoutes, Guards) {
    using enum Bewaking;
    EXPECT_EQ(test::routesVan(routesInventaris), (test::RouteLijst{
                                                     {"GET /inventaris", alsAgent},
                                                     {"POST /inventaris", alsAgent},
                                                     {"POST /tickets/{nummer}/asset", ticket},
                                                     {"POST /inventaris/koppelen", agent},
                                                     {"POST /inventaris/bijwerken", agent},
                                                 }));
}

// Gives each test a desk with one agent and one administrator signed in, and helpers that go
// straight to the store, past the web forms.
class Inventaris : public test::DeskTest {
  protected:
    void SetUp() override {
        // Must come first: the lines below already use the database that the base class sets up.
        DeskTest::SetUp();
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent", {store::StandaardTeam(*db_).value()});
        // The last argument receives Bea's user id, which the owner tests need. The role set is
        // then changed to "agent", and the tests below still rely on her administrator rights, so
        // those must survive ZetRollen.
        beheerder_ = sessie("Bea Beheer", "bea@desk.nl", "beheerder", {}, &beheerderID_);
        ASSERT_TRUE(store::ZetRollen(*db_, beheerderID_, {"agent"}));
    }
    // Fills only name and serial number; the other fields keep the defaults of NieuwAsset.
    int64_t asset(std::string naam, std::string serie = "") {
        store::NieuwAsset a;
        a.Naam = std::move(naam);
        a.Serienummer = std::move(serie);
        return store::MaakAsset(*db_, a).value();
    }
    // Returns the names in the order of the list, so a comparison covers both what is found and
    // how it is sorted.
    std::vector<std::string> namen(std::string_view zoek) {
        std::vector<std::string> uit;
        const auto lijst = store::LijstInventaris(*db_, zoek).value();
        for (const auto& a : lijst) uit.push_back(a.Naam);
        return uit;
    }
    // Reads one column as stored. NULL comes back as the text "NULL", which keeps it apart from an
    // empty string, and a failed query gives "?". A column name cannot be a bound parameter and is
    // joined into the SQL, so pass only fixed names from the tests.
    std::string kolom(int64_t id, std::string_view naam) {
        return db_
            ->Schrijf([&](sqlite::Database& d) {
                return d.queryText("SELECT coalesce(" + std::string(naam) + ", 'NULL') FROM assets WHERE id = ?", id);
            })
            .value_or("?");
    }

    std::string agent_, beheerder_;
    int64_t beheerderID_ = 0;
};

TEST_F(Inventaris, SearchFindsPartsOfNamesAndSerialNumbersAsBoundText) {
    asset("Laptop Anna", "SN-4711-XZ");
    asset("Kopieerapparaat", "HP100");
    asset("Bureaustoel", "");
    asset("100% wol", "");
    EXPECT_EQ(namen("4711"), std::vector<std::string>{"Laptop Anna"});
    // Blanks around the term are ignored, and a term of only blanks, two lines below, lists all
    // four assets.
    EXPECT_EQ(namen("  4711  "), namen("4711"));
    EXPECT_EQ(namen("KOPIEER"), std::vector<std::string>{"Kopieerapparaat"});
    EXPECT_EQ(namen("   ").size(), 4u);
    // Were this text spliced into the SQL it could match every row; as a bound value it is just a
    // string that no asset contains.
    EXPECT_TRUE(namen("' OR 1=1 --").empty());

    // A plus sign in a query string stands for a space, so the handler receives " 4711 " with its
    // blanks.
    auto a = get("/inventaris?zoek=+4711+", agent_);
    ASSERT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr("Laptop Anna"));
    EXPECT_THAT(a.body, Not(HasSubstr("Kopieerapparaat")));
    EXPECT_THAT(a.body, HasSubstr("value=\" 4711 \""));  // the field shows the text as typed
}

TEST_F(Inventaris, TheListStopsAtThreeHundredByNameInactiveIncluded) {
    // Written straight into the table in one transaction. The zero-padded numbers make name order
    // equal to number order, and i % 2 leaves the even rows inactive, so "Apparaat 000" is
    // inactive and still has to lead the list.
    ASSERT_TRUE(db_->Transactie([](sqlite::Database& d) -> Leeg {
        for (int i = 0; i < 305; ++i) {
            char naam[16];
            std::snprintf(naam, sizeof naam, "Apparaat %03d", i);
            PROBEER(d.run("INSERT INTO assets (naam, actief) VALUES (?, ?)", std::string(naam), i % 2));
        }
        return {};
    }));
    const auto lijst = store::LijstInventaris(*db_, "").value();
    // Of the 305 rows, 000 to 299 remain and 300 to 304 fall off. The page counts the rows shown,
    // not the rows stored.
    ASSERT_EQ(lijst.size(), 300u);
    EXPECT_EQ(lijst.front().Naam, "Apparaat 000");
    EXPECT_FALSE(lijst.front().Actief);
    EXPECT_EQ(lijst.back().Naam, "Apparaat 299");
    auto a = get("/inventaris", agent_);
    EXPECT_THAT(a.body, HasSubstr("300 apparaten"));
    EXPECT_THAT(a.body, Not(HasSubstr("Apparaat 300")));
}

// The add form offers every active location (and no switched-off one); one device is one.
TEST_F(Inventaris, AddFormOffersTheActiveLocationsAndCountsInWords) {
    // One location stays active and one is switched off. The option is matched with its id, since
    // that id is what the form posts back.
    const int64_t kelder = store::MaakLocatie(*db_, "Kelder").value();
    const int64_t zolder = store::MaakLocatie(*db_, "Zolder").value();
    ASSERT_TRUE(store::ZetLocatieActief(*db_, zolder, false));
    asset("Printer");
    auto a = get("/inventaris", beheerder_);
    ASSERT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr("<option value=\"" + std::to_string(kelder) + "\">Kelder</option>"));
    EXPECT_THAT(a.body, Not(HasSubstr("Zolder")));
    // The leading ">" pins the start of the number, so a count such as 11 would not match, and the
    // closing tag rules out a longer word.
    EXPECT_THAT(a.body, HasSubstr(">1 apparaat</p>"));
}

TEST_F(Inventaris, NewAssetsStoreBlankDatesAsNull) {
    // Each field is a different kind of input: a name with blanks around it, blank text, a blank
    // date, a real date, an empty owner and a location that is no number.
    auto a = post("/inventaris",
                  V({{"naam", "  Beamer  "},
                     {"soort", "  "},
                     {"aankoop", " "},
                     {"garantie", "2030-01-31"},
                     {"eigenaar", ""},
                     {"locatie", "abc"}}),
                  agent_);
    EXPECT_EQ(a.headers.Get("Location"), "/inventaris?melding=toegevoegd");
    // The redirect does not carry the new id, so the asset is found again by its trimmed name.
    const int64_t id = store::LijstInventaris(*db_, "Beamer").value().at(0).ID;
    EXPECT_EQ(kolom(id, "naam"), "Beamer");
    // A blank kind is stored as empty text, while the blank date below becomes NULL: the handler
    // trims the one and passes the other through emptyNull.
    EXPECT_EQ(kolom(id, "soort"), "");
    EXPECT_EQ(kolom(id, "aankoop_op"), "NULL");
    EXPECT_EQ(kolom(id, "garantie_tot"), "2030-01-31");
    EXPECT_EQ(kolom(id, "eigenaar"), "NULL");
    EXPECT_EQ(kolom(id, "locatie_id"), "NULL");
    // The form sends no source; an asset added this way is marked "handmatig" all the same.
    EXPECT_EQ(kolom(id, "bron"), "handmatig");
    // A location that does not exist is refused by the database: the form says so.
    EXPECT_EQ(post("/inventaris", V({{"naam", "X"}, {"locatie", "999"}}), agent_).headers.Get("Location"),
              "/inventaris?melding=fout");
    // The expected text comes from the translations, so rewording the message does not break the
    // test.
    EXPECT_THAT(get("/inventaris?melding=fout", agent_).body,
                HasSubstr(web_->talen().T("nl", "inventaris.toevoegen_mislukt")));
}

TEST_F(Inventaris, LinkingToATicketTwiceKeepsOneLink) {
    const int64_t printer = asset("Printer");
    store::NieuwTicket n;
    n.TeamID = store::StandaardTeam(*db_).value();
    const store::Ticket t = ticket(n);
    const std::string route = "/tickets/" + t.Nummer + "/asset";
    // The same asset twice, then zero, an id without an asset and text that is no number. Every
    // post must lead back to the ticket, and the id printed on failure tells which one did not.
    for (const std::string& id :
         std::vector<std::string>{std::to_string(printer), std::to_string(printer), "0", "999999", "x"}) {
        auto a = post(route, V({{"asset_id", id}}), agent_);
        EXPECT_EQ(a.headers.Get("Location"), "/tickets/" + t.Nummer) << id;
    }
    // Exactly one row shows both that the repeat added nothing and that the three unusable ids
    // left no link behind.
    const auto gekoppeld = store::AssetsVanTicket(*db_, t.ID).value();
    ASSERT_EQ(gekoppeld.size(), 1u);
    EXPECT_EQ(gekoppeld[0].ID, printer);
}

TEST_F(Inventaris, OnlyAdministratorsSetTheOwner) {
    const int64_t laptop = asset("Laptop");
    // The refusal carries the handler's own message, which shows that the agent passed the route
    // guard and was stopped by the rights check.
    auto geweigerd =
        post("/inventaris/koppelen", V({{"asset_id", std::to_string(laptop)}, {"gebruiker", "1"}}), agent_);
    EXPECT_EQ(geweigerd.status, 403);
    EXPECT_THAT(geweigerd.body, HasSubstr("Je mag de inventaris niet beheren."));

    auto gezet =
        post("/inventaris/koppelen",
             V({{"asset_id", std::to_string(laptop)}, {"gebruiker", std::to_string(beheerderID_)}}), beheerder_);
    EXPECT_EQ(gezet.headers.Get("Location"), "/inventaris?melding=gekoppeld");
    // Only a user id was posted, yet the row also shows that user's name as owner.
    const auto rij = store::LijstInventaris(*db_, "Laptop").value().at(0);
    EXPECT_EQ(rij.EigenaarID, beheerderID_);
    EXPECT_EQ(rij.Eigenaar, "Bea Beheer");
    auto pagina = get("/inventaris", agent_);
    // The owner links to the users page, searched by mail address; the at sign has to appear there
    // as %40.
    EXPECT_THAT(pagina.body,
                HasSubstr("href=\"/gebruikers?zoek=bea%40desk.nl#gebruiker-" + std::to_string(beheerderID_) + "\""));

    // User 0 takes the owner away, and both the id and the name column must be emptied, or the
    // list would keep showing the old name.
    post("/inventaris/koppelen", V({{"asset_id", std::to_string(laptop)}, {"gebruiker", "0"}}), beheerder_);
    EXPECT_EQ(kolom(laptop, "eigenaar_id"), "NULL");
    EXPECT_EQ(kolom(laptop, "eigenaar"), "NULL");
}

// An agent is shown neither the way to the administrators' CSV import nor a failed directory
// run he cannot act on.
TEST_F(Inventaris, AnAgentSeesOnlyWhatHeMayUse) {
    // Stores a failed run as the worker's state, so there is an error that the page could show.
    ASSERT_TRUE(store::ZetToestandFout(*db_, store::toestand::Inventaris,
                                       Fout("er zijn nog geen groepen gekozen", FoutSoort::ongeldig)));
    struct Geval {
        const char* wie;
        std::string sessie;
        bool ziet;
    } gevallen[] = {{"agent", agent_, false}, {"administrator", beheerder_, true}};
    // Both people get the same page with the same stored error; only what they see of it may
    // differ. The trace names the person when a check fails.
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.wie);
        auto pagina = get("/inventaris", g.sessie);
        ASSERT_EQ(pagina.status, 200);
        EXPECT_EQ(pagina.body.find("href=\"/koppelingen/csv?soort=apparaten\"") != std::string::npos, g.ziet);
        EXPECT_EQ(pagina.body.find("class=\"melding ernstig\" role=\"alert\"") != std::string::npos, g.ziet);
        // Hiding the link is not enough: the import page itself must also answer an agent with
        // 403.
        EXPECT_EQ(get("/koppelingen/csv?soort=apparaten", g.sessie).status, g.ziet ? 200 : 403);
    }
}

TEST_F(Inventaris, DirectoryDevicesLinkToTheAdminCentreAndNamesShowEscaped) {
    // Inserted directly, because the add form has no fields for the directory id, model or last
    // contact. The name is markup and the id holds a slash, so both kinds of escaping are put to
    // work.
    ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) {
        return d.run(
            "INSERT INTO assets (naam, bron, entra_id, laatste_contact, model, os) VALUES "
            "('<img src=x onerror=alert(1)>', 'entra', 'ab/c', '2026-03-05T15:07:00Z', 'T14', 'Windows')");
    }));
    auto a = get("/inventaris", agent_);
    EXPECT_THAT(a.body, HasSubstr("&lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_THAT(a.body, Not(HasSubstr("<img src=x")));
    // This compares the page with the function that built the address, so it would miss a mistake
    // in that function. The next line therefore checks the escaped ending against fixed text.
    EXPECT_THAT(a.body, HasSubstr("href=\"" + entraApparaatAdres("ab/c") + "\""));
    EXPECT_TRUE(entraApparaatAdres("ab/c").ends_with("/objectId/ab%2Fc"));
    EXPECT_THAT(a.body, HasSubstr("T14 · Windows"));
}

}  // namespace
}  // namespace orvanta::web
