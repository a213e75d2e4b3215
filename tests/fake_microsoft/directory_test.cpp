// The directory reads against the fake Graph: group search and its cache, paging limits,
// filter quoting, next links, owners, group facts, photos and error texts.
#include "msgegevens/directory.h"

#include <gmock/gmock.h>

#include <mutex>

#include "crypto/crypto.h"
#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "store/testhulp.h"

namespace orvanta {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// A test begins with a reset fake and a store already linked to it by a refresh token. It then
// sets up what the fake should answer and calls the msgegevens functions with *store_.
class Directory : public store::test::StoreTest {
  protected:
    // The order matters. The base SetUp runs before store_ is first used, and the reset comes
    // before the account and token that the test needs. VergeetGroepen drops any group list still
    // cached in this process; otherwise a list from an earlier test could answer a search and
    // upset the request counts.
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so without an address for the
        // fake nothing further is tried.
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        fake::stuur("reset");
        msgegevens::VergeetGroepen();
        fake::stuur("account", {{"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}, {"oid", "o-1"}, {"upn", "a@c.nl"}});
        std::string t = fake::stuur("refresh_token", {{"client_id", graph::kPubliekeClient},
                                                      {"scope", "User.Read offline_access"}})["refresh_token"];
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", t).has_value());
        // The base ends in a slash and paths such as "/eindeloos" start with one, so the join has
        // to give a single slash to match the answer scripted at /v1.0/eindeloos.
        zet("graph_basis", fake::adres() + "/v1.0/");
        zet("graph_login", fake::adres());
    }
    // ASSERT returns from this helper only. After a failed write the calling test records the
    // failure but runs on.
    void zet(std::string_view k, std::string_view w) { ASSERT_TRUE(store_->ZetInstelling(k, w).has_value()); }
    // The path is relative to /v1.0, unlike the path of a "script" answer, which is written out in
    // full.
    static void collectie(const std::string& pad, const json& items) {
        fake::stuur("collectie",
                    {{"path", pad}, {"scope", "User.Read.All|Group.Read.All|Device.Read.All"}, {"items", items}});
    }
    // Takes the tail of a path, so requests for different ids add up: "/registeredOwners" counts
    // those of all devices together. The log runs on within a test, which makes the expected
    // numbers running totals.
    static size_t aantal(std::string_view eind) { return fake::verzoeken(eind).size(); }
};

json groepen(const std::vector<std::string>& namen) {
    json uit = json::array();
    for (size_t i = 0; i < namen.size(); ++i)
        uit.push_back({{"id", "g" + std::to_string(i)}, {"displayName", namen[i]}});
    return uit;
}

// Keeps the order of the list, so ElementsAre checks the sorting as well as the content.
std::vector<std::string> namen(const std::vector<msgegevens::Groep>& lijst) {
    std::vector<std::string> uit;
    for (const auto& g : lijst) uit.push_back(g.Naam);
    return uit;
}

TEST_F(Directory, GroupSearchPrefixFirstCachedPerClient) {
    // With the nameless group added below this makes six: three names containing "bet", one
    // unrelated, and two without a usable name that the search has to pass over.
    json lijst = groepen({"alfa-Beta", "Betaald", "Beta", "  ", "Gamma"});
    lijst.push_back({{"id", "zonder-naam"}});
    collectie("/groups", lijst);

    auto blanco = msgegevens::ZoekGroepenOpNaam(*store_, "   ");
    ASSERT_TRUE(blanco.has_value());
    EXPECT_TRUE(blanco->empty());
    EXPECT_EQ(aantal("/groups"), 0u) << "no request for a blank search";

    // The search text is trimmed and compared without regard to case. "Beta" and "Betaald" start
    // with it and come first, in name order although the fake gives them the other way round;
    // "alfa-Beta" merely contains it and comes last.
    auto gevonden = msgegevens::ZoekGroepenOpNaam(*store_, " bet ");
    ASSERT_TRUE(gevonden.has_value()) << gevonden.error().tekst();
    EXPECT_THAT(namen(*gevonden), ElementsAre("Beta", "Betaald", "alfa-Beta"));
    EXPECT_EQ(aantal("/groups"), 1u);
    // A different search text still causes no request, because the cache holds the whole group
    // list and not the result of one search.
    ASSERT_TRUE(msgegevens::ZoekGroepenOpNaam(*store_, "gam").has_value());
    EXPECT_EQ(aantal("/groups"), 1u) << "served from the cache";

    // Groepen reads from Graph itself, without the cache. That is the second request in the log,
    // and why the search under the new client below makes three.
    auto alle = msgegevens::Groepen(*store_);
    ASSERT_TRUE(alle.has_value());
    EXPECT_EQ(alle->size(), 6u) << "Groepen keeps groups without a name";

    // The desk's own app registration: its link is a refresh token of that client.
    fake::stuur("app", {{"client_id", "eigen-app"}});
    // A refresh token belongs to the client it was issued to, so the app is made known first, and
    // the stored token and ms_client are then changed together before the next search.
    std::string t = fake::stuur("refresh_token", {{"client_id", "eigen-app"}, {"scope", "User.Read"}})["refresh_token"];
    ASSERT_TRUE(store_->ZetGeheim("ms_refresh", t).has_value());
    zet("ms_client", "eigen-app");
    ASSERT_TRUE(msgegevens::ZoekGroepenOpNaam(*store_, "bet").has_value());
    EXPECT_EQ(aantal("/groups"), 3u) << "a new client fetches again";
    // Moves the test's clock just past the 30 minutes a cached list stays valid; the client is
    // unchanged, so age alone causes the fourth request.
    nu += std::chrono::minutes(31);
    ASSERT_TRUE(msgegevens::ZoekGroepenOpNaam(*store_, "bet").has_value());
    EXPECT_EQ(aantal("/groups"), 4u) << "older than 30 minutes";
}

// An empty answer is not kept: both calls go to Graph, giving two requests where a cached list
// would have given one.
TEST_F(Directory, EmptyGroupListIsNeverAHit) {
    collectie("/groups", json::array());
    ASSERT_TRUE(msgegevens::AlleGroepen(*store_).has_value());
    ASSERT_TRUE(msgegevens::AlleGroepen(*store_).has_value());
    EXPECT_EQ(aantal("/groups"), 2u);
}

TEST_F(Directory, FilterGroepenKeepsTwentyFive) {
    std::vector<msgegevens::Groep> lijst;
    for (int i = 0; i < 40; ++i) lijst.push_back({std::to_string(i), "Team " + std::to_string(i)});
    lijst.push_back({"x", "Het team"});
    // All 41 names contain the text, so the limit of 25 decides. The result keeps the order of the
    // input: it ends at "Team 24", where a plain text sort would have ended at "Team 30". "Het
    // team" matches too, but falls outside the limit.
    auto uit = msgegevens::FilterGroepen(lijst, "TEAM");
    ASSERT_EQ(uit.size(), 25u);
    EXPECT_EQ(uit.back().Naam, "Team 24");
    // An empty search text gives no groups, not the whole list.
    EXPECT_TRUE(msgegevens::FilterGroepen(lijst, "").empty());
}

TEST_F(Directory, PagingReadsAllAndStopsAtTheLimits) {
    json leden = json::array();
    for (int i = 0; i < 4500; ++i) leden.push_back({{"id", "u" + std::to_string(i)}});
    collectie("/groups/g1/transitiveMembers", leden);
    // Starts as true, so the check below proves that the call itself writes false for a complete
    // list.
    bool afgekapt = true;
    auto ids = msgegevens::LedenVanGroep(*store_, "g1", &afgekapt);
    ASSERT_TRUE(ids.has_value()) << ids.error().tekst();
    EXPECT_EQ(ids->size(), 4500u);
    EXPECT_FALSE(afgekapt);
    // 4500 members fill four pages of 999, which is 3996, and leave 504 for a fifth.
    EXPECT_EQ(aantal("/transitiveMembers"), 5u) << "pages of 999";

    // A next link that never ends: 60 pages with the desk's token, 10 with a given one.
    std::string zelf = fake::adres() + "/v1.0/eindeloos?$top=1";
    // The answer names its own address as the next page, so reading ends only at the page limit.
    // Each page holds one item, which makes the item count equal to the page count. The scripted
    // path leaves out the query.
    fake::stuur("script", {{"method", "GET"},
                           {"path", "/v1.0/eindeloos"},
                           {"body", json{{"value", {{{"id", "x"}}}}, {"@odata.nextLink", zelf}}.dump()}});
    auto items = msgegevens::haalItems(*store_, "/eindeloos?$top=1", &afgekapt);
    ASSERT_TRUE(items.has_value()) << items.error().tekst();
    EXPECT_EQ(items->size(), 60u);
    EXPECT_TRUE(afgekapt) << "a list cut off at the limit says so";
    zelf = fake::adres() + "/eindeloos";  // outside Graph's paths: the fake checks no token there
    fake::stuur("script", {{"method", "GET"},
                           {"path", "/eindeloos"},
                           {"body", json{{"value", {{{"id", "x"}}}}, {"@odata.nextLink", zelf}}.dump()}});
    // haalPaginas takes a full address and a token, where haalItems takes a path and gets both
    // from the store.
    auto metToken = msgegevens::haalPaginas(zelf, "any");
    ASSERT_TRUE(metToken.has_value()) << metToken.error().tekst();
    EXPECT_EQ(metToken->size(), 10u);
}

TEST_F(Directory, NextLinkToAnotherHostIsNotFollowed) {
    // Same fake, but under another host name: the token must not go there.
    std::string ander = fake::adres();
    ander.replace(ander.find("127.0.0.1"), 9, "localhost");
    fake::stuur("script",
                {{"method", "GET"},
                 {"path", "/v1.0/groups"},
                 {"body", json{{"value", json::array()}, {"@odata.nextLink", ander + "/v1.0/buiten"}}.dump()}});
    auto g = msgegevens::Groepen(*store_);
    // The foreign link fails the whole read, so the caller gets an error and not a first page that
    // looks complete.
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(aantal("/buiten"), 0u);
}

TEST_F(Directory, UsersByFieldQuoteAndErrors) {
    collectie("/users", {{{"id", "1"},
                          {"department", "O'Brien & Zn"},
                          {"displayName", "Ann"},
                          {"userPrincipalName", "Ann@C.nl"},
                          {"userType", "GUEST"}},
                         {{"id", "2"}, {"department", "ICT"}, {"mail", "b@c.nl"}}});
    // The value is trimmed before use. The quote and the ampersand test two separate layers: a
    // quote inside an OData string is doubled, and the ampersand must be escaped in the URL or the
    // filter would break off after O''Brien.
    auto u = msgegevens::GebruikersOpVeld(*store_, "afdeling", " O'Brien & Zn ");
    ASSERT_TRUE(u.has_value()) << u.error().tekst();
    ASSERT_EQ(u->size(), 1u);
    EXPECT_EQ((*u)[0].Email, "Ann@C.nl") << "the upn unchanged when mail is empty";
    EXPECT_TRUE((*u)[0].Gast);
    EXPECT_TRUE((*u)[0].Actief) << "no accountEnabled in the answer: not blocked";
    auto log = fake::verzoeken("/users");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(http::ParseQuery(log[0]["query"].get<std::string>()).Get("$filter"), "department eq 'O''Brien & Zn'");

    // The first case fails on the field name. The second has a known field, as its message shows,
    // and fails because the value is blank after trimming.
    struct Geval {
        std::string veld, waarde, fout;
    } gevallen[] = {{"functie", "x", "onbekend veld \"functie\""},
                    {"kantoor", "  ", "vul een waarde in om op te zoeken"}};
    for (const auto& g : gevallen) {
        auto r = msgegevens::GebruikersOpVeld(*store_, g.veld, g.waarde);
        ASSERT_FALSE(r.has_value()) << g.veld;
        EXPECT_EQ(r.error().tekst(), g.fout);
    }
}

TEST_F(Directory, UserRecordFromGraph) {
    auto g = msgegevens::leesGebruiker(
        R"({"id":"9","displayName":"Bo","givenName":"B","mail":"bo@c.nl","userPrincipalName":"x@c.nl",)"
        R"("department":"D","jobTitle":"J","officeLocation":"K","accountEnabled":false,"userType":"Member"})");
    ASSERT_TRUE(g.has_value());
    // mail goes before userPrincipalName when both are filled.
    EXPECT_EQ(g->Email, "bo@c.nl");
    EXPECT_EQ(g->Kantoor, "K");
    EXPECT_FALSE(g->Actief);
    EXPECT_FALSE(g->Gast);
    // A user without an id is refused, and so is JSON that is not an object.
    EXPECT_FALSE(msgegevens::leesGebruiker(R"({"displayName":"zonder id"})").has_value());
    EXPECT_FALSE(msgegevens::leesGebruiker("[1]").has_value());
}

TEST_F(Directory, OwnersFilledOnceEachWithRisingProgress) {
    std::vector<msgegevens::Apparaat> lijst;
    for (int i = 0; i < 10; ++i) {
        msgegevens::Apparaat a;
        a.ID = "d" + std::to_string(i);
        // The first three devices already have an owner address and must be left alone. The fake
        // holds owners for them too, so the seven requests below come from skipping them and not
        // from missing data.
        if (i < 3) a.EigenaarMail = "al@c.nl";
        lijst.push_back(a);
        collectie("/devices/" + a.ID + "/registeredOwners",
                  {{{"id", "o0"}, {"displayName", "Leeg"}},
                   {{"id", "o1"}, {"displayName", "Eig " + a.ID}, {"mail", " Eig@C.NL "}}});
    }
    std::vector<int> tellingen;
    // Progress also counts the skipped devices, so it runs to 10 with only 7 requests. The
    // callback takes no lock, so calls to it must not overlap.
    msgegevens::VulEigenaren(*store_, lijst, [&](int gedaan, int totaal) {
        EXPECT_EQ(totaal, 10);
        tellingen.push_back(gedaan);
    });
    EXPECT_THAT(tellingen, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
    EXPECT_EQ(aantal("/registeredOwners"), 7u);
    EXPECT_EQ(lijst[0].EigenaarMail, "al@c.nl");
    EXPECT_EQ(lijst[5].EigenaarMail, "eig@c.nl");
    EXPECT_EQ(lijst[5].EigenaarNaam, "Eig d5");
}

TEST_F(Directory, DevicesOfAGroup) {
    // The members mix a user with devices. Only ids that also occur in /devices give a result: u1
    // drops out for lack of a device, d3 for not being a member.
    collectie("/groups/g1/transitiveMembers", {{{"id", "u1"}}, {{"id", "d2"}}, {{"id", "d1"}}});
    collectie("/devices", {{{"id", "d1"},
                            {"displayName", " zeta "},
                            {"operatingSystem", "Windows"},
                            {"operatingSystemVersion", ""},
                            {"model", "X1"}},
                           {{"id", "d2"}, {"displayName", "Alfa"}, {"manufacturer", "HP"}, {"model", "Z"}},
                           {{"id", "d3"}, {"displayName", "buiten de groep"}}});
    auto a = msgegevens::ApparatenInGroep(*store_, "g1");
    ASSERT_TRUE(a.has_value()) << a.error().tekst();
    ASSERT_EQ(a->size(), 2u);
    // Alfa comes before zeta although /devices lists them the other way round. Maker and model are
    // joined with a space, and an absent maker or empty version leaves no stray space.
    EXPECT_EQ((*a)[0].Model, "HP Z");
    EXPECT_EQ((*a)[1].Naam, "zeta");
    EXPECT_EQ((*a)[1].OS, "Windows");
    EXPECT_EQ((*a)[1].Model, "X1");

    collectie("/groups/leeg/transitiveMembers", json::array());
    // The call above has already read the devices, so the check compares with this count and not
    // with zero.
    const size_t voor = aantal("/devices");
    ASSERT_TRUE(msgegevens::ApparatenInGroep(*store_, "leeg").has_value());
    EXPECT_EQ(aantal("/devices"), voor) << "no members: the devices are not read";
}

TEST_F(Directory, GroupFactsAndRefusalTexts) {
    fake::stuur("script", {{"method", "GET"}, {"path", "/v1.0/groups/g1"}, {"body", R"({"displayName":"Sales"})"}});
    json leden = json::array();
    for (int i = 0; i < 4500; ++i) leden.push_back({{"id", std::to_string(i)}});
    // The count comes from /members/$count, as the refusal scripted further down shows.
    collectie("/groups/g1/members", leden);
    auto f = msgegevens::GroepInfo(*store_, "g1");
    ASSERT_TRUE(f.has_value()) << f.error().tekst();
    EXPECT_EQ(f->Naam, "Sales");
    EXPECT_EQ(f->Leden, 4500);

    fake::stuur("script",
                {{"method", "GET"}, {"path", "/v1.0/groups/g1/members/$count"}, {"status", 403}, {"body", "{}"}});
    f = msgegevens::GroepInfo(*store_, "g1");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->Leden, 0) << "a refused count is 0, not an error";

    // The body " nee \n" is trimmed and put into the message. A 401 adds advice about the missing
    // permission, while a 404 ends after the reason.
    struct Geval {
        int status;
        std::string tekst;
    } gevallen[] = {{401,
                     "Microsoft weigerde het verzoek (401): nee. Er ontbreekt een recht op de app-registratie; geef "
                     "opnieuw toestemming."},
                    {404, "Microsoft weigerde het verzoek (404): nee."}};
    for (const auto& g : gevallen) {
        const std::string pad = "/fout" + std::to_string(g.status);
        fake::stuur("script", {{"method", "GET"}, {"path", pad}, {"status", g.status}, {"body", " nee \n"}});
        auto a = msgegevens::haalAdresKop(fake::adres() + pad, "t");
        ASSERT_FALSE(a.has_value());
        EXPECT_EQ(a.error().tekst(), g.tekst);
    }
}

TEST_F(Directory, Photos) {
    // The length is 4 signature bytes plus the 8 letters of "jpegdata". The j is no hex digit, so
    // it ends the \xE0 escape.
    const std::string jpeg("\xFF\xD8\xFF\xE0jpegdata", 12);
    struct Geval {
        std::string id;
        int status;
        std::string data;
        std::string mime;  // expected; empty: no photo
        int foutStatus;    // expected refusal; 0: none
        // Tells whether a refusal concerns this one user. The import carries on after such a
        // refusal (503) and stops fetching photos after the other kind (403).
        bool perGebruiker;
    } gevallen[] = {
        {"jpeg", 200, jpeg, "image/jpeg", 0, false},
        {"gif", 200, "GIF89a....", "", 0, false},
        {"geen", 404, "", "", 0, false},
        {"verboden", 403, "", "", 403, false},
        {"druk", 503, "", "", 503, true},
    };
    for (const auto& g : gevallen) {
        fake::stuur("foto", {{"id", g.id}, {"status", g.status}, {"base64", crypto::Base64Encode(g.data)}});
        auto f = msgegevens::Foto(*store_, g.id);
        if (g.foutStatus != 0) {
            ASSERT_FALSE(f.has_value()) << g.id;
            EXPECT_EQ(f.error().Status, g.foutStatus);
            EXPECT_EQ(f.error().PerGebruiker(), g.perGebruiker) << g.id;
            EXPECT_TRUE(
                f.error().Error().starts_with("Microsoft weigerde de foto (" + std::to_string(g.foutStatus) + "): "))
                << f.error().Error();
            continue;
        }
        ASSERT_TRUE(f.has_value()) << g.id << ": " << f.error().Error();
        EXPECT_EQ(f->Mime, g.mime) << g.id;
        EXPECT_EQ(f->Data, g.mime.empty() ? "" : g.data) << g.id;
    }
}

TEST_F(Directory, ShortErrorText) {
    EXPECT_EQ(msgegevens::kortFout(Fout(" een\ntwee\r\n")), "een twee");
    const std::string lang = msgegevens::kortFout(Fout(std::string(400, 'x')));
    // Cut at 300 characters with three dots added, so the longest text is 303.
    EXPECT_EQ(lang, std::string(300, 'x') + "...");
}

}  // namespace
}  // namespace orvanta
