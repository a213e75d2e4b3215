#include "knowledge/web.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "knowledge/bronnen.h"
#include "knowledge/testbestanden.h"
#include "knowledge/testsite.h"
#include "store/kennisbronnen.h"
#include "store/testhulp.h"

namespace orvanta::knowledge {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace knowledge::test;

// Repeats the word until the text has at least 1000 bytes, which puts it above the 900 under which
// IndexeerURL looks for sign-in words. For "welkom" that is 143 times 7 bytes, or 1001.
std::string lang(const std::string& woord) {
    std::string s;
    while (s.size() < 1000) s += woord + " ";
    return s;
}

// The public site "site.test" (also "www.site.test"), a few other sites, and an
// internal host on an address of its own that counts as internal network.
class Site : public store::test::StoreTest {
  protected:
    // Looked up at each request, so a test can change or clear it between two reads. Declared
    // before the server that reads it, and so destroyed after it.
    std::map<std::string, std::string> paginas;  // host + path -> raw answer

    TestSite site{[this](const Vraag& v) {
        std::string host = v.host.starts_with("www.") ? v.host.substr(4) : v.host;
        auto it = paginas.find(host + v.pad);
        return it == paginas.end() ? antwoord(404, "text/plain", "weg") : it->second;
    }};
    // Gives the same text for every path. A test can thus recognise it in the store, and an empty
    // request log proves that nothing was read here.
    TestSite binnen{[](const Vraag&) { return html("<p>Het wachtwoord van de kluis is 1234 en staat hier.</p>"); },
                    "127.0.0.2"};
    Netwerk net{.verbindMet = {"intern.test::127.0.0.2:" + std::to_string(binnen.poort()), "dicht.test::127.0.0.1:1",
                               "::127.0.0.1:" + std::to_string(site.poort())},
                .intern = [](std::string_view ip) { return ip == "127.0.0.2"; }};

    // The network after the public site's name has moved to the internal host.
    Netwerk verschoven() const {
        Netwerk n = net;
        n.verbindMet.insert(n.verbindMet.begin(), "site.test::127.0.0.2:" + std::to_string(binnen.poort()));
        return n;
    }

    std::vector<std::string> opgehaald() {
        std::vector<std::string> uit;
        for (const auto& v : site.vragen()) uit.push_back(v.host + v.pad);
        return uit;
    }
    std::vector<std::string> brokkenVan(const std::string& locatie) {
        return store_
            ->Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<std::string>> {
                auto st =
                    PROBEER(db.query("SELECT c.tekst FROM chunks c JOIN sources s ON s.id = c.source_id "
                                     "WHERE s.pad_of_url = ? ORDER BY c.volgorde",
                                     locatie));
                std::vector<std::string> uit;
                PROBEER(st.each([&](const sqlite::Statement& r) { uit.push_back(r.columnText(0)); }));
                return uit;
            })
            .value();
    }
    int64_t aantalBronnen() {
        return store_->Lees([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM sources"); }).value();
    }
};

TEST_F(Site, CrawlBlijftOpDeSiteEnLeestElkePaginaEenKeer) {
    // The links try one rule after another. The three spellings of /a share one key; the query,
    // the other hosts, /wp-login.php, /feedback and /logo.png are refused before any request;
    // others are fetched first and then dropped for what they bring.
    paginas["site.test/"] = html(
        "<h1>Start</h1><p>" + lang("welkom") +
        "</p>"
        "<a href=\"/a\">a</a> <a class='x' href='http://www.site.test/a/'>a</a> <a href=\"https://site.test/a\">a</a>"
        "<a href=\"/\">start</a><a href=\"#boven\">boven</a><a href=\"/b?x=1\">q</a>"
        "<a href=\"http://blog.site.test/c\">blog</a><a href=\"http://elders.test/\">elders</a>"
        "<a href=\"/wp-login.php\">in</a><a href=\"/feedback\">fb</a><a href=\"/logo.png\">logo</a>"
        "<a href=\"/e&amp;f\">amp</a><a href=\"/naar-elders\">weg</a><a href=\"/oud\">oud</a>"
        "<a href=\"/kort\">kort</a><a href=\"/dubbel1\">d1</a><a href=\"/dubbel2\">d2</a>"
        "<a href=\"/handleiding.pdf\">pdf</a><a href=\"/intern\">intern</a>");
    paginas["site.test/a"] = html(
        "<p>Pagina a met genoeg tekst om mee te tellen.</p>"
        "<a href=\"/diep\">diep</a><a href=\"/a\">zelf</a><a href=\"/dubbel1\">d1</a>");
    // Found on /a, so it is level 2: it is read, but its own link to /dieper is not queued.
    paginas["site.test/diep"] = html("<p>Diepe pagina met genoeg tekst om mee te tellen.</p><a href=\"/dieper\">x</a>");
    paginas["site.test/dieper"] = html("<p>Nooit gelezen, want drie niveaus diep.</p>");
    paginas["site.test/e&f"] = html("<p>Pagina met een ampersand in het adres, lang genoeg.</p>");
    // The redirect is followed, so elders.test appears in the request log, but the page is dropped
    // because its final host is another site.
    paginas["site.test/naar-elders"] = doorverwijzing("http://elders.test/p");
    paginas["elders.test/p"] = html("<p>Een andere site met genoeg tekst om mee te tellen.</p>");
    paginas["site.test/oud"] = doorverwijzing("/nieuw");
    paginas["site.test/nieuw"] = html("<p>De nieuwe pagina met genoeg tekst om mee te tellen.</p>");
    paginas["site.test/kort"] = html("<h1>Alleen een kop</h1>");
    paginas["site.test/dubbel1"] = html("<p>Twee keer dezelfde tekst, genoeg om mee te tellen.</p>");
    paginas["site.test/dubbel2"] = paginas["site.test/dubbel1"];
    paginas["site.test/handleiding.pdf"] =
        antwoord(200, "application/pdf", pdf("Handleiding van de printer op de gang, tweede verdieping"));
    paginas["site.test/intern"] = doorverwijzing("http://intern.test/geheim");

    auto r = IndexeerURL(*store_, "http://site.test/", net);
    ASSERT_TRUE(r) << r.error().tekst();
    // Breadth first: /diep, found on the second page read, comes after every link of the start
    // page. /a and /dubbel1 appear once although two pages link to them.
    EXPECT_THAT(opgehaald(),
                ElementsAre("site.test/", "site.test/a", "site.test/e&f", "site.test/naar-elders", "elders.test/p",
                            "site.test/oud", "site.test/nieuw", "site.test/kort", "site.test/dubbel1",
                            "site.test/dubbel2", "site.test/handleiding.pdf", "site.test/intern", "site.test/diep"));
    // /intern itself was requested, but its redirect was refused before a request reached the
    // internal server.
    EXPECT_THAT(binnen.vragen(), IsEmpty());

    std::vector<std::string> koppen;
    // The name stands only before the start page's first chunk, so further chunks of that page
    // match neither prefix and are passed over.
    for (const auto& b : brokkenVan("http://site.test/"))
        if (b.starts_with("Pagina: ") || b.starts_with("pagina.html")) koppen.push_back(b.substr(0, b.find('\n')));
    // Headings carry the final address: the link to /oud shows up as /nieuw.
    EXPECT_THAT(koppen, ElementsAre("pagina.html", "Pagina: http://site.test/a", "Pagina: http://site.test/e&f",
                                    "Pagina: http://site.test/nieuw", "Pagina: http://site.test/dubbel1",
                                    "Pagina: http://site.test/handleiding.pdf", "Pagina: http://site.test/diep"));
    // The start page and six crawled pages: a, e&f, nieuw, dubbel1, handleiding.pdf and diep.
    EXPECT_EQ(r->documenten, 7);
    auto brokken = brokkenVan("http://site.test/");
    EXPECT_THAT(brokken,
                ::testing::Contains("Pagina: http://site.test/handleiding.pdf\nHandleiding van de printer op de gang, "
                                    "tweede verdieping"));
}

// A name of the site that leads into the internal network once the crawl has
// started (DNS rebinding): the address connected to is checked on every page, so
// the internal page is never asked for, let alone stored.
TEST_F(Site, CrawlLeestGeenPaginaVanDeSiteDieNuInternWijst) {
    Netwerk verschoven = net;
    verschoven.verbindMet.insert(verschoven.verbindMet.begin(),
                                 "www.site.test::127.0.0.2:" + std::to_string(binnen.poort()));
    paginas["site.test/"] =
        html("<p>" + lang("welkom") + "</p><a href=\"http://www.site.test/kluis\">kluis</a>" + "<a href=\"/a\">a</a>");
    paginas["site.test/a"] = html("<p>Pagina a met genoeg tekst om mee te tellen.</p>");
    auto r = IndexeerURL(*store_, "http://site.test/", verschoven);
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->documenten, 2);
    EXPECT_THAT(binnen.vragen(), IsEmpty());
    for (const auto& b : brokkenVan("http://site.test/")) EXPECT_EQ(b.find("kluis is 1234"), std::string::npos);

    // A source inside the own network may read its own pages there.
    paginas.clear();
    auto binnenBron = haalOp(verschoven, "http://www.site.test/");
    ASSERT_TRUE(binnenBron) << binnenBron.error().tekst();
    EXPECT_TRUE(binnenBron->intern);
    // With intern true, the same link that was left out above is read.
    EXPECT_THAT(leesWebsite(verschoven, "http://www.site.test/", "<a href=\"/kluis\">k</a>", true),
                ::testing::SizeIs(1));
}

// A source keeps the kind of network of its first read: when its public name later
// leads inside, the re-read is refused there and the internal text is stored nowhere.
TEST_F(Site, EenBronDieNuInternWijstWordtNietOpnieuwGelezen) {
    const std::string adres = "http://site.test/doc.txt";
    paginas["site.test/doc.txt"] = antwoord(200, "text/plain", lang("openbaar"));
    ASSERT_TRUE(IndexeerURL(*store_, adres, net));
    const int64_t id = store_
                           ->Lees([&](sqlite::Database& db) {
                               return db.queryInt("SELECT id FROM sources WHERE pad_of_url = ?", adres);
                           })
                           .value();

    auto r = IndexeerBron(*store_, id, verschoven());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tekst(), "de URL is niet bereikbaar: het adres wijst nu naar een intern netwerkadres");
    EXPECT_THAT(binnen.vragen(), IsEmpty());
    // The refusal comes before bewaar, so the chunks of the first read are still there.
    const auto bewaard = brokkenVan(adres);
    EXPECT_THAT(bewaard,
                ::testing::AllOf(::testing::Not(IsEmpty()), ::testing::Each(::testing::HasSubstr("openbaar"))));

    // A source first read inside is read there again.
    const std::string binnenAdres = "http://intern.test/kluis.html";
    ASSERT_TRUE(IndexeerURL(*store_, binnenAdres, net));
    auto opnieuw = IndexeerURL(*store_, binnenAdres, net);
    ASSERT_TRUE(opnieuw) << opnieuw.error().tekst();
}

// A first read that brings only an error still fixes the source's network: its name
// moving inside afterwards does not make the retry a first read.
TEST_F(Site, EenMisluktEersteLezingLegtHetNetwerkOokVast) {
    for (int status : {503, 404}) {
        SCOPED_TRACE(status);
        const std::string pad = "/stuk" + std::to_string(status) + ".txt";
        const std::string adres = "http://site.test" + pad;
        paginas["site.test" + pad] = antwoord(status, "text/plain", "even niet");
        const int64_t id = VoegBronToe(*store_, "url", adres, "", "").value();
        ASSERT_FALSE(IndexeerBron(*store_, id, net));
        // An optional holding false means the source was read over a public network; an empty one
        // would mean that no network is recorded.
        EXPECT_EQ(store::BronNetwerk(*store_, adres).value(), std::optional<bool>(false));

        auto r = IndexeerBron(*store_, id, verschoven());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), "de URL is niet bereikbaar: het adres wijst nu naar een intern netwerkadres");
        EXPECT_THAT(binnen.vragen(), IsEmpty());
        EXPECT_THAT(brokkenVan(adres), IsEmpty());
    }
}

TEST_F(Site, CrawlHoudtOpNa24Paginas) {
    std::string start = "<p>" + lang("begin") + "</p>";
    for (int i = 0; i < 100; ++i) {
        start += "<a href=\"/p" + std::to_string(i) + "\">p</a>";
        // The number makes each text different; with equal texts the hash check would keep only
        // the first page.
        paginas["site.test/p" + std::to_string(i)] =
            html("<p>Pagina nummer " + std::to_string(i) + " van de honderd, met genoeg tekst.</p>");
    }
    paginas["site.test/start.html"] = html(start);
    auto r = IndexeerURL(*store_, "http://site.test/start.html", net);
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->documenten, 25);
    std::vector<std::string> verwacht{"site.test/start.html"};
    // Links are read in page order and the loop ends at the 24th kept page, so /p24 and later are
    // not requested. start.html appears once, because the crawl reuses its body.
    for (int i = 0; i < 24; ++i) verwacht.push_back("site.test/p" + std::to_string(i));
    EXPECT_THAT(opgehaald(), ElementsAreArray(verwacht));
}

TEST_F(Site, AdressenDieGeweigerdWorden) {
    // The first answer is an ordinary redirect on site.test; the refusal rests on the host of the
    // final address.
    paginas["site.test/ms"] = doorverwijzing("http://login.microsoftonline.com/common/oauth2/authorize");
    paginas["login.microsoftonline.com/common/oauth2/authorize"] = html("<p>Sign in</p>");
    paginas["site.test/kort-aanmelden"] = html("<p>Aanmelden</p><p>Gebruikersnaam en wachtwoord.</p>");
    paginas["site.test/scan.pdf"] = antwoord(200, "application/pdf", pdf(""));
    paginas["site.test/intern"] = doorverwijzing("http://intern.test/geheim");
    // The key has the rewritten query, sorted and with download=1, so this answer is found only if
    // the share link was changed before the request.
    paginas["contoso.sharepoint.com/:w:/g/doc?download=1&e=x"] = html("<p>Microsoft SharePoint</p>");
    // Pairs an address with the full message of its refusal. The first is turned down because the
    // prefix check is case-sensitive.
    struct Geval {
        std::string adres, fout;
    } gevallen[] = {
        {"HTTP://site.test/", "geef een volledige URL die met http:// of https:// begint"},
        {"ftp://site.test/", "geef een volledige URL die met http:// of https:// begint"},
        {"http://site.test/ms",
         "deze link vraagt om inloggen bij Microsoft. Deel het document in SharePoint als 'Iedereen met de link kan "
         "weergeven', of zet het in een map die Orvanta kan lezen"},
        {"http://site.test/weg", "de URL gaf 404. Staat de link op openbaar?"},
        {"http://site.test/kort-aanmelden",
         "deze link vraagt om inloggen; zet hem op 'iedereen met de link' of gebruik een map"},
        {"http://site.test/scan.pdf", "uit deze URL kwam geen leesbare tekst (gescande pdf of inlogpagina?)"},
        {"http://site.test/intern", "de URL is niet bereikbaar: doorverwezen naar een intern netwerkadres"},
        {"http://contoso.sharepoint.com/:w:/g/doc?e=x",
         "SharePoint gaf een webpagina in plaats van het document. Deel het als 'Iedereen met de link kan weergeven' "
         "en plak die deellink hier"},
    };
    for (const auto& g : gevallen) {
        auto r = IndexeerURL(*store_, g.adres, net);
        ASSERT_FALSE(r) << g.adres;
        EXPECT_EQ(r.error().tekst(), g.fout) << g.adres;
    }
    auto dicht = IndexeerURL(*store_, "http://dicht.test/", net);
    ASSERT_FALSE(dicht);
    EXPECT_THAT(dicht.error().tekst(), ::testing::StartsWith("de URL is niet bereikbaar: "));
    EXPECT_THAT(binnen.vragen(), IsEmpty());
    // Several of these addresses did get an answer, yet none has a source row, because the row is
    // made after the checks.
    EXPECT_EQ(aantalBronnen(), 0);
    EXPECT_THAT(opgehaald(), ::testing::Contains("contoso.sharepoint.com/:w:/g/doc?download=1&e=x"));
}

TEST_F(Site, EenLangePaginaMetAanmeldenEnEenDownloadMetBestandsnaam) {
    paginas["site.test/lang.php"] = html("<p>" + lang("Aanmelden") + "</p>");
    // Neither the path nor the content type names the format; the filename in the header does, and
    // its folder part is dropped.
    paginas["site.test/download"] = antwoord(200, "application/octet-stream", pdf("Inhoud van de handleiding"),
                                             "Content-Disposition: attachment; filename=\"map/Handleiding.pdf\"\r\n");
    ASSERT_TRUE(IndexeerURL(*store_, "http://site.test/lang.php", net));
    // Kan does not accept "lang.php", so ".html" is appended, and that name heads the first chunk.
    EXPECT_TRUE(brokkenVan("http://site.test/lang.php").at(0).starts_with("lang.php.html\n\nAanmelden"));
    ASSERT_TRUE(IndexeerURL(*store_, "http://site.test/download", net));
    EXPECT_THAT(brokkenVan("http://site.test/download"), ElementsAre("Handleiding.pdf\n\nInhoud van de handleiding"));
}

TEST(Adressen, DeelLinks) {
    // The cases cover a download=0 that is replaced, an address without a query, parameters put in
    // name order, a host that only begins with sharepoint.com, and text that is no address and
    // comes back as it was.
    struct Geval {
        const char* adres;
        bool deellink;
        const char* ophaal;
    } gevallen[] = {
        {"https://contoso.sharepoint.com/:b:/s/it/doc?e=abc&download=0", true,
         "https://contoso.sharepoint.com/:b:/s/it/doc?download=1&e=abc"},
        {"https://1drv.ms/b/s!Abc", true, "https://1drv.ms/b/s!Abc?download=1"},
        {"https://onedrive.live.com/redir?resid=1&cid=2", true,
         "https://onedrive.live.com/redir?cid=2&download=1&resid=1"},
        {"https://sharepoint.com.example/doc", false, "https://sharepoint.com.example/doc"},
        {"https://example.nl/a?b=1", false, "https://example.nl/a?b=1"},
        {"geen adres", false, "geen adres"},
    };
    for (const auto& g : gevallen) {
        EXPECT_EQ(isSharePoint(g.adres), g.deellink) << g.adres;
        EXPECT_EQ(OphaalAdres(g.adres), g.ophaal) << g.adres;
    }
}

// Each range's first and last address count as internal, the neighbours just
// outside it as public.
TEST(Adressen, InternNetwerk) {
    for (const char* ip :
         {"127.0.0.1", "127.9.9.9", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254",
          "0.0.0.0", "::1", "::", "fe80::1", "fd00::1", "::ffff:10.0.0.1", "onzin",
          // shared address space, the remote-access mesh's peers among them
          "100.64.0.0", "100.100.1.2", "100.127.255.255", "::ffff:100.64.0.1",
          // benchmark range, protocol assignments, reserved and broadcast
          "198.18.0.0", "198.19.255.255", "192.0.0.0", "192.0.0.255", "240.0.0.1", "255.255.255.255"})
        EXPECT_TRUE(isInternAdres(ip)) << ip;
    for (const char* ip : {"8.8.8.8", "172.32.0.1", "192.169.0.1", "2001:db8::1", "::ffff:8.8.8.8", "100.63.255.255",
                           "100.128.0.0", "198.17.255.255", "198.20.0.0", "192.0.1.0", "191.255.255.255",
                           "223.255.255.255"})
        EXPECT_FALSE(isInternAdres(ip)) << ip;
}

}  // namespace
}  // namespace orvanta::knowledge
