// The new-ticket page through the whole desk: the form, creating and merging,
// the similar items while typing, the previews and the article text.
#include "web/tickets/nieuw.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/kennis.h"
#include "store/reacties.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "web/desk_testhulp.h"
#include "web/functies.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Covers the three template routes as well, since routesNieuw registers them together with the
// page. An extra route or another guard fails here until this list is changed.
TEST(NieuwRoutes, GuardsInTableOrder) {
    EXPECT_EQ(test::routesVan(routesNieuw), (test::RouteLijst{
                                                {"POST /instellingen/melder-sjabloon", Bewaking::agent},
                                                {"POST /instellingen/melder-sjabloon/verwijderen", Bewaking::agent},
                                                {"POST /instellingen/melder-sjabloon/test", Bewaking::agent},
                                                {"GET /nieuw", Bewaking::alsAgent},
                                                {"POST /nieuw", Bewaking::alsAgent},
                                                {"GET /nieuw/vergelijkbaar", Bewaking::alsAgent},
                                                {"GET /nieuw/melders", Bewaking::alsAgent},
                                                {"GET /nieuw/bekijk/{soort}/{id}", Bewaking::alsAgent},
                                                {"GET /kennis/tekst/{id}", Bewaking::alsAgent},
                                            }));
}

// Uses Add and not an overwrite, so a test could send the same field more than once, as a real
// form can.
http::Values velden(std::initializer_list<std::pair<std::string, std::string>> paren) {
    http::Values v;
    for (const auto& [k, w] : paren) v.Add(k, w);
    return v;
}

// Gives each test a desk with one agent in the default team. Most tests post the form through
// maak() and follow the redirect with ticketVan() to see what was stored.
class NieuwTicket : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        // An ASSERT that fails inside the base set-up leaves only that function, so its failure
        // has to be looked for here before db_ is used.
        ASSERT_FALSE(HasFailure());
        standaard_ = store::StandaardTeam(*db_).value();
        // Also fills agentID_, which the tests need to choose this agent on the form.
        agent_ = sessie("Anna Agent", "anna@voorbeeld.nl", "agent", {standaard_}, &agentID_);
    }

    // For statements the store has no call for. The ASSERT leaves just this helper: the test
    // itself runs on, with the failure recorded.
    void sqlUit(const std::string& tekst) {
        auto r = db_->Schrijf([&](sqlite::Database& d) { return d.exec(tekst); });
        ASSERT_TRUE(r.has_value()) << tekst << ": " << r.error().tekst();
    }
    // Inserted directly with fixed texts for the description and the cause. The solution is left
    // empty on purpose: the preview test checks that a part without text is not shown.
    int64_t probleem(std::string_view titel, std::string_view workaround, std::string_view status = "open") {
        auto id = db_->Schrijf([&](sqlite::Database& d) -> Uitkomst<int64_t> {
            PROBEER(
                d.run("INSERT INTO problems (titel, beschrijving, oorzaak, workaround, oplossing, status) "
                      "VALUES (?, 'Omschrijving', 'Een kapotte switch', ?, '', ?)",
                      titel, workaround, status));
            // Read within the same write as the insert, so another insert cannot change it in
            // between.
            return d.lastInsertId();
        });
        EXPECT_TRUE(id.has_value());
        // Gives 0 after a failure that was already reported, so the test does not stop on an empty
        // result.
        return id.value_or(0);
    }
    // Posts the form as the browser does (multipart); returns the response.
    http::ClientResponse maak(std::initializer_list<std::pair<std::string, std::string>> paren,
                              const std::vector<std::tuple<std::string, std::string, std::string>>& bestanden = {}) {
        // Posts as the agent of the fixture; a test that needs another user has to make its own
        // request.
        return upload("/nieuw", bestanden, velden(paren), agent_);
    }
    // The ticket a 303 to "/tickets/<nummer>" points at.
    store::Ticket ticketVan(const http::ClientResponse& a) {
        // The body is printed on failure, since an error page says more than its status.
        EXPECT_EQ(a.status, 303) << a.body;
        std::string plek(a.headers.Get("Location"));
        EXPECT_TRUE(plek.starts_with("/tickets/")) << plek;
        // 9 is the length of "/tickets/". The minimum keeps substr from throwing when the header
        // is shorter or missing; the checks have then already failed.
        std::string nummer = plek.substr(std::min<size_t>(plek.size(), 9));
        // Cuts off a query such as "?fout=te_groot". Without a "?" find returns npos and the whole
        // number is kept.
        nummer = nummer.substr(0, nummer.find('?'));
        auto t = store::Haal(*db_, nummer);
        EXPECT_TRUE(t.has_value()) << nummer;
        // An empty ticket after a failure lets the remaining checks run and report.
        return t.value_or(store::Ticket{});
    }
    // Counts the entries in the ticket's upload folder. A folder that does not exist sets the
    // error code and gives 0, which is how a ticket without files is recognised.
    size_t bestandenVan(std::string_view nummer) {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(map_.pad() / "uploads" / nummer, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }
    // The stored code is put into Dutch first, so the tests compare what a reader of the history
    // would see.
    bool heeftEvent(int64_t ticketID, std::string_view soort, std::string_view tekst) {
        for (const auto& e : store::Events(*db_, ticketID).value_or(std::vector<store::Event>{}))
            if (e.Soort == soort && geschiedenisTekst(web_->talen(), "nl", e.Tekst) == tekst) return true;
        return false;
    }

    int64_t standaard_ = 0;
    int64_t agentID_ = 0;
    std::string agent_;
};

TEST_F(NieuwTicket, PageShowsTheFormWithItsListsEscaped) {
    // Names that close a script tag, because the page puts a list inside a script. Printed as they
    // are, they would end that script early.
    sessie("</script><b>Kwaad</b>", "kwaad@voorbeeld.nl", "melder");
    ASSERT_TRUE(store::MaakLocatie(*db_, "</script><i>Kelder</i>"));
    auto a = get("/nieuw", agent_);
    ASSERT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr("action=\"/nieuw\""));
    EXPECT_THAT(a.body, HasSubstr("name=\"_csrf\""));
    // The example number depends on the format and the desk's clock, so it is asked from the store
    // and not written out.
    EXPECT_THAT(a.body, HasSubstr(store::HaalNummerFormaat(*db_).Voorbeeld(db_->NuMoment())));
    EXPECT_THAT(a.body, HasSubstr("<option value=\"" + std::to_string(agentID_) + "\">Anna Agent</option>"));
    // Priority 2 is the one already chosen on an empty form.
    EXPECT_THAT(a.body, HasSubstr("value=\"2\" selected"));
    EXPECT_THAT(a.body, Not(HasSubstr("</script><b>")));
    EXPECT_THAT(a.body, Not(HasSubstr("</script><i>")));  // the location list sits in a script as JSON
    EXPECT_THAT(a.body, HasSubstr("Kelder"));
    // Callers are searched at the desk as one types; the page lists none of them.
    EXPECT_THAT(a.body, Not(HasSubstr("kwaad@voorbeeld.nl")));
    EXPECT_THAT(a.body, HasSubstr("/nieuw/melders?q="));
    // Capitals in the query against a lower-case address: the search must ignore case.
    auto zoek = get("/nieuw/melders?q=KWAAD", agent_);
    ASSERT_EQ(zoek.status, 200);
    EXPECT_EQ(zoek.headers.Get("Content-Type"), "application/json");
    auto treffers = nlohmann::json::parse(zoek.body, nullptr, false);
    ASSERT_EQ(treffers.size(), 1u);
    // In JSON the name is compared as typed; HTML escaping belongs to the page and would damage
    // the value here.
    EXPECT_EQ(treffers[0]["naam"], "</script><b>Kwaad</b>");
    EXPECT_EQ(treffers[0]["email"], "kwaad@voorbeeld.nl");
    const std::string beheer = sessie("Beheer", "beheer@voorbeeld.nl", "beheerder");
    // The administrator has no agent role in this test, so both the page and the search redirect
    // instead of listing callers.
    EXPECT_EQ(get("/nieuw", beheer).status, 303);  // no agent
    EXPECT_EQ(get("/nieuw/melders?q=kwaad", beheer).status, 303);
}

TEST_F(NieuwTicket, CallerIsFoundMadeOrTakenFromTheChosenAccount) {
    int64_t piet = 0;
    sessie("Piet Bestaand", "piet@voorbeeld.nl", "melder", {}, &piet);
    struct Geval {
        const char* naam;
        // These three go into the form; naam_ and email are what the ticket must carry, and
        // account tells whether it points to a caller account.
        std::string melderID, typNaam, typEmail;
        std::string naam_, email;  // on the ticket
        bool account;
    } gevallen[] = {
        {"new address with a name makes a caller", "0", " Nel Nieuw ", " Nel@Voorbeeld.nl ", "Nel Nieuw",
         "nel@voorbeeld.nl", true},
        {"address without a name makes nobody", "", "", "zonder@voorbeeld.nl", "", "zonder@voorbeeld.nl", false},
        {"known address, other case, no name", "x", "", "PIET@voorbeeld.nl", "Piet Bestaand", "piet@voorbeeld.nl",
         true},
        {"chosen account wins over the typed values", std::to_string(piet), "Iemand", "iemand@elders.nl",
         "Piet Bestaand", "piet@voorbeeld.nl", true},
        {"nothing typed", "0", "", "", "", "", false},
    };
    for (const auto& g : gevallen) {
        store::Ticket t = ticketVan(maak({{"melder_id", g.melderID},
                                          {"melder_naam", g.typNaam},
                                          {"melder_email", g.typEmail},
                                          {"onderwerp", "Melding"}}));
        EXPECT_EQ(t.MelderNaam, g.naam_) << g.naam;
        EXPECT_EQ(t.MelderEmail, g.email) << g.naam;
        // A caller id above 0 means an account is linked; the address on its own does not prove
        // that.
        EXPECT_EQ(t.MelderID > 0, g.account) << g.naam;
        EXPECT_EQ(t.Kanaal, "portaal") << g.naam;
    }
    auto nel = store::GebruikerVoorEmail(*db_, "nel@voorbeeld.nl");
    ASSERT_TRUE(nel);
    EXPECT_EQ(nel->Rol, "melder");
    EXPECT_TRUE(nel->Uitgesloten);  // made by hand: never cleaned up by the directory sync
    // An address without a name went onto its ticket but must not have made an account.
    EXPECT_FALSE(store::GebruikerVoorEmail(*db_, "zonder@voorbeeld.nl"));
}

TEST_F(NieuwTicket, StoreRulesAndLocation) {
    // Three spaces count as no subject, so the store refuses the ticket and its message reaches
    // the user with status 400.
    auto a = maak({{"onderwerp", "   "}});
    EXPECT_EQ(a.status, 400);
    EXPECT_THAT(a.body, HasSubstr("een onderwerp is verplicht"));

    // Values the form does not offer: the unknown kind "klacht" falls back to "storing", priority
    // 7 to 2, and category "abc" reads as 0. The new location is trimmed before it is stored.
    store::Ticket t = ticketVan(maak({{"onderwerp", "Stoel kapot"},
                                      {"soort", "klacht"},
                                      {"prioriteit", "7"},
                                      {"categorie", "abc"},
                                      {"nieuwe_locatie", "  Gebouw Zuid  "}}));
    EXPECT_EQ(t.Soort, "storing");
    EXPECT_EQ(t.Prioriteit, 2);
    EXPECT_EQ(t.CategorieID, 0);
    EXPECT_EQ(t.Locatie, "Gebouw Zuid");
    // The form names no team and no category, and the ticket ends up in the default team.
    EXPECT_EQ(t.TeamID, standaard_);
    EXPECT_TRUE(heeftEvent(t.ID, "aangemaakt", "Ticket aangemaakt via portaal"));

    // Reads the location id from the previous ticket while building the form, before t is
    // overwritten, so an existing location is now chosen by id.
    t = ticketVan(maak({{"onderwerp", "Verzoek"},
                        {"soort", "aanvraag"},
                        {"prioriteit", "1"},
                        {"locatie", std::to_string(t.LocatieID)}}));
    EXPECT_EQ(t.Soort, "aanvraag");
    EXPECT_EQ(t.Prioriteit, 1);
    EXPECT_EQ(t.Locatie, "Gebouw Zuid");
}

// A full disk is said as such, in the desk's own page, and nothing is half stored.
TEST_F(NieuwTicket, AFullDiskIsSaidAsSuch) {
    // The current size of the database becomes its maximum below, which imitates a full disk: the
    // 64 KiB description needs pages that SQLite may no longer add.
    auto paginas = db_->Schrijf([](sqlite::Database& d) { return d.queryInt("PRAGMA page_count"); });
    ASSERT_TRUE(paginas);
    sqlUit("PRAGMA max_page_count = " + std::to_string(*paginas));
    auto a = maak({{"onderwerp", "Printer kapot"}, {"beschrijving", std::string(64 * 1024, 'x')}});
    // 507 is the HTTP status for insufficient storage, so the user is not told that the form was
    // wrong.
    EXPECT_EQ(a.status, 507);
    EXPECT_THAT(a.body, HasSubstr("schijf is vol"));  // a form post that is no page navigation gets the plain text
    // Raised again before the check below, so the limit does not affect what follows.
    sqlUit("PRAGMA max_page_count = 1073741823");
    // No ticket may be left over from the failed write.
    EXPECT_EQ(store::Lijst(*db_, store::Filter{}).value_or(std::vector<store::Ticket>{}).size(), 0u);
}

// Assigning to someone else takes the right ticket.toewijzen; oneself always works.
TEST_F(NieuwTicket, AssignmentToAnotherNeedsTheRight) {
    int64_t bert = 0;
    sessie("Bert Agent", "bert@voorbeeld.nl", "agent", {standaard_}, &bert);
    // With the standard rights an agent may assign to a colleague; this is the base line for the
    // change that follows.
    EXPECT_EQ(ticketVan(maak({{"onderwerp", "Voor Bert"}, {"agent", std::to_string(bert)}})).ToegewezenID, bert);
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "ticket.toewijzen", false));
    store::Ticket t = ticketVan(maak({{"onderwerp", "Toch voor Bert"}, {"agent", std::to_string(bert)}}));
    // The ticket is still made; it is just left without an assignee.
    EXPECT_EQ(t.ToegewezenID, 0);
    // The right is still off here, and choosing oneself works all the same.
    EXPECT_EQ(ticketVan(maak({{"onderwerp", "Voor mij"}, {"agent", std::to_string(agentID_)}})).ToegewezenID, agentID_);
}

// The history names a problem link only when one was made.
TEST_F(NieuwTicket, ProblemLinkAndItsHistoryLine) {
    const int64_t p = probleem("Netwerk traag", "");
    store::Ticket t = ticketVan(maak({{"onderwerp", "Traag"}, {"probleem_id", std::to_string(p)}}));
    auto gekoppeld = store::ProbleemVanTicket(*db_, t.ID).value();
    ASSERT_TRUE(gekoppeld);
    EXPECT_EQ(gekoppeld->ID, p);
    EXPECT_TRUE(heeftEvent(t.ID, "probleem", "gekoppeld aan een probleem"));

    // No problem has the id p + 100, so the ticket is made without a link and without the history
    // line.
    t = ticketVan(maak({{"onderwerp", "Ook traag"}, {"probleem_id", std::to_string(p + 100)}}));
    EXPECT_EQ(store::ProbleemVanTicket(*db_, t.ID), std::nullopt);
    EXPECT_FALSE(heeftEvent(t.ID, "probleem", "gekoppeld aan een probleem"));
    // A link that is already there is not made again.
    const int64_t x = ticketVan(maak({{"onderwerp", "x"}})).ID;
    // The fallback is the opposite of what is expected, here and on the next line, so a store
    // error fails the check instead of passing as an answer.
    EXPECT_TRUE(store::KoppelProbleemAanTicket(*db_, p, x).value_or(false));
    EXPECT_FALSE(store::KoppelProbleemAanTicket(*db_, p, x).value_or(true));
}

TEST_F(NieuwTicket, FilesAreStoredAndATooLargeOneIsReported) {
    store::Ticket t =
        ticketVan(maak({{"onderwerp", "Met foto"}}, {{"bijlagen", "a.png", "png"}, {"bijlagen", "b.txt", "tekst"}}));
    EXPECT_EQ(bestandenVan(t.Nummer), 2u);

    // The first file is 10 × 1,048,576 + 1 = 10,485,761 bytes, one over 10 MiB. It comes before
    // the small one to show that the loop goes on after a refusal.
    auto a = maak({{"onderwerp", "Te groot"}},
                  {{"bijlagen", "groot.bin", std::string((10u << 20) + 1, 'x')}, {"bijlagen", "klein.txt", "ok"}});
    EXPECT_THAT(std::string(a.headers.Get("Location")), ::testing::EndsWith("?fout=te_groot"));
    // Just "klein.txt" was kept, and the ticket itself was made in spite of the refused file.
    EXPECT_EQ(bestandenVan(ticketVan(a).Nummer), 1u);
}

TEST_F(NieuwTicket, AnEmptyFileFieldIsNoFile) {
    // Browsers send a file field left empty as a part with filename="" and no bytes.
    store::Ticket t = ticketVan(maak({{"onderwerp", "Zonder bijlage"}}, {{"bijlagen", "", ""}}));
    // The empty part is dropped by its missing name, so no file without a name lands in the
    // folder.
    EXPECT_EQ(bestandenVan(t.Nummer), 0u);
    // A named file with no bytes is still a file.
    t = ticketVan(maak({{"onderwerp", "Leeg bestand"}}, {{"bijlagen", "", ""}, {"bijlagen", "leeg.txt", ""}}));
    // The nameless part is left out again, and "leeg.txt" counts although it holds no bytes.
    EXPECT_EQ(bestandenVan(t.Nummer), 1u);
}

TEST_F(NieuwTicket, MergeAddsTheReportAsAReplyAndIgnoresTheRest) {
    store::NieuwTicket n;
    n.Onderwerp = "Printer op 2 doet het niet";
    store::Ticket doel = ticket(n);
    const int64_t p = probleem("Printers", "");
    int64_t bert = 0;
    sessie("Bert Agent", "bert@voorbeeld.nl", "agent", {standaard_}, &bert);
    // Alles widens the list for the counts before and after the merge, so a ticket made by mistake
    // would show up.
    store::Filter alle;
    alle.Alles = true;
    const size_t voor = store::Lijst(*db_, alle).value_or(std::vector<store::Ticket>{}).size();

    // The spaces around the number must be trimmed. Agent, problem, location and file are sent
    // along on purpose, so the checks below can prove that a merge uses none of them.
    auto a = maak({{"samenvoegen_met", " " + doel.Nummer + " "},
                   {"melder_naam", "Karin"},
                   {"onderwerp", " Printer weer stuk "},
                   {"beschrijving", " Papier loopt vast \n"},
                   {"agent", std::to_string(bert)},
                   {"probleem_id", std::to_string(p)},
                   {"nieuwe_locatie", "Nergens"}},
                  {{"bijlagen", "foto.png", "png"}});
    EXPECT_EQ(a.headers.Get("Location"), "/tickets/" + doel.Nummer);
    auto comments = store::Comments(*db_, doel.ID).value_or(std::vector<store::Comment>{});
    ASSERT_EQ(comments.size(), 1u);
    // Both parts are trimmed and joined with one empty line between them.
    EXPECT_EQ(comments[0].Tekst, "Printer weer stuk\n\nPapier loopt vast");
    // A typed name without an address makes no account but still appears as the author.
    EXPECT_EQ(comments[0].Auteur, "Karin");
    // The comment is public, so it is not marked as internal.
    EXPECT_FALSE(comments[0].Intern);
    EXPECT_TRUE(heeftEvent(doel.ID, "samengevoegd", "Nieuwe melding samengevoegd door Anna Agent"));
    EXPECT_EQ(store::Lijst(*db_, alle).value_or(std::vector<store::Ticket>{}).size(), voor);
    auto na = store::HaalID(*db_, doel.ID);
    EXPECT_EQ(na->ToegewezenID, 0);
    EXPECT_EQ(store::ProbleemVanTicket(*db_, doel.ID), std::nullopt);
    EXPECT_EQ(bestandenVan(doel.Nummer), 0u);
    // The typed location was not created, because nieuw() reaches that step only when no merge
    // took place.
    EXPECT_EQ(store::LocatieOpNaam(*db_, "Nergens"), std::nullopt);

    // Only the subject when there is no description; the signed-in agent as author without a caller.
    maak({{"samenvoegen_met", doel.Nummer}, {"onderwerp", "Nog eens"}});
    comments = store::Comments(*db_, doel.ID).value_or(std::vector<store::Comment>{});
    ASSERT_EQ(comments.size(), 2u);
    // With no description there is no trailing empty line after the subject.
    EXPECT_EQ(comments[1].Tekst, "Nog eens");
    EXPECT_EQ(comments[1].Auteur, "Anna Agent");
}

TEST_F(NieuwTicket, MergeTargetUnknownOrOutOfSightBecomesANewTicket) {
    // Anna is not in this team, so its tickets are out of her sight.
    const int64_t ander = team("Facilitair");
    store::NieuwTicket n;
    n.Onderwerp = "Lamp kapot";
    n.TeamID = ander;
    store::Ticket verborgen = ticket(n);
    // One number exists but is hidden, the other belongs to no ticket. Both must give the same
    // outcome, a new ticket with the typed subject.
    for (const std::string& doel : {verborgen.Nummer, std::string("2099-999999")}) {
        store::Ticket t = ticketVan(maak({{"samenvoegen_met", doel}, {"onderwerp", "Toch nieuw"}}));
        EXPECT_NE(t.ID, verborgen.ID) << doel;
        EXPECT_EQ(t.Onderwerp, "Toch nieuw");
    }
    // Checked apart from the redirect: nothing may have been written to the hidden ticket along
    // the way.
    EXPECT_TRUE(store::Comments(*db_, verborgen.ID).value_or(std::vector<store::Comment>{}).empty());
}

// ---- similar items

TEST_F(NieuwTicket, SimilarItemsAreFilteredByVisibilityAndCapped) {
    const int64_t ander = team("Facilitair");
    // Six visible matches, one more than the five that may be shown.
    for (int i = 1; i <= 6; ++i) {
        store::NieuwTicket n;
        n.Onderwerp = "Printer storing " + std::to_string(i);
        ticket(n);
    }
    store::NieuwTicket n;
    // Matches the search as well, but belongs to a team Anna cannot see. The markup is for the
    // escaping check with the manager.
    n.Onderwerp = "Printer <script>alert(1)</script> verborgen";
    n.TeamID = ander;
    store::Ticket verborgen = ticket(n);
    probleem("Printerdriver <b>crasht</b>", "Herstart de spooler");
    ASSERT_TRUE(store::BewaarKennis(*db_, 0, "Printer toevoegen", "Ga naar instellingen", 0, true));
    // The last argument is false, which makes this article a draft; it must stay out of the
    // results.
    ASSERT_TRUE(store::BewaarKennis(*db_, 0, "Printer concept", "Nog niet klaar", 0, false));

    // The words are spread over both fields, as the search joins subject and description.
    auto a = get("/nieuw/vergelijkbaar?onderwerp=de+printer+doet+het&beschrijving=niet", agent_);
    ASSERT_EQ(a.status, 200);
    // Each ticket shown carries one data-samenvoegen attribute, so counting those counts the
    // tickets and not the problems or articles.
    size_t getoond = 0;
    for (size_t p = a.body.find("data-samenvoegen="); p != std::string::npos;
         p = a.body.find("data-samenvoegen=", p + 1))
        ++getoond;
    // At most seven tickets match, which fits in the eight that are fetched. The hidden one is
    // filtered out and the cap then leaves five of the six.
    EXPECT_EQ(getoond, 5u);
    EXPECT_THAT(a.body, Not(HasSubstr(verborgen.Nummer)));
    EXPECT_THAT(a.body, HasSubstr("Printerdriver &lt;b&gt;crasht&lt;/b&gt;"));
    EXPECT_THAT(a.body, HasSubstr("Herstart de spooler"));
    EXPECT_THAT(a.body, HasSubstr("Printer toevoegen"));
    EXPECT_THAT(a.body, Not(HasSubstr("Printer concept")));
    EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");

    // A manager sees every team, and the caller-typed subject comes out escaped.
    int64_t mia = 0;
    const std::string manager = sessie("Mia", "mia@voorbeeld.nl", "agent", {}, &mia);
    // The manager role is what opens every team to her: the session was made without any team.
    ASSERT_TRUE(store::ZetRollen(*db_, mia, {"manager"}));
    a = get("/nieuw/vergelijkbaar?onderwerp=verborgen+printer", manager);
    EXPECT_THAT(a.body, HasSubstr(verborgen.Nummer));
    EXPECT_THAT(a.body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_THAT(a.body, Not(HasSubstr("<script>alert")));
}

TEST_F(NieuwTicket, EmptyListsSayWhetherThereWasASearch) {
    // The limit is 4 characters over both fields with the space between them. "ab" gives 3 and
    // nothing gives 1, so both ask for input; "ab cd" gives 5 and counts as a search without
    // results.
    struct Geval {
        const char* query;
        const char* tekst;
    } gevallen[] = {
        {"?onderwerp=ab", "Typ een onderwerp of beschrijving om te zoeken."},
        {"?onderwerp=ab&beschrijving=cd", "Niets vergelijkbaars gevonden."},
        {"?onderwerp=onbekendwoord", "Niets vergelijkbaars gevonden."},
        {"", "Typ een onderwerp of beschrijving om te zoeken."},
    };
    for (const auto& g : gevallen) {
        // The language is fixed by the header, because the expected sentences are Dutch.
        auto a = get(std::string("/nieuw/vergelijkbaar") + g.query, agent_, {{"Accept-Language", "nl"}});
        EXPECT_THAT(a.body, HasSubstr(g.tekst)) << g.query;
    }
}

TEST_F(NieuwTicket, PreviewsAndArticleText) {
    const int64_t p = probleem("VPN valt weg", "Opnieuw verbinden", "bekend");
    // One article with the marks that have to vanish: heading, numbered list, bold, italics, code
    // and a table, plus an empty line at the start.
    auto gepubliceerd = store::BewaarKennis(*db_, 0, "VPN instellen",
                                            "\n## Stappen\n\n1. **Open** `<de app>`.\n2. Kies *VPN*.\n\n"
                                            "| Land | Server |\n|---|---|\n| NL | vpn.nl |\n",
                                            0, true);
    // A draft, used below to show the difference between the preview and the article text.
    auto ontwerp = store::BewaarKennis(*db_, 0, "Concept", "Geheim plan", 0, false);
    ASSERT_TRUE(gepubliceerd && ontwerp);

    auto a = get("/nieuw/bekijk/probleem/" + std::to_string(p), agent_);
    ASSERT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr("VPN valt weg"));
    EXPECT_THAT(a.body, HasSubstr("Opnieuw verbinden"));
    // This attribute and the link on the next line carry the problem's id, one for choosing it on
    // the form and one for opening it.
    EXPECT_THAT(a.body, HasSubstr("data-koppel-probleem=\"" + std::to_string(p) + "\""));
    EXPECT_THAT(a.body, HasSubstr("href=\"/problemen/" + std::to_string(p) + "\""));
    // Parts without text are left out: this problem has no solution.
    EXPECT_THAT(a.body, Not(HasSubstr(">Oplossing<")));

    a = get("/nieuw/bekijk/kennis/" + std::to_string(*ontwerp), agent_);  // unpublished still previews
    EXPECT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr("Geheim plan"));
    // Covers an id that is no number, an unknown kind, ids that do not exist and, for the article
    // text, the draft that the preview just showed.
    for (const std::string& pad :
         std::vector<std::string>{"/nieuw/bekijk/kennis/abc", "/nieuw/bekijk/iets/1", "/nieuw/bekijk/kennis/99999",
                                  "/nieuw/bekijk/probleem/99999", "/kennis/tekst/" + std::to_string(*ontwerp),
                                  "/kennis/tekst/-1", "/kennis/tekst/99999"}) {
        a = get(pad, agent_);
        EXPECT_EQ(a.status, 404) << pad;
    }

    a = get("/kennis/tekst/" + std::to_string(*gepubliceerd), agent_);
    EXPECT_EQ(a.status, 200);
    // The trace of the article above: heading marks, stars and backquotes go, numbers become
    // dashes, the table's dividing row disappears and its cells are joined by spaces. Line breaks
    // at both ends are trimmed, and "<de app>" stays unescaped because the answer is plain text.
    EXPECT_EQ(a.body, "Stappen\n\n- Open <de app>.\n- Kies VPN.\n\nLand Server\nNL vpn.nl");
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace orvanta::web
