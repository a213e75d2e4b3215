// The public report form and the follow link, through the whole desk on
// 127.0.0.1: the rules behind them, the routes, and what a caller sees and does.
#include "web/portaal/portaal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "store/adressen.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "store/reacties.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "web/bestanden.h"
#include "web/desk_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The expected key has 22 characters, and the wrong ones differ from it as little as possible:
// another last character, one character short, one too many. A compare that stopped at the shorter
// length would accept two of these.
TEST(PortaalRegels, KeysMatchOnlyWhole) {
    const std::string sleutel = "AbCdEfGhIjKlMnOpQrStUv";
    std::string laatste = sleutel;
    laatste.back() = 'w';
    EXPECT_TRUE(zelfdeSleutel(sleutel, sleutel));
    EXPECT_FALSE(zelfdeSleutel(sleutel, laatste));
    EXPECT_FALSE(zelfdeSleutel(sleutel, sleutel.substr(0, 21)));
    EXPECT_FALSE(zelfdeSleutel(sleutel, sleutel + "x"));
    EXPECT_FALSE(zelfdeSleutel(sleutel, ""));
    EXPECT_FALSE(zelfdeSleutel("", ""));  // no secret: no key opens anything
}

// The ticket has both a user id and a name, so the cases can tell the two rules apart: 7 matches
// under an unrelated name, while 8 or 0 must match on the name. The accented name makes a
// lower-casing that handles just ASCII fail on "ÉÉN MELDER".
TEST(PortaalRegels, WhoseCommentItIs) {
    store::Ticket t;
    t.MelderID = 7;
    t.MelderNaam = "Één Melder";
    struct Geval {
        int64_t user;
        const char* auteur;
        bool eigen;
    } gevallen[] = {
        {7, "wie dan ook", true}, {8, "ÉÉN MELDER", true},  // an agent with the caller's name counts as the caller
        {8, "Agent", false},      {0, "", false},          {0, "één melder", true},
    };
    for (const auto& g : gevallen) {
        store::Comment c;
        c.UserID = g.user;
        c.Auteur = g.auteur;
        EXPECT_EQ(vanMelder(c, t), g.eigen) << g.user << " " << g.auteur;
    }
    // With the name cleared, both names compare equal as empty strings. Without a separate test
    // for empty, a comment without an author would count as the caller's on a ticket without a
    // name.
    t.MelderNaam.clear();
    store::Comment zonderNaam;
    EXPECT_FALSE(vanMelder(zonderNaam, t));  // two empty names are not a match
}

// The kind is compared exactly, so "Vraag" with a capital falls back to "storing" like an unknown
// word.
TEST(PortaalRegels, FormValues) {
    EXPECT_EQ(portaalSoort("aanvraag"), "aanvraag");
    EXPECT_EQ(portaalSoort("vraag"), "vraag");
    for (auto s : {"", "wijziging", "Vraag", "storing"}) EXPECT_EQ(portaalSoort(s), "storing") << s;

    // Both kinds of slash end the folder part, whatever system the desk runs on, and the capitals
    // of the extension stay.
    EXPECT_EQ(uploadNaam("C:\\Users\\jan\\scan.JPG"), "scan.JPG");
    EXPECT_EQ(uploadNaam("map/sub/rapport.pdf"), "rapport.pdf");
    // A name can also turn out empty after the folder is cut off: "map/" leaves nothing and "a\."
    // leaves a single dot. Neither can serve as a file name, so both become "foto".
    for (auto s : {"", ".", "map/", "a\\."}) EXPECT_EQ(uploadNaam(s), "foto") << s;

    EXPECT_EQ(volgUitleg("wacht"), "volg.uitleg.wacht");
    EXPECT_EQ(volgUitleg("gesloten"), "volg.uitleg.gesloten");
    // An unknown status gets the explanation for a closed ticket, so the page has a text to show
    // for a status it does not know.
    EXPECT_EQ(volgUitleg("iets"), "volg.uitleg.gesloten");
}

// The letter takes two bytes in UTF-8, so 5000 of them are 10000 bytes. A limit on bytes would
// refuse the first text, which has to pass; one more letter makes 5001 characters and has to fail.
TEST(PortaalRegels, ReplyLengthCountsCharacters) {
    std::string vijfduizend;
    for (int i = 0; i < 5000; ++i) vijfduizend += "ж";  // two bytes each
    EXPECT_TRUE(geldigeReactie(vijfduizend));
    EXPECT_FALSE(geldigeReactie(vijfduizend + "ж"));
    EXPECT_TRUE(geldigeReactie("x"));
    EXPECT_FALSE(geldigeReactie(""));
}

// The routes are compared as an ordered list, so a route that is added, dropped, moved or given
// another guard fails here. Change this list together with the route table.
TEST(PortaalRoutes, AllOpenInTableOrder) {
    EXPECT_EQ(test::routesVan(gebiedPortaal), (test::RouteLijst{
                                                  {"GET /meld", Bewaking::open},
                                                  {"POST /meld", Bewaking::open},
                                                  {"GET /meld/klaar/{nummer}", Bewaking::open},
                                                  {"GET /volg/{nummer}/{sleutel}", Bewaking::open},
                                                  {"POST /volg/{nummer}/{sleutel}", Bewaking::open},
                                                  {"GET /volg/{nummer}/{sleutel}/bijlage/{id}", Bewaking::open},
                                              }));
}

// The desk behind a trusted proxy, so that each test posts from addresses of its own and
// the process-wide limiter of one test never stops another.
class PortaalTest : public test::DeskTest {
  protected:
    // A fatal failure in the base SetUp returns from that function but does not stop this one. The
    // check keeps the lines below from using a desk that was not set up.
    void SetUp() override {
        DeskTest::SetUp();
        if (HasFatalFailure()) return;
        (void)db_->ZetInstelling("achter_proxy", "1");
        (void)db_->ZetInstelling("melder_volglink", "1");
        // The address is taken once per test. A test that posts more than five reports must call
        // nieuwAdres again, or the limiter answers 429 instead of the result under test.
        nieuwAdres();
    }

    // A client address no other test uses.
    void nieuwAdres() {
        // The counter is static because the limiter outlives a single test: it belongs to the
        // process, and so must the numbering. A member would start again at 1 for each test
        // object.
        static std::atomic<int> volgende{1};
        int n = volgende++;
        adres_ = "10.77." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
    }

    // Posts the form as multipart, the shape the report route expects, even when there is no file.
    // The forwarded address is what the limiter counts by, which works because SetUp turned on
    // "achter_proxy".
    http::ClientResponse meld(const http::Values& velden, const Bestanden& bestanden = {},
                              std::string_view cookie = {}) {
        return upload("/meld", bestanden, velden, cookie, {{"X-Forwarded-For", adres_}});
    }

    // The values come in as plain C strings, so a computed value must live until this call has
    // returned. A named string does, and so does a temporary within the same full expression.
    static http::Values velden(std::initializer_list<std::pair<const char*, const char*>> paren) {
        http::Values v;
        for (auto [k, w] : paren) v.Add(k, w);
        return v;
    }

    // The ticket a successful report made, from the confirmation address it was sent to.
    store::Ticket gemaakt(const http::ClientResponse& a) {
        // EXPECT is used because the fatal ASSERT macros need a function that returns void. A
        // failure is recorded here and the caller carries on.
        EXPECT_EQ(a.status, 303) << a.body;
        std::string_view plek = a.headers.Get("Location");
        EXPECT_TRUE(plek.starts_with("/meld/klaar/")) << plek;
        // Twelve is the length of "/meld/klaar/". What remains is the number followed by "?k=" and
        // the key, and the next line cuts it at the question mark.
        plek.remove_prefix(12);
        auto t = store::Haal(*db_, plek.substr(0, plek.find('?')));
        EXPECT_TRUE(t.has_value()) << plek;
        // An empty ticket stands in when none was found, so the checks in the test fail one by one
        // instead of reading an empty optional.
        return t.value_or(store::Ticket{});
    }

    // Counts straight from the table, so a ticket that was made without being reported in the
    // response still shows. A failed query gives -1, which no real count can be.
    int64_t aantalTickets() {
        return db_->Schrijf([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM tickets"); })
            .value_or(-1);
    }

    std::string volgPad(const store::Ticket& t) { return store::VolgPad(*db_, t.Nummer).value(); }

    // Makes a ticket through the store's own input and not through the form, so it costs nothing
    // of the report limit. A caller id of 0 means a caller without an account.
    store::Ticket ticketVan(std::string onderwerp, int64_t melderID = 0, std::string naam = {}, std::string email = {},
                            std::string beschrijving = {}) {
        store::NieuwTicket n;
        n.Onderwerp = std::move(onderwerp);
        n.MelderID = melderID;
        n.MelderNaam = std::move(naam);
        n.MelderEmail = std::move(email);
        n.Beschrijving = std::move(beschrijving);
        return ticket(n);
    }

    // A file on disk below uploads/<number>/ with an attachment row, for a comment or (0) none.
    int64_t bijlage(const store::Ticket& t, int64_t commentID, const std::string& naam, const std::string& inhoud) {
        // The row holds a path relative to the data folder, and the file is written to that same
        // path below map_. Both are needed: the row lets the page list the file, the file itself
        // lets the download answer.
        fs::create_directories(map_.pad() / "uploads" / t.Nummer);
        const std::string rel = "uploads/" + t.Nummer + "/" + naam;
        std::ofstream(map_.pad() / rel, std::ios::binary) << inhoud;
        auto id = db_->Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
            // A comment id of 0 is stored as NULL, which marks a file that hangs on the ticket
            // itself. The photo sent with a report is stored the same way.
            PROBEER(
                db.run("INSERT INTO attachments (ticket_id, comment_id, bestandsnaam, pad, grootte) "
                       "VALUES (?, ?, ?, ?, ?)",
                       t.ID, commentID > 0 ? std::optional<int64_t>(commentID) : std::nullopt, naam, rel,
                       static_cast<int64_t>(inhoud.size())));
            // The id is read in the same callback, directly after the insert, so it belongs to
            // this row.
            return db.lastInsertId();
        });
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    std::string adres_;
};

TEST_F(PortaalTest, ReportWithoutSessionMakesTheTicketAndTheConfirmationLeadsToTheFollowPage) {
    int64_t bestaand = 0;
    (void)sessie("Piet Melder", "piet@example.org", "melder", {}, &bestaand);
    auto a = meld(velden({{"onderwerp", "  Printer piept  "}, {"email", " Piet@Example.org "}, {"naam", "Anders"}}));
    store::Ticket t = gemaakt(a);
    EXPECT_EQ(t.Onderwerp, "Printer piept");
    EXPECT_EQ(t.Soort, "storing");
    EXPECT_EQ(t.Prioriteit, 2);
    EXPECT_EQ(t.Kanaal, "portaal");
    EXPECT_GT(t.TeamID, 0);  // the default team
    EXPECT_EQ(t.CategorieID, 0);
    EXPECT_EQ(t.LocatieID, 0);
    EXPECT_EQ(t.MelderID, bestaand);               // found in lower case
    EXPECT_EQ(t.MelderEmail, "Piet@Example.org");  // kept as typed
    // The name on the ticket is the one from the form, even though the account found by the
    // address is called "Piet Melder".
    EXPECT_EQ(t.MelderNaam, "Anders");
    EXPECT_EQ(a.headers.Get("Location"),
              "/meld/klaar/" + t.Nummer + "?k=" + store::VolgSleutel(*db_, t.Nummer).value());

    auto klaar = get(std::string(a.headers.Get("Location")));
    EXPECT_EQ(klaar.status, 200);
    // The address of this page contains the follow key. Without this header a browser could pass
    // it on to the next site the caller visits.
    EXPECT_EQ(klaar.headers.Get("Referrer-Policy"), "no-referrer");
    EXPECT_THAT(klaar.body, HasSubstr(t.Nummer));
    EXPECT_THAT(klaar.body, HasSubstr("href=\"" + volgPad(t) + "\""));

    // A wrong key, or the follow page switched off: the number without the button.
    std::string fout = store::VolgSleutel(*db_, t.Nummer).value();
    // The last character is swapped for one that surely differs. Writing a fixed 'A' would leave
    // the key right whenever it already ended in 'A', and the test would then fail now and then.
    fout.back() = fout.back() == 'A' ? 'B' : 'A';
    auto zonder = get("/meld/klaar/" + t.Nummer + "?k=" + fout);
    EXPECT_THAT(zonder.body, HasSubstr(t.Nummer));
    EXPECT_THAT(zonder.body, Not(HasSubstr("/volg/")));
    (void)db_->ZetInstelling("melder_volglink", "0");
    // This is the address with the right key that showed the button a moment ago, so the switch is
    // looked at on each request and not fixed when the ticket is made.
    EXPECT_THAT(get(std::string(a.headers.Get("Location"))).body, Not(HasSubstr("/volg/")));

    // A caller made anew is named after the form, and the kind and lists are taken as sent.
    auto loc = store::MaakLocatie(*db_, "Hal B");
    ASSERT_TRUE(loc.has_value());
    // The form has no name field here, and the category is not a number. The category becomes 0
    // instead of refusing the report. The temporary string behind the location id lives until the
    // end of this whole statement, so its pointer is still valid during the post.
    store::Ticket nieuw = gemaakt(meld(velden({{"onderwerp", "Lamp"},
                                               {"email", "nieuw@example.org"},
                                               {"soort", "aanvraag"},
                                               {"locatie", std::to_string(*loc).c_str()},
                                               {"categorie", "geen getal"}})));
    EXPECT_EQ(nieuw.Soort, "aanvraag");
    EXPECT_EQ(nieuw.LocatieID, *loc);
    EXPECT_EQ(nieuw.CategorieID, 0);
    auto melder = store::GebruikerVoorEmail(*db_, "nieuw@example.org");
    ASSERT_TRUE(melder.has_value());
    // No name was sent, so the new account gets the part of the address before the @.
    EXPECT_EQ(melder->Naam, "nieuw");
    EXPECT_EQ(melder->Rol, "melder");
    EXPECT_EQ(nieuw.MelderID, melder->ID);
}

TEST_F(PortaalTest, RefusedReportsMakeNothing) {
    struct Geval {
        const char* naam;
        http::Values velden;
        int status;
        // The status decides how this is read: for a 303 it is compared with the Location header,
        // otherwise it must be the text directly inside the alert of the returned form.
        const char* naar;  // the redirect, or the error the form comes back with
    } gevallen[] = {
        {"no subject", velden({{"onderwerp", "   "}, {"email", "a@b.nl"}}), 422, "Vul een onderwerp in"},
        // The subject is looked at before the robot field.
        {"no subject, robot", velden({{"email", "a@b.nl"}, {"website", "x"}}), 422, "Vul een onderwerp in"},
        {"robot", velden({{"onderwerp", "Hoi"}, {"email", "a@b.nl"}, {"website", " http://spam "}}), 303, "/meld"},
        {"no address", velden({{"onderwerp", "Hoi"}}), 422, "Vul een geldig e-mailadres in."},
        {"space", velden({{"onderwerp", "Hoi"}, {"email", "a b@c.nl"}}), 422, "Vul een geldig e-mailadres in."},
        {"comma", velden({{"onderwerp", "Hoi"}, {"email", "a@b.nl,c@d.nl"}}), 422, "Vul een geldig e-mailadres in."},
        {"no dot", velden({{"onderwerp", "Hoi"}, {"email", "a@localhost"}}), 422, "Vul een geldig e-mailadres in."},
    };
    // Counted before the first refused report and compared once at the end, so a ticket made by
    // one of the refusals in between shows up.
    const int64_t voor = aantalTickets();
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // There are seven cases and an address may send five reports, so from one address the last
        // two would get 429.
        nieuwAdres();
        auto a = meld(g.velden);
        EXPECT_EQ(a.status, g.status);
        if (g.status == 303) {
            EXPECT_EQ(a.headers.Get("Location"), g.naar);
        } else {
            EXPECT_THAT(a.body, HasSubstr("role=\"alert\">" + std::string(g.naar)));
        }
    }
    // Not a multipart form.
    auto gewoon = post("/meld", velden({{"onderwerp", "Hoi"}, {"email", "a@b.nl"}}), {}, {{"X-Forwarded-For", adres_}});
    // A form that is not multipart is sent back with the same "groot" error code in the address,
    // not with a 422.
    EXPECT_EQ(gewoon.headers.Get("Location"), "/meld?fout=groot");
    // A category that does not exist: the ticket cannot be made, and the form says it was not saved.
    nieuwAdres();
    // The subject and address are good, so this report gets past the form's own checks and fails
    // only when the ticket is stored. That is why it is a 500 and not a 422.
    auto slecht = meld(velden({{"onderwerp", "Hoi"}, {"email", "a@b.nl"}, {"categorie", "987654"}}));
    EXPECT_EQ(slecht.status, 500);
    EXPECT_THAT(slecht.body, HasSubstr("role=\"alert\">Je melding kon nu niet worden bewaard."));
    EXPECT_EQ(aantalTickets(), voor);

    // The form shows the error the redirect names.
    EXPECT_THAT(get("/meld?fout=email").body, HasSubstr("role=\"alert\""));
    EXPECT_THAT(get("/meld").body, Not(HasSubstr("role=\"alert\"")));
}

// An address the browser took but the desk refuses brings the form back with
// everything typed in it, as text.
TEST_F(PortaalTest, ARefusedReportKeepsWhatWasTyped) {
    // The category must really exist, because the returned form can only show a choice that is in
    // its list. Its id is looked up by name and then used both in the post and in the expected
    // option.
    ASSERT_TRUE(store::MaakCategorie(*db_, "Printers"));
    auto categorieen = store::LijstCategorieen(*db_);
    ASSERT_TRUE(categorieen);
    auto printers =
        std::find_if(categorieen->begin(), categorieen->end(), [](const auto& c) { return c.Naam == "Printers"; });
    ASSERT_NE(printers, categorieen->end());
    const std::string id = std::to_string(printers->ID);
    nieuwAdres();
    // The subject, text and name contain characters with a meaning in HTML: angle brackets, quotes
    // and an ampersand. The address without a dot is what causes the refusal; the other fields are
    // there to be given back.
    auto a = meld(velden({{"onderwerp", "Printer <3> \"kapot\""},
                          {"beschrijving", "Papier\n<b>vast</b>"},
                          {"naam", "Piet & Co"},
                          {"email", "piet@localhost"},
                          {"soort", "vraag"},
                          {"categorie", id.c_str()}}));
    ASSERT_EQ(a.status, 422);
    // Each piece includes the attribute or tag around it, so the value must stand in its own field
    // and be escaped there. A quote left as it is would end the value attribute early.
    for (const std::string& stuk : {std::string("value=\"Printer &lt;3&gt; &#34;kapot&#34;\""),
                                    std::string(">Papier\n&lt;b&gt;vast&lt;/b&gt;</textarea>"),
                                    std::string("value=\"Piet &amp; Co\""), std::string("value=\"piet@localhost\""),
                                    std::string("value=\"vraag\" checked"), "value=\"" + id + "\" selected>Printers"})
        EXPECT_THAT(a.body, HasSubstr(stuk));
    // "storing" is the kind for a form without a choice. Were it still checked beside "vraag", the
    // browser would keep just one of the two and could change what the caller picked.
    EXPECT_THAT(a.body, Not(HasSubstr("value=\"storing\" checked")));
}

// A report the database refuses is not lost from the screen: the form comes back with what was
// typed and says it was not saved.
TEST_F(PortaalTest, AReportThatCannotBeStoredKeepsWhatWasTyped) {
    // The trigger makes the database refuse new tickets while the rest of the desk keeps working,
    // so the failure comes at the insert and not earlier in the request.
    ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) {
        return d.run("CREATE TRIGGER weiger BEFORE INSERT ON tickets BEGIN SELECT RAISE(ABORT, 'schijf vol'); END");
    }));
    nieuwAdres();
    auto a = meld(velden({{"onderwerp", "Printer kapot"}, {"beschrijving", "Papier vast"}, {"email", "piet@b.nl"}}));
    EXPECT_EQ(a.status, 500);
    EXPECT_THAT(a.body, HasSubstr("Je melding kon nu niet worden bewaard."));
    EXPECT_THAT(a.body, HasSubstr("value=\"Printer kapot\""));
    EXPECT_THAT(a.body, HasSubstr(">Papier vast</textarea>"));
    // The database's own error text must stay out of the page; the caller gets the desk's sentence
    // instead.
    EXPECT_THAT(a.body, Not(HasSubstr("schijf vol")));
}

// A browser or script that sends Windows-1252 instead of UTF-8 gets its report stored, the bytes
// read as that code page, as mail is; the store never sees text it must refuse.
TEST_F(PortaalTest, BytesThatAreNotUtf8AreReadAsWindows1252) {
    // The bytes 93, 94 and 80 tell Windows-1252 from Latin-1: here they are curly quotes and the
    // euro sign, there control characters. The description is split into two literals because a
    // hex escape takes in all hex digits that follow, so "\xefef" would be read as one number.
    auto a = meld(velden({{"onderwerp", "Caf\xe9 \x93koffie\x94"},
                          {"beschrijving",
                           "Na\xef"
                           "ef \x80 5"},
                          {"naam", "Jos\xe9"},
                          {"email", "jose@example.org"}}),
                  {{"foto", "r\xe9sum\xe9.txt", "\xff\xfe bytes"}});
    store::Ticket t = gemaakt(a);
    EXPECT_EQ(t.Onderwerp, "Café “koffie”");
    EXPECT_EQ(t.Beschrijving, "Naïef € 5");
    EXPECT_EQ(t.MelderNaam, "José");
    // The file name comes from the part's header and not from a form field, so it needs the same
    // conversion and is checked separately in its row.
    auto naam = db_->Schrijf([&](sqlite::Database& db) {
        return db.queryText("SELECT bestandsnaam FROM attachments WHERE ticket_id = ?", t.ID);
    });
    EXPECT_EQ(naam.value_or(""), "résumé.txt");
}

// The confirmation page promises what the mail that follows carries: the follow link only when
// the page is on and the desk knows its address, no mail at all when confirmations are off.
TEST_F(PortaalTest, TheConfirmationPromisesOnlyWhatIsSent) {
    struct Geval {
        const char* volglink;
        const char* adres;
        const char* nieuwAan;
        const char* belofte;
        const char* tekst;
    } gevallen[] = {
        {"1", "https://desk.example.org", "1", "met_link", "met een link waarmee je je melding volgt"},
        {"0", "https://desk.example.org", "1", "zonder_link", "Je krijgt een bevestiging per mail met dit nummer."},
        {"1", "https://desk.example.org", "0", "geen", "Bewaar dit nummer"},
    };
    // All three settings are written in every round, so no case depends on what the one before it
    // left behind.
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.belofte);
        (void)db_->ZetInstelling("melder_volglink", g.volglink);
        (void)db_->ZetInstelling("publieke_url", g.adres);
        (void)db_->ZetInstelling("melder_nieuw_aan", g.nieuwAan);
        nieuwAdres();
        auto a = meld(velden({{"onderwerp", "Hoi"}, {"email", "a@b.nl"}}));
        store::Ticket t = gemaakt(a);
        // The rule is asked directly and the page is then read as well, so a right answer with the
        // wrong sentence on the page also fails.
        EXPECT_EQ(bevestigingBelofte(*db_, t.Nummer), g.belofte);
        auto klaar = get(std::string(a.headers.Get("Location")));
        EXPECT_THAT(klaar.body, HasSubstr(g.tekst));
        if (std::string_view(g.belofte) != "met_link") {
            EXPECT_THAT(klaar.body, Not(HasSubstr("met een link")));
        }
        const bool mail = std::string_view(g.nieuwAan) == "1";
        // The form promises a mail too, but this depends only on whether confirmations are on, not
        // on the follow link. The full stop after "mail" matters: the sentence on the confirmation
        // page goes on at that point.
        EXPECT_EQ(get("/meld").body.find("Je krijgt een bevestiging per mail.") != std::string::npos, mail);
    }
}

TEST_F(PortaalTest, TheSixthReportFromOneAddressWithinTheWindowIsRefused) {
    // These posts are refused for their empty subject and still use up the limit, because requests
    // are counted and not tickets. The sixth is a good report, so its 429 can come only from the
    // limiter.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(meld(velden({{"onderwerp", ""}})).status, 422) << i;
    auto zesde = meld(velden({{"onderwerp", "Hoi"}, {"email", "a@b.nl"}}));
    EXPECT_EQ(zesde.status, 429);
    EXPECT_EQ(zesde.headers.Get("Retry-After"), "60");
    EXPECT_THAT(zesde.body, HasSubstr("Te veel verzoeken"));
    // Only that address is stopped, and only its posts of the form.
    EXPECT_EQ(get("/meld", {}, {{"X-Forwarded-For", adres_}}).status, 200);
    nieuwAdres();
    EXPECT_EQ(meld(velden({{"onderwerp", "Hoi"}, {"email", "a@b.nl"}})).status, 303);
}

TEST_F(PortaalTest, FileAtTheBodyCapIsKeptAndOneByteMoreRefusesTheReport) {
    const http::Values v = velden({{"onderwerp", "Foto"}, {"email", "foto@example.org"}});
    // The size of the same form with an empty file is everything around the content: boundaries,
    // headers and the other fields. Filling up the rest with content brings the body to exactly
    // kCapMeld.
    const size_t rest = multipart({{"foto", "scan.JPG", ""}}, v).size();
    const std::string inhoud(kCapMeld - rest, 'f');
    // Checks the sum before it is relied on. If the wrapping changed size with the content, the
    // test would no longer stand on the border.
    ASSERT_EQ(multipart({{"foto", "scan.JPG", inhoud}}, v).size(), kCapMeld);

    store::Ticket t = gemaakt(meld(v, {{"foto", "scan.JPG", inhoud}}));
    // The row is searched with an empty comment_id because the photo belongs to the ticket and not
    // to a reply. The columns are copied into a tuple, so they can be used after the statement is
    // gone.
    auto rij = db_->Schrijf([&](sqlite::Database& db) -> Uitkomst<std::tuple<std::string, std::string, int64_t>> {
        auto st = PROBEER(db.queryOne(
            "SELECT bestandsnaam, pad, grootte FROM attachments WHERE ticket_id = ? AND comment_id IS NULL", t.ID));
        return std::tuple{st.columnText(0), st.columnText(1), st.columnInt(2)};
    });
    ASSERT_TRUE(rij.has_value()) << rij.error().tekst();
    auto [naam, pad, grootte] = *rij;
    EXPECT_EQ(naam, "scan.JPG");
    EXPECT_TRUE(pad.starts_with("uploads/" + t.Nummer + "/")) << pad;
    // The caller's name keeps its capitals in bestandsnaam, while the path on disk gets the
    // extension in lower case. The two must not be taken for the same name.
    EXPECT_TRUE(pad.ends_with(".jpg")) << pad;
    EXPECT_EQ(grootte, static_cast<int64_t>(inhoud.size()));
    EXPECT_EQ(fs::file_size(map_.pad() / pad), inhoud.size());

    const int64_t voor = aantalTickets();
    nieuwAdres();
    // One byte over the body cap loses the whole report, not just the photo. The photo's own cap
    // works differently: there the ticket is still made.
    auto over = meld(v, {{"foto", "scan.JPG", inhoud + "f"}});
    EXPECT_EQ(over.status, 400);
    EXPECT_THAT(over.body, HasSubstr("ongeldig formulier"));
    EXPECT_EQ(aantalTickets(), voor);
}

TEST_F(PortaalTest, PhotoCapHoldsWhereTheBodyMayBeLarger) {
    // Signed in, the body may be larger than the photo's own cap of 12 MiB.
    const std::string cookie = sessie("Agent", "agent@example.org", "agent");
    // 12 << 20 is 12582912 bytes, exactly the photo's cap. This size must be kept, and the same
    // content with one "p" added must be dropped.
    const std::string precies(12u << 20, 'p');
    const http::Values v = velden({{"onderwerp", "Groot"}, {"email", "groot@example.org"}});
    store::Ticket kept = gemaakt(meld(v, {{"foto", "groot.png", precies}}, cookie));
    store::Ticket zonder = gemaakt(meld(v, {{"foto", "groter.png", precies + "p"}}, cookie));
    auto bestanden = [&](const store::Ticket& t) {
        return db_
            ->Schrijf([&](sqlite::Database& db) {
                return db.queryInt("SELECT count(*) FROM attachments WHERE ticket_id = ?", t.ID);
            })
            .value_or(-1);
    };
    EXPECT_EQ(bestanden(kept), 1);
    EXPECT_EQ(bestanden(zonder), 0);  // the ticket stands without it
    const fs::path map = map_.pad() / "uploads" / zonder.Nummer;
    // The folder may be missing or empty; both are right, as long as no part of the dropped photo
    // stays on disk.
    EXPECT_TRUE(!fs::exists(map) || fs::is_empty(map));  // and no file is left behind
}

TEST_F(PortaalTest, FollowPageShowsThePublicConversationAndOnlyTheDesksFiles) {
    int64_t melder = 0, agent = 0;
    (void)sessie("Mara Melder", "mara@example.org", "melder", {}, &melder);
    (void)sessie("Anton Agent", "anton@example.org", "agent", {}, &agent);
    store::Ticket t = ticketVan("Scherm zwart", melder, "Mara Melder", "mara@example.org", "Sinds vanmorgen");
    // Three comments cover the three kinds: a public answer from the desk, an internal note and
    // the caller's own reply. The first and last must be on the page, the note must not.
    auto antwoord = store::VoegComment(*db_, t.ID, agent, "Anton Agent", "Heb je de stekker geprobeerd?", false);
    auto notitie = store::VoegComment(*db_, t.ID, agent, "Anton Agent", "GEHEIME NOTITIE", true);
    auto eigen = store::VoegComment(*db_, t.ID, melder, "Mara Melder", "Ja, helaas", false);
    ASSERT_TRUE(antwoord && notitie && eigen);
    // One file hangs on the public answer, one on the internal note and one on the ticket itself.
    // Only the first may be listed or downloaded.
    const int64_t deskBestand = bijlage(t, *antwoord, "handleiding.pdf", "PDF-INHOUD");
    const int64_t geheimBestand = bijlage(t, *notitie, "intern.txt", "INTERN");
    const int64_t foto = bijlage(t, 0, "foto.jpg", "FOTO");

    const std::string pad = volgPad(t);
    auto a = get(pad);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.Get("X-Robots-Tag"), "noindex");
    EXPECT_EQ(a.headers.Get("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
    for (auto zichtbaar : {"Scherm zwart", "Sinds vanmorgen", "Heb je de stekker geprobeerd?", "Ja, helaas",
                           "handleiding.pdf", "action=\"/volg/", "name=\"_csrf\""})
        EXPECT_THAT(a.body, HasSubstr(zichtbaar));
    // The ticket's own photo is left out as well, although it is not internal: the page offers
    // files from the desk's public answers.
    for (auto verborgen : {"GEHEIME NOTITIE", "intern.txt", "foto.jpg"}) EXPECT_THAT(a.body, Not(HasSubstr(verborgen)));
    EXPECT_THAT(a.body, HasSubstr(pad + "/bijlage/" + std::to_string(deskBestand)));

    auto download = get(pad + "/bijlage/" + std::to_string(deskBestand));
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, "PDF-INHOUD");
    // The general type together with "attachment" makes a browser save the file instead of showing
    // it as a page of the desk.
    EXPECT_EQ(download.headers.Get("Content-Type"), "application/octet-stream");
    EXPECT_THAT(std::string(download.headers.Get("Content-Disposition")), HasSubstr("attachment"));
    EXPECT_EQ(download.headers.Get("Referrer-Policy"), "no-referrer");
    // Hiding a file from the list is not enough, since an id in the address can be changed by
    // hand. The ids here are a file of the internal note, the ticket's own photo, something that
    // is not a number, and a row that does not exist.
    for (const std::string& id : {std::to_string(geheimBestand), std::to_string(foto), std::string("abc"),
                                  std::to_string(deskBestand + 1000)}) {
        auto nee = get(pad + "/bijlage/" + id);
        EXPECT_EQ(nee.status, 404) << id;
        EXPECT_THAT(nee.body, Not(HasSubstr("INTERN"))) << id;
    }
    // The desk's file of another ticket is not reached through this ticket's link.
    store::Ticket ander = ticketVan("Ander");
    auto anderAntwoord = store::VoegComment(*db_, ander.ID, agent, "Anton Agent", "Hier", false);
    ASSERT_TRUE(anderAntwoord);
    // The key is right and the file hangs on a public answer, but of another ticket. The download
    // must therefore check that the file belongs to the ticket in the link.
    EXPECT_EQ(get(pad + "/bijlage/" + std::to_string(bijlage(ander, *anderAntwoord, "b.txt", "B"))).status, 404);
}

TEST_F(PortaalTest, EveryLinkThatLeadsNowhereGetsTheSameUnknownPage) {
    // A prefix with capitals gives the number letters to lower, so that the lower-case link
    // further on really differs.
    ASSERT_TRUE(db_->ZetInstelling("nummer_prefix", "INC"));
    store::Ticket t = ticketVan("Kapotte deur");
    const std::string sleutel = store::VolgSleutel(*db_, t.Nummer).value();
    std::string eenFout = sleutel;
    eenFout.back() = eenFout.back() == 'A' ? 'B' : 'A';
    std::string klein = t.Nummer;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can have.
    for (char& c : klein) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_NE(klein, t.Nummer) << "the test needs a number with capitals";

    // Returns the page so that two of them can be compared whole. The link to the report form must
    // be there, and the subject of the ticket must not.
    auto onbekend = [&](const std::string& pad, const char* waarom) {
        auto a = get(pad);
        EXPECT_EQ(a.status, 404) << waarom;
        EXPECT_EQ(a.headers.Get("X-Robots-Tag"), "noindex") << waarom;
        EXPECT_THAT(a.body, HasSubstr("href=\"/meld\"")) << waarom;
        EXPECT_THAT(a.body, Not(HasSubstr("Kapotte deur"))) << waarom;
        return a.body;
    };
    const std::string ongeldig = onbekend("/volg/" + t.Nummer + "/" + eenFout, "last character");
    // A wrong key for a real number and a number that does not exist give exactly the same page. A
    // difference would tell a visitor which numbers are in use.
    EXPECT_EQ(onbekend("/volg/T-0000-999999/" + sleutel, "unknown number"), ongeldig);
    // The key matches here, as the next check shows, so the refusal comes from the number itself,
    // which must be written with its own capitals.
    onbekend("/volg/" + klein + "/" + store::VolgSleutel(*db_, klein).value(), "number in lower case");
    EXPECT_EQ(store::VolgSleutel(*db_, klein).value(), sleutel);  // the key itself ignores case
    ASSERT_EQ(get("/volg/" + t.Nummer + "/" + sleutel).status, 200);

    // Switched off, every link is unknown at once; switched on again, the same links work.
    (void)db_->ZetInstelling("melder_volglink", "0");
    onbekend("/volg/" + t.Nummer + "/" + sleutel, "switched off");
    // The reply route needs the same check as the page. A link opened before the switch went off
    // could otherwise still post.
    EXPECT_EQ(post("/volg/" + t.Nummer + "/" + sleutel, velden({{"tekst", "Hallo?"}})).status, 404);
    (void)db_->ZetInstelling("melder_volglink", "1");
    EXPECT_EQ(get("/volg/" + t.Nummer + "/" + sleutel).status, 200);

    // A trashed ticket is unknown to its caller: no reading, no replying.
    ASSERT_TRUE(store::ZetTicketVerwijderd(*db_, t.ID, 0));
    onbekend("/volg/" + t.Nummer + "/" + sleutel, "trashed");
    EXPECT_EQ(post("/volg/" + t.Nummer + "/" + sleutel, velden({{"tekst", "Hallo?"}})).status, 404);
    // Covers both refused posts, the one while switched off and the one after trashing: a 404 that
    // had stored the text anyway would show here.
    EXPECT_TRUE(store::Comments(*db_, t.ID)->empty());
}

TEST_F(PortaalTest, CallerRepliesMoveTheTicketOnAndAreStoredAsHis) {
    int64_t melder = 0, agent = 0;
    (void)sessie("Mara Melder", "mara@example.org", "melder", {}, &melder);
    (void)sessie("Anton Agent", "anton@example.org", "agent", {}, &agent);
    store::Ticket t = ticketVan("Wachtend", melder, "Mara Melder");
    // The ticket is first put on hold by the agent, so the reply has a wait to end. Without this
    // step the later checks on status and pause would prove nothing.
    store::Wijziging wacht;
    wacht.Status = "wacht";
    ASSERT_TRUE(store::Wijzig(*db_, t.ID, agent, wacht));
    const std::string pad = volgPad(t);

    auto a = post(pad, velden({{"tekst", "  Hier is de foto  "}}));
    EXPECT_EQ(a.status, 303);
    // The answer is a redirect and not the page itself, so reloading in the browser does not send
    // the reply again.
    EXPECT_EQ(a.headers.Get("Location"), pad + "?melding=verstuurd");
    auto na = store::Haal(*db_, t.Nummer);
    EXPECT_EQ(na->Status, store::TicketStatus::in_behandeling);
    EXPECT_TRUE(na->GepauzeerdOp.empty());  // the wait ended properly, deadlines moved on
    auto reacties = store::Comments(*db_, t.ID);
    ASSERT_EQ(reacties->size(), 1u);
    EXPECT_EQ(reacties->front().Tekst, "Hier is de foto");
    // The caller is not signed in for this post. The id and name come from the ticket, which the
    // link's key gave access to.
    EXPECT_EQ(reacties->front().UserID, melder);
    EXPECT_EQ(reacties->front().Auteur, "Mara Melder");
    EXPECT_FALSE(reacties->front().Intern);
    EXPECT_THAT(get(pad + "?melding=verstuurd").body, HasSubstr("role=\"status\""));

    // Refused replies store nothing.
    std::string teLang(5001, 'x');
    struct Geval {
        http::Values velden;
        std::string naar;
    } gevallen[] = {
        {velden({{"tekst", "   "}}), pad + "?fout=tekst"},
        {velden({{"tekst", teLang.c_str()}}), pad + "?fout=tekst"},
        {velden({{"tekst", "Koop nu"}, {"website", "x"}}), pad},
    };
    // A filled robot field sends the caller back to the plain page without an error code, unlike
    // an empty or too long text. The count after the loop shows that none of the three was stored.
    for (const auto& g : gevallen) EXPECT_EQ(post(pad, g.velden).headers.Get("Location"), g.naar);
    EXPECT_EQ(store::Comments(*db_, t.ID)->size(), 1u);

    store::Wijziging dicht;
    dicht.Status = "gesloten";
    ASSERT_TRUE(store::Wijzig(*db_, t.ID, agent, dicht));
    // A closed ticket takes no more replies, even by a direct post while the page no longer has
    // the field. The caller is offered the report form instead.
    EXPECT_EQ(post(pad, velden({{"tekst", "Nog een vraag"}})).headers.Get("Location"), pad);
    EXPECT_EQ(store::Comments(*db_, t.ID)->size(), 1u);
    auto gesloten = get(pad);
    EXPECT_THAT(gesloten.body, Not(HasSubstr("name=\"tekst\"")));
    EXPECT_THAT(gesloten.body, HasSubstr("href=\"/meld\""));
}

TEST_F(PortaalTest, AReplyToAResolvedTicketReopensItAndTellsTheAssignee) {
    int64_t agent = 0;
    (void)sessie("Anton Agent", "anton@example.org", "agent", {}, &agent);
    // This caller has no account, just a name and an address, so the reply has to take its author
    // from the ticket.
    store::Ticket t = ticketVan("Opgelost?", 0, "Kees", "kees@example.org");
    store::Wijziging klaar;
    klaar.Status = "opgelost";
    // The ticket is assigned in the same change that resolves it. Without an assignee there would
    // be nobody to tell when it reopens.
    klaar.Toegewezen = agent;
    ASSERT_TRUE(store::Wijzig(*db_, t.ID, agent, klaar));

    EXPECT_EQ(post(volgPad(t), velden({{"tekst", "Het werkt nog steeds niet"}})).status, 303);
    EXPECT_EQ(store::Haal(*db_, t.Nummer)->Status, store::TicketStatus::in_behandeling);
    auto regels = store::Events(*db_, t.ID);
    ASSERT_TRUE(regels.has_value());
    EXPECT_TRUE(
        std::any_of(regels->begin(), regels->end(), [](const store::Event& e) { return e.Soort == "heropend"; }));
    auto meldingen = store::LijstNotificaties(*db_, agent, true);
    ASSERT_TRUE(meldingen.has_value());
    // Exactly one notification is expected, of the kind "heropend". The reply must not add a
    // second one beside it for the same event.
    ASSERT_EQ(meldingen->size(), 1u);
    EXPECT_EQ(meldingen->front().Soort, "heropend");
    EXPECT_THAT(meldingen->front().Tekst, HasSubstr(t.Nummer));
    // A caller without an account replies under his address.
    EXPECT_EQ(store::Comments(*db_, t.ID)->back().Auteur, "Kees");
}

}  // namespace
}  // namespace orvanta::web
