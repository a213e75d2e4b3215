// Knowledge pages through the whole desk on 127.0.0.1: saving and proposing, approvals with
// two proposers and a later direct change, and article files with their limits and access.
#include "web/tickets/kennis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "store/gebruikers.h"
#include "store/kennis.h"
#include "web/desk_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::V;

// The comparison is exact, so a route added to or dropped from routesKennis fails here until this
// list follows. The approval routes carry the same alsAgent guard as the rest: any agent reaches
// the handler, and the handler itself decides who may approve, which the tests below check through
// its 403.
TEST(KennisRoutes, Guards) {
    using enum Bewaking;
    EXPECT_EQ(test::routesVan(routesKennis), (test::RouteLijst{
                                                 {"GET /kennis", alsAgent},
                                                 {"GET /kennis/nieuw", alsAgent},
                                                 {"GET /kennis/{id}", alsAgent},
                                                 {"POST /kennis", alsAgent},
                                                 {"POST /kennis/{id}", alsAgent},
                                                 {"POST /kennis/wijziging/{id}/keuren", alsAgent},
                                                 {"POST /kennis/{id}/bestand", alsAgent},
                                                 {"GET /kennis/bestand/{id}", alsAgent},
                                                 {"POST /kennis/bestand/{id}/keuren", alsAgent},
                                             }));
}

// Runs both helpers as an upload needs them: first the extension, then whether that extension is
// allowed. Only the last "." counts, so "a.tar.gz" gives ".gz" and is refused. In "map.d/naam" a
// separator follows the last ".", so that "." belongs to a folder and the result is empty. "leeg."
// yields just ".", which is not on the list either.
TEST(KennisExtensie, LowerCasedAndOnlyTheAllowedTypes) {
    struct Geval {
        std::string naam, extensie;
        bool toegestaan;
    };
    const std::vector<Geval> gevallen = {
        {"Verslag.PDF", ".pdf", true}, {"foto.JPeG", ".jpeg", true}, {"notities.md", ".md", true},
        {"geenpunt", "", false},       {"setup.exe", ".exe", false}, {"a.tar.gz", ".gz", false},
        {"map.d/naam", "", false},     {"map.d\\naam", "", false},   {"leeg.", ".", false},
    };
    for (const auto& g : gevallen) {
        EXPECT_EQ(kennisExtensie(g.naam), g.extensie) << g.naam;
        EXPECT_EQ(kennisSoortToegestaan(kennisExtensie(g.naam)), g.toegestaan) << g.naam;
    }
}

// Each refused value is one a browser would take to another host. "//elders.nl/x" is a URL without
// a scheme, browsers read "\" as "/", and they drop a tab inside a URL, which turns
// "/<tab>/elders.nl" into "//elders.nl". An empty value has no path at all and also gives the
// fallback.
TEST(LokaalTerug, OnlyPathsOnThisDesk) {
    const std::vector<std::pair<std::string, std::string>> gevallen = {
        {"/kennis/3", "/kennis/3"},
        {"//elders.nl/x", "/kennis"},
        {"/\\elders.nl", "/kennis"},
        {"https://x.nl", "/kennis"},
        {"", "/kennis"},
        {"/\t/elders.nl", "/kennis"},
    };
    for (const auto& [terug, verwacht] : gevallen) EXPECT_EQ(lokaalTerug(terug, "/kennis"), verwacht) << terug;
}

// Three signed-in agents and one published article. Anna and Bart lack the rights to change and
// approve directly, so what they send in waits; Mia has both through her role. Most tests let Anna
// contribute and Mia decide, with Bart as the outsider or the second proposer.
class Kennis : public test::DeskTest {
  protected:
    void SetUp() override {
        // The base class goes first: the sessions and the store calls below need the desk and the
        // database it sets up.
        DeskTest::SetUp();
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent", {}, &agentID_);
        tweede_ = sessie("Bart Agent", "bart@desk.nl", "agent", {}, &tweedeID_);
        manager_ = sessie("Mia Manager", "mia@desk.nl", "agent", {}, &managerID_);
        // Mia's session is made with the same arguments as the other two; this role alone is what
        // makes her an approver.
        ASSERT_TRUE(store::ZetRollen(*db_, managerID_, {"manager"}));
        // ID 0 makes a new article, and the returned ID is the one pad() builds its paths from.
        // The last argument publishes it; with false the list marks it as a draft.
        artikel_ = store::BewaarKennis(*db_, 0, "Printer", "Oude tekst", 0, true).value();
        // Saved well before anything the test does, so no proposal shares its moment.
        sql("UPDATE knowledge SET updated_at = '2020-01-01T00:00:00.000Z'");
    }
    // For database states the store functions do not offer. ASSERT_TRUE only leaves this helper: a
    // failing statement marks the test as failed, but the test body runs on.
    void sql(const std::string& opdracht) {
        ASSERT_TRUE(db_->Schrijf([&](sqlite::Database& d) { return d.exec(opdracht); }));
    }
    // Path of the fixture's article with `rest` appended as it stands: for article 1,
    // pad("?melding=wacht") is "/kennis/1?melding=wacht".
    std::string pad(std::string_view rest = "") { return "/kennis/" + std::to_string(artikel_) + std::string(rest); }
    // The names of the files on disk, in no particular order. With the error_code overload a
    // folder that does not exist gives an empty list instead of an exception, so this also works
    // before the first upload.
    std::vector<std::string> opgeslagen() {
        std::vector<std::string> uit;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(map_.pad() / "kennis", ec))
            uit.push_back(e.path().filename().string());
        return uit;
    }
    size_t rijen() { return store::KennisBestandenVan(*db_, artikel_).value().size(); }
    // Uploads a small file as the given user and returns the ID of the first row listed for the
    // article. The bytes are always "inhoud", which the download test compares with.
    int64_t bestand(std::string_view cookie, std::string_view naam = "handleiding.pdf") {
        auto a = upload(pad("/bestand"), {{"bestand", std::string(naam), "inhoud"}}, {}, cookie);
        EXPECT_EQ(a.headers.Get("Location"), pad("?melding=bestand"));
        return store::KennisBestandenVan(*db_, artikel_).value().at(0).ID;
    }

    // The strings are the session cookies that get, post and upload take as their last argument to
    // act as that user.
    std::string agent_, tweede_, manager_;
    int64_t agentID_ = 0, tweedeID_ = 0, managerID_ = 0, artikel_ = 0;
};

TEST_F(Kennis, AnAgentWithoutTheRightProposesAndNewArticlesSaveAtOnce) {
    // A new article has no earlier text to overwrite, so even an agent without the right saves it
    // directly: the redirect leads to another article than the fixture's.
    auto nieuw = post("/kennis", V({{"titel", " Nieuw "}, {"inhoud", "x"}, {"gepubliceerd", "on"}}), agent_);
    ASSERT_EQ(nieuw.status, 303);
    EXPECT_NE(nieuw.headers.Get("Location"), pad());
    // A path id that is no number counts as 0: a new article as well.
    auto abc = post("/kennis/abc", V({{"titel", "Ook nieuw"}}), agent_);
    ASSERT_EQ(abc.status, 303);
    // Three: the fixture's article and the two posted above.
    EXPECT_EQ(store::LijstKennis(*db_, "").value().size(), 3u);

    // The same agent posting to an existing article makes a proposal. The stored text must stay as
    // it was until the approval further down.
    auto voorstel = post(pad(), V({{"titel", "Printer <script>"}, {"inhoud", "Nieuwe tekst"}}), agent_);
    EXPECT_EQ(voorstel.headers.Get("Location"), pad("?melding=wacht"));
    EXPECT_EQ(store::HaalKennis(*db_, artikel_)->Inhoud, "Oude tekst");
    // The proposer sees the waiting proposal on the article page. Its title holds markup, so this
    // also checks that proposed text is escaped.
    auto scherm = get(pad("?melding=wacht"), agent_);
    EXPECT_THAT(scherm.body, HasSubstr(web_->talen().T("nl", "kennis_edit.je_wijziging_staat_klaar_voor")));
    EXPECT_THAT(scherm.body, HasSubstr("Printer &lt;script&gt;"));
    EXPECT_THAT(scherm.body, Not(HasSubstr("/kennis/wijziging/")));  // no approve buttons for the agent

    // Only approvers may decide.
    const int64_t id = store::WachtendeKennisWijzigingVoor(*db_, artikel_).value()->ID;
    auto geweigerd = post("/kennis/wijziging/" + std::to_string(id) + "/keuren", {}, agent_);
    EXPECT_EQ(geweigerd.status, 403);
    EXPECT_THAT(geweigerd.body, HasSubstr("Alleen een service manager of beheerder kan dit."));
    // Without an `actie` field the post counts as an approval. The `terug` value points to another
    // host, so the redirect falls back to the list.
    auto goed = post("/kennis/wijziging/" + std::to_string(id) + "/keuren", V({{"terug", "//elders.nl"}}), manager_);
    EXPECT_EQ(goed.headers.Get("Location"), "/kennis");
    EXPECT_EQ(store::HaalKennis(*db_, artikel_)->Inhoud, "Nieuwe tekst");
    // The proposal is gone once approved: a second approval finds nothing.
    EXPECT_EQ(post("/kennis/wijziging/" + std::to_string(id) + "/keuren", {}, manager_).status, 404);
}

TEST_F(Kennis, ASecondAgentsProposalLeavesTheFirstWaiting) {
    post(pad(), V({{"titel", "Printer"}, {"inhoud", "Van Anna"}}), agent_);
    post(pad(), V({{"titel", "Printer"}, {"inhoud", "Van Bart"}}), tweede_);
    const auto wachtend = store::WachtendeKennisWijzigingen(*db_).value();
    // Two rows for one article: proposals are kept per proposer. Kept per article alone, Bart's
    // would have replaced Anna's.
    ASSERT_EQ(wachtend.size(), 2u);
    auto lijst = get("/kennis", manager_);
    EXPECT_THAT(lijst.body, HasSubstr("Anna Agent"));
    EXPECT_THAT(lijst.body, HasSubstr("Bart Agent"));
}

// An approval that would overwrite a direct change made after the proposal asks first.
TEST_F(Kennis, ApprovalAfterALaterDirectChangeAsksFirst) {
    post(pad(), V({{"titel", "Printer"}, {"inhoud", "Voorstel"}}), agent_);
    const int64_t id = store::WachtendeKennisWijzigingVoor(*db_, artikel_).value()->ID;
    // The direct save has to come after the proposal. The fixture dated the article in 2020, so
    // this save is the only change newer than the proposal.
    post(pad(), V({{"titel", "Printer"}, {"inhoud", "Direct"}, {"gepubliceerd", "on"}}), manager_);
    ASSERT_EQ(store::HaalKennis(*db_, artikel_)->Inhoud, "Direct");

    const std::string keuren = "/kennis/wijziging/" + std::to_string(id) + "/keuren";
    // No `bevestig` yet. The answer ignores `terug` and leads to the article, with the proposal's
    // ID in the query so that the page knows which approval to ask about.
    auto vraag = post(keuren, V({{"actie", "goedkeuren"}, {"terug", "/kennis"}}), manager_);
    const std::string plek = pad("?fout=gewijzigd&wijziging=" + std::to_string(id));
    EXPECT_EQ(vraag.headers.Get("Location"), plek);
    EXPECT_EQ(store::HaalKennis(*db_, artikel_)->Inhoud, "Direct");
    // Following the redirect must show the question together with the field that confirms it;
    // otherwise an approver could not get past the conflict.
    auto scherm = get(plek, manager_);
    EXPECT_THAT(scherm.body, HasSubstr("id=\"kennis-botsing\""));
    EXPECT_THAT(scherm.body, HasSubstr("name=\"bevestig\" value=\"1\""));

    // The same post with `bevestig` set overwrites the direct change, and now `terug` is followed
    // because it is a path on this desk.
    auto toch = post(keuren, V({{"actie", "goedkeuren"}, {"bevestig", "1"}, {"terug", pad()}}), manager_);
    EXPECT_EQ(toch.headers.Get("Location"), pad());
    EXPECT_EQ(store::HaalKennis(*db_, artikel_)->Inhoud, "Voorstel");
}

TEST_F(Kennis, FileSizeAndTypeLimitsLeaveNothingBehind) {
    // Exactly the cap, 20 * 1024 * 1024 = 20971520 bytes, must still pass. The first case below
    // adds one byte and must be refused.
    const std::string precies(kKennisBestandCap, 'a');
    auto goed = upload(pad("/bestand"), {{"bestand", "Groot.PDF", precies}}, {}, agent_);
    EXPECT_EQ(goed.headers.Get("Location"), pad("?melding=bestand"));
    const auto rij = store::KennisBestandenVan(*db_, artikel_).value().at(0);
    // The name is kept as uploaded, while the type and the end of the stored file name are
    // lower-cased.
    EXPECT_EQ(rij.Naam, "Groot.PDF");
    EXPECT_EQ(rij.Soort, ".pdf");
    EXPECT_EQ(rij.Bytes, int64_t(kKennisBestandCap));
    EXPECT_EQ(rij.Status, "wacht");
    EXPECT_TRUE(rij.Bestand.ends_with(".pdf"));
    // One file on disk, and it is the one the row names.
    EXPECT_EQ(opgeslagen(), std::vector<std::string>{rij.Bestand});

    struct Geval {
        std::string naam, inhoud, fout;
    };
    const std::vector<Geval> gevallen = {
        {"te-groot.pdf", precies + "b", "groot"},
        {"setup.exe", "MZ", "soort"},
        {"geenpunt", "x", "soort"},
    };
    for (const auto& g : gevallen) {
        auto a = upload(pad("/bestand"), {{"bestand", g.naam, g.inhoud}}, {}, agent_);
        EXPECT_EQ(a.headers.Get("Location"), pad("?fout=" + g.fout)) << g.naam;
    }
    // A form with a file under another field name counts as no file at all, which has its own
    // error code.
    auto zonder = upload(pad("/bestand"), {{"ander", "x.pdf", "x"}}, {}, agent_);
    EXPECT_EQ(zonder.headers.Get("Location"), pad("?fout=bestand"));
    // Still only the row and the file of the first upload: none of the refused ones left anything
    // in the database or on disk.
    EXPECT_EQ(rijen(), 1u);
    EXPECT_EQ(opgeslagen().size(), 1u);
    EXPECT_THAT(get(pad("?fout=groot"), agent_).body,
                HasSubstr(web_->talen().T("nl", "kennis_edit.het_bestand_is_te_groot")));
    EXPECT_EQ(upload("/kennis/9999/bestand", {{"bestand", "a.pdf", "x"}}, {}, agent_).status, 404);
}

TEST_F(Kennis, AFailedRowRemovesTheFileItWrote) {
    // The trigger aborts the insert of the file's row, while the upload itself is valid in name,
    // type and size. That leaves the database as the only step that fails.
    sql("CREATE TRIGGER geen_bestand BEFORE INSERT ON knowledge_bestanden BEGIN SELECT RAISE(ABORT, 'vol'); END");
    auto a = upload(pad("/bestand"), {{"bestand", "a.pdf", "x"}}, {}, agent_);
    EXPECT_EQ(a.status, 500);
    EXPECT_THAT(a.body, HasSubstr("er ging iets mis"));
    // A file without a row could never be listed, downloaded or approved, so the handler has to
    // remove it when the insert fails.
    EXPECT_TRUE(opgeslagen().empty());
}

// A file that waits or was rejected is served to its uploader and to approvers only.
TEST_F(Kennis, UnapprovedFilesOnlyForTheUploaderAndApprovers) {
    const int64_t id = bestand(agent_);
    const std::string route = "/kennis/bestand/" + std::to_string(id);
    auto gewoon = [&](std::string_view wie) { return get(route, wie).status; };
    EXPECT_EQ(gewoon(agent_), 200);
    EXPECT_EQ(gewoon(manager_), 200);
    EXPECT_EQ(gewoon(tweede_), 403);
    EXPECT_THAT(get(route, tweede_).body, HasSubstr("Dit bestand is nog niet goedgekeurd."));

    // The reason is stored trimmed. "/\x" is no path on this desk, so the redirect goes to the
    // file's article; a refused proposal path falls back to the list instead.
    auto af =
        post(route + "/keuren", V({{"actie", "afkeuren"}, {"reden", "  onleesbaar "}, {"terug", "/\\x"}}), manager_);
    EXPECT_EQ(af.headers.Get("Location"), pad());
    EXPECT_EQ(store::HaalKennisBestand(*db_, id)->Reden, "onleesbaar");
    // Rejecting changes nothing about access: Bart stays out and the uploader can still fetch the
    // file, with the rejection shown on the article page.
    EXPECT_EQ(gewoon(tweede_), 403);
    EXPECT_EQ(gewoon(agent_), 200);
    EXPECT_THAT(get(pad(), agent_).body, HasSubstr(web_->talen().T("nl", "kennis_edit.afgekeurd")));

    // A rejected file can still be approved. That clears the old reason, and from then on Bart may
    // download it too.
    post(route + "/keuren", V({{"actie", "goedkeuren"}}), manager_);
    EXPECT_EQ(store::HaalKennisBestand(*db_, id)->Reden, "");
    auto a = get(route, tweede_);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "inhoud");
    // A general type together with "attachment" makes the browser save the file instead of showing
    // uploaded content as a page of the desk.
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/octet-stream");
    EXPECT_THAT(std::string(a.headers.Get("Content-Disposition")), HasSubstr("attachment"));
    // An approver's own upload needs no approval.
    const int64_t eigen = bestand(manager_, "schema.png");
    EXPECT_EQ(store::HaalKennisBestand(*db_, eigen)->Status, "goedgekeurd");
}

// The list shows an article's text as read, not its Markdown; a long text is cut with "…".
TEST_F(Kennis, TheListShowsTheTextWithoutMarkup) {
    // The heading, list items and link text end up on one line, with the markers and the link
    // address gone. The last case counts characters, not bytes: 199 times "a" plus "…" is 200
    // characters, although "…" takes three bytes in UTF-8.
    struct Geval {
        std::string md, lijst;
    } gevallen[] = {
        {"## Printer\n\n* **Papier** vast\n* Zie [de handleiding](https://x.nl)",
         "Printer - Papier vast - Zie de handleiding"},
        {"`code` en *nadruk*", "code en nadruk"},
        {std::string(250, 'a'), std::string(199, 'a') + "…"},
    };
    for (const auto& g : gevallen) {
        EXPECT_EQ(kennisUittreksel(g.md), g.lijst) << g.md;
    }
    // The same text once more through the page itself, to show that the list uses the excerpt and
    // not the stored Markdown.
    ASSERT_TRUE(store::BewaarKennis(*db_, artikel_, "Printer", gevallen[0].md, 0, true));
    const std::string lijst = get("/kennis", agent_).body;
    EXPECT_NE(lijst.find("Printer - Papier vast - Zie de handleiding"), std::string::npos);
    EXPECT_EQ(lijst.find("**Papier**"), std::string::npos);
    EXPECT_EQ(lijst.find("## Printer"), std::string::npos);
}

// An article opens to be read with its Markdown rendered; the editor opens only on request,
// and a direct save says so.
TEST_F(Kennis, AnArticleOpensToBeReadAndASaveSaysSo) {
    ASSERT_TRUE(store::BewaarKennis(*db_, artikel_, "Printer", "## Stappen\n\n**Eerst** uitzetten", 0, true));
    const std::string lezen = get(pad(), manager_).body;
    EXPECT_NE(lezen.find("<strong>Eerst</strong> uitzetten"), std::string::npos);
    // The ">" directly after the id matters: it proves that the `open` attribute is absent. The
    // two checks below expect " open>" in that place, on request and for a new article, which has
    // nothing to read yet.
    EXPECT_NE(lezen.find("<details class=\"kennis-bewerken\" id=\"kennis-bewerken\">"), std::string::npos);
    EXPECT_NE(get(pad("?bewerken=1"), manager_).body.find("id=\"kennis-bewerken\" open>"), std::string::npos);
    EXPECT_NE(get("/kennis/nieuw", manager_).body.find("id=\"kennis-bewerken\" open>"), std::string::npos);

    auto a = post(pad(), V({{"titel", "Printer"}, {"inhoud", "Nieuw"}, {"gepubliceerd", "on"}}), manager_);
    // "bewaard" and not "wacht": the manager's change is live at once, and the page has to say
    // which of the two happened.
    ASSERT_EQ(a.headers.Get("Location"), pad("?melding=bewaard"));
    EXPECT_NE(get(pad("?melding=bewaard"), manager_).body.find("Het artikel is bewaard."), std::string::npos);
}

TEST_F(Kennis, HostileNamesShowEscaped) {
    // Saved unpublished, so the list must also show the draft label next to the escaped title.
    ASSERT_TRUE(store::BewaarKennis(*db_, artikel_, "<img src=x onerror=alert(1)>", "<b>vet</b>", 0, false));
    bestand(agent_, "<svg onload=alert(1)>.pdf");
    auto lijst = get("/kennis", manager_);
    EXPECT_THAT(lijst.body, Not(HasSubstr("<img src=x")));
    EXPECT_THAT(lijst.body, HasSubstr("&lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_THAT(lijst.body, HasSubstr("&lt;svg onload=alert(1)&gt;.pdf"));
    EXPECT_THAT(lijst.body, HasSubstr(web_->talen().T("nl", "kennis.concept")));
    auto scherm = get(pad(), agent_);
    EXPECT_THAT(scherm.body, Not(HasSubstr("<svg onload")));
    // The editor shows the Markdown source inside a textarea. Unescaped, a "</textarea>" in an
    // article would end the field early and the rest would become part of the page.
    EXPECT_THAT(scherm.body, HasSubstr("&lt;b&gt;vet&lt;/b&gt;</textarea>"));
}

}  // namespace
}  // namespace orvanta::web
