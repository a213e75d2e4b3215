/*
 * Checks how a release description is found in a page, verified, compared by version and followed
 * to its package. FeedTest works on texts alone: a test fills Velden, turns it into canonical
 * text, signs that with the fixture's key and hands it to Echt. ServerTest adds a fake update
 * server, so that Controleer and Download go through an exchange as well. Many tests walk a table
 * of cases; an ASSERT that fails ends the whole test, so the later cases are then not run.
 */
#include "update/feed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update/testhulp.h"

namespace orvanta::update {
namespace {

using namespace test;

// GoogleTest builds a new fixture for each test, so a test may change bron without effect on the
// next. sleutel has to stay declared before bron, because bron's initializer asks it for the
// public key.
struct FeedTest : ::testing::Test {
    Sleutel sleutel;
    Bron bron{.host = std::string(kHost), .sleutel = sleutel.Publiek()};

    Uitkomst<Manifest> echt(const std::string& tekst, std::string_view kanaal = "productie") {
        return Echt(bron, tekst, kanaal);
    }
};

// The search looks at the shape of the text, not at whether it is JSON: "{ a }" in a pre block is
// accepted. Without a usable block the product key decides, but the brace must stand directly
// before it, so the page with a space between the two yields nothing.
TEST_F(FeedTest, FindsTheManifestInThePage) {
    const std::string m = R"({"product":"Orvanta","version":"1.0.7"})";
    struct Geval {
        std::string pagina;
        std::string verwacht;  // empty: GeenJSONTekst
    } gevallen[] = {
        {"<html><PRE class=\"x\">\n" + m + "\n</Pre> {\"product\":\"later\"}", m},
        {"<pre>tekst { a } tekst</pre>", "{ a }"},
        // Letters whose lower case is longer in UTF-8 do not shift the block.
        {"\xc8\xba\xc8\xba <PRE>" + m + "</PRE>", m},
        // A first "<pre" followed by a line feed: the brace with the product key counts.
        {"<pre\n>" + std::string("{\"a\":1}") + "</pre> vooraf " + m + " } staart", m + " }"},
        // A block without braces falls back to the product key, up to the page's last brace.
        {"<pre>niets</pre>" + m, m},
        {"<pre>niets</pre> { \"product\": 1 }", ""},
        {"<html>geen manifest</html>", ""},
        {"<pre>} verkeerd om {</pre>", ""},
    };
    for (const auto& g : gevallen) {
        auto stuk = manifestStuk(g.pagina);
        if (g.verwacht.empty()) {
            ASSERT_FALSE(stuk) << g.pagina;
            EXPECT_EQ(stuk.error().tekst(), GeenJSONTekst);
        } else {
            ASSERT_TRUE(stuk) << g.pagina;
            EXPECT_EQ(*stuk, g.verwacht);
        }
    }
}

// A page that writes its quotes as entities still has a block with braces, so manifestStuk
// succeeds; the JSON reader then stumbles on the ampersand. The outcome is an unreadable manifest,
// not a forged one, and IsNietEcht stays false.
TEST_F(FeedTest, EntitiesInTheBlockAreNotDecoded) {
    const std::string pagina = "<pre class=\"m\">{&quot;product&quot;:&quot;Orvanta&quot;}</pre>";
    auto stuk = manifestStuk(pagina);
    ASSERT_TRUE(stuk);
    auto m = echt(std::string(*stuk));
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().tekst().starts_with("onleesbaar manifest: ")) << m.error().tekst();
    EXPECT_FALSE(IsNietEcht(m.error()));
}

TEST_F(FeedTest, ASignedManifestIsReadAsItStands) {
    Velden v;
    v.released = "1 maart <&>";
    auto m = echt(sleutel.Onderteken(Canoniek(v)));
    ASSERT_TRUE(m) << m.error().tekst();
    EXPECT_EQ(m->Product, "Orvanta");
    EXPECT_EQ(m->Version, "1.0.7");
    EXPECT_EQ(m->Released, "1 maart <&>");
    EXPECT_EQ(m->Download, v.download);
}

// What the signature covers: the canonical bytes, exactly as the signer hashed them.
TEST_F(FeedTest, TheSignatureCoversTheCanonicalForm) {
    const std::string basis = Canoniek(Velden{});
    // The canonical text without its closing brace, so that a case can append members and close
    // the object itself.
    const std::string zonderSluit = basis.substr(0, basis.size() - 1);
    // Made over basis without a signature member, so texts that differ from basis only in sig,
    // sig2, white space or member order still verify.
    const std::string sig = sleutel.Teken(basis);
    const std::string getekendMetGetal = zonderSluit + ",\"zz\":1.50}";
    const std::string sigGetal = sleutel.Teken(getekendMetGetal);
    // The canonical form escapes U+2028; the page may carry the character itself.
    const std::string getekendLijn = zonderSluit + ",\"zz\":\"a\\u2028b\"}";
    const std::string sigLijn = sleutel.Teken(getekendLijn);
    // The white-space case puts version first and takes from basis just the members before it,
    // which works because version is the last member there. For the duplicate keys basis loses
    // both braces through substr(1, size - 2). A 9.9.9 in front is overruled by the later 1.0.7
    // and drops out of the canonical form; a 9.9.9 behind it replaces the signed value and breaks
    // the signature.
    struct Geval {
        std::string naam, tekst, reden;  // reden empty: genuine
    } gevallen[] = {
        {"as signed", zonderSluit + ",\"sig2\":\"" + sig + "\"}", ""},
        {"white space and order do not count",
         "{ \"version\" : \"1.0.7\",\n \"sig2\":\"" + sig + "\"," + basis.substr(1, basis.find(",\"version\"") - 1) +
             "}",
         ""},
        {"trailing = on the signature", zonderSluit + ",\"sig2\":\"" + sig + "==\"}", ""},
        {"only sig changed", zonderSluit + ",\"sig\":\"iets anders\",\"sig2\":\"" + sig + "\"}", ""},
        {"a member added", zonderSluit + ",\"extra\":true,\"sig2\":\"" + sig + "\"}", "de handtekening klopt niet"},
        {"a number as signed", zonderSluit + ",\"zz\":1.50,\"sig2\":\"" + sigGetal + "\"}", ""},
        {"a number written otherwise", zonderSluit + ",\"zz\":1.5,\"sig2\":\"" + sigGetal + "\"}",
         "de handtekening klopt niet"},
        {"U+2028 as the character",
         zonderSluit +
             ",\"zz\":\"a\xe2\x80\xa8"
             "b\",\"sig2\":\"" +
             sigLijn + "\"}",
         ""},
        {"U+2028 escaped", zonderSluit + ",\"zz\":\"a\\u2028b\",\"sig2\":\"" + sigLijn + "\"}", ""},
        {"the last of two equal keys counts",
         "{\"version\":\"9.9.9\"," + basis.substr(1, basis.size() - 2) + ",\"sig2\":\"" + sig + "\"}", ""},
        {"the first of two equal keys does not", zonderSluit + ",\"version\":\"9.9.9\",\"sig2\":\"" + sig + "\"}",
         "de handtekening klopt niet"},
        {"no signature", basis, "het manifest is niet ondertekend"},
        {"blank signature", zonderSluit + ",\"sig2\":\"  \"}", "het manifest is niet ondertekend"},
        {"signature not a string", zonderSluit + ",\"sig2\":5}", "het manifest is niet ondertekend"},
        {"signature in the other alphabet", zonderSluit + ",\"sig2\":\"ab+/\"}", "de handtekening is onleesbaar"},
        {"signature over other bytes", zonderSluit + ",\"sig2\":\"" + sleutel.Teken(basis + " ") + "\"}",
         "de handtekening klopt niet"},
    };
    for (const auto& g : gevallen) {
        auto m = echt(g.tekst);
        if (g.reden.empty()) {
            EXPECT_TRUE(m) << g.naam << ": " << m.error().tekst();
            continue;
        }
        ASSERT_FALSE(m) << g.naam;
        EXPECT_EQ(m.error().tekst(), std::string(NietEchtTekst) + ": " + g.reden) << g.naam;
        EXPECT_TRUE(IsNietEcht(m.error())) << g.naam;
    }
}

// The text stays the same and validly signed; just the key the build holds varies. Cutting two
// digits leaves 126, and "zz" in front restores the length but not the hex, so both fail as a key.
// 128 ones decode to 64 bytes of 0x11 and are refused at the signature instead. White space around
// a good key is ignored.
TEST_F(FeedTest, AnotherKeyOrNoUsableKeyIsRefused) {
    const std::string tekst = sleutel.Onderteken(Canoniek(Velden{}));
    Sleutel ander;
    struct Geval {
        std::string sleutel, reden;
    } gevallen[] = {
        {ander.Publiek(), "de handtekening klopt niet"},
        {"", "deze build heeft geen geldige updatesleutel"},
        {sleutel.Publiek().substr(2), "deze build heeft geen geldige updatesleutel"},
        {"zz" + sleutel.Publiek().substr(2), "deze build heeft geen geldige updatesleutel"},
        // 64 bytes that are no point of the curve.
        {std::string(128, '1'), "de handtekening klopt niet"},
        {"  " + sleutel.Publiek() + "\n", ""},
    };
    for (const auto& g : gevallen) {
        bron.sleutel = g.sleutel;
        auto m = echt(tekst);
        if (g.reden.empty()) {
            EXPECT_TRUE(m) << m.error().tekst();
            continue;
        }
        ASSERT_FALSE(m) << g.sleutel;
        EXPECT_EQ(m.error().tekst(), std::string(NietEchtTekst) + ": " + g.reden);
    }
}

// Each case is signed with the right key, so a refusal comes from the field checks and not from
// the signature. The download has to begin with the https address including the slash after the
// host; without that slash the host ending in ".evil" would pass as a prefix. The comparison is
// exact, so capitals in the host or in the SHA-256 are refused too.
TEST_F(FeedTest, ChecksTheFieldsOfASignedManifest) {
    struct Geval {
        std::string naam;
        Velden v;
        std::string kanaal;
        std::string fout;  // empty: accepted
        bool nietEcht;
    };
    auto met = [](auto zet) {
        Velden v;
        zet(v);
        return v;
    };
    const std::string nietEchtTekst = std::string(NietEchtTekst) + ": ";
    const Geval gevallen[] = {
        {"former product name", met([](Velden& v) { v.product = "Brennick"; }), "productie", "", false},
        {"beta build, beta manifest", met([](Velden& v) { v.channel = "beta"; }), " Beta ", "", false},
        {"product in lower case", met([](Velden& v) { v.product = "orvanta"; }), "productie",
         nietEchtTekst + "het manifest is voor \"orvanta\", niet voor Orvanta", true},
        {"beta build, production manifest", Velden{}, "beta",
         nietEchtTekst + "het manifest is voor het kanaal \"productie\", deze versie is \"beta\"", true},
        {"download on another host", met([](Velden& v) { v.download = "https://elders.example/x.deb"; }), "productie",
         nietEchtTekst + "de download staat niet op https://updates.orvanta.test/", true},
        {"download over plain http", met([](Velden& v) { v.download = "http://updates.orvanta.test/x.deb"; }),
         "productie", nietEchtTekst + "de download staat niet op https://updates.orvanta.test/", true},
        {"host in another case", met([](Velden& v) { v.download = "https://UPDATES.orvanta.test/x.deb"; }), "productie",
         nietEchtTekst + "de download staat niet op https://updates.orvanta.test/", true},
        {"host as a prefix of another", met([](Velden& v) { v.download = "https://updates.orvanta.test.evil/x"; }),
         "productie", nietEchtTekst + "de download staat niet op https://updates.orvanta.test/", true},
        {"SHA-256 in upper case", met([](Velden& v) { v.sha256 = std::string(64, 'A'); }), "productie",
         nietEchtTekst + std::string(GeenShaTekst), true},
        {"SHA-256 too short", met([](Velden& v) { v.sha256 = std::string(63, 'a'); }), "productie",
         nietEchtTekst + std::string(GeenShaTekst), true},
    };
    for (const auto& g : gevallen) {
        auto m = echt(sleutel.Onderteken(Canoniek(g.v)), g.kanaal);
        if (g.fout.empty()) {
            EXPECT_TRUE(m) << g.naam << ": " << m.error().tekst();
            continue;
        }
        ASSERT_FALSE(m) << g.naam;
        EXPECT_EQ(m.error().tekst(), g.fout) << g.naam;
        EXPECT_EQ(IsNietEcht(m.error()), g.nietEcht) << g.naam;
    }
}

// The kind of error matters here: text that cannot be read as a manifest is reported as
// unreadable, even when it was signed with the right key. A damaged page therefore does not look
// like a forged release.
TEST_F(FeedTest, UnreadableManifestsAreNotCalledForgeries) {
    const std::string basis = Canoniek(Velden{});
    std::string metGetal = basis;
    // Swaps the quoted date, ten characters and two quotes, for a bare number. With another
    // default date in Velden, find would give npos and replace would throw std::out_of_range.
    metGetal.replace(metGetal.find("\"2026-03-01\""), 12, "20260301");
    const std::string teksten[] = {
        sleutel.Onderteken(metGetal),       // a record field that is no string
        sleutel.Onderteken(basis) + " {}",  // something after the object
        "[1,2]",                            // no object
        "{\"product\":\"Orvanta\"",         // cut off
        "{\"product\":\"Orv\xff"
        "anta\"}",                                      // no UTF-8
        std::string(100, '[') + std::string(100, ']'),  // too deep
    };
    for (const auto& t : teksten) {
        auto m = echt(t);
        ASSERT_FALSE(m) << t;
        EXPECT_TRUE(m.error().tekst().starts_with("onleesbaar manifest: ")) << m.error().tekst();
        EXPECT_FALSE(IsNietEcht(m.error()));
    }
}

// Parts compare as numbers, not as text: 10 beats 9, 007 equals 7, and a missing part counts as 0,
// so 1.0 and 1.0.0 are equal in both directions. The long runs of nines exceed 64 bits, and their
// difference in the last digit must still be seen. Text without digits, as in beta against alfa,
// gives no order.
TEST(Versies, Nieuwer) {
    struct Geval {
        const char *a, *b;
        bool nieuwer;
    } gevallen[] = {
        {"1.0.10", "1.0.9", true},     {"1.0.9", "1.0.10", false},
        {"1.0", "1.0.0", false},       {"1.0.0", "1.0", false},
        {"2", "1.9.9", true},          {"beta", "alfa", false},
        {"1.0.7", "1.0.7", false},     {" 1.0.8 ", "1.0.7", true},
        {"1.0.7-beta", "1.0.6", true}, {"1.x.1", "1.0.0", true},
        {"1.0.7", "0.1.0-go", true},   {"1.99999999999999999999999", "1.99999999999999999999998", true},
        {"1.007", "1.7", false},
    };
    for (const auto& g : gevallen) EXPECT_EQ(Nieuwer(g.a, g.b), g.nieuwer) << g.a << " over " << g.b;
}

TEST(Kanalen, AddressAndName) {
    const Bron bron{.host = "u.example"};
    EXPECT_EQ(URL(bron, " BETA "), "https://u.example/orvanta-update-beta/");
    EXPECT_EQ(URL(bron, "productie"), "https://u.example/orvanta-update/");
    EXPECT_EQ(URL(bron, "iets"), "https://u.example/orvanta-update/");
    EXPECT_EQ(KanaalNaam("Beta"), "beta");
    EXPECT_EQ(KanaalNaam(""), "productie");
}

// ---- against the update server

struct ServerTest : FeedTest {
    FakeServer server;
    TijdelijkeMap map;

    // Replaces the bron of the base class, whose initializer ran before server existed. The key
    // stays the same one, so texts signed with sleutel are still accepted.
    void SetUp() override { bron = server.bron(sleutel); }

    // The own version is fixed at 1.0.6, so the default manifest, 1.0.7, counts as newer. The
    // deadline keeps a stuck exchange from holding up the test for long.
    Uitkomst<Gevonden> controleer(const std::string& pad = "/orvanta-update/") {
        return Controleer(bron, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                          "https://" + std::string(kHost) + pad, "1.0.6", "productie");
    }
};

TEST_F(ServerTest, ControleerFindsANewerRelease) {
    server.Zet("/orvanta-update/", Pagina(sleutel.Onderteken(Canoniek(Velden{}))));
    auto g = controleer();
    ASSERT_TRUE(g) << g.error().tekst();
    EXPECT_TRUE(g->nieuwer);
    EXPECT_EQ(g->manifest.Version, "1.0.7");
    EXPECT_EQ(server.Agent(), "Orvanta/1.0.6");

    // The same version is a success with nieuwer false, not an error, so being up to date and
    // failing to check stay apart.
    Velden oud;
    oud.version = "1.0.6";
    server.Zet("/orvanta-update/", Pagina(sleutel.Onderteken(Canoniek(oud))));
    g = controleer();
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->nieuwer);
}

// A signed manifest with a blank version is refused without the not-genuine mark, while one extra
// member in a signed text does earn it. The last page puts 1,048,576 spaces in front, so its
// manifest starts at the first byte past kMaxPagina and the error is that of a page without JSON.
TEST_F(ServerTest, ControleerFailures) {
    Velden zonderVersie;
    zonderVersie.version = " ";
    const std::string getekend = sleutel.Onderteken(Canoniek(Velden{}));
    struct Geval {
        std::string pagina;
        int status;
        std::string fout;
        bool nietEcht;
    } gevallen[] = {
        {"stuk", 500, "de server gaf 500", false},
        {"<html>niets</html>", 200, std::string(GeenJSONTekst), false},
        {Pagina(sleutel.Onderteken(Canoniek(zonderVersie))), 200, "het manifest bevat geen versienummer", false},
        {Pagina(getekend.substr(0, getekend.size() - 1) + ",\"extra\":1}"), 200,
         std::string(NietEchtTekst) + ": de handtekening klopt niet", true},
        // More than 1 MiB of page: the rest is not read, and the manifest at its end is never seen.
        {std::string(kMaxPagina, ' ') + Pagina(getekend), 200, std::string(GeenJSONTekst), false},
    };
    for (const auto& g : gevallen) {
        server.Zet("/orvanta-update/", g.pagina, g.status);
        auto r = controleer();
        ASSERT_FALSE(r) << g.fout;
        EXPECT_EQ(r.error().tekst(), g.fout);
        EXPECT_EQ(IsNietEcht(r.error()), g.nietEcht);
    }
}

TEST_F(ServerTest, AServerWithoutTheTrustedAuthorityIsRefused) {
    server.Zet("/orvanta-update/", Pagina(sleutel.Onderteken(Canoniek(Velden{}))));
    // An empty caBestand means the system's authorities, which do not vouch for the fake server's
    // certificate.
    bron.caBestand.clear();
    auto r = controleer();
    ASSERT_FALSE(r);
    // The connection is refused before a request goes out; a check made after the fetch would
    // leave a count of 1.
    EXPECT_EQ(server.Aantal("/orvanta-update/"), 0);
}

TEST_F(ServerTest, DownloadChecksThePackage) {
    const std::string pakket = DebPakket(map.pad(), "1.0.7");
    ASSERT_FALSE(pakket.empty());
    server.Zet("/pakket/orvanta_1.0.7_amd64.deb", pakket);
    Manifest m{.Version = "1.0.7", .Download = "https://updates.orvanta.test/pakket/orvanta_1.0.7_amd64.deb"};
    // Download takes the digest in either case.
    m.SHA256 = " " + sha256Hex(pakket);
    for (char& c : m.SHA256) c = char(std::toupper(static_cast<unsigned char>(c)));
    const fs::path updates = map.pad() / "updates";
    auto pad = Download(bron, updates.string(), "1.0.6", m);
    ASSERT_TRUE(pad) << pad.error().tekst();
    EXPECT_EQ(fs::path(*pad), updates / PakketNaam("1.0.7"));
    EXPECT_EQ(leesBestand(*pad), pakket);
    EXPECT_FALSE(fs::exists(*pad + ".deel"));
    struct stat st {};
    ASSERT_EQ(::stat(pad->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(server.Agent(), "Orvanta/1.0.6");
}

TEST_F(ServerTest, AFailedDownloadLeavesNothingAndKeepsThePackage) {
    const std::string pakket = "echte inhoud van het pakket";
    std::string eenByteAnders = pakket;
    // Flips the lowest bit of the fourth byte, "t" to "u", so the length stays equal and just the
    // digest can tell.
    eenByteAnders[3] ^= 1;
    const fs::path updates = map.pad() / "updates";
    const fs::path doel = updates / PakketNaam("1.0.7");
    schrijfBestand(doel, "het pakket van eerder");
    const std::string pad = "/pakket/orvanta_1.0.7_amd64.deb";
    Manifest m{.Version = "1.0.7", .Download = "https://updates.orvanta.test" + pad, .SHA256 = sha256Hex(pakket)};
    struct Geval {
        std::string naam, body;
        int status;
        std::uint64_t max;
        std::string fout;
    } gevallen[] = {
        {"one byte off", eenByteAnders, 200, kMaxPakket, std::string(ShaWijktAfTekst)},
        {"cut at the cap", pakket, 200, 10, std::string(ShaWijktAfTekst)},
        {"not found", pakket, 404, kMaxPakket, "downloaden mislukt: de server gaf 404"},
    };
    // A cap of 10 cuts the 27-byte body short; that is no error of its own but shows up as a
    // digest that does not match.
    for (const auto& g : gevallen) {
        server.Zet(pad, g.body, g.status);
        auto r = Download(bron, updates.string(), "1.0.6", m, g.max);
        ASSERT_FALSE(r) << g.naam;
        EXPECT_EQ(r.error().tekst(), g.fout) << g.naam;
        EXPECT_FALSE(fs::exists(doel.string() + ".deel")) << g.naam;
        EXPECT_EQ(leesBestand(doel), "het pakket van eerder") << g.naam;
    }
    EXPECT_EQ(kMaxPakket, 524'288'000u);
}

// Download checks the address itself and does not rely on Echt having done so. In the third
// address the part before the @ is user information and the host is elders.example, which a check
// on the bare prefix without a closing slash would miss.
TEST_F(ServerTest, DownloadGoesOnlyToTheUpdateServerOverHttps) {
    const std::string pad = "/pakket/orvanta_1.0.7_amd64.deb";
    server.Zet(pad, "x");
    const std::string adressen[] = {
        "http://updates.orvanta.test" + pad,
        "https://elders.example" + pad,
        "https://updates.orvanta.test@elders.example" + pad,
        "ftp://updates.orvanta.test" + pad,
        "geen adres",
    };
    for (const auto& a : adressen) {
        Manifest m{.Version = "1.0.7", .Download = a, .SHA256 = sha256Hex("x")};
        auto r = Download(bron, (map.pad() / "updates").string(), "1.0.6", m);
        ASSERT_FALSE(r) << a;
        EXPECT_EQ(r.error().tekst(), "de download staat niet op https://updates.orvanta.test: \"" + a + "\"");
    }
    // The host compares without regard to case; the digest must have 64 digits.
    Manifest m{.Version = "1.0.7", .Download = "https://Updates.Orvanta.Test" + pad, .SHA256 = "abc"};
    auto r = Download(bron, (map.pad() / "updates").string(), "1.0.6", m);
    ASSERT_FALSE(r);
    // The address passes, host capitals and all, and the short digest is caught before the
    // download starts. The text is that of the manifest check, but here without the not-genuine
    // mark.
    EXPECT_EQ(r.error().tekst(), GeenShaTekst);
    EXPECT_FALSE(IsNietEcht(r.error()));
    EXPECT_EQ(server.Aantal(pad), 0);
}

// Slashes become underscores, so a version cannot add a folder to the path; the two dots stay but
// are then just part of the name. In the example both slashes, the space and the ~ each turn into
// one underscore.
TEST(Bestandsnamen, VersionCharactersAreMadeSafe) {
    EXPECT_EQ(PakketNaam("1.0.7"), "orvanta_1.0.7_amd64.deb");
    EXPECT_EQ(veiligTeken("1.0/../7 beta~1"), "1.0_.._7_beta_1");
}

}  // namespace
}  // namespace orvanta::update
