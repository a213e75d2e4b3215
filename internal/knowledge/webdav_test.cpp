/*
 * Runs the WebDAV reader against a small local server whose raw answers each test fills in. The
 * fixture maps method and path to an answer, and the tests then check three things: the result,
 * the exact requests the server received, and the columns of the source row. Many tests look at
 * what was not requested, since an address outside the source folder must not receive the
 * credentials. The last test needs no server and feeds XML straight to the parser.
 */
#include "knowledge/webdav.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "knowledge/testbestanden.h"
#include "knowledge/testsite.h"
#include "store/testhulp.h"

namespace orvanta::knowledge {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace knowledge::test;

// One entry of a faked listing. The href goes into the XML unescaped, so it must not hold "&" or
// "<".
struct Item {
    std::string href;
    bool map = false;
    std::string lengte;  // empty: no getcontentlength
};

// Builds a well-formed answer with the prefix "d"; the order of the items is the order in which
// the reader meets them.
std::string multistatus(const std::vector<Item>& items) {
    std::string x = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
    for (const auto& i : items) {
        x += "<d:response><d:href>" + i.href + "</d:href><d:propstat><d:prop><d:resourcetype>";
        if (i.map) x += "<d:collection/>";
        x += "</d:resourcetype>";
        if (!i.lengte.empty()) x += "<d:getcontentlength>" + i.lengte + "</d:getcontentlength>";
        x += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    return x + "</d:multistatus>";
}
// The same listing as a full HTTP answer with status 207, which is what a server sends for a
// multistatus body.
std::string lijst(const std::vector<Item>& items) {
    return antwoord(207, "application/xml", multistatus(items));
}

// A WebDAV server that does what apache2 will not: lists other hosts and folders
// outside the source, fails on one sub-folder, answers with too much.
class WebdavNep : public store::test::StoreTest {
  protected:
    std::map<std::string, std::string> antwoorden;  // method + " " + path -> raw answer
    // The lambda looks in the map at each request, so a test can add answers after the server has
    // started. The map is declared before the server and therefore outlives it. A path without an
    // entry answers 404, which tests also use on purpose.
    TestSite dav{[this](const Vraag& v) {
        auto it = antwoorden.find(v.methode + " " + v.pad);
        return it == antwoorden.end() ? antwoord(404, "text/plain", "weg") : it->second;
    }};
    // Leads connections for other host names, such as dav.example, to the local server, so no test
    // depends on real name lookup and a wrongly followed address shows up in dav.vragen().
    Netwerk net{.verbindMet = {"::127.0.0.1:" + std::to_string(dav.poort())}};
    std::string basis = "http://127.0.0.1:" + std::to_string(dav.poort());

    // The column name is joined into the SQL because a name cannot be bound as a parameter; pass
    // literals only. NULL reads as an empty text, while a missing row reads as "<geen rij>", so
    // the two can be told apart.
    std::string kolom(const std::string& kolomnaam, const std::string& locatie) {
        return store_
            ->Lees([&](sqlite::Database& db) {
                return db.queryText("SELECT coalesce(" + kolomnaam + ", '') FROM sources WHERE pad_of_url = ?",
                                    locatie);
            })
            .value_or("<geen rij>");
    }
};

TEST_F(WebdavNep, LeestDeBoomEnStuurtHetWachtwoordNergensAndersHeen) {
    // Each entry stands for one outcome. groot.pdf claims 3145728 bytes, over the limit of
    // 2097152; foto.jpg is of a kind that is not read; the later hrefs leave the server or the
    // folder, plainly or through escapes. "../z.txt" resolves to "/z.txt", outside "/dav/".
    antwoorden["PROPFIND /dav/"] = lijst({{"/dav/", true},
                                          {"/dav/a.txt", false, "20"},
                                          {"geen-lengte.md"},
                                          {"/dav/groot.pdf", false, "3145728"},
                                          {"/dav/foto.jpg", false, "10"},
                                          {"/dav/sub/", true},
                                          {"/dav/kapot/", true},
                                          {"/dav/weg.txt", false, "5"},
                                          {"http://elders.test/dav/x.txt", false, "5"},
                                          {"/andere/y.txt", false, "5"},
                                          {"../z.txt", false, "5"},
                                          {"/dav/sub/../../z2.txt", false, "5"},
                                          // Steps the server decodes before it resolves them.
                                          {"/dav/%2e%2e/geheim.txt", false, "5"},
                                          {"/dav/%2E%2E%2Fgeheim2.txt", false, "5"},
                                          {"/dav/sub/%2e%2e/.%2e/geheim3.txt", false, "5"},
                                          {"/dav/%2e%2e/dav/", true},
                                          {"/dav/scan.pdf", false, "900"}});
    antwoorden["PROPFIND /dav/sub/"] = lijst({{"/dav/sub/", true}, {"/dav/sub/c.txt", false, "3"}});
    // A failing sub-folder must not fail the run; its 500 shows up in neither the result nor the
    // skipped names.
    antwoorden["PROPFIND /dav/kapot/"] = antwoord(500, "text/plain", "stuk");
    antwoorden["GET /dav/a.txt"] = antwoord(200, "text/plain", "Tekst van a");
    antwoorden["GET /dav/geen-lengte.md"] = antwoord(200, "text/markdown", "# Zonder lengte");
    antwoorden["GET /dav/sub/c.txt"] = antwoord(200, "text/plain", "Tekst van c");
    // A PDF without text is fetched, yet counts as skipped and not as a document.
    antwoorden["GET /dav/scan.pdf"] = antwoord(200, "application/pdf", pdf(""));

    // Passed without the final slash, so the run also shows that it is added before the first
    // request.
    auto r = IndexeerWebdav(*store_, basis + "/dav", "piet", "Geheim!", net);
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->documenten, 3);
    // groot.pdf comes first because it is rejected during the listing; the other two are rejected
    // later, while fetching. weg.txt has no answer in the map and gets the 404. foto.jpg is passed
    // over without a message.
    EXPECT_THAT(r->overgeslagen, ElementsAre("groot.pdf (te groot)", "weg.txt (onleesbaar)", "scan.pdf (geen tekst)"));
    std::vector<std::string> paden;
    for (const auto& v : dav.vragen()) {
        EXPECT_EQ(v.host, "127.0.0.1") << v.pad;
        // The line break added at the end lets the pattern match even when Authorization is the
        // last header.
        EXPECT_THAT(v.kop + "\r\n", ::testing::HasSubstr("\r\nAuthorization: Basic cGlldDpHZWhlaW0h\r\n"));
        paden.push_back(v.methode + " " + v.pad);
    }
    // The listing finishes before the first document is fetched. Documents of a sub-folder take
    // the place of that folder in the list, so c.txt comes between geen-lengte.md and weg.txt.
    EXPECT_THAT(paden,
                ElementsAre("PROPFIND /dav/", "PROPFIND /dav/sub/", "PROPFIND /dav/kapot/", "GET /dav/a.txt",
                            "GET /dav/geen-lengte.md", "GET /dav/sub/c.txt", "GET /dav/weg.txt", "GET /dav/scan.pdf"));
    const std::string locatie = basis + "/dav/";
    EXPECT_EQ(kolom("status", locatie), "klaar");
    EXPECT_EQ(kolom("gebruiker", locatie), "piet");
    // The column holds the sealed form, so it has to be opened before it can be compared.
    EXPECT_EQ(store_->Ontzegel(kolom("geheim", locatie)), "Geheim!");

    // A re-read opens the sealed password.
    dav.wis();
    int64_t id = std::stoll(kolom("id", locatie));
    ASSERT_TRUE(IndexeerBron(*store_, id, net));
    // Keeps front() below from being called on an empty list.
    ASSERT_FALSE(dav.vragen().empty());
    EXPECT_THAT(dav.vragen().front().kop, ::testing::HasSubstr("Authorization: Basic cGlldDpHZWhlaW0h"));
}

// The server's name leads into the internal network after the listing (DNS
// rebinding): the documents are not asked for there, with the credentials.
TEST_F(WebdavNep, EenNaamDieNaDeLijstInternWijstKrijgtGeenVerzoekMeer) {
    antwoorden["PROPFIND /dav/"] = lijst({{"/dav/", true}, {"/dav/a.txt", false, "20"}});
    antwoorden["GET /dav/a.txt"] = antwoord(200, "text/plain", "Tekst van a");
    int verbindingen = 0;
    Netwerk verschuift = net;
    // Counts the connections: the first gives 1 > 1, so public, and the second gives 2 > 1, so
    // internal. The listing therefore binds the run to the public network and the document request
    // breaks that bond.
    verschuift.intern = [&](std::string_view) { return ++verbindingen > 1; };
    auto r = IndexeerWebdav(*store_, basis + "/dav/", "piet", "Geheim!", verschuift);
    // The run as a whole still succeeds, because a document that cannot be reached is only
    // skipped.
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->documenten, 0);
    EXPECT_THAT(r->overgeslagen, ElementsAre("a.txt (onbereikbaar)"));
    std::vector<std::string> paden;
    for (const auto& v : dav.vragen()) paden.push_back(v.methode + " " + v.pad);
    // The request is stopped before it is sent, so the server sees nothing after the listing.
    EXPECT_THAT(paden, ElementsAre("PROPFIND /dav/"));
}

// A source added without the final "/" and with blanks in its password is read and
// read again as that one row, always with the password as typed.
// A folder first read from the public network is not read again once its name leads inside.
TEST_F(WebdavNep, EenHerlezingBlijftInHetNetwerkVanDeEersteLezing) {
    antwoorden["PROPFIND /dav/"] = lijst({{"/dav/", true}, {"/dav/a.txt", false, "20"}});
    antwoorden["GET /dav/a.txt"] = antwoord(200, "text/plain", "Tekst van a");
    Netwerk openbaar = net;
    // Makes the local server count as public, so the first reading stores that kind of network
    // with the row.
    openbaar.intern = [](std::string_view) { return false; };
    ASSERT_TRUE(IndexeerWebdav(*store_, basis + "/dav/", "piet", "Geheim!", openbaar));
    dav.wis();
    const int64_t id = std::stoll(kolom("id", basis + "/dav/"));
    auto r = IndexeerBron(*store_, id, net);  // the same name, now an internal address
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tekst(), "WebDAV niet bereikbaar: het adres wijst nu naar een intern netwerkadres");
    // The refusal comes before any request, so not even the listing is asked for.
    EXPECT_THAT(dav.vragen(), IsEmpty());
    // The failed re-reading is recorded on the existing row, which read successfully before.
    EXPECT_EQ(kolom("status", basis + "/dav/"), "fout");
}

TEST_F(WebdavNep, EenToegevoegdeBronBlijftEenRijMetHetGetypteWachtwoord) {
    antwoorden["PROPFIND /dav/"] = lijst({{"/dav/", true}, {"/dav/a.txt", false, "20"}});
    antwoorden["GET /dav/a.txt"] = antwoord(200, "text/plain", "Tekst van a");
    // The blanks around the address must go, but those around the password are part of it and must
    // stay.
    auto id = VoegBronToe(*store_, "webdav", " " + basis + "/dav ", "piet", " geheim met spaties ");
    ASSERT_TRUE(id) << id.error().tekst();
    const std::string verwacht = "Authorization: Basic " + basicAuth("piet", " geheim met spaties ");
    // Twice, because the second reading depends on the row as the first one left it: same
    // location, same sealed password.
    for (int keer = 0; keer < 2; ++keer) {
        dav.wis();
        auto r = IndexeerBron(*store_, *id, net);
        ASSERT_TRUE(r) << r.error().tekst();
        EXPECT_EQ(r->documenten, 1);
        ASSERT_FALSE(dav.vragen().empty());
        for (const auto& v : dav.vragen()) EXPECT_THAT(v.kop, ::testing::HasSubstr(verwacht)) << keer;
    }
    // A count of 1 shows that adding and reading arrive at the same location; a differing slash or
    // blank would have made a second row.
    EXPECT_EQ(store_->Lees([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM sources"); }).value(),
              1);
    EXPECT_EQ(kolom("status", basis + "/dav/"), "klaar");
}

// An href names the source's server however it writes the host and the default port.
TEST_F(WebdavNep, HrefsOpDezelfdeServerInEenAndereSchrijfwijze) {
    // a.txt differs only in the case of the host and b.txt only in the written default port, so
    // both are the source's server. c.txt has another port and d.txt another scheme, hence another
    // server.
    antwoorden["PROPFIND /dav/"] = lijst({{"http://DAV.example/dav/", true},
                                          {"http://DAV.Example/dav/a.txt", false, "5"},
                                          {"http://dav.example:80/dav/b.txt", false, "5"},
                                          {"http://dav.example:8080/dav/c.txt", false, "5"},
                                          {"https://dav.example/dav/d.txt", false, "5"}});
    antwoorden["GET /dav/a.txt"] = antwoord(200, "text/plain", "Tekst van a");
    antwoorden["GET /dav/b.txt"] = antwoord(200, "text/plain", "Tekst van b");
    // Read without a user name, since one would be refused over plain http for a host other than
    // this machine.
    auto r = IndexeerWebdav(*store_, "http://dav.example/dav/", "", "", net);
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->documenten, 2);
    std::vector<std::string> paden;
    for (const auto& v : dav.vragen()) paden.push_back(v.methode + " " + v.pad);
    EXPECT_THAT(paden, ElementsAre("PROPFIND /dav/", "GET /dav/a.txt", "GET /dav/b.txt"));
}

// Paths that servers read differently after decoding are refused, not judged: none
// is asked for with the source's credentials; the ordinary one beside them is.
TEST_F(WebdavNep, PadenDieServersVerschillendLezenWordenGeweigerd) {
    // Different reasons for refusal: "%252e%252e" decodes once to "%2e%2e" and still holds a "%";
    // "%c0%ae" and "%ff" give bytes that are not UTF-8; "%00" gives a NUL and "%5c" a backslash;
    // "..;" and "...txt" begin with "..". In "..%2f" the slash only appears after decoding, which
    // is why the steps are split afterwards.
    const std::vector<std::string> geweigerd = {
        "/dav/..;/geheim.txt",          "/dav/..%3b/geheim.txt",       "/dav/a\\..\\..\\geheim.txt",
        "/dav/%5c..%5cgeheim.txt",      "/dav/%252e%252e/geheim.txt",  "/dav/%c0%ae%c0%ae/geheim.txt",
        "/dav/..%00/geheim.txt",        "/dav/nul%00.txt",             "/dav/%ff.txt",
        "/dav/...txt/x.txt",            "/dav/sub/..%2fgeheim.txt",    "/dav/%25/x.txt"};
    // goed.txt shows that the refusals concern single entries and do not end the listing.
    std::vector<Item> items = {{"/dav/", true}, {"/dav/goed.txt", false, "5"}};
    // A small length and a readable extension, so that only the path can be the reason for leaving
    // them out.
    for (const auto& href : geweigerd) items.push_back({href, false, "5"});
    antwoorden["PROPFIND /dav/"] = lijst(items);
    antwoorden["GET /dav/goed.txt"] = antwoord(200, "text/plain", "Tekst van goed");
    auto r = IndexeerWebdav(*store_, basis + "/dav/", "piet", "Geheim!", net);
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->documenten, 1);
    std::vector<std::string> paden;
    for (const auto& v : dav.vragen()) paden.push_back(v.methode + " " + v.pad);
    EXPECT_THAT(paden, ElementsAre("PROPFIND /dav/", "GET /dav/goed.txt"));
}

TEST_F(WebdavNep, ZonderGebruikerGeenAanmelding) {
    // The listing names nothing but the folder itself. That entry is skipped, so there is a single
    // request and the source ends as "leeg", not as an error.
    antwoorden["PROPFIND /open/"] = lijst({{"/open/", true}});
    // A password without a user name must not lead to an Authorization header.
    auto r = IndexeerWebdav(*store_, basis + "/open/", "", "los wachtwoord", net);
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->Samenvatting(), "0 bestanden, 0 brokken");
    ASSERT_THAT(dav.vragen(), ::testing::SizeIs(1));
    EXPECT_THAT(dav.vragen()[0].kop, ::testing::Not(::testing::HasSubstr("Authorization")));
    EXPECT_THAT(dav.vragen()[0].kop, ::testing::HasSubstr("\r\nDepth: 1\r\n"));
    EXPECT_EQ(kolom("status", basis + "/open/"), "leeg");
}

TEST_F(WebdavNep, FoutenVanDeBovensteMap) {
    antwoorden["PROPFIND /nee/"] = antwoord(401, "text/plain", "nee");
    antwoorden["PROPFIND /verboden/"] = antwoord(403, "text/plain", "nee");
    // Well-formed, but 9 MiB of blanks passes the 8 MiB limit, so the answer is cut off and
    // reported as unreadable.
    antwoorden["PROPFIND /veel/"] = antwoord(
        207, "application/xml", "<multistatus xmlns=\"DAV:\">" + std::string(9u << 20, ' ') + "</multistatus>");
    // Complete as an HTTP answer but with its elements left open, so here the XML parser is what
    // refuses it.
    antwoorden["PROPFIND /rommel/"] = antwoord(207, "application/xml", "<multistatus><response>");
    struct Geval {
        std::string adres, fout;
        // Whether a source row is expected. Addresses refused beforehand leave none; failures
        // during the listing do.
        bool rij;
    } gevallen[] = {
        {basis + "/nee/", "de WebDAV-server weigert deze gebruiker of dit wachtwoord", true},
        {basis + "/verboden/", "de WebDAV-server gaf 403", true},
        {basis + "/veel/", "onleesbaar antwoord van de WebDAV-server", true},
        {basis + "/rommel/", "onleesbaar antwoord van de WebDAV-server", true},
        {"HTTPS://127.0.0.1/dav/", "geef de volledige WebDAV-URL die met http:// of https:// begint", false},
        {"http://dav.test/dav/",
         "gebruik https:// voor een WebDAV-map met gebruiker en wachtwoord: over http:// gaat het wachtwoord leesbaar "
         "over het netwerk",
         false},
    };
    for (const auto& g : gevallen) {
        auto r = IndexeerWebdav(*store_, g.adres, "piet", "Geheim!", net);
        ASSERT_FALSE(r) << g.adres;
        EXPECT_EQ(r.error().tekst(), g.fout);
        if (g.rij) {
            EXPECT_EQ(kolom("status", g.adres), "fout") << g.adres;
            EXPECT_EQ(kolom("foutmelding", g.adres), g.fout);
            // The password is kept even though the reading failed, so a later attempt does not
            // need it typed again.
            EXPECT_EQ(store_->Ontzegel(kolom("geheim", g.adres)), "Geheim!");
        } else {
            EXPECT_EQ(kolom("status", g.adres), "<geen rij>") << g.adres;
        }
    }
    // The net would have led dav.test to this server, so a request sent in spite of the refusal
    // would be seen here.
    for (const auto& v : dav.vragen()) EXPECT_NE(v.host, "dav.test");
}

TEST_F(WebdavNep, EenMapLijstStoptNa500Documenten) {
    std::vector<Item> items{{"/veel/", true}};
    // The names count from 0, so the 500 documents that fit are d0.txt up to d499.txt and the
    // other 100 are left out.
    for (int i = 0; i < 600; ++i) items.push_back({"/veel/d" + std::to_string(i) + ".txt", false, "4"});
    antwoorden["PROPFIND /veel/"] = lijst(items);
    http::Headers koppen = moetVerzoek("", "");
    std::optional<bool> intern;
    // Called directly, without a store: source and folder are the same address at depth 0, as in a
    // full run, and the network is still unset.
    auto l = loopWebdav(net, koppen, basis + "/veel/", basis + "/veel/", 0, intern);
    ASSERT_TRUE(l) << l.error().tekst();
    ASSERT_EQ(l->documenten.size(), 500u);
    EXPECT_EQ(l->documenten.back(), basis + "/veel/d499.txt");
}

TEST(Multistatus, LeestElkePrefixEnDeEersteLengte) {
    // The first response uses a prefix, the second a default namespace, and both must be read
    // alike. In the first, the empty length is passed over, 42 is taken and 7 ignored. In the
    // second, "veel" is no number and gives 0.
    auto l = leesMultistatus(
        "<m:multistatus xmlns:m=\"DAV:\"><m:response><m:href>/a.txt</m:href>"
        "<m:propstat><m:prop><m:getcontentlength></m:getcontentlength></m:prop></m:propstat>"
        "<m:propstat><m:prop><m:getcontentlength>42</m:getcontentlength></m:prop></m:propstat>"
        "<m:propstat><m:prop><m:getcontentlength>7</m:getcontentlength></m:prop></m:propstat></m:response>"
        "<response xmlns=\"DAV:\"><href>/m/</href><propstat><prop><resourcetype><collection/></resourcetype>"
        "<getcontentlength>veel</getcontentlength></prop></propstat></response></m:multistatus>");
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 2u);
    EXPECT_EQ((*l)[0].Href, "/a.txt");
    EXPECT_EQ((*l)[0].lengte, 42);
    EXPECT_FALSE((*l)[0].isMap);
    EXPECT_EQ((*l)[1].Href, "/m/");
    EXPECT_TRUE((*l)[1].isMap);
    EXPECT_EQ((*l)[1].lengte, 0);
    // Elements that stay open make the whole answer unreadable, so the response that had already
    // begun is not returned.
    EXPECT_FALSE(leesMultistatus("<multistatus><response>"));
}

}  // namespace
}  // namespace orvanta::knowledge
