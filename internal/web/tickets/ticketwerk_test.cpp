// Replies, changes, fields, the trash and the notifications page through the
// whole desk on 127.0.0.1 (no mail server: mailed replies end in the delivery
// error, which these tests use where they look at what happened besides).
#include "web/tickets/ticketwerk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "store/adressen.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/kennis.h"
#include "store/meldingen.h"
#include "store/reacties.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/tijd.h"
#include "web/desk_testhulp.h"
#include "web/functies.h"
#include "web/routes_testhulp.h"
#include "web/web.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::V;

// Compares the whole table at once, so a route that is added, moved or given another guard fails
// here. The three routes without a ticket number ask for alsAgent; the seven under
// /tickets/{nummer} ask for the ticket guard. Stricter rights are checked inside the handlers,
// which is why later tests get a 403 on routes that this guard lets through.
TEST(TicketWerkRoutes, GuardsInTableOrder) {
    EXPECT_EQ(test::routesVan(routesTicketWerk), (test::RouteLijst{
                                                     {"GET /prullenbak", Bewaking::alsAgent},
                                                     {"GET /notificaties", Bewaking::alsAgent},
                                                     {"POST /notificaties/gelezen", Bewaking::alsAgent},
                                                     {"POST /tickets/{nummer}/reactie", Bewaking::ticket},
                                                     {"POST /tickets/{nummer}/wijzig", Bewaking::ticket},
                                                     {"POST /tickets/{nummer}/velden", Bewaking::ticket},
                                                     {"POST /tickets/{nummer}/meldingen", Bewaking::ticket},
                                                     {"POST /tickets/{nummer}/verwijderen", Bewaking::ticket},
                                                     {"POST /tickets/{nummer}/herstellen", Bewaking::ticket},
                                                     {"POST /tickets/{nummer}/wissen", Bewaking::ticket},
                                                 }));
}

// Fixture for a desk with one team, one agent and one administrator who also holds the agent role.
// A test makes a ticket, posts a form with agent_ or beheerder_ as the session cookie, and then
// reads the outcome back through the store, because the local Ticket is a copy from before the
// request.
class TicketWerk : public test::DeskTest {
  protected:
    // The base set-up comes first, since the lines after it already use db_. Each sessie call
    // returns the cookie for get, post and upload, and writes the new account's ID through its
    // last argument.
    void SetUp() override {
        DeskTest::SetUp();
        team_ = store::StandaardTeam(*db_).value();
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent", {team_}, &agentID_);
        beheerder_ = sessie("Bea Beheer", "bea@desk.nl", "beheerder", {}, &beheerderID_);
        // The ticket routes are for agents: this administrator works tickets too.
        ASSERT_TRUE(store::ZetRollen(*db_, beheerderID_, {"agent"}));
    }

    // Fills in the caller's address and name where a test left them empty, so a test names just
    // the fields it is about. A ticket without an address cannot be made this way; for that, call
    // ticket() directly.
    store::Ticket nieuw(store::NieuwTicket n = {}) {
        if (n.MelderEmail.empty()) n.MelderEmail = "melder@klant.nl";
        if (n.MelderNaam.empty()) n.MelderNaam = "Mia Melder";
        return ticket(n);
    }
    // Reads the row again by ID. A wiped ticket comes back as a default Ticket, so whether a
    // ticket still exists has to be asked of HaalID itself, as the trash test does.
    store::Ticket vers(const store::Ticket& t) { return store::HaalID(*db_, t.ID).value_or(store::Ticket{}); }
    // The history lines in the order they were written.
    std::vector<std::string> regels(const store::Ticket& t) {
        std::vector<std::string> uit;
        db_->Schrijf([&](sqlite::Database& d) {
            // The kind is kept as stored, while the text goes through geschiedenisTekst in Dutch,
            // so expectations are written as the reader sees them: "team: Verplaatst naar geen
            // team". The coalesce turns a missing text into an empty one. Ordering by id gives the
            // order of writing even for lines from the same moment.
            auto st = d.query("SELECT soort, coalesce(tekst, '') FROM events WHERE ticket_id = ? ORDER BY id", t.ID);
            if (st)
                (void)st->each([&](const sqlite::Statement& r) {
                    uit.push_back(r.columnText(0) + ": " + geschiedenisTekst(web_->talen(), "nl", r.columnText(1)));
                });
        });
        return uit;
    }
    size_t aantalComments(const store::Ticket& t) {
        return store::Comments(*db_, t.ID).value_or(std::vector<store::Comment>{}).size();
    }
    // Paths use the ticket's Nummer, not its database ID. The rest may be an action, a query or
    // nothing; with nothing it is the address of the ticket page itself.
    std::string pad(const store::Ticket& t, std::string_view rest) {
        return "/tickets/" + t.Nummer + std::string(rest);
    }
    // The ticket page's notice of a failed delivery.
    static std::string melding(std::string_view tekst) {
        // Holds the closing tag too, so a match covers the full message and not just its
        // beginning. For the same reason melding("") matches an empty notice only, not any notice.
        return "<div class=\"melding ernstig\" role=\"alert\">" + std::string(tekst) + "</div>";
    }

    int64_t team_ = 0, agentID_ = 0, beheerderID_ = 0;
    std::string agent_, beheerder_;
};

// ---- reply -------------------------------------------------------------------------------------

TEST_F(TicketWerk, InternalNoteStoresAssignsAndSendsNothing) {
    auto t = nieuw();
    // Plants a draft first, so that the count of 0 further down shows that posting the note
    // removed it.
    ASSERT_TRUE(db_->Schrijf(
        [&](sqlite::Database& d) { return d.run("INSERT INTO ai_drafts (ticket_id, tekst) VALUES (?, 'x')", t.ID); }));
    auto a = upload(pad(t, "/reactie"), {{"bijlage", "a.txt", "hallo"}},
                    V({{"tekst", "  even nakijken  "}, {"intern", "on"}, {"cc", "x@y.nl, X@Y.NL"}}), agent_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), pad(t, "?verzonden=1"));
    auto c = store::Comments(*db_, t.ID).value();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].Tekst, "even nakijken");
    EXPECT_TRUE(c[0].Intern);
    auto na = vers(t);
    // The ticket had no assignee, and writing on it gives it to the writer, for an internal note
    // as well.
    EXPECT_EQ(na.ToegewezenID, agentID_);
    EXPECT_EQ(na.Status, store::TicketStatus::nieuw);  // no status step for a note
    EXPECT_EQ(na.CC, "x@y.nl");                        // kept for notes too
    // A failed query gives -1 here, so it cannot pass for "no drafts left".
    EXPECT_EQ(db_->Schrijf([&](sqlite::Database& d) {
                     return d.queryInt("SELECT count(*) FROM ai_drafts WHERE ticket_id = ?", t.ID);
                 })
                  .value_or(-1),
              0);
    EXPECT_EQ(verzendfout(), "");
}

TEST_F(TicketWerk, SystemAddressForcesANote) {
    int64_t systeem = 0;
    sessie("Monitor", "alerts@klant.nl", "melder", {}, &systeem);
    // The mark is on the account, not on the ticket. The ticket made next is tied to it by the
    // caller's address.
    ASSERT_TRUE(store::ZetSysteemadres(*db_, systeem, true));
    auto t = nieuw({.MelderEmail = "alerts@klant.nl"});
    // The form asks for a mail reply and leaves out "intern"; the caller's mark alone turns it
    // into a note. As this desk has no mail server, an attempt to send would have ended in
    // verzendfout instead of verzonden=1.
    auto a = post(pad(t, "/reactie"), V({{"tekst", "gezien"}, {"bestemming", "mail"}}), agent_);
    EXPECT_EQ(a.headers.Get("Location"), pad(t, "?verzonden=1"));  // nothing delivered, no error
    EXPECT_TRUE(store::Comments(*db_, t.ID).value().at(0).Intern);
}

TEST_F(TicketWerk, RefusalsStoreNothing) {
    auto t = nieuw();
    // An empty public reply would still move the status and message the caller.
    auto leeg = post(pad(t, "/reactie"), V({{"tekst", "   "}, {"bestemming", "mail"}}), agent_);
    EXPECT_EQ(leeg.status, 400);
    EXPECT_EQ(vers(t).Status, store::TicketStatus::nieuw);

    auto cc = post(pad(t, "/reactie"), V({{"tekst", "hallo"}, {"cc", "a@x.nl b"}}), agent_);
    EXPECT_EQ(cc.status, 303);
    EXPECT_THAT(volg(cc, agent_), HasSubstr(melding("Dit is geen geldig CC-adres: b")));
    EXPECT_EQ(verzendfout(), "Dit is geen geldig CC-adres: b");
    EXPECT_EQ(aantalComments(t), 0u);
    EXPECT_EQ(vers(t).Status, store::TicketStatus::nieuw);
    EXPECT_EQ(vers(t).CC, "");
}

// The notice comes from the desk, never from the address: a made-up link shows nothing.
TEST_F(TicketWerk, ALinkPutsNoWordsOfItsOwnOnTheTicket) {
    auto t = nieuw();
    // One value is readable text, the other 32 hex digits that no reply in this test produced.
    // Both must give the normal page without a notice.
    for (const char* query : {"?verzendfout=Bel+0900-OPLICHTER", "?verzendfout=0123456789abcdef0123456789abcdef"}) {
        const auto pagina = get(pad(t, query), agent_);
        EXPECT_EQ(pagina.status, 200) << query;
        EXPECT_THAT(pagina.body, Not(HasSubstr("OPLICHTER"))) << query;
        EXPECT_THAT(pagina.body, Not(HasSubstr(melding("")))) << query;
        // Looks for the opening tag by itself, because the check above it would miss a notice that
        // has words in it.
        EXPECT_THAT(pagina.body, Not(HasSubstr("<div class=\"melding ernstig\" role=\"alert\">"))) << query;
    }
}

TEST_F(TicketWerk, TypedCallerAddressIsCheckedThenStored) {
    // Uses ticket() and not nieuw(), which would fill in an address.
    auto t = ticket({.MelderNaam = "Onbekende Beller"});  // no address at all
    // A line break inside an address could start a header of its own in the mail, here a Bcc. The
    // address is checked before anything is written, so a refusal leaves neither the address nor
    // the reply behind.
    auto fout = post(pad(t, "/reactie"),
                     V({{"tekst", "hallo"}, {"bestemming", "mail"}, {"mail_naar", "a@b.nl\r\nBcc: c@d.nl"}}), agent_);
    EXPECT_THAT(std::string(fout.headers.Get("Location")), HasSubstr("verzendfout="));
    EXPECT_EQ(vers(t).MelderEmail, "");
    EXPECT_EQ(aantalComments(t), 0u);

    // The same form with a good address, this time with spaces around it that must be trimmed. The
    // mail itself still cannot go out on this desk, but the address, the caller's account and the
    // chosen way of answering are kept.
    post(pad(t, "/reactie"), V({{"tekst", "hallo"}, {"bestemming", "mail"}, {"mail_naar", " beller@klant.nl "}}),
         agent_);
    auto na = vers(t);
    EXPECT_EQ(na.MelderEmail, "beller@klant.nl");
    // The typed address also gets an account, linked through MelderID. The ASSERT stops the test
    // before the next line looks that account up and dereferences the result.
    ASSERT_GT(na.MelderID, 0);
    EXPECT_EQ(store::HaalGebruiker(*db_, na.MelderID)->Email, "beller@klant.nl");
    EXPECT_EQ(na.AntwoordVoorkeur, "mail");
}

TEST_F(TicketWerk, AFileOverTheCapIsNamedInTheOutcome) {
    auto t = nieuw();
    // 10u << 20 is 10,485,760 bytes, so one byte more is the smallest file over the cap of 10 MB.
    // The folder in "map/groot.bin" must not appear in the message, which names groot.bin.
    auto a = upload(pad(t, "/reactie"),
                    {{"bijlage", "klein.txt", "ok"}, {"bijlage", "map/groot.bin", std::string((10u << 20) + 1, 'x')}},
                    V({{"tekst", "zie bijlage"}, {"intern", "on"}}), agent_);
    EXPECT_THAT(volg(a, agent_), HasSubstr(melding("groot.bin is groter dan 10 MB en is niet opgeslagen.")));
    // Asking for a comment_id shows that the small file hangs on the note, not loosely on the
    // ticket. A file that is too large drops out by itself; the note and the other file are still
    // stored.
    auto rijen = db_->Schrijf([&](sqlite::Database& d) {
        return d.queryInt("SELECT count(*) FROM attachments WHERE ticket_id = ? AND comment_id IS NOT NULL", t.ID);
    });
    EXPECT_EQ(rijen.value_or(-1), 1);  // the small one, with the note
}

TEST_F(TicketWerk, AnEmptyFileFieldIsNoFile) {
    auto t = nieuw();
    // As a browser sends a reply with the file field left empty.
    auto a =
        upload(pad(t, "/reactie"), {{"bijlage", "", ""}}, V({{"tekst", "zonder bijlage"}, {"intern", "on"}}), agent_);
    // A part without a name and without content is skipped silently: no notice of an error, and
    // the note is stored.
    EXPECT_EQ(a.headers.Get("Location"), pad(t, "?verzonden=1"));
    EXPECT_EQ(aantalComments(t), 1u);
    // Counts without a condition on comment_id, so a row that belongs to the ticket but to no
    // reply would be noticed too.
    auto rijen = db_->Schrijf(
        [&](sqlite::Database& d) { return d.queryInt("SELECT count(*) FROM attachments WHERE ticket_id = ?", t.ID); });
    EXPECT_EQ(rijen.value_or(-1), 0);
}

// The status step follows a delivered reply only (tests/ticketwerkpeers shows one that
// arrived): a ticket does not wait on an answer its caller never got.
TEST_F(TicketWerk, AReplyThatWasNotDeliveredLeavesTheStatus) {
    struct Geval {
        std::string voor, na;
    };
    // "voor" is the status before the reply and "na" the step the form asks for, with "" for no
    // choice. The last case asks outright to resolve a waiting ticket, and even that must not
    // happen when the reply was not delivered: it stays "wacht".
    Geval gevallen[] = {{"nieuw", ""}, {"in_behandeling", ""}, {"wacht", "oplossen"}};
    for (const auto& g : gevallen) {
        auto t = nieuw();
        ASSERT_TRUE(store::Wijzig(*db_, t.ID, agentID_, {.Status = g.voor}));
        auto a = post(pad(t, "/reactie"), V({{"tekst", "antwoord"}, {"bestemming", "mail"}, {"na", g.na}}), agent_);
        // No mail server here: the delivery error is the outcome; the reply itself is kept.
        EXPECT_THAT(std::string(a.headers.Get("Location")), HasSubstr("verzendfout="));
        EXPECT_EQ(store::StatusTekst(vers(t).Status), g.voor) << g.voor << " " << g.na;
        EXPECT_EQ(aantalComments(t), 1u);
    }
    EXPECT_EQ(verzendfout(),
              "Het antwoord is bewaard maar niet verstuurd: er is nog geen mailserver ingesteld om te versturen.");
}

// The agent reads why a reply did not go out, in the desk's words: a mail server where nothing
// listens is "cannot be reached", never "the reason is in the log".
TEST_F(TicketWerk, AnUndeliveredReplySaysTheKindOfFailure) {
    // Port 1 on the own machine is expected to have no listener, so connecting fails at once. The
    // settings are complete, which is what sets this apart from the test above, where no mail
    // server was configured and the message says so.
    for (auto [k, v] : {std::pair{"smtp_host", "127.0.0.1"}, {"smtp_poort", "1"}, {"smtp_van", "desk@desk.nl"}})
        ASSERT_TRUE(db_->ZetInstelling(k, v));
    auto t = nieuw();
    post(pad(t, "/reactie"), V({{"tekst", "antwoord"}, {"bestemming", "mail"}}), agent_);
    EXPECT_EQ(verzendfout(),
              "Het antwoord is bewaard maar niet verstuurd: de server voor het versturen is niet bereikbaar.");
}

TEST_F(TicketWerk, TeamsRepliesThatCannotArriveAreErrors) {
    struct Geval {
        store::NieuwTicket n;
        std::string bestemming, fout;
    };
    // The order of the checks shows in the messages. Without a conversation the reply fails on the
    // missing chat, although the bot is not set up either. With a conversation ID and service URL
    // it gets as far as the missing bot set-up, for "melder" and "chat" alike. A channel ticket
    // with a conversation fails earlier, on channel posting being off.
    Geval gevallen[] = {
        {{.Kanaal = "teams"},
         "melder",
         "Het antwoord is bewaard maar niet verstuurd: dit ticket hoort niet meer bij een chat."},
        {{.Kanaal = "teams-kanaal"},
         "melder",
         "Het antwoord is bewaard maar niet verstuurd: dit ticket hoort niet meer bij een chat."},
        {{.Kanaal = "teams", .BotConversationID = "a:1", .BotServiceURL = "https://smba.example/"},
         "melder",
         "Het antwoord is bewaard maar niet verstuurd: de Teams-bot is nog niet ingesteld."},
        {{.Kanaal = "teams", .BotConversationID = "a:1", .BotServiceURL = "https://smba.example/"},
         "chat",
         "Het antwoord is bewaard maar niet verstuurd: de Teams-bot is nog niet ingesteld."},
        {{.Kanaal = "teams-kanaal", .BotConversationID = "19:k", .BotServiceURL = "t1"},
         "melder",
         "Het antwoord is bewaard maar niet verstuurd: posten in het kanaal staat uit."},
    };
    for (auto& g : gevallen) {
        auto t = nieuw(g.n);
        auto a =
            post(pad(t, "/reactie"), V({{"tekst", "hallo"}, {"bestemming", g.bestemming}, {"na", "houden"}}), agent_);
        EXPECT_THAT(volg(a, agent_), HasSubstr(melding(g.fout))) << g.n.Kanaal;
        EXPECT_EQ(aantalComments(t), 1u);  // stored all the same
    }
}

// ---- change form ----------------------------------------------------------------------------

TEST_F(TicketWerk, ChangeActions) {
    // A form to post and a check that gets the ticket as read back afterwards. Each case has a
    // ticket of its own, so no case depends on the one before it.
    struct Geval {
        http::Values velden;
        std::function<void(const store::Ticket&)> check;
    };
    int64_t collega = 0;
    sessie("Cor Collega", "cor@desk.nl", "agent", {team_}, &collega);
    const std::string c = std::to_string(collega);
    // Put on each ticket before its change, so that the case with the empty deadline has a value
    // that must survive.
    const std::string deadline = "2026-09-01T12:00:00.000Z";
    // In the "stand" case the empty priority gives way to the number beside it, so "1" is stored
    // as 1, while the named priority "hoog" is stored as 2. For the assignee "geen" means nobody
    // and is stored as 0.
    Geval gevallen[] = {
        {V({{"actie", "status"}, {"status", "in_behandeling"}}),
         [](auto& t) { EXPECT_EQ(t.Status, store::TicketStatus::in_behandeling); }},
        {V({{"actie", "wacht"}}),
         [](auto& t) {
             // Waiting is more than a status: the moment of pausing has to be recorded with it.
             EXPECT_EQ(t.Status, store::TicketStatus::wacht);
             EXPECT_NE(t.GepauzeerdOp, "");
         }},
        {V({{"actie", "soort"}, {"soort", "vraag"}}), [](auto& t) { EXPECT_EQ(t.Soort, "vraag"); }},
        {V({{"actie", "gepland"}, {"gepland", "2026-04-01"}}), [](auto& t) { EXPECT_EQ(t.GeplandOp, "2026-04-01"); }},
        {V({{"actie", "toewijzen"}, {"agent", c}}), [&](auto& t) { EXPECT_EQ(t.ToegewezenID, collega); }},
        {V({{"actie", "toewijzen"}, {"agent", "geen"}}), [](auto& t) { EXPECT_EQ(t.ToegewezenID, 0); }},
        {V({{"actie", "neem_over"}}), [&](auto& t) { EXPECT_EQ(t.ToegewezenID, agentID_); }},
        {V({{"actie", "stand"}, {"prioriteit", ""}, {"stand", "1"}}), [](auto& t) { EXPECT_EQ(t.Prioriteit, 1); }},
        {V({{"actie", "prioriteit"}, {"prioriteit", "hoog"}}), [](auto& t) { EXPECT_EQ(t.Prioriteit, 2); }},
        // An empty deadline leaves it: clearing is not possible through this form.
        {V({{"actie", "deadline"}, {"deadline", ""}}), [&](auto& t) { EXPECT_EQ(t.OplossingVervalt, deadline); }},
    };
    for (auto& g : gevallen) {
        auto t = nieuw();
        ASSERT_TRUE(store::Wijzig(*db_, t.ID, agentID_, {.Deadline = deadline}));
        auto a = post(pad(t, "/wijzig"), g.velden, agent_);
        EXPECT_EQ(a.status, 303) << g.velden.Encode();
        EXPECT_EQ(a.headers.Get("Location"), pad(t, ""));
        g.check(vers(t));
    }
}

// A change that leaves the ticket resolved or closed puts it into the index of solved tickets.
TEST_F(TicketWerk, ResolvedAndClosedTicketsGoIntoTheIndex) {
    // A ticket that is not in the index reads as an empty text here, which is what the "wacht"
    // case expects.
    auto geindexeerd = [&](const store::Ticket& t) {
        return db_
            ->Schrijf([&](sqlite::Database& d) {
                return d.queryText("SELECT tekst FROM ticket_tekst WHERE ticket_id = ?", t.ID);
            })
            .value_or("");
    };
    // "wacht" is the counter-example: the same change form, but the ticket is not finished and
    // must stay out of the index.
    for (const char* status : {"opgelost", "gesloten", "wacht"}) {
        // The description holds the caller's name that nieuw() fills in, and the index must have
        // it as "[naam]". The indexed text is the subject, an empty line and then the description.
        auto t = nieuw({.Beschrijving = "Van Mia Melder"});
        EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "status"}, {"status", status}}), agent_).status, 303);
        EXPECT_EQ(geindexeerd(t), std::string_view(status) == "wacht" ? "" : "Printer doet het niet\n\nVan [naam]")
            << status;
    }
}

TEST_F(TicketWerk, DeadlineIsReadAsLocalTimeAndQuickEditsGet204) {
    auto t = nieuw();
    // The X-Snel header makes the difference between this answer and the 303 of the other change
    // forms: the same change is stored, but the reply is a 204 with an empty body.
    auto a =
        post(pad(t, "/wijzig"), V({{"actie", "deadline"}, {"deadline", "2026-05-01T09:30"}, {"reden", " klant weg "}}),
             agent_, {{"X-Snel", "1"}});
    EXPECT_EQ(a.status, 204);
    EXPECT_EQ(a.body, "");
    // 09:30 in the desk's zone (Amsterdam, summer time), whatever the process's zone.
    EXPECT_EQ(vers(t).OplossingVervalt, "2026-05-01T07:30:00.000Z");
}

TEST_F(TicketWerk, AssigningToAnotherNeedsTheRightAndStartsTheHook) {
    // Atomic because the hook may run on a handler thread while the test reads the value from its
    // own.
    std::atomic<int64_t> gehaakt{0};
    db_->ZetBijToewijzing([&](int64_t, int64_t user) { gehaakt = user; });
    int64_t collega = 0;
    sessie("Cor Collega", "cor@desk.nl", "agent", {team_}, &collega);
    auto t = nieuw();

    EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "toewijzen"}, {"agent", std::to_string(collega)}}), agent_).status,
              303);
    // Read straight after the answer without waiting, so the hook has to have run before the
    // handler replies.
    EXPECT_EQ(gehaakt.load(), collega);

    // The right belongs to the role, so this takes it from the agent's session that could assign a
    // moment ago.
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "ticket.toewijzen", false));
    // A fresh ticket, since the first one already has the colleague as assignee and could not show
    // that the refusal changed nothing.
    auto t2 = nieuw();
    auto geweigerd = post(pad(t2, "/wijzig"), V({{"actie", "toewijzen"}, {"agent", std::to_string(collega)}}), agent_);
    EXPECT_EQ(geweigerd.status, 403);
    EXPECT_EQ(vers(t2).ToegewezenID, 0);
    // Oneself and nobody stay open.
    EXPECT_EQ(post(pad(t2, "/wijzig"), V({{"actie", "toewijzen"}, {"agent", std::to_string(agentID_)}}), agent_).status,
              303);
    EXPECT_EQ(vers(t2).ToegewezenID, agentID_);
    EXPECT_EQ(post(pad(t2, "/wijzig"), V({{"actie", "toewijzen"}, {"agent", "0"}}), agent_).status, 303);
    EXPECT_EQ(vers(t2).ToegewezenID, 0);
}

TEST_F(TicketWerk, ResolvingSchedulesOneCallerMessagePerTicket) {
    // The delay keeps the message in the queue, where wachtend() can count it; sent at once, there
    // would be nothing to count.
    ASSERT_TRUE(db_->ZetInstelling("actie_vertraging", "60"));
    auto t = nieuw();
    EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "status"}, {"status", "opgelost"}}), agent_).status, 303);
    EXPECT_EQ(web_->vertrager().wachtend(), 1u);
    // Going from resolved to closed is a real change and has its own message, yet the count stays
    // 1 because a ticket has one place in the queue.
    EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "status"}, {"status", "gesloten"}}), agent_).status, 303);
    EXPECT_EQ(web_->vertrager().wachtend(), 1u);  // the closing message replaced the resolved one
    // Already closed: nothing new.
    EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "status"}, {"status", "gesloten"}}), agent_).status, 303);
    EXPECT_EQ(web_->vertrager().wachtend(), 1u);
    // An unknown status is refused with a 400 and not ignored.
    EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "status"}, {"status", "fout"}}), agent_).status, 400);
}

TEST_F(TicketWerk, NotificationSwitchNeedsAdministratorOrServiceManager) {
    auto t = nieuw();
    // The agent passes the route's ticket guard and is stopped by the handler itself, before the
    // switch is written.
    EXPECT_EQ(post(pad(t, "/meldingen"), V({{"uit", "1"}}), agent_).status, 403);
    EXPECT_EQ(store::MeldingenUit(*db_, t.ID), false);
    EXPECT_EQ(post(pad(t, "/meldingen"), V({{"uit", "1"}}), beheerder_).status, 303);
    EXPECT_EQ(store::MeldingenUit(*db_, t.ID), true);
    EXPECT_EQ(regels(t).back(), "meldingen: Bea Beheer: meldingen uit");
    // Without the "uit" field notifications go on again, which fits a checkbox: a browser leaves
    // an unticked one out of the form.
    EXPECT_EQ(post(pad(t, "/meldingen"), {}, beheerder_).status, 303);
    EXPECT_EQ(store::MeldingenUit(*db_, t.ID), false);
}

// ---- fields ------------------------------------------------------------------------------------

TEST_F(TicketWerk, FieldsAndTheirHistory) {
    int64_t bestaand = 0;
    sessie("Karel Klant", "karel@klant.nl", "melder", {}, &bestaand);
    auto zaal = store::MaakLocatie(*db_, "Zaal 1").value();
    auto cat = store::LijstCategorieen(*db_).value().at(0);
    auto anderTeam = team("Facilitair");

    auto t = nieuw();
    // Gives the ticket an assignee, so that the move to no team at the end has something to clear.
    ASSERT_TRUE(store::Wijzig(*db_, t.ID, agentID_, {.Toegewezen = agentID_}));
    auto velden = [&](const http::Values& v) { return post(pad(t, "/velden"), v, agent_).status; };

    // With an empty melder_id the address decides. It is matched without regard to case, and the
    // existing account's name wins over the typed "Wie dan ook".
    EXPECT_EQ(velden(V({{"actie", "melder"},
                        {"melder_id", ""},
                        {"melder_naam", "Wie dan ook"},
                        {"melder_email", "KAREL@klant.nl"}})),
              303);
    EXPECT_EQ(vers(t).MelderID, bestaand);
    EXPECT_EQ(vers(t).MelderNaam, "Karel Klant");
    // An unknown address is accepted without a name; the caller changes from the existing account
    // to this address.
    EXPECT_EQ(velden(V({{"actie", "melder"}, {"melder_naam", ""}, {"melder_email", "nieuw@klant.nl"}})), 303);
    EXPECT_EQ(vers(t).MelderEmail, "nieuw@klant.nl");

    EXPECT_EQ(velden(V({{"actie", "locatie"}, {"locatie_naam", "zaal 1"}})), 303);
    EXPECT_EQ(vers(t).LocatieID, zaal);  // case ignored: the existing one
    // The form still carries the old location's ID, but the emptied name takes precedence and
    // clears the field.
    EXPECT_EQ(velden(V({{"actie", "locatie"}, {"locatie", std::to_string(zaal)}, {"locatie_naam", ""}})), 303);
    EXPECT_EQ(vers(t).LocatieID, 0);
    EXPECT_EQ(velden(V({{"actie", "categorie"}, {"categorie", std::to_string(cat.ID)}})), 303);
    EXPECT_EQ(vers(t).CategorieID, cat.ID);

    EXPECT_EQ(velden(V({{"actie", "datums"}, {"gepland", "2026-06-01T10:00"}})), 303);
    EXPECT_EQ(vers(t).GeplandOp, "2026-06-01T08:00:00.000Z");  // the desk's 10:00
    const std::string deadlineVoor = vers(t).OplossingVervalt;
    // Unchanged planned date, no deadline: written again as "Velden bijgewerkt".
    EXPECT_EQ(velden(V({{"actie", "datums"}, {"gepland", "2026-06-01T10:00"}})), 303);
    // The planned date is the same as before, so of the two fields just the deadline counts as
    // changed. The history below shows this: one "deadline" line and no second "plandatum" line.
    EXPECT_EQ(velden(V({{"actie", "datums"}, {"gepland", "2026-06-01T10:00"}, {"deadline", "2026-06-02T17:00"}})), 303);
    EXPECT_NE(vers(t).OplossingVervalt, deadlineVoor);
    // An unreadable deadline saves nothing and claims nothing.
    EXPECT_EQ(velden(V({{"actie", "datums"}, {"gepland", "2026-07-01"}, {"deadline", "morgen"}})), 400);
    EXPECT_EQ(vers(t).GeplandOp, "2026-06-01T08:00:00.000Z");

    // The agent belongs to team_ alone and may not move the ticket to the other team. Moving it to
    // no team, as "0", is allowed and takes the assignee off as well.
    EXPECT_EQ(velden(V({{"actie", "team"}, {"team", std::to_string(anderTeam)}})), 403);
    EXPECT_EQ(velden(V({{"actie", "team"}, {"team", "0"}})), 303);
    EXPECT_EQ(vers(t).TeamID, 0);
    EXPECT_EQ(vers(t).ToegewezenID, 0);

    auto r = regels(t);
    // Takes the last ten lines, as the set-up above writes history too. The nine accepted forms
    // make ten lines, because the move to no team writes two, and the refused forms (400 and 403)
    // leave none.
    std::vector<std::string> eigen(r.end() - 10, r.end());
    EXPECT_EQ(eigen, (std::vector<std::string>{
                         "gewijzigd: Velden bijgewerkt",  // caller: existing account
                         "gewijzigd: Velden bijgewerkt",  // caller: new address
                         "gewijzigd: Velden bijgewerkt",  // location by name
                         "gewijzigd: Velden bijgewerkt",  // location cleared
                         "gewijzigd: Velden bijgewerkt",  // category
                         "plandatum: Plandatum aangepast",
                         "gewijzigd: Velden bijgewerkt",  // the same planned date again
                         "deadline: Deadline aangepast",
                         "team: Verplaatst naar geen team",
                         "gewijzigd: Velden bijgewerkt",
                     }))
        << ::testing::PrintToString(r);
}

// ---- trash -------------------------------------------------------------------------------------

TEST_F(TicketWerk, TrashRestoreAndWipeWithRights) {
    auto t = nieuw();
    // Restoring or wiping a ticket that is not in the trash is refused; wiping would lose it.
    EXPECT_EQ(post(pad(t, "/wissen"), {}, beheerder_).status, 409);
    EXPECT_EQ(post(pad(t, "/herstellen"), {}, beheerder_).status, 409);
    EXPECT_TRUE(store::HaalID(*db_, t.ID).has_value());

    // Off and on again for the same agent and ticket, which shows that this right decides and not
    // the route's guard.
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "ticket.verwijderen", false));
    EXPECT_EQ(post(pad(t, "/verwijderen"), {}, agent_).status, 403);
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "ticket.verwijderen", true));
    auto weg = post(pad(t, "/verwijderen"), {}, agent_);
    EXPECT_EQ(weg.status, 303);
    EXPECT_EQ(weg.headers.Get("Location"), "/?melding=verwijderd");
    EXPECT_NE(vers(t).Verwijderd, "");

    // The trash page is for those who manage the settings.
    EXPECT_EQ(get("/prullenbak", agent_).status, 403);
    // The address carries the notice that the restore handler redirects with, so this also shows
    // that the page opens with it.
    auto lijst = get("/prullenbak?melding=hersteld", beheerder_);
    EXPECT_EQ(lijst.status, 200);
    EXPECT_THAT(lijst.body, HasSubstr(t.Nummer));
    EXPECT_THAT(lijst.body, HasSubstr("/tickets/" + t.Nummer + "/wissen"));

    EXPECT_EQ(post(pad(t, "/herstellen"), {}, agent_).status, 403);  // agents lack prullenbak.herstellen
    auto terug = post(pad(t, "/herstellen"), {}, beheerder_);
    EXPECT_EQ(terug.headers.Get("Location"), "/prullenbak?melding=hersteld");
    EXPECT_EQ(vers(t).Verwijderd, "");

    // Puts the ticket back in the trash through the store, so the wipe below starts from a trashed
    // ticket again.
    ASSERT_TRUE(store::ZetTicketVerwijderd(*db_, t.ID, agentID_));
    EXPECT_EQ(post(pad(t, "/wissen"), {}, agent_).status, 403);
    auto gewist = post(pad(t, "/wissen"), {}, beheerder_);
    EXPECT_EQ(gewist.headers.Get("Location"), "/prullenbak?melding=gewist");
    EXPECT_FALSE(store::HaalID(*db_, t.ID).has_value());
    // The row is gone, so the same request now ends in a 404, where a ticket outside the trash
    // gave a 409.
    EXPECT_EQ(post(pad(t, "/wissen"), {}, beheerder_).status, 404);
    EXPECT_THAT(get("/prullenbak", beheerder_).body, HasSubstr("De prullenbak is leeg."));
}

// Rights that cannot be read are a failure of the desk, never a refusal: 500, not 403.
TEST_F(TicketWerk, ARightsReadThatFailsIsA500NotA403) {
    auto t = nieuw();
    // Renaming the table makes reads of the rights fail while the rest of the database, including
    // the session and the ticket, still works.
    auto weg = db_->Schrijf([](sqlite::Database& db) { return db.exec("ALTER TABLE rechten RENAME TO rechten_weg"); });
    ASSERT_TRUE(weg) << weg.error().tekst();
    // The three requests run while this list is being built, so the loop merely looks at answers
    // that are already in. They use the agent's session because the administrator's does not
    // depend on the table.
    for (const auto& [wat, antwoord] : {std::pair{"/prullenbak", get("/prullenbak", agent_)},
                                        {"/verwijderen", post(pad(t, "/verwijderen"), {}, agent_)},
                                        {"/herstellen", post(pad(t, "/herstellen"), {}, agent_)}}) {
        EXPECT_EQ(antwoord.status, 500) << wat;
        EXPECT_THAT(antwoord.body, HasSubstr("er ging iets mis")) << wat;
    }
    // The failed check must also stop the work: the ticket has not gone to the trash.
    EXPECT_EQ(vers(t).Verwijderd, "");
    // An administrator needs no read of the matrix.
    EXPECT_EQ(get("/prullenbak", beheerder_).status, 200);
}

// ---- notifications -------------------------------------------------------------------------------

TEST_F(TicketWerk, NotificationsPageAndMarkingRead) {
    // The angle brackets in the subject show that the page escapes it; the raw text would become a
    // tag.
    auto t = nieuw({.Onderwerp = "Koffieautomaat <lekt>"});
    ASSERT_EQ(store::MaakNotificatie(*db_, agentID_, t.ID, "nieuw", "Nieuw ticket in je team"), true);
    auto pagina = get("/notificaties", agent_);
    EXPECT_EQ(pagina.status, 200);
    EXPECT_THAT(pagina.body, HasSubstr("href=\"/tickets/" + t.Nummer + "\""));
    EXPECT_THAT(pagina.body, HasSubstr("Koffieautomaat &lt;lekt&gt;"));
    EXPECT_THAT(pagina.body, HasSubstr("class=\"ongelezen\""));
    // Still 1 after the page was opened: looking at the list does not mark anything as read, the
    // separate POST does.
    EXPECT_EQ(store::TelOngelezen(*db_, agentID_), 1);
    auto gelezen = post("/notificaties/gelezen", {}, agent_);
    EXPECT_EQ(gelezen.headers.Get("Location"), "/notificaties");
    EXPECT_EQ(store::TelOngelezen(*db_, agentID_), 0);
    // The notification stays on the page after it has been read and just changes class.
    EXPECT_THAT(get("/notificaties", agent_).body, HasSubstr("class=\"gelezen\""));
}

// A page whose read fails answers 500, never an empty page or a redirect as if it went well.
TEST_F(TicketWerk, AFailingReadOrWriteIsA500) {
    // The subject shares its words with the search for similar tickets below, "printer gang".
    auto t = nieuw({.Onderwerp = "Printer op de gang"});
    const int64_t artikel = store::BewaarKennis(*db_, 0, "Printer", "Zet hem uit en aan.", 0, true).value();
    // ASSERT_TRUE returns from the function it is in, so it works in this lambda because that
    // returns nothing. A failure ends the lambda, not the test around it.
    auto sql = [&](const std::string& opdracht) {
        auto r = db_->Schrijf([&](sqlite::Database& d) { return d.run(opdracht); });
        ASSERT_TRUE(r.has_value()) << r.error().tekst();
    };
    struct Geval {
        std::string tabel;
        std::string methode, pad;
        std::string cookie;
    };
    // Each case names the table to take away and a request that needs it. The ticket page is in
    // the list twice because it reads both problem_tickets and standaard_antwoorden.
    const std::vector<Geval> gevallen = {
        {"notificaties", "GET", "/notificaties", agent_},
        {"notificaties", "POST", "/notificaties/gelezen", agent_},
        {"problems", "GET", "/nieuw/vergelijkbaar?onderwerp=printer+gang", agent_},
        {"problem_tickets", "GET", pad(t, ""), agent_},
        {"standaard_antwoorden", "GET", pad(t, ""), agent_},
        // A failed read is no missing article.
        {"knowledge", "GET", "/nieuw/bekijk/kennis/" + std::to_string(artikel), agent_},
        {"knowledge", "GET", "/kennis/tekst/" + std::to_string(artikel), agent_},
    };
    for (const auto& g : gevallen) {
        // One lambda for the request before and after the rename, so that the missing table is the
        // one difference between the two.
        auto vraag = [&] { return g.methode == "GET" ? get(g.pad, g.cookie) : post(g.pad, {}, g.cookie); };
        // First shows that the request works with the table in place; otherwise the 500 below
        // could have another cause. Below 400 also covers the redirect of the POST.
        EXPECT_LT(vraag().status, 400) << g.pad;
        sql("ALTER TABLE " + g.tabel + " RENAME TO weg");
        auto a = vraag();
        EXPECT_EQ(a.status, 500) << g.pad << " zonder " << g.tabel;
        EXPECT_THAT(a.body, HasSubstr("er ging iets mis")) << g.pad;
        // SQLite's own message must stay off the page; the visitor reads the general text instead.
        EXPECT_THAT(a.body, Not(HasSubstr("no such table"))) << g.pad;
        // Puts the table back with its rows, as the next case starts with a request that has to
        // succeed.
        sql("ALTER TABLE weg RENAME TO " + g.tabel);
    }
}

}  // namespace
}  // namespace orvanta::web
