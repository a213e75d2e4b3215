/*
 * Checks the ticket page and its helpers from the inside out. Route guards and page texts are
 * tested as plain function calls at a fixed moment; the desk tests then send requests with session
 * cookies and read status, headers and body. The desk fixture builds two teams, four signed-in
 * users, a caller account and one ticket in the first team, and the tests change that ticket
 * through store calls or direct SQL. After a request they often look at the database and the
 * uploads folder as well, because a refusal has to leave both unchanged. Several tests rename a
 * table to make a read or write fail, and some rename it back to go on.
 */
#include "web/tickets/ticketscherm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "store/audit.h"
#include "store/bijlagen.h"
#include "store/gebruikers.h"
#include "store/kiezer.h"
#include "store/reacties.h"
#include "store/teksten.h"
#include "store/tijd.h"
#include "web/desk_testhulp.h"
#include "web/functies.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Turns pairs written inline into the form fields that post and upload take.
http::Values velden(std::initializer_list<std::pair<std::string, std::string>> paren) {
    http::Values v;
    for (const auto& [k, w] : paren) v.Add(k, w);
    return v;
}

TEST(TicketRoutes, GuardsInTableOrder) {
    using enum Bewaking;
    // The file route carries an attachment id in its path and no ticket number, so it stands under
    // a different guard than the three ticket routes. The 404 an outsider gets for a file is
    // tested separately below.
    EXPECT_EQ(test::routesVan(routesTicket), (test::RouteLijst{
                                                 {"GET /tickets/{nummer}", ticket},
                                                 {"GET /tickets/{nummer}/melders", ticket},
                                                 {"POST /tickets/{nummer}/bijlage", ticket},
                                                 {"GET /bijlagen/{id}", alsAgent},
                                                 {"POST /instellingen/standaardantwoord", agent},
                                             }));
}

// ---- texts of the page, without HTTP

class TicketTeksten : public test::DeskTest {
  protected:
    // The catalogue of the desk's own web object, so the expected texts are checked against the
    // translations that the pages use.
    const i18n::Catalogus& cat() { return web_->talen(); }
    // A fixed midday in UTC: the same calendar day in every zone within eleven hours.
    store::Moment nu = *store::LeesTijd("2026-03-11T12:00:00Z");
};

// Whole units are cut off, not rounded: 119 seconds is still 1 minute, 179 minutes is 2 hours, and
// 2879 minutes is one short of two days, so "1 dag". Zero shows as "1 minuut", the lowest text in
// the table. The pairs around 60 and 1440 minutes pin where the unit changes.
TEST_F(TicketTeksten, DurationsAreTruncatedToWholeUnits) {
    struct {
        std::chrono::nanoseconds duur;
        std::string nl;
    } gevallen[] = {
        {0s, "1 minuut"},   {119s, "1 minuut"}, {2min, "2 minuten"},  {59min + 59s, "59 minuten"},
        {60min, "1 uur"},   {90min, "1 uur"},   {179min, "2 uur"},    {1439min, "23 uur"},
        {1440min, "1 dag"}, {2879min, "1 dag"}, {2880min, "2 dagen"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(duurKort(cat(), "nl", g.duur), g.nl) << g.duur.count();
    // The same function in another language, with the plural form taken from that language.
    EXPECT_EQ(duurKort(cat(), "en", 3h), "3 hours");
}

TEST_F(TicketTeksten, DeadlineAndPlannedTexts) {
    // Writes a moment relative to `nu` in the store's text form, since both functions under test
    // take the stored text and not a time value.
    auto op = [&](std::chrono::minutes d) { return store::TijdTekst(nu + d); };
    // The hours are truncated here too: 90 minutes ahead reads as 1 hour, and 23:59 ahead is still
    // inside the 24-hour window as 23. Two days ahead shows nothing. Once passed, the text gives
    // the distance without a sign, so -3h becomes "3 uur te laat". Empty or unreadable text gives
    // an empty result, not an error.
    struct {
        std::string opgeslagen;
        std::string tekst;
        bool rood;
    } deadlines[] = {
        {op(90min), "over 1 uur", true},        {op(48h), "", false}, {op(-3h), "3 uur te laat", true},
        {op(23h + 59min), "over 23 uur", true}, {"", "", false},      {"geen tijd", "", false},
    };
    for (const auto& g : deadlines) {
        auto k = restKort(cat(), "nl", g.opgeslagen, nu);
        EXPECT_EQ(k.tekst, g.tekst) << g.opgeslagen;
        EXPECT_EQ(k.rood, g.rood) << g.opgeslagen;
    }
    // Past and future are measured differently. Looking back, the calendar date decides: 24 hours
    // ago is 10 March and late, two hours ago is still 11 March. Looking ahead, whole days of 24
    // hours count: 30h is one day and gives "morgen", 72h is three days and gives nothing.
    struct {
        std::string gepland;
        std::string tekst;
        bool rood;
    } geplanden[] = {
        {op(30h), "morgen", false},
        {op(-24h), "te laat", true},
        {op(2h), "vandaag", true},
        {op(-2h), "vandaag", true},  // earlier today is still today's date
        {op(72h), "", false},
        {"2026-03-12", "vandaag", true},  // midnight UTC tomorrow: twelve hours ahead, zero
                                          // whole days
        {"onzin", "", false},
    };
    for (const auto& g : geplanden) {
        // The zone decides what today's local date is; UTC fixes it at 11 March for this `nu`,
        // whatever zone the test machine runs in.
        auto k = geplandKort(cat(), "nl", g.gepland, nu, sla::Zone::UTC());
        EXPECT_EQ(k.tekst, g.tekst) << g.gepland;
        EXPECT_EQ(k.rood, g.rood) << g.gepland;
    }
}

TEST(TicketRegels, ReplyRouteAndPreference) {
    // Sets just the three fields these rules are tested on; the rest of the ticket keeps its
    // defaults.
    auto ticket = [](std::string kanaal, std::string conv, std::string voorkeur = {}) {
        store::Ticket t;
        t.Kanaal = std::move(kanaal);
        t.BotConversationID = std::move(conv);
        t.AntwoordVoorkeur = std::move(voorkeur);
        return t;
    };
    // The posting switch matters for a channel: with a conversation and the switch off the reply
    // is refused, while a chat keeps its target with the switch off. A Teams ticket without a
    // conversation id is refused even with the switch on. Mail has neither target nor refusal, so
    // an empty `doel` alone does not mean that replying is refused.
    struct {
        store::Ticket t;
        bool posten;
        std::string doel, weigering;
    } gevallen[] = {
        {ticket("mail", ""), true, "", ""},
        {ticket("teams", "c1"), false, "deze Teams-chat", ""},
        {ticket("teams", ""), true, "", "Dit ticket hoort niet meer bij een chat."},
        {ticket("teams-kanaal", ""), true, "", "Dit ticket hoort niet bij een kanaal."},
        {ticket("teams-kanaal", "c1"), true, "het Teams-kanaal", ""},
        {ticket("teams-kanaal", "c1"), false, "",
         "Posten in het kanaal staat uit. Zet dat aan bij Koppelingen om hier te kunnen antwoorden."},
    };
    for (const auto& g : gevallen) {
        auto d = antwoordDoel(g.t, g.posten);
        EXPECT_EQ(d.doel, g.doel) << g.t.Kanaal;
        EXPECT_EQ(d.weigering, g.weigering) << g.t.Kanaal;
    }
    // "melder" stored on a mail ticket falls back to "mail", but a Teams ticket keeps it. With
    // nothing stored the channel decides: "melder" for a Teams channel, "mail" for the portal. A
    // stored "chat" is passed through, even for the portal.
    EXPECT_EQ(antwoordVoorkeur(ticket("mail", "", "melder")), "mail");
    EXPECT_EQ(antwoordVoorkeur(ticket("teams", "", "melder")), "melder");
    EXPECT_EQ(antwoordVoorkeur(ticket("teams-kanaal", "", "")), "melder");
    EXPECT_EQ(antwoordVoorkeur(ticket("portaal", "", "")), "mail");
    EXPECT_EQ(antwoordVoorkeur(ticket("portaal", "", "chat")), "chat");
}

TEST(TicketRegels, ConversationStartsWithTheDescriptionAndKnowsMailReplies) {
    store::Ticket t;
    t.MelderID = 7;
    t.MelderNaam = "Piet Pieters";
    t.MelderEmail = "piet@example.nl";
    t.Onderwerp = "Printer kapot";
    // Differs from the subject in case and outer spaces alone, which must still count as repeating
    // it.
    t.Beschrijving = "  printer KAPOT ";
    // The third value is the user id, and 0 means that no user is known. The first row has the
    // caller's address in capitals and should be matched to him. The second has his name but is
    // internal, the third already has a user, and the fourth matches neither name nor address.
    std::vector<store::Comment> comments = {
        {1, 1, 0, "PIET@EXAMPLE.NL", "mail terug", false, "2026-03-11 10:00:00"},
        {2, 1, 0, "piet pieters", "notitie van buiten", true, "2026-03-11 10:05:00"},
        {3, 1, 4, "Anna", "antwoord", false, "2026-03-11 10:10:00"},
        {4, 1, 0, "Iemand Anders", "doorgestuurd", false, "2026-03-11 10:15:00"},
    };
    auto g = bouwGeschiedenis(comments, t);
    ASSERT_EQ(g.size(), 4u);  // the description only repeats the subject
    // Found through the address in the author field, compared without regard to case; the row
    // itself carries user id 0.
    EXPECT_EQ(g[0].UserID, 7);
    EXPECT_EQ(g[1].UserID, 0);  // an internal note never takes the caller's picture
    EXPECT_EQ(g[2].UserID, 4);
    EXPECT_EQ(g[3].UserID, 0);

    t.Beschrijving = "Hij geeft papierstoring.";
    g = bouwGeschiedenis(comments, t);
    // Four comments plus the description, which now says something the subject does not.
    ASSERT_EQ(g.size(), 5u);
    EXPECT_TRUE(g[0].Eerste);
    EXPECT_EQ(g[0].Auteur, "Piet Pieters");
    EXPECT_EQ(g[0].UserID, 7);
}

// ---- the desk

class TicketScherm : public test::DeskTest {
  protected:
    // The order matters: teams come first because the sessions take their ids, and the caller
    // account exists before the ticket that refers to it. The ticket is in team A, so the agent
    // reaches it through the team while the outsider, in team B, does not. It gets no description,
    // which the tests that count conversation entries rely on.
    void SetUp() override {
        DeskTest::SetUp();
        teamA_ = team("Werkplek");
        teamB_ = team("Gebouwen");
        agent_ = sessie("Anna Agent", "anna@example.nl", "agent", {teamA_}, &agentID_);
        vreemde_ = sessie("Bram Buiten", "bram@example.nl", "agent", {teamB_});
        beheer_ = sessie("Bea Beheer", "bea@example.nl", "beheerder", {}, &beheerID_);
        // Created as an agent in no team and then given the role "manager", so the access this
        // user has cannot come from team membership.
        manager_ = sessie("Mo Manager", "mo@example.nl", "agent", {}, &managerID_);
        ASSERT_TRUE(store::ZetRollen(*db_, managerID_, {"manager"}));
        auto melder = store::MaakGebruiker(*db_, "Carla Melder", "carla@example.nl", "melder", "");
        ASSERT_TRUE(melder.has_value());
        melderID_ = *melder;
        store::NieuwTicket n;
        n.Onderwerp = "Printer kapot";
        n.MelderID = melderID_;
        n.MelderNaam = "Carla Melder";
        n.MelderEmail = "carla@example.nl";
        n.TeamID = teamA_;
        t_ = ticket(n);
    }

    // A further ticket in team A without a caller id, even when a caller name is given; the test
    // on caller addresses depends on that difference.
    store::Ticket inTeamA(std::string onderwerp, std::string melderNaam = {}) {
        store::NieuwTicket n;
        n.Onderwerp = std::move(onderwerp);
        n.MelderNaam = std::move(melderNaam);
        n.TeamID = teamA_;
        return ticket(n);
    }
    std::string pad() const { return "/tickets/" + t_.Nummer; }
    // The ticket number is the folder name, which is why a number that holds a path must be
    // refused.
    std::filesystem::path uploads() const { return map_.pad() / "uploads" / t_.Nummer; }
    // A folder that does not exist counts as zero files, so a test can ask this before anything
    // has been stored for the ticket.
    size_t bestandenIn(const std::filesystem::path& map) const {
        std::error_code ec;
        if (!std::filesystem::exists(map, ec)) return 0;
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(map), {}));
    }
    // Changes the database past the store's own functions, for states those do not offer here,
    // such as a renamed table. A failing ASSERT leaves just this helper: the test is marked as
    // failed but runs on.
    void sql(const std::string& opdracht) {
        auto r = db_->Schrijf([&](sqlite::Database& db) { return db.run(opdracht); });
        ASSERT_TRUE(r.has_value()) << r.error().tekst();
    }

    int64_t teamA_ = 0, teamB_ = 0, agentID_ = 0, beheerID_ = 0, managerID_ = 0, melderID_ = 0;
    // Session cookies, passed as the last argument of get, post and upload to choose who is
    // asking.
    std::string agent_, vreemde_, beheer_, manager_;
    store::Ticket t_;
};

// Five comments and no description make five entries; the last four stay open, so exactly one is
// folded. The second half reaches five with four comments and a description.
TEST_F(TicketScherm, ConversationFoldsAllButTheLastFour) {
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(store::VoegComment(*db_, t_.ID, agentID_, "", "bericht nummer " + std::to_string(i), false));
    auto a = get(pad(), agent_);
    ASSERT_EQ(a.status, 200);
    // The page is checked by position: a folded entry lies between this id and the next closing
    // tag of the fold, an open one after it.
    auto ouder = a.body.find("id=\"ticket-ouder\"");
    ASSERT_NE(ouder, std::string::npos);
    EXPECT_THAT(a.body, HasSubstr("1 eerder bericht"));
    auto dicht = a.body.find("</details>", ouder);
    auto eerste = a.body.find("bericht nummer 1"), tweede = a.body.find("bericht nummer 2");
    EXPECT_TRUE(eerste > ouder && eerste < dicht);
    // Message 2 is the oldest of the last four, so it marks the boundary from the open side.
    EXPECT_GT(tweede, dicht);
    EXPECT_THAT(a.body, HasSubstr("bericht nummer 5"));

    // Four comments and a description: the description is the one folded away.
    auto t2 = inTeamA("Scherm zwart");
    // The helper sets no description, so it is written into the row directly; the ticket then has
    // a first entry besides its comments.
    sql("UPDATE tickets SET beschrijving = 'Sinds vanochtend blijft het zwart.' WHERE id = " + std::to_string(t2.ID));
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(store::VoegComment(*db_, t2.ID, agentID_, "", "reactie " + std::to_string(i), false));
    auto b = get("/tickets/" + t2.Nummer, agent_);
    auto vouw = b.body.find("id=\"ticket-ouder\"");
    ASSERT_NE(vouw, std::string::npos);
    auto beschrijving = b.body.find("Sinds vanochtend");
    EXPECT_TRUE(beschrijving > vouw && beschrijving < b.body.find("</details>", vouw));
    EXPECT_GT(b.body.find("reactie 1"), b.body.find("</details>", vouw));
}

// The reply form offers the caller's Teams chat only where there is a way to it.
TEST_F(TicketScherm, TheTeamsChatIsOfferedOnlyWhereItCanBeReached) {
    // The form field that stands for the chat choice; the test looks for its markup because the
    // word "chat" alone could occur elsewhere on the page.
    const std::string keuze = "name=\"bestemming\" value=\"chat\"";
    EXPECT_THAT(get(pad(), agent_).body, Not(HasSubstr(keuze)));
    // Channel and conversation id are set together, as the fixture's ticket has no chat to begin
    // with.
    sql("UPDATE tickets SET kanaal = 'teams', bot_conversation_id = '19:chat' WHERE id = " + std::to_string(t_.ID));
    EXPECT_THAT(get(pad(), agent_).body, HasSubstr(keuze));
}

TEST_F(TicketScherm, DeadlineTextsAndTheFirstReaction) {
    // The page compares with the real clock, so this deadline cannot be built from a fixed moment.
    // 90 minutes leaves half an hour of slack before "over 1 uur" would change into minutes.
    auto over = store::TijdTekst(std::chrono::system_clock::now() + 90min);
    // Both deadlines get the same time, and the status 'wacht' shows that such a ticket still
    // displays them.
    sql("UPDATE tickets SET oplossing_vervalt_op = '" + over + "', reactie_vervalt_op = '" + over +
        "', status = 'wacht' WHERE id = " + std::to_string(t_.ID));
    auto a = get(pad(), agent_);
    EXPECT_THAT(a.body, HasSubstr(R"(<span class="termijn rood" data-termijn="deadline">over 1 uur</span>)"));
    EXPECT_THAT(a.body, HasSubstr(R"(data-termijn="reactie")"));

    // A public reply by the caller does not count as the first reaction; one by an agent does.
    ASSERT_TRUE(store::VoegComment(*db_, t_.ID, melderID_, "", "nog steeds kapot", false));
    // An internal note does not count either, though an agent wrote it: the caller has not seen an
    // answer.
    ASSERT_TRUE(store::VoegComment(*db_, t_.ID, agentID_, "", "interne blik", true));
    EXPECT_THAT(get(pad(), agent_).body, HasSubstr(R"(data-termijn="reactie")"));
    ASSERT_TRUE(store::VoegComment(*db_, t_.ID, agentID_, "", "we kijken ernaar", false));
    EXPECT_THAT(get(pad(), agent_).body, Not(HasSubstr(R"(data-termijn="reactie")")));
}

TEST_F(TicketScherm, AccessIsRefusedLikeAMissingTicket) {
    EXPECT_EQ(get(pad(), agent_).status, 200);
    EXPECT_EQ(get(pad(), manager_).status, 200);  // unrestricted, in no team
    auto vreemd = get(pad(), vreemde_);
    // The same status as for the number that does not exist on the next line, so the answer does
    // not tell an outsider that the ticket is there.
    EXPECT_EQ(vreemd.status, 404);
    EXPECT_EQ(get("/tickets/BESTAAT-NIET", vreemde_).status, 404);
    // The upload is stopped before anything is stored, as the file count after it confirms.
    EXPECT_EQ(upload(pad() + "/bijlage", {{"bestand", "a.txt", "x"}}, {}, vreemde_).status, 404);
    EXPECT_EQ(bestandenIn(uploads()), 0u);
    // Assigned to the outsider: then it is theirs to see.
    sql("UPDATE tickets SET toegewezen_id = (SELECT id FROM users WHERE email = 'bram@example.nl') WHERE id = " +
        std::to_string(t_.ID));
    EXPECT_EQ(get(pad(), vreemde_).status, 200);
}

// The guard alone: a ticket whose read fails is refused without calling the handler.
TEST_F(TicketScherm, GuardRefusesWhenTheTicketCannotBeRead) {
    auto lid = store::HaalGebruiker(*db_, agentID_);
    ASSERT_TRUE(lid.has_value());
    int aanroepen = 0;
    auto bewaakt = web_->ticketToegang([&](http::Request&, http::ResponseWriter& w) {
        ++aanroepen;
        w.WriteHeader(204);
    });
    auto vraag = [&](std::string_view nummer) {
        // No router or session is involved here: the number is set as a path value and the user
        // attached by hand, which is what the guard reads. The path in the request is a mere
        // filler.
        auto r = http::Request::Make("GET", "/tickets/x");
        r->SetPathValue("nummer", std::string(nummer));
        Server::metGebruiker(*r, *lid);
        http::RecordingWriter w;
        bewaakt(*r, w);
        return w.status;
    };
    EXPECT_EQ(vraag(t_.Nummer), 204);
    EXPECT_EQ(vraag("BESTAAT-NIET"), 204);  // the handler answers for a missing ticket
    EXPECT_EQ(aanroepen, 2);

    // Reading a ticket also needs this table, so the ticket row is still there but its read fails.
    // That must end differently from a missing ticket, which the guard lets through.
    sql("ALTER TABLE locations RENAME TO locaties_weg");
    EXPECT_EQ(vraag(t_.Nummer), 404);
    // Still two calls: the guard answered without reaching the handler.
    EXPECT_EQ(aanroepen, 2);
    // Through the desk, for a member as for an outsider.
    EXPECT_EQ(get(pad(), agent_).status, 404);
    EXPECT_EQ(get(pad(), vreemde_).status, 404);
    EXPECT_EQ(upload(pad() + "/bijlage", {{"bestand", "a.txt", "x"}}, {}, agent_).status, 404);
    EXPECT_EQ(bestandenIn(uploads()), 0u);
}

TEST_F(TicketScherm, APageReadThatFailsIsAnErrorNotAnEmptyList) {
    // Unreadable attachments used to show as "no attachments".
    sql("ALTER TABLE attachments RENAME TO bijlagen_weg");
    auto a = get(pad(), agent_);
    // The ticket itself can be read, so the guard lets the request through and the failure arises
    // while the page gathers its parts.
    EXPECT_EQ(a.status, 500);
    EXPECT_THAT(a.body, HasSubstr("er ging iets mis"));
    sql("ALTER TABLE bijlagen_weg RENAME TO attachments");
    EXPECT_EQ(get(pad(), agent_).status, 200);
    // A ticket that does not exist stays a plain 404.
    EXPECT_EQ(get("/tickets/BESTAAT-NIET", agent_).status, 404);
}

TEST_F(TicketScherm, AttachmentsUpToTheCap) {
    // Exactly 10 << 20 = 10,485,760 bytes: a file of the cap itself is still accepted.
    std::string vol(kBijlageCap, 'a');
    auto a = upload(pad() + "/bijlage", {{"bestand", "groot.bin", vol}}, {}, agent_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), pad());
    ASSERT_EQ(bestandenIn(uploads()), 1u);
    auto rijen = store::Bijlagen(*db_, t_.ID).value();
    ASSERT_EQ(rijen.size(), 1u);
    EXPECT_EQ(rijen[0].Bestandsnaam, "groot.bin");
    EXPECT_EQ(rijen[0].Grootte, static_cast<int64_t>(kBijlageCap));
    // A failed read falls back to an empty list, in which the search below finds nothing, so the
    // test fails instead of passing unnoticed.
    auto events = store::Events(*db_, t_.ID).value_or(std::vector<store::Event>{});
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const store::Event& e) {
        return geschiedenisTekst(web_->talen(), "nl", e.Tekst) == "bijlage toegevoegd: groot.bin";
    }));

    // One byte over the cap. The answer is still a redirect to the ticket, with the reason in the
    // query, and the counts below stay at one file and one row.
    auto te = upload(pad() + "/bijlage", {{"bestand", "groot.bin", vol + "b"}}, {}, agent_);
    EXPECT_EQ(te.status, 303);
    EXPECT_EQ(te.headers.Get("Location"), pad() + "?fout=te_groot");
    EXPECT_EQ(bestandenIn(uploads()), 1u);
    EXPECT_EQ(store::Bijlagen(*db_, t_.ID).value().size(), 1u);
    EXPECT_THAT(get(pad() + "?fout=te_groot", agent_).body, HasSubstr("te groot"));

    // A form without a file is no error: it returns to the ticket without a `fout` in the address.
    auto leeg = upload(pad() + "/bijlage", {}, velden({{"iets", "anders"}}), agent_);
    EXPECT_EQ(leeg.status, 303);
    EXPECT_EQ(leeg.headers.Get("Location"), pad());
}

TEST_F(TicketScherm, AttachmentsAreServedSafelyAndRefusedAlike) {
    // Downloads are recorded for the audit check below, which needs this setting on.
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    ASSERT_EQ(upload(pad() + "/bijlage", {{"bestand", "Rapport.PDF", "%PDF-1.4 proef"}}, {}, agent_).status, 303);
    // A browser writes a quote in a file name as "%22"; a path in front is dropped.
    ASSERT_EQ(upload(pad() + "/bijlage", {{"bestand", "map/zeg %22hoi%22.pdf", "%PDF"}}, {}, agent_).status, 303);
    auto rijen = store::Bijlagen(*db_, t_.ID).value();
    ASSERT_EQ(rijen.size(), 2u);
    EXPECT_EQ(rijen[1].Bestandsnaam, R"(zeg "hoi".pdf)");

    auto pdf = get("/bijlagen/" + std::to_string(rijen[0].ID), agent_);
    EXPECT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.body, "%PDF-1.4 proef");
    // The type comes out as PDF although the extension was sent in capitals.
    EXPECT_EQ(pdf.headers.Get("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf.headers.Get("Content-Disposition"), "inline; filename=Rapport.PDF");
    EXPECT_THAT(std::string(pdf.headers.Get("Content-Security-Policy")), HasSubstr("sandbox"));
    auto aanhalingen = get("/bijlagen/" + std::to_string(rijen[1].ID), agent_);
    EXPECT_EQ(aanhalingen.status, 200);
    // A plain name such as Rapport.PDF goes out without quotes. This one holds spaces and quotes,
    // so it is quoted and its inner quotes are escaped with a backslash.
    EXPECT_EQ(aanhalingen.headers.Get("Content-Disposition"), R"(inline; filename="zeg \"hoi\".pdf")");
    auto audit = store::LijstAudit(*db_, "bijlage.gedownload", 10).value();
    ASSERT_FALSE(audit.empty());
    // The newest entry is at the front: this file was fetched last, after Rapport.PDF.
    EXPECT_EQ(audit.front().Details, t_.Nummer + R"(: zeg "hoi".pdf)");

    // A row that climbs out of "uploads" is never read, however it got there.
    std::ofstream(map_.pad() / "geheim.txt") << "niet voor jou";
    // Written by SQL because an upload would not produce such a path. The size 13 is the true
    // length of the text, so a difference in size cannot be the reason for the refusal.
    sql("INSERT INTO attachments (ticket_id, bestandsnaam, pad, grootte) VALUES (" + std::to_string(t_.ID) +
        ", 'geheim.txt', 'uploads/../geheim.txt', 13)");
    int64_t klimmer = store::Bijlagen(*db_, t_.ID).value().back().ID;
    // Besides the climbing path: text that is no number, a negative id, an unknown id, a number
    // with a letter behind it, and an existing file asked for by someone outside the team. They
    // get the same 404.
    struct {
        std::string doel, cookie;
    } weigeringen[] = {
        {"/bijlagen/" + std::to_string(klimmer), agent_},
        {"/bijlagen/abc", agent_},
        {"/bijlagen/-1", agent_},
        {"/bijlagen/999999", agent_},
        {"/bijlagen/1x", agent_},
        {"/bijlagen/" + std::to_string(rijen[0].ID), vreemde_},
    };
    for (const auto& [doel, cookie] : weigeringen) {
        auto a = get(doel, cookie);
        EXPECT_EQ(a.status, 404) << doel;
        EXPECT_THAT(a.body, Not(HasSubstr("niet voor jou")));
    }
}

// The number starts with a free-text prefix; one that holds a path never becomes a folder.
TEST_F(TicketScherm, ANumberThatIsNoFolderNameStoresNothing) {
    ASSERT_TRUE(db_->ZetInstelling("nummer_prefix", "../buiten"));
    auto t = inTeamA("Rare prefix");
    ASSERT_TRUE(t.Nummer.starts_with("../buiten"));
    // Escaped so that the slash in the number stays within one path segment and the route still
    // matches.
    auto a = upload("/tickets/" + http::PathEscape(t.Nummer) + "/bijlage", {{"bestand", "x.txt", "x"}}, {}, agent_);
    EXPECT_EQ(a.status, 500);
    EXPECT_FALSE(std::filesystem::exists(map_.pad() / "buiten"));
    // The number has more behind the prefix, so a folder made from it would not be called exactly
    // "buiten"; the whole tree is searched for names that start with it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(map_.pad()))
        EXPECT_FALSE(e.path().filename().string().starts_with("buiten")) << e.path();
    EXPECT_TRUE(store::Bijlagen(*db_, t.ID).value().empty());

    // Calls the function directly because the page shows just a 500, while the kind of error is
    // part of what it promises its callers. The file is given no content, as the number alone must
    // cause the refusal.
    http::FormFile f;
    f.fileName = "x.txt";
    auto b = bewaarBijlage(*web_, f, 0, t);
    ASSERT_FALSE(b.has_value());
    EXPECT_TRUE(b.error().is(FoutSoort::ongeldig));
}

TEST_F(TicketScherm, StandardAnswersAreManagedAndFilledIn) {
    std::string titel(100, 't');
    // Covers several rules with one answer: a title of 100 characters is cut to 80, known
    // placeholders are filled, an unknown one is removed, and the line break is sent the way a
    // browser form does, as CR LF.
    auto a = post(
        "/instellingen/standaardantwoord",
        velden({{"titel", titel}, {"tekst", "Hoi {{voornaam}}, zie {{nummer}} {{onbekend_ding}}\r\nGroet, {{agent}}"}}),
        beheer_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen/berichten?melding=opgeslagen#standaardantwoorden");
    auto lijst = store::StandaardAntwoorden(*db_).value_or(std::vector<store::StandaardAntwoord>{});
    ASSERT_EQ(lijst.size(), 1u);
    EXPECT_EQ(lijst[0].Titel, std::string(80, 't'));

    auto leeg = post("/instellingen/standaardantwoord", velden({{"titel", "Leeg"}, {"tekst", "  "}}), beheer_);
    // Text of spaces alone counts as empty and is refused with an error in the redirect.
    EXPECT_EQ(leeg.headers.Get("Location"), "/instellingen/berichten?fout=standaardantwoord#standaardantwoorden");
    EXPECT_EQ(post("/instellingen/standaardantwoord", velden({{"titel", "x"}, {"tekst", "y"}}), agent_).status, 403);

    // The caller has no first name: the greeting takes the name, the unknown placeholder goes.
    auto pagina = get(pad(), agent_);
    // Removing the unknown placeholder leaves the space in front of it, hence the blank before the
    // line break, and CR LF has become a single newline. {{agent}} is the user who is looking at
    // the page, not someone stored with the answer.
    EXPECT_THAT(pagina.body, HasSubstr("data-tekst=\"Hoi Carla Melder, zie " + t_.Nummer + " \nGroet, Anna Agent\""));
    ASSERT_TRUE(store::ZetVoornaam(*db_, melderID_, "Carla"));
    EXPECT_THAT(get(pad(), agent_).body, HasSubstr("Hoi Carla, zie"));

    auto weg = post("/instellingen/standaardantwoord",
                    velden({{"id", std::to_string(lijst[0].ID)}, {"actie", "verwijder"}}), beheer_);
    EXPECT_EQ(weg.headers.Get("Location"), "/instellingen/berichten?melding=opgeslagen#standaardantwoorden");
    // The fallback holds one empty entry on purpose: should the read fail, the list is not empty
    // and the check fails too.
    EXPECT_TRUE(store::StandaardAntwoorden(*db_).value_or(std::vector<store::StandaardAntwoord>{{}}).empty());

    // A delete that fails says so instead of reporting it saved.
    sql("ALTER TABLE standaard_antwoorden RENAME TO weg");
    auto mislukt = post("/instellingen/standaardantwoord", velden({{"id", "1"}, {"actie", "verwijder"}}), beheer_);
    EXPECT_EQ(mislukt.headers.Get("Location"), "/instellingen/berichten?fout=standaardantwoord#standaardantwoorden");
    sql("ALTER TABLE weg RENAME TO standaard_antwoorden");
}

TEST_F(TicketScherm, CallerAddressComesOnlyFromTheCallerAccount) {
    // Two people may share a name: a ticket that only names its caller picks no account.
    auto naamgenoot = inTeamA("Alleen een naam", "Carla Melder");
    // The name equals that of an existing account, yet no address is filled in because the ticket
    // has no caller id.
    EXPECT_THAT(get("/tickets/" + naamgenoot.Nummer, agent_).body, HasSubstr("geen e-mailadres"));

    store::Ticket t;
    t.MelderID = melderID_;
    vulMelderEmail(*db_, t);
    EXPECT_EQ(t.MelderEmail, "carla@example.nl");
    EXPECT_EQ(t.MelderNaam, "Carla Melder");
    // Second round with a name already present: the address is filled again from the account, but
    // the name on the ticket stays as it was.
    t.MelderEmail = "";
    t.MelderNaam = "Eigen Naam";
    vulMelderEmail(*db_, t);
    EXPECT_EQ(t.MelderNaam, "Eigen Naam");
    EXPECT_EQ(t.MelderEmail, "carla@example.nl");
}

// The caller field offers users found at the desk as one types: the page itself lists none, so
// its cost does not grow with the number of users.
TEST_F(TicketScherm, CallerFieldSearchesTheDeskInsteadOfListingEveryUser) {
    // Created from 25 down to 1, so a result in name order cannot come from the order of
    // insertion. The leading zero makes name order equal to number order.
    for (int i = 25; i >= 1; --i) {
        const std::string nn = (i < 10 ? "0" : "") + std::to_string(i);
        ASSERT_TRUE(store::MaakGebruiker(*db_, "Klant " + nn, "klant" + nn + "@voorbeeld.nl", "melder", ""));
    }
    // Names with the SQL wildcards "_" and "%" and with markup. "Hal 12" is there as a near miss:
    // were "_" taken as a wildcard, the search for "hal_" would find it as well.
    for (auto [naam, email] : {std::pair{"Hal_1", "hal1@voorbeeld.nl"},
                               {"Hal 12", "hal12@voorbeeld.nl"},
                               {"Actie 50% korting", "actie@voorbeeld.nl"},
                               {"</script><b>\"Kwaad\"</b>", "kwaad&co@voorbeeld.nl"}})
        ASSERT_TRUE(store::MaakGebruiker(*db_, naam, email, "melder", ""));

    auto pagina = get(pad(), agent_);
    ASSERT_EQ(pagina.status, 200);
    EXPECT_THAT(pagina.body, HasSubstr("data-zoek=\"/tickets/" + t_.Nummer + "/melders\""));
    EXPECT_THAT(pagina.body, HasSubstr("<datalist id=\"velden-melders\"></datalist>"));
    EXPECT_THAT(pagina.body, HasSubstr("value=\"Carla Melder\""));  // the current caller stays shown
    // Accounts that exist but do not belong to this ticket must be absent from the page.
    for (auto anders : {"Klant 07", "klant07@voorbeeld.nl", "Hal_1", "Kwaad"})
        EXPECT_THAT(pagina.body, Not(HasSubstr(anders))) << anders;

    // Runs one search and checks status and headers on the way, including no-store, which keeps
    // browsers from storing the names. Parsing is told not to throw on a body that is no JSON.
    auto zoek = [&](std::string_view q, const std::string& wie) {
        auto a = get(pad() + "/melders?q=" + http::QueryEscape(q), wie);
        EXPECT_EQ(a.status, 200) << q;
        EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
        EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
        return nlohmann::json::parse(a.body, nullptr, false);
    };
    auto namen = [](const nlohmann::json& j) {
        std::vector<std::string> uit;
        for (const auto& t : j) uit.push_back(t["naam"]);
        return uit;
    };
    using L = std::vector<std::string>;
    // "KLANT 1" matches 10 to 19 but not "Klant 01", where a zero follows the space, nor 21, where
    // the 1 comes later.
    struct Geval {
        std::string q;
        L namen;
    } gevallen[] = {
        {"KLANT 1",
         {"Klant 10", "Klant 11", "Klant 12", "Klant 13", "Klant 14", "Klant 15", "Klant 16", "Klant 17", "Klant 18",
          "Klant 19"}},
        {"  klant19@VOORBEELD ", {"Klant 19"}},  // by address, trimmed, without regard to case
        {"hal_", {"Hal_1"}},                     // "_" and "%" match only themselves
        {"50%", {"Actie 50% korting"}},
        {"niemand", {}},
    };
    for (const auto& g : gevallen) EXPECT_EQ(namen(zoek(g.q, agent_)), g.namen) << g.q;

    // At most twenty, by name.
    auto klanten = zoek("klant", agent_);
    // 25 accounts match and 20 come back. They run from 01 to 20 although 25 was created first, so
    // the sorting comes before the cut.
    ASSERT_EQ(klanten.size(), 20u);
    EXPECT_EQ(klanten[0]["naam"], "Klant 01");
    EXPECT_EQ(klanten[19]["naam"], "Klant 20");

    // Names and addresses come back as data, exactly as stored, never as markup of ours.
    auto kwaad = zoek("kwaad", agent_);
    ASSERT_EQ(kwaad.size(), 1u);
    EXPECT_EQ(kwaad[0]["naam"], "</script><b>\"Kwaad\"</b>");
    EXPECT_EQ(kwaad[0]["email"], "kwaad&co@voorbeeld.nl");
    EXPECT_GT(kwaad[0]["id"].get<int64_t>(), 0);

    // Guarded as the page: a ticket out of reach or missing is a 404, with no names in it.
    auto vreemd = get(pad() + "/melders?q=klant", vreemde_);
    EXPECT_EQ(vreemd.status, 404);
    EXPECT_THAT(vreemd.body, Not(HasSubstr("Klant")));
    EXPECT_EQ(get("/tickets/BESTAAT-NIET/melders?q=klant", agent_).status, 404);
}

TEST_F(TicketScherm, ViewsAreAuditedOnceAnHourWhenBothSettingsAreOn) {
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    get(pad(), agent_);
    // With the general audit setting alone, looking at a ticket leaves no entry.
    EXPECT_TRUE(store::LijstAudit(*db_, "ticket.bekeken", 10).value().empty());
    ASSERT_TRUE(db_->ZetInstelling("audit_inzage", "1"));
    get(pad(), agent_);
    get(pad(), agent_);
    auto regels = store::LijstAudit(*db_, "ticket.bekeken", 10).value();
    // Two views by the same user shortly after each other give one entry.
    ASSERT_EQ(regels.size(), 1u);
    EXPECT_EQ(regels[0].Details, t_.Nummer);
    EXPECT_EQ(regels[0].ObjectID, t_.ID);
}

TEST_F(TicketScherm, StoredDraftAndCallerTextComeOutEscaped) {
    // The draft starts by closing a textarea, the way a text would break out of the field it is
    // shown in.
    sql("INSERT INTO ai_drafts (ticket_id, tekst) VALUES (" + std::to_string(t_.ID) +
        ", '</textarea><script>alert(1)</script>')");
    ASSERT_TRUE(store::VoegComment(*db_, t_.ID, 0, "<b>mail</b>", "<img src=x onerror=alert(2)>", false));
    auto a = get(pad(), agent_);
    ASSERT_EQ(a.status, 200);
    EXPECT_THAT(a.body, Not(HasSubstr("<script>alert(1)")));
    EXPECT_THAT(a.body, Not(HasSubstr("<img src=x")));
    // The text must still be on the page in escaped form; without this check, leaving the comment
    // out altogether would pass too.
    EXPECT_THAT(a.body, HasSubstr("&lt;img src=x onerror=alert(2)&gt;"));
}

}  // namespace
}  // namespace orvanta::web
