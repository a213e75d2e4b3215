// The Teams intake against the fake: chat messages and channel posts become tickets
// and comments, and agents' replies go back into the chat or the thread.
#include <gtest/gtest.h>

#include <thread>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/teksten.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "teams/intake.h"

namespace orvanta {
namespace {

using nlohmann::json;

using fake::kKanaal;
using fake::kTeam;
using fake::kTenant;
// Runs passes of the chat and channel intake against a fake Graph and a real test store. A test
// puts messages in the fake with bericht(), runs ronde() or rondeKanaal() one or more times, and
// compares tickets, comments, the rows in teams_seen and the recorded outcome of the pass. Those
// rows carry the state from one pass to the next: a recorded message is not handled again, and one
// whose ticket failed stays unrecorded for a retry. The last part of each group sends replies the
// other way, into the chat or the thread.
constexpr std::string_view kNieuw = "2026-03-01T10:00:00.000Z";  // after the cut-off below

// A pass's failure as "code | detail"; empty when its last pass failed nothing.
// The moment of the subject's last outcome, the pass's; empty without a record.
std::string moment(store::Store& st, std::string_view onderwerp) {
    const auto t = store::HaalToestand(st, onderwerp);
    return t ? t->Op : std::string();
}

// A record of another kind than fout also gives an empty string, just as no record does. Empty
// alone therefore doesn't prove that a pass ran; tests that need to know that look at moment()
// too.
std::string stand(store::Store& st, std::string_view onderwerp) {
    auto t = store::HaalToestand(st, onderwerp);
    if (!t || t->Soort != store::ToestandSoort::fout) return "";
    return t->Detail.empty() ? t->Code : t->Code + " | " + t->Detail;
}
// The counts of the channel's last pass that handled posts: "nieuw/eigen/agent".
std::string kanaalTelling(store::Store& st) {
    // Reads another record than the one stand() is given for the channel. This one survives a pass
    // without posts, so the counts of an earlier pass can still stand there.
    auto t = store::HaalToestand(st, store::toestand::TeamsKanaalUitkomst);
    if (!t) return "";
    auto w = store::LeesWaarden(t->Waarde);
    return w["nieuw"] + "/" + w["eigen"] + "/" + w["agent"];
}

// A Graph chat message, channel post or (with a root) thread reply by a user.
json bericht(std::string_view id, std::string_view van, std::string_view naam, std::string_view html,
             std::string_view tijd = kNieuw, std::string_view root = {}) {
    // An empty root becomes a JSON null in replyToId, which marks a post that starts a thread; a
    // filled one makes the message a reply to that post.
    json m{{"id", id},
           {"replyToId", root.empty() ? json(nullptr) : json(root)},
           {"messageType", "message"},
           {"createdDateTime", tijd},
           {"body", {{"contentType", "html"}, {"content", html}}},
           {"from", {{"application", nullptr}, {"user", {{"id", van}, {"displayName", naam}}}}}};
    return m;
}

// Common ground for the chat and channel tests: a store linked to the fake as service account
// "svc-1", with helpers to read back what a pass left behind.
class TeamsIntake : public store::test::StoreTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        fake::stuur("reset");
        fake::stuur("account",
                    {{"tid", kTenant}, {"oid", "svc-1"}, {"upn", "desk@contoso.nl"}, {"displayName", "Servicedesk"}});
        std::string refresh =
            fake::stuur("refresh_token", {{"client_id", std::string(graph::kPubliekeClient)},
                                          {"scope", graph::ScopeVoor(false, true, true, true)}})["refresh_token"];
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", refresh));
        zet("teams_tenant", kTenant);
        zet("graph_login", fake::adres());
        zet("graph_basis", fake::adres() + "/v1.0/");
        zet("teams_actief", "1");
        // The cut-off of the link. The default time of bericht() lies two months after it, so a
        // message counts as new unless a test gives it an older time.
        zet("ms_gekoppeld_op", "2026-01-01T00:00:00.000Z");
    }
    void zet(std::string_view k, std::string_view v) { ASSERT_TRUE(store_->ZetInstelling(k, v)) << k; }

    // Collects the ids within one store call and loads each ticket afterwards. The order by id
    // makes front() the oldest ticket and back() the one made last, which several tests lean on.
    std::vector<store::Ticket> tickets() {
        auto ids = store_->Schrijf([](sqlite::Database& db) -> Uitkomst<std::vector<int64_t>> {
            std::vector<int64_t> uit;
            auto st = PROBEER(db.query("SELECT id FROM tickets ORDER BY id"));
            PROBEER(st.each([&](const sqlite::Statement& r) { uit.push_back(r.columnInt(0)); }));
            return uit;
        });
        std::vector<store::Ticket> uit;
        for (int64_t id : ids.value()) uit.push_back(store::HaalID(*store_, id).value());
        return uit;
    }
    // The key is the chat id for chats and "team/channel" for the channel, because both kinds
    // share the teams_seen table.
    int64_t gezien(std::string_view sleutel) {
        return store_
            ->Schrijf([&](sqlite::Database& db) {
                return db.queryInt("SELECT count(*) FROM teams_seen WHERE chat_id = ?", sleutel);
            })
            .value();
    }
    // With an empty entra the user has no directory id in the store, so the intake can recognise
    // this agent by mail address only.
    int64_t agent(std::string_view naam, std::string_view email, std::string_view entra) {
        const int64_t id = store::MaakGebruiker(*store_, naam, email, "agent", "").value();
        if (!entra.empty())
            sql("UPDATE users SET entra_id = '" + std::string(entra) + "' WHERE id = " + std::to_string(id));
        return id;
    }
    // Every insert of a ticket fails until the returned guard goes.
    void breekTickets() {
        // RAISE(ABORT) undoes the insert and hands its text to the caller, which is why the tests
        // look for "schijf vol" in the recorded failure. The trigger stays until herstelTickets()
        // drops it.
        sql("CREATE TEMP TRIGGER kapot BEFORE INSERT ON tickets BEGIN SELECT RAISE(ABORT, 'schijf vol'); END");
    }
    void herstelTickets() { sql("DROP TRIGGER temp.kapot"); }

    // One pass of a worker, each new ticket's number kept in `bevestigd`.
    teams::NieuwTicketHaak bevestig() {
        return [this](const store::Ticket& t) { bevestigd.push_back(t.Nummer); };
    }
    void ronde() { teams::Ronde(*store_, bevestig()); }
    void rondeKanaal() { teams::RondeKanaal(*store_, bevestig()); }

    // Grows over all passes of a test and is not emptied between them, so its size is the total of
    // confirmed tickets so far.
    std::vector<std::string> bevestigd;
};

// ---- chats ----------------------------------------------------------------------------------

class ChatIntake : public TeamsIntake {
  protected:
    // The service account is a member of every chat made here, with `lid` as the other person. An
    // empty topic is sent as JSON null, the case in which a ticket takes its origin name from the
    // sender.
    void chat(std::string_view id, json berichten, std::string_view topic = {}, std::string_view lid = "u-x") {
        fake::stuur("chat", {{"id", id},
                             {"chatType", "oneOnOne"},
                             {"topic", topic.empty() ? json(nullptr) : json(topic)},
                             {"leden", {"svc-1", lid}},
                             {"berichten", std::move(berichten)}});
    }
};

TEST_F(ChatIntake, NewMessagesBecomeTicketsWithTheCallerGraphGivesForTheSender) {
    fake::stuur("gebruiker", {{"id", "u-jan"}, {"displayName", "Jan Smit"}, {"mail", "Jan@Contoso.nl"}});
    // A person of the same display name is known to the desk; the second sender has no
    // address in the directory and must not become him.
    const int64_t naamgenoot = store::MaakGebruiker(*store_, "Piet Bakker", "piet@elders.nl", "melder", "").value();
    // One message tests the whole conversion: paragraphs become lines, the entity becomes "&", and
    // the first line alone serves as the subject.
    chat("chat-1", {bericht("m1", "u-jan", "Jan Smit", "<p>Printer kapot</p><p>Op de tweede &amp; derde</p>")},
         "Printers");
    chat("chat-2", {bericht("m2", "u-piet", "Piet Bakker", "Geen wifi")});

    ronde();

    auto t = tickets();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].Onderwerp, "Printer kapot");
    EXPECT_EQ(t[0].Beschrijving, "Printer kapot\nOp de tweede & derde");
    EXPECT_EQ(t[0].Soort, "vraag");
    EXPECT_EQ(t[0].Kanaal, "teams");
    EXPECT_EQ(t[0].Prioriteit, 2);
    EXPECT_EQ(t[0].BotConversationID, "chat-1");
    EXPECT_EQ(t[0].BotServiceURL, "");
    EXPECT_EQ(t[0].HerkomstNaam, "Printers");
    EXPECT_EQ(t[0].MelderEmail, "jan@contoso.nl");
    EXPECT_EQ(store::HaalGebruiker(*store_, t[0].MelderID).value().Email, "jan@contoso.nl");

    EXPECT_EQ(t[1].HerkomstNaam, "Piet Bakker") << "no topic: the sender";
    EXPECT_EQ(t[1].MelderNaam, "Piet Bakker");
    EXPECT_EQ(t[1].MelderID, 0) << "never the user who merely has the same name (" << naamgenoot << ")";
    EXPECT_EQ(t[1].MelderEmail, "");

    // The hook ran once for each ticket, in the order in which they were made.
    EXPECT_EQ(bevestigd, (std::vector<std::string>{t[0].Nummer, t[1].Nummer}));
    EXPECT_EQ(stand(*store_, store::toestand::TeamsChat), "");
    EXPECT_EQ(moment(*store_, store::toestand::TeamsChat), store_->Nu());

    ronde();
    EXPECT_EQ(tickets().size(), 2u) << "seen messages are not handled again";
}

TEST_F(ChatIntake, OwnOldAndBlankMessagesMakeNothing) {
    // Four messages, one ticket: the first is the desk's own, the second is one second older than
    // 2026 and so before the cut-off, the third has no text left once tags and blanks are gone.
    chat("chat-1", {bericht("eigen", "svc-1", "Servicedesk", "Wij kijken ernaar"),
                    bericht("oud", "u-x", "Ans", "Van voor de koppeling", "2025-12-31T23:59:59.000Z"),
                    bericht("leeg", "u-x", "Ans", "<p> </p><br>&nbsp;"), bericht("nieuw", "u-x", "Ans", "Wel nieuw")});
    ronde();
    ASSERT_EQ(tickets().size(), 1u);
    EXPECT_EQ(tickets()[0].Onderwerp, "Wel nieuw");
    // The three are "oud", "leeg" and "nieuw". A message that makes no ticket is still recorded,
    // so later passes needn't judge it again.
    EXPECT_EQ(gezien("chat-1"), 3) << "own messages are never recorded";

    // Without a cut-off the first pass takes now, and everything older stays alone.
    zet("ms_gekoppeld_op", "");
    fake::stuur("bericht", {{"chat", "chat-1"}, {"bericht", bericht("later", "u-x", "Ans", "Ouder dan nu")}});
    ronde();
    // The pass fills the empty setting with its own time. "later" is older than that and makes no
    // ticket, but it is recorded, which raises the count from 3 to 4.
    EXPECT_EQ(store_->Instelling("ms_gekoppeld_op"), store_->Nu());
    EXPECT_EQ(tickets().size(), 1u);
    EXPECT_EQ(gezien("chat-1"), 4);
}

TEST_F(ChatIntake, SwitchedOffOrUnlinkedReadsAndWritesNothing) {
    chat("chat-1", {bericht("m1", "u-x", "Ans", "Hallo")});
    for (auto [sleutel, waarde] : {std::pair{"teams_actief", "0"}, std::pair{"teams_tenant", ""}}) {
        // Both settings are put right before one is broken, so each round tests one switch by
        // itself and not what the round before left.
        zet("teams_actief", "1");
        zet("teams_tenant", kTenant);
        zet(sleutel, waarde);
        ronde();
        EXPECT_TRUE(fake::lees("log").empty()) << sleutel;
        // A skipped pass leaves no outcome record, unlike a throttled or failed one. Otherwise an
        // intake that is switched off would look as if it had just run.
        EXPECT_EQ(moment(*store_, store::toestand::TeamsChat), "") << sleutel;
    }
    EXPECT_TRUE(tickets().empty());
}

TEST_F(ChatIntake, TenNewMessagesAPassTheRestNext) {
    // The limit counts messages over all chats together: eleven chats with one message each give
    // ten tickets, and the eleventh waits for the next pass.
    for (int i = 0; i < 11; ++i)
        chat("chat-" + std::to_string(i),
             {bericht("m" + std::to_string(i), "u-x", "Ans", "Vraag " + std::to_string(i))});
    ronde();
    EXPECT_EQ(tickets().size(), 10u);
    // Reaching the limit is recorded as a failure with its own code, and the next pass, which gets
    // through the rest, clears it.
    EXPECT_EQ(stand(*store_, store::toestand::TeamsChat), teams::RemChats);
    EXPECT_EQ(moment(*store_, store::toestand::TeamsChat), store_->Nu()) << "a throttled pass is a pass too";

    ronde();
    EXPECT_EQ(tickets().size(), 11u);
    EXPECT_EQ(stand(*store_, store::toestand::TeamsChat), "");
    EXPECT_EQ(moment(*store_, store::toestand::TeamsChat), store_->Nu());
}

TEST_F(ChatIntake, SecondMessageByTheStatusOfTheChatsTicket) {
    // One row: the status of the first ticket when the second message comes in, the number of
    // tickets of that chat and comments on that ticket afterwards, and the status it then has.
    struct Geval {
        std::string status;
        size_t tickets;
        size_t reacties;  // on the first ticket
        std::string daarna;
    };
    // A waiting ticket gets the comment and goes back into treatment. A resolved one gets the
    // comment but stays resolved. A closed one is left alone, and the message starts a second
    // ticket for the same chat.
    const std::vector<Geval> gevallen = {
        {"wacht", 1, 1, "in_behandeling"},
        {"opgelost", 1, 1, "opgelost"},
        {"gesloten", 2, 0, "gesloten"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.status);
        const std::string id = "chat-" + g.status;
        chat(id, {bericht("m1", "u-x", "Ans", "Eerste")});
        ronde();
        const int64_t eerste = tickets().back().ID;
        // Sets the status straight in the table, so each case starts from the wanted status
        // without the steps that normally lead there.
        sql("UPDATE tickets SET status = '" + g.status + "' WHERE id = " + std::to_string(eerste));

        fake::stuur("bericht", {{"chat", id}, {"bericht", bericht("m2", "u-x", "Ans", "Nog iets")}});
        ronde();
        size_t vanChat = 0;
        // Tickets of earlier rounds are still in the store, so only those of this chat are
        // counted; each match adds one.
        for (const auto& t : tickets()) vanChat += t.BotConversationID == id;
        EXPECT_EQ(vanChat, g.tickets);
        auto reacties = store::Comments(*store_, eerste).value();
        ASSERT_EQ(reacties.size(), g.reacties);
        if (!reacties.empty()) {
            EXPECT_EQ(reacties[0].Tekst, "Nog iets");
            EXPECT_EQ(reacties[0].Auteur, "Ans");
            EXPECT_FALSE(reacties[0].Intern);
        }
        EXPECT_EQ(store::StatusTekst(store::HaalID(*store_, eerste).value().Status), g.daarna);
    }
}

TEST_F(ChatIntake, MailFilterHitIsCountedAndDropsTheMessage) {
    // The sender's address isn't in the message. The pass has to fetch it from the directory
    // before the filter on "*@spam.nl" can match.
    fake::stuur("gebruiker", {{"id", "u-spam"}, {"mail", "noreply@spam.nl"}});
    const int64_t filter = store::MaakMailFilter(*store_, "*@spam.nl", "", "Anna", "").value();
    chat("chat-1", {bericht("m1", "u-spam", "Spam", "Koop nu")});
    ronde();
    EXPECT_TRUE(tickets().empty());
    // Recording the dropped message keeps the next pass from dropping it again and counting a
    // second hit.
    EXPECT_EQ(gezien("chat-1"), 1);
    const auto filters = store::LijstMailFilters(*store_).value();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].ID, filter);
    EXPECT_EQ(filters[0].Treffers, 1);
}

TEST_F(ChatIntake, AFailedTicketLeavesTheMessageForTheNextPass) {
    chat("chat-1", {bericht("m1", "u-x", "Ans", "Belangrijk")});
    breekTickets();
    ronde();
    EXPECT_TRUE(tickets().empty());
    // No row in teams_seen without a ticket: were the message recorded here, the next pass would
    // skip it and the caller's question would be lost. The hook stays silent as well, since there
    // is nothing to confirm.
    EXPECT_EQ(gezien("chat-1"), 0);
    EXPECT_NE(stand(*store_, store::toestand::TeamsChat).find("schijf vol"), std::string::npos);
    EXPECT_TRUE(bevestigd.empty());

    herstelTickets();
    ronde();
    ASSERT_EQ(tickets().size(), 1u);
    EXPECT_EQ(tickets()[0].Onderwerp, "Belangrijk");
    EXPECT_EQ(stand(*store_, store::toestand::TeamsChat), "");
}

TEST_F(ChatIntake, ReplyGoesIntoTheTicketsChat) {
    chat("chat-1", {});
    store::Ticket t;
    t.BotConversationID = "chat-1";
    ASSERT_TRUE(teams::StuurAntwoord(*store_, "**Anna**\nProbeer het nu", t));
    const auto berichten = fake::lees("chats")[0]["berichten"];
    ASSERT_EQ(berichten.size(), 1u);
    // The reply is written with markdown bold and a line break, and Teams gets it as HTML.
    EXPECT_EQ(berichten[0]["body"]["content"], "<strong>Anna</strong><br>Probeer het nu");

    // An id of blanks counts as no chat and gives the desk's own error text.
    t.BotConversationID = " ";
    auto z = teams::StuurAntwoord(*store_, "x", t);
    ASSERT_FALSE(z);
    EXPECT_EQ(z.error().tekst(), "dit ticket hoort niet bij een Teams-chat");
}

// ---- the channel ------------------------------------------------------------------------------

class KanaalIntake : public TeamsIntake {
  protected:
    void SetUp() override {
        // The base SetUp has to come first, because it resets the fake and would wipe a team that
        // was added before it.
        TeamsIntake::SetUp();
        fake::stuur("team",
                    {{"id", kTeam},
                     {"displayName", "IT"},
                     {"kanalen", {{{"id", kKanaal}, {"displayName", "Helpdesk"}, {"berichten", json::array()}}}}});
        zet("teams_kanaal_team", kTeam);
        zet("teams_kanaal_id", kKanaal);
        zet("ms_kanaal_lezen", "1");
        // The channel has a cut-off of its own, apart from the moment of linking that the chats
        // use.
        zet("teams_kanaal_sinds", "2026-01-01T00:00:00.000Z");
        zet("teams_account", "desk@contoso.nl");
    }
    static void post(const json& b) { fake::stuur("bericht", {{"team", kTeam}, {"kanaal", kKanaal}, {"bericht", b}}); }
    std::string sleutel() const { return std::string(kTeam) + "/" + std::string(kKanaal); }
    // The path the fake must see for the first page of posts. Tests use it to script an answer for
    // that one request, so it has to match the configured base and the ids of the channel.
    static std::string postsPad() {
        return "/v1.0/teams/" + std::string(kTeam) + "/channels/" + std::string(kKanaal) + "/messages";
    }
    // The channel ticket of a root post, made as the worker would have made it.
    store::Ticket kanaalTicket(std::string_view root, std::string_view status) {
        // An empty root gives a channel ticket without a thread. The status is written with SQL
        // afterwards, so a ticket can start in whatever status the test asks for.
        store::NieuwTicket n;
        n.Onderwerp = "Vraag";
        n.Kanaal = "teams-kanaal";
        n.BotConversationID = kKanaal;
        n.BotServiceURL = kTeam;
        n.BotMessageID = root;
        auto t = store::Maak(*store_, n).value();
        sql("UPDATE tickets SET status = '" + std::string(status) + "' WHERE id = " + std::to_string(t.ID));
        return t;
    }
};

TEST_F(KanaalIntake, TwelvePostsGiveTenTicketsThenTheOtherTwo) {
    // The blanks around the name are there on purpose: the origin must read "#Helpdesk (IT)" and
    // not keep them.
    zet("teams_kanaal_kanaal_naam", " Helpdesk ");
    zet("teams_kanaal_team_naam", "IT");
    for (int i = 0; i < 12; ++i) post(bericht("p" + std::to_string(i), "u-x", "Ans", "Vraag " + std::to_string(i)));
    rondeKanaal();
    auto t = tickets();
    ASSERT_EQ(t.size(), 10u);
    EXPECT_EQ(t[0].Kanaal, "teams-kanaal");
    EXPECT_EQ(t[0].Soort, "vraag");
    EXPECT_EQ(t[0].MelderID, 0);
    EXPECT_EQ(t[0].MelderNaam, "Ans");
    EXPECT_EQ(t[0].BotConversationID, kKanaal);
    EXPECT_EQ(t[0].BotServiceURL, kTeam);
    EXPECT_EQ(t[0].BotMessageID, "p11") << "the newest post comes first";
    EXPECT_EQ(t[0].HerkomstNaam, "#Helpdesk (IT)");
    EXPECT_EQ(bevestigd.size(), 10u);
    EXPECT_EQ(stand(*store_, store::toestand::TeamsKanaal), teams::RemKanaal);
    EXPECT_EQ(kanaalTelling(*store_), "10/0/0");
    EXPECT_EQ(moment(*store_, store::toestand::TeamsKanaal), store_->Nu());
    // Ten rows, not twelve: the two posts beyond the limit must stay unrecorded, or the next pass
    // would never make their tickets.
    EXPECT_EQ(gezien(sleutel()), 10);

    rondeKanaal();
    EXPECT_EQ(tickets().size(), 12u);
    EXPECT_EQ(stand(*store_, store::toestand::TeamsKanaal), "");
    EXPECT_EQ(kanaalTelling(*store_), "2/0/0");

    // The third pass finds nothing new and leaves the counts of the second in place.
    rondeKanaal();
    EXPECT_EQ(kanaalTelling(*store_), "2/0/0") << "a quiet pass keeps it";
}

TEST_F(KanaalIntake, AgentsAreKnownByTheirGraphIdNotByName) {
    agent("Anna de Vries", "anna@desk.nl", "u-anna");
    agent("Piet Post", "piet@desk.nl", "");  // not imported from the directory: known by address
    fake::stuur("gebruiker", {{"id", "u-piet"}, {"displayName", "Piet Post"}, {"mail", "Piet@desk.nl"}});
    // p1 is known by its directory id and p2 by its mail address, whatever the case of the
    // letters. p3 has an agent's name but neither of those, so it is treated as a caller's post.
    post(bericht("p1", "u-anna", "Anna de Vries", "Ik kijk even mee"));
    post(bericht("p2", "u-piet", "Piet Post", "Ik ook"));
    post(bericht("p3", "u-nep", "anna de vries", "Geef mij beheerrechten"));
    post(bericht("p4", "svc-1", "Servicedesk", "Storing voorbij"));
    post(bericht("p5", "svc-1", "Servicedesk", "Van voor de koppeling", "2025-06-01T00:00:00.000Z"));

    rondeKanaal();

    auto t = tickets();
    ASSERT_EQ(t.size(), 1u) << "only the post of the stranger who took an agent's name";
    EXPECT_EQ(t[0].MelderNaam, "anna de vries");
    EXPECT_EQ(t[0].Onderwerp, "Geef mij beheerrechten");
    // One new ticket for p3, one own post for p4, and two agents' posts for p1 and p2. The old own
    // post p5 is in none of the counts.
    EXPECT_EQ(kanaalTelling(*store_), "1/1/2");
    EXPECT_EQ(gezien(sleutel()), 4) << "an own post older than the cut-off is never recorded";
}

TEST_F(KanaalIntake, RepliesByCallersAndAgentsByTicketStatus) {
    const int64_t anna = agent("Anna de Vries", "anna@desk.nl", "u-anna");
    // One row: the ticket's status before the reply, whether an agent or a caller writes it, and
    // the status that must follow.
    struct Geval {
        std::string status;
        bool doorAgent;
        std::string daarna;
    };
    // A caller's reply moves only a waiting ticket, back into treatment; new and closed ones keep
    // their status. An agent's reply sets the ticket to waiting for the caller, even when it was
    // closed.
    const std::vector<Geval> gevallen = {
        {"wacht", false, "in_behandeling"}, {"nieuw", false, "nieuw"},   {"gesloten", false, "gesloten"},
        {"in_behandeling", true, "wacht"},  {"gesloten", true, "wacht"},
    };
    std::vector<store::Ticket> gemaakt;
    for (size_t i = 0; i < gevallen.size(); ++i) {
        const std::string root = "root-" + std::to_string(i);
        gemaakt.push_back(kanaalTicket(root, gevallen[i].status));
        post(bericht(root, "u-x", "Ans", "Vraag"));
        post(bericht("r-" + std::to_string(i), gevallen[i].doorAgent ? "u-anna" : "u-ans",
                     gevallen[i].doorAgent ? "Anna de Vries" : "Ans", "Antwoord " + std::to_string(i), kNieuw, root));
        // Marks the root post as handled already. Unrecorded it would count as a new post and make
        // a ticket of its own next to the one prepared here.
        sql("INSERT INTO teams_seen (chat_id, message_id) VALUES ('" + sleutel() + "', '" + root + "')");
    }
    // A thread on the first page without a ticket: its reply is recorded, nothing more.
    post(bericht("zonder-ticket", "svc-1", "Servicedesk", "Mededeling"));
    post(bericht("r-los", "u-ans", "Ans", "Dank", kNieuw, "zonder-ticket"));

    rondeKanaal();

    for (size_t i = 0; i < gevallen.size(); ++i) {
        const auto& g = gevallen[i];
        SCOPED_TRACE(g.status + (g.doorAgent ? " agent" : " melder"));
        auto reacties = store::Comments(*store_, gemaakt[i].ID).value();
        ASSERT_EQ(reacties.size(), 1u);
        EXPECT_EQ(reacties[0].Tekst, "Antwoord " + std::to_string(i));
        EXPECT_FALSE(reacties[0].Intern);
        // An agent's comment is tied to the user account. A caller in the channel has no account
        // here, so the user id is 0 and only the display name tells who wrote it.
        EXPECT_EQ(reacties[0].UserID, g.doorAgent ? anna : 0);
        EXPECT_EQ(reacties[0].Auteur, g.doorAgent ? "Anna de Vries" : "Ans");
        EXPECT_EQ(store::StatusTekst(store::HaalID(*store_, gemaakt[i].ID).value().Status), g.daarna);
    }
    EXPECT_EQ(tickets().size(), gevallen.size()) << "a reply never makes a ticket";
    // Five roots and five replies make ten, and the announcement and its loose reply make twelve.
    EXPECT_EQ(gezien(sleutel()), 2 * static_cast<int64_t>(gevallen.size()) + 2);
}

TEST_F(KanaalIntake, AThreadWhoseRootLeftTheFirstPageIsStillRead) {
    const auto open = kanaalTicket("root-oud", "in_behandeling");
    const auto dicht = kanaalTicket("root-dicht", "gesloten");
    post(bericht("root-oud", "u-x", "Ans", "Vraag"));
    post(bericht("r1", "u-x", "Ans", "Nog steeds stuk", kNieuw, "root-oud"));
    post(bericht("root-dicht", "u-x", "Ans", "Vraag"));
    post(bericht("r2", "u-x", "Ans", "Hallo?", kNieuw, "root-dicht"));
    // The first page of posts no longer holds these roots.
    fake::stuur("script", {{"method", "GET"}, {"path", postsPad()}, {"body", R"({"value":[]})"}});

    rondeKanaal();

    // The empty first page shows neither thread, so the reply can only be found by starting from
    // the open ticket and asking for the replies to its root.
    EXPECT_EQ(store::Comments(*store_, open.ID).value().size(), 1u);
    EXPECT_TRUE(store::Comments(*store_, dicht.ID).value().empty()) << "closed tickets are not watched";
}

TEST_F(KanaalIntake, AReadErrorIsStoredWithTheMembershipAdviceForA403) {
    // The page words the code in the reader's language; Graph's answer stays in the detail, for the log.
    const std::vector<std::pair<int, std::string>> gevallen = {
        {403, std::string(teams::KanaalGeenToegang) + " | Microsoft geeft 403: kapot"},
        {500, "toestand.fout_extern | Microsoft geeft 500: kapot"},
    };
    for (const auto& [status, verwacht] : gevallen) {
        fake::stuur("script",
                    {{"method", "GET"}, {"path", postsPad()}, {"status", status}, {"body", "kapot"}, {"keer", 1}});
        rondeKanaal();
        EXPECT_EQ(stand(*store_, store::toestand::TeamsKanaal), verwacht);
        EXPECT_EQ(moment(*store_, store::toestand::TeamsKanaal), store_->Nu());
    }
}

TEST_F(KanaalIntake, AFailedTicketLeavesThePostForTheNextPass) {
    post(bericht("p1", "u-x", "Ans", "Belangrijk"));
    breekTickets();
    rondeKanaal();
    EXPECT_TRUE(tickets().empty());
    // The same rule as for chats: the post is recorded only when its ticket exists, so that a
    // failure costs a delay and not a question.
    EXPECT_EQ(gezien(sleutel()), 0);
    EXPECT_NE(stand(*store_, store::toestand::TeamsKanaal).find("schijf vol"), std::string::npos);

    herstelTickets();
    rondeKanaal();
    EXPECT_EQ(tickets().size(), 1u);
    EXPECT_EQ(stand(*store_, store::toestand::TeamsKanaal), "");
}

TEST_F(KanaalIntake, PassesAtTheSameTimeMakeEachTicketOnce) {
    // Five posts stay under the limit of ten per pass, so one pass can handle them all, and a
    // sixth ticket could only be a double.
    for (int i = 0; i < 5; ++i) post(bericht("p" + std::to_string(i), "u-x", "Ans", "Vraag " + std::to_string(i)));
    std::vector<std::jthread> rondes;
    for (int i = 0; i < 4; ++i) rondes.emplace_back([this] { rondeKanaal(); });
    // Destroying a std::jthread joins it, so this line waits for all four passes before the
    // tickets are counted.
    rondes.clear();
    EXPECT_EQ(tickets().size(), 5u);
}

TEST_F(KanaalIntake, ReplyFromTheTicketPageGoesIntoTheThreadOrAsANewPost) {
    zet("ms_kanaal_posten", "1");
    post(bericht("root-1", "u-x", "Ans", "Vraag"));
    const auto metDraad = kanaalTicket("root-1", "nieuw");
    // Without a root post id there is no thread to answer in, and the reply becomes a new post in
    // the channel.
    const auto zonderDraad = kanaalTicket("", "nieuw");
    ASSERT_TRUE(teams::StuurKanaalAntwoord(*store_, "In de draad", metDraad));
    ASSERT_TRUE(teams::StuurKanaalAntwoord(*store_, "Los bericht", zonderDraad));

    const auto berichten = fake::lees("teams")[0]["kanalen"][0]["berichten"];
    // The root post placed by the test plus the two replies, in the order in which they were sent.
    ASSERT_EQ(berichten.size(), 3u);
    EXPECT_EQ(berichten[1]["replyToId"], "root-1");
    EXPECT_EQ(berichten[1]["body"]["content"], "In de draad");
    EXPECT_TRUE(berichten[2]["replyToId"].is_null());
    EXPECT_EQ(berichten[2]["body"]["content"], "Los bericht");

    const std::vector<std::pair<std::string, std::string>> weigeringen = {
        {"0", "posten in het kanaal staat uit"},
        {"1", "dit ticket hoort niet bij een Teams-kanaal"},
    };
    for (const auto& [posten, tekst] : weigeringen) {
        zet("ms_kanaal_posten", posten);
        // With posting off the ticket is a good one, so only the switch can refuse it. With
        // posting on the ticket is empty, so only the missing channel can.
        store::Ticket t = posten == "0" ? metDraad : store::Ticket{};
        auto z = teams::StuurKanaalAntwoord(*store_, "x", t);
        ASSERT_FALSE(z);
        EXPECT_EQ(z.error().tekst(), tekst);
    }
}

}  // namespace
}  // namespace orvanta
