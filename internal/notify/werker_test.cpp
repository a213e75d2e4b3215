/*
 * Exercises the notification pass, the daily housekeeping and the assignment queue against a store
 * that is filled through SQL. The fixture switches the rules on and makes two agents; a test then
 * adjusts rules, adds tickets at moments relative to nu and calls the functions with an explicit
 * time. Some tests look at what meldingenVoorTicket proposes for one ticket, others compare the
 * mails returned by verzamel with the rows left in notificaties. Repeated calls within a test
 * build on the records of the earlier ones, so their order matters. Tests that start a worker have
 * real threads behind them and must wait for the queue before they count.
 */
#include "notify/werker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <set>

#include "store/event.h"
#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "store/store.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "testhulp/stil.h"

namespace orvanta::notify {
namespace {

namespace chr = std::chrono;
using store::Moment;

class Werking : public store::test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        catalogus_.Herlaad();
        // Each test starts with the rules active at 0 days, app and mail on and Teams off, so a
        // threshold or a silent channel has to be set through regel(). A fatal assertion inside a
        // helper leaves just that helper; the wrapper makes it end SetUp as well.
        ASSERT_NO_FATAL_FAILURE(
            sql("UPDATE meldingsregels SET actief = 1, dagen = 0, kanaal_app = 1, "
                "kanaal_mail = 1, kanaal_teams = 0"));
        anna_ = gebruiker("Anna", "anna@desk.nl");
        bert_ = gebruiker("Bert", "bert@desk.nl");
    }

    // A status record's value; empty when there is none.
    std::string waarde(std::string_view onderwerp) {
        // A record that exists with an empty value looks the same here as no record.
        auto t = store::HaalToestand(*store_, onderwerp);
        return t ? t->Waarde : "";
    }
    // The moment of the last good archive run; empty when none succeeded.
    std::string laatsteArchief() {
        // Read apart from the value, because a failed run does leave a record, with its Detail
        // filled, while GeluktOp stays empty.
        auto t = store::HaalToestand(*store_, store::toestand::Archief);
        return t ? t->GeluktOp : "";
    }

    // An agent subscribed to every rule, whose account is older than any ticket.
    int64_t gebruiker(const std::string& naam, const std::string& email) {
        auto id = store::MaakGebruiker(*store_, naam, email, "agent", "");
        EXPECT_TRUE(id.has_value());
        const std::string i = std::to_string(id.value_or(0));
        // The pass tells an agent nothing of tickets made before his account was, so a fresh
        // account would miss the tickets that tests place hours or days before nu.
        sql("UPDATE users SET created_at = '2020-01-01T00:00:00.000Z' WHERE id = " + i);
        // Takes in inactive rules too, so that afterwards regel() alone decides what an agent can
        // hear of.
        sql("INSERT INTO user_meldingsregels (user_id, regel_id) SELECT " + i + ", id FROM meldingsregels");
        return id.value_or(0);
    }
    // std::to_string turns the flags into 0 or 1, as the columns expect. Teams is left as it was.
    // An UPDATE that matches no row is no error to SQLite, so the key has to be spelled exactly.
    void regel(const std::string& sleutel, bool actief, int64_t dagen, bool app = true, bool mail = true) {
        sql("UPDATE meldingsregels SET actief = " + std::to_string(actief) + ", dagen = " + std::to_string(dagen) +
            ", kanaal_app = " + std::to_string(app) + ", kanaal_mail = " + std::to_string(mail) + " WHERE sleutel = '" +
            sleutel + "'");
    }
    // An open ticket without team, made at `gemaakt`.
    store::Ticket ticket(const std::string& nummer, Moment gemaakt, int64_t eigenaar = 0,
                         std::optional<Moment> deadline = std::nullopt, int64_t prioriteit = 2) {
        // Insert and lastInsertId share one Schrijf call, so that no other write can come between
        // them and change the id. An eigenaar of 0 is stored as NULL, which is what unassigned
        // means in this table.
        int64_t id = store_->Schrijf([&](sqlite::Database& db) -> int64_t {
            auto r = db.run(
                "INSERT INTO tickets (nummer, onderwerp, status, prioriteit, toegewezen_id, oplossing_vervalt_op, "
                "created_at) VALUES (?, ?, 'nieuw', ?, ?, ?, ?)",
                nummer, "Onderwerp van " + nummer, prioriteit,
                eigenaar > 0 ? std::optional<int64_t>(eigenaar) : std::nullopt,
                deadline ? std::optional<std::string>(store::TijdTekst(*deadline)) : std::nullopt,
                store::TijdTekst(gemaakt));
            EXPECT_TRUE(r.has_value()) << r.error().tekst();
            return db.lastInsertId();
        });
        // Read back from the store, so that tests hand on the ticket as the store gives it and not
        // a copy put together here.
        return store::HaalID(*store_, id).value();
    }
    int64_t tel(const std::string& tekst) {
        // A failing query gives -1, which cannot be taken for a count of 0.
        return store_->Schrijf([&](sqlite::Database& db) { return db.queryInt(tekst).value_or(-1); });
    }
    // Built anew at each call, so that a melding_taal set halfway through a test counts from the
    // next call on.
    Vertaler t() { return vertalerVoor(*store_, catalogus_); }

    i18n::Catalogus catalogus_;
    int64_t anna_ = 0, bert_ = 0;
};

// Order and repeats are lost in the set: comparisons through it check which rules fire, not how
// often.
std::set<std::string> soorten(const std::vector<ticketMelding>& lijst) {
    std::set<std::string> uit;
    for (const auto& m : lijst) uit.insert(m.soort);
    return uit;
}

TEST_F(Werking, RulesHoldTheTicketAgainstNowAndTheirDays) {
    // Three different limits, so that an expected set shows which rule looked at which number. An
    // unassigned ticket of exactly three days meets 1, 2 and 3 alike, since a limit is met on the
    // day itself.
    regel("team_geen_eigenaar", true, 1);
    regel("manager_over", true, 3);
    regel("sm_geen_eigenaar", true, 2);
    regel("deadline_naderend", true, 0);  // 0 days is a window of 2
    const auto uur = chr::hours(1);
    const auto dag = chr::hours(24);
    struct Geval {
        std::string naam;
        Moment gemaakt;
        bool toegewezen;
        std::optional<Moment> deadline;
        std::set<std::string> verwacht;
    };
    // The moments lie on both sides of each border. The window of two days is 48 hours, so a
    // deadline 47 hours ahead fires and one 49 hours ahead does not. A deadline equal to nu counts
    // as approaching and as reached; one second later it is just reached, and a full day later
    // dag_na_deadline takes over.
    const std::vector<Geval> gevallen = {
        {"new and unassigned", nu - uur, false, {}, {"nieuw_ticket"}},
        {"three days unassigned", nu - 3 * dag, false, {}, {"team_geen_eigenaar", "manager_over", "sm_geen_eigenaar"}},
        {"assigned, three days overdue", nu - 5 * dag, true, nu - 3 * dag, {"manager_over"}},
        {"assigned, deadline exactly now", nu - dag, true, nu, {"deadline_naderend", "op_deadline"}},
        {"deadline a second ago", nu - dag, true, nu - chr::seconds(1), {"op_deadline"}},
        {"deadline within two days", nu - dag, true, nu + 47 * uur, {"deadline_naderend"}},
        {"deadline beyond two days", nu - dag, true, nu + 49 * uur, {}},
        {"deadline yesterday", nu - 3 * dag, true, nu - dag, {"dag_na_deadline"}},
    };
    int i = 0;
    for (const auto& g : gevallen) {
        // Earlier tickets stay in the store, but meldingenVoorTicket judges the one it is given,
        // so the cases don't disturb each other.
        auto tk = ticket("T-" + std::to_string(++i), g.gemaakt, g.toegewezen ? anna_ : 0, g.deadline);
        EXPECT_EQ(soorten(meldingenVoorTicket(*store_, t(), nu, tk)), g.verwacht) << g.naam;
    }

    // With 0 days the service manager's rule tells of every unassigned ticket at once.
    regel("sm_geen_eigenaar", true, 0);
    // Made at nu itself: an age of zero already meets a limit of 0 days, while the limits of 1 and
    // 3 set above still keep the other two rules quiet.
    auto vers = ticket("T-vers", nu, 0);
    EXPECT_EQ(soorten(meldingenVoorTicket(*store_, t(), nu, vers)),
              (std::set<std::string>{"nieuw_ticket", "sm_geen_eigenaar"}));
}

TEST_F(Werking, TextsFollowTheNotificationLanguage) {
    auto tk = ticket("T-1", nu - chr::hours(1), 0);
    // An empty setting gives English. At 0 days an unassigned ticket raises more than one message,
    // so at(0) relies on nieuw_ticket coming first. Asking twice for the same ticket works because
    // proposing a message does not mark it as told.
    ASSERT_TRUE(store_->ZetInstelling("melding_taal", ""));
    EXPECT_EQ(meldingenVoorTicket(*store_, t(), nu, tk).at(0).tekst, "New ticket T-1: Onderwerp van T-1");
    ASSERT_TRUE(store_->ZetInstelling("melding_taal", "nl"));
    EXPECT_EQ(meldingenVoorTicket(*store_, t(), nu, tk).at(0).tekst, "Nieuw ticket T-1: Onderwerp van T-1");
}

// Mail and Teams read in the language of messages; the in-app notice is kept as a coded line
// with its values, a count among them, so that each reader sees it in his own language.
TEST_F(Werking, InAppNoticesAreCodedLinesWithTheirCounts) {
    ASSERT_TRUE(store_->ZetInstelling("melding_taal", "nl"));
    regel("manager_over", true, 3);
    // Four days old against a limit of three: the 3 in the text and in the coded line below is the
    // rule's number of days, not the ticket's age.
    auto tk = ticket("T-1", nu - chr::hours(24 * 4), 0);
    std::map<std::string, ticketMelding> per;
    // emplace keeps the first message of a kind. The loop variable is not const, so that the
    // message can be moved out of the temporary list.
    for (auto& m : meldingenVoorTicket(*store_, t(), nu, tk)) per.emplace(m.soort, std::move(m));
    ASSERT_TRUE(per.contains("manager_over"));
    EXPECT_EQ(per.at("manager_over").tekst, "T-1 is al 3 dagen te laat of niet toegewezen: Onderwerp van T-1");
    EXPECT_EQ(per.at("manager_over").app,
              store::CodeRegel({"manager_over", {{"nummer", "T-1"}, {"n", "3"}, {"onderwerp", "Onderwerp van T-1"}}}));

    // The second half goes through the whole pass and reads the stored row. T-1 is too old to be
    // new, so T-2 is the one ticket that can have given Anna a nieuw_ticket row.
    ticket("T-2", nu - chr::hours(1));
    verzamel(*store_, t(), nu);
    const auto tekst = [&](const std::string& soort) {
        return store_->Schrijf([&](sqlite::Database& db) {
            return db
                .queryText("SELECT tekst FROM notificaties WHERE soort = '" + soort +
                           "' AND user_id = " + std::to_string(anna_))
                .value_or("");
        });
    };
    EXPECT_EQ(tekst("nieuw_ticket"),
              store::CodeRegel({"nieuw_ticket", {{"nummer", "T-2"}, {"onderwerp", "Onderwerp van T-2"}}}));
}

// The pass over seeded tickets, comments and recipients: who hears of what.
TEST_F(Werking, PassTellsTheRightPeopleOnce) {
    ticket("T-gewoon", nu - chr::hours(1));
    auto stil = ticket("T-stil", nu - chr::hours(1));
    ASSERT_TRUE(store::ZetMeldingenUit(*store_, stil.ID, true));
    // Bert's account is younger than T-oud: he hears nothing of that ticket.
    sql("UPDATE users SET created_at = '" + store::TijdTekst(nu - chr::minutes(90)) +
        "' WHERE id = " + std::to_string(bert_));
    // The account dates from 90 minutes before nu: this ticket, at two hours, falls before it, and
    // the tickets made one hour ago fall after it.
    ticket("T-oud", nu - chr::hours(2));
    // Anna comments on an unassigned ticket, a caller on the muted one.
    auto besproken = ticket("T-besproken", nu - chr::hours(1));
    // The author goes into the statement as SQL text, so that a caller's comment can pass NULL
    // where an agent's passes an id.
    auto reactie = [&](const store::Ticket& tk, const std::string& auteur, chr::minutes geleden) {
        sql("INSERT INTO comments (ticket_id, user_id, tekst, created_at) VALUES (" + std::to_string(tk.ID) + ", " +
            auteur + ", 'x', '" + store::TijdTekst(nu - geleden) + "')");
    };
    reactie(besproken, std::to_string(anna_), chr::minutes(2));
    reactie(stil, "NULL", chr::minutes(2));

    auto mails = verzamel(*store_, t(), nu);

    // A multiset keeps repeats, so a mail sent twice makes the comparison fail where a set would
    // hide it.
    auto wie = [](const std::vector<startMelding>& lijst) {
        std::multiset<std::string> uit;
        for (const auto& m : lijst) uit.insert(m.email + " " + m.soort + " " + m.nummer);
        return uit;
    };
    EXPECT_EQ(wie(mails), (std::multiset<std::string>{
                              "anna@desk.nl nieuw_ticket T-gewoon", "bert@desk.nl nieuw_ticket T-gewoon",
                              "anna@desk.nl nieuw_ticket T-oud", "anna@desk.nl nieuw_ticket T-besproken",
                              "bert@desk.nl nieuw_ticket T-besproken",
                              "bert@desk.nl nieuwe_reactie T-besproken",  // not Anna, the author
                          }));
    // Both channels are on, so each of the six mails has its in-app row: two for T-gewoon, one for
    // T-oud and three for T-besproken.
    EXPECT_EQ(tel("SELECT count(*) FROM notificaties"), 6);
    EXPECT_EQ(tel("SELECT count(*) FROM notificaties WHERE ticket_id = " + std::to_string(stil.ID)), 0);

    // The next pass sees both comments again, and a second one of a caller: only Anna, who
    // was the author of the first, hears of it; Bert was told today already.
    reactie(besproken, "NULL", chr::minutes(1));
    EXPECT_EQ(wie(verzamel(*store_, t(), nu + chr::minutes(5))),
              (std::multiset<std::string>{"anna@desk.nl nieuwe_reactie T-besproken"}));
    // Six rows plus Anna's one. Had Bert been told again, there would be eight.
    EXPECT_EQ(tel("SELECT count(*) FROM notificaties"), 7);
}

TEST_F(Werking, CallersCommentExcludesNobody) {
    // At 30 hours, and with an owner, the ticket no longer counts as new, so the comment is the
    // one thing left to tell, and to its owner alone. The author is NULL, and in SQL a comparison
    // with NULL is never true: leaving out the author with a plain inequality would leave out Anna
    // too.
    auto tk = ticket("T-1", nu - chr::hours(30), anna_);
    sql("INSERT INTO comments (ticket_id, user_id, tekst, created_at) VALUES (" + std::to_string(tk.ID) +
        ", NULL, 'hallo', '" + store::TijdTekst(nu - chr::minutes(2)) + "')");
    auto mails = verzamel(*store_, t(), nu);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].userID, anna_);
    EXPECT_EQ(mails[0].soort, "nieuwe_reactie");
}

TEST_F(Werking, ConditionThatHoldsAnHourWithoutAppChannelMailsOnce) {
    // Without the app channel no row in notificaties can show that an agent was told, so the pass
    // has to remember its mails by other means.
    regel("nieuw_ticket", true, 0, /*app=*/false, /*mail=*/true);
    ticket("T-1", nu - chr::hours(1));
    size_t mails = 0;
    // Twelve passes five minutes apart run from nu to nu plus 55 minutes.
    for (int pass = 0; pass < 12; ++pass) mails += verzamel(*store_, t(), nu + chr::minutes(5 * pass)).size();
    EXPECT_EQ(mails, 2u) << "one mail each for Anna and Bert, not one per pass";
    EXPECT_EQ(tel("SELECT count(*) FROM notificaties"), 0);
    // The next local day tells again.
    EXPECT_EQ(verzamel(*store_, t(), nu + chr::hours(16)).size(), 2u);
}

// Just after local midnight the UTC day of yesterday's in-app notice has not ended yet;
// the new local day still mails.
TEST_F(Werking, NewLocalDayMailsAlsoWhileTheUtcDayOfTheAppNoticeRuns) {
    ASSERT_TRUE(store_->ZetInstelling("tijdzone", "Europe/Amsterdam"));
    regel("nieuw_ticket", true, 0, /*app=*/true, /*mail=*/true);
    ticket("T-1", nu - chr::hours(1));
    EXPECT_EQ(verzamel(*store_, t(), nu).size(), 2u);
    nu = chr::sys_days{chr::year{2026} / 3 / 2} + chr::hours(23) + chr::minutes(5);  // 00:05 local, 3 March
    EXPECT_EQ(verzamel(*store_, t(), nu).size(), 2u);
    // Still 3 March in Amsterdam, so the mails of five minutes ago hold this pass back.
    EXPECT_EQ(verzamel(*store_, t(), nu + chr::minutes(5)).size(), 0u);
}

TEST_F(Werking, AtMostThreeHundredOpenTicketsInQueueOrder) {
    regel("nieuw_ticket", true, 0, /*app=*/false, /*mail=*/true);
    // These fill the limit exactly. The ticket after them is an hour older but has priority 3
    // against their 1, so it falls outside just when priority goes before age.
    for (int i = 0; i < 300; ++i) ticket("T-" + std::to_string(i), nu - chr::hours(2), 0, std::nullopt, 1);
    auto laatste = ticket("T-laag", nu - chr::hours(3), 0, std::nullopt, 3);
    auto mails = verzamel(*store_, t(), nu);
    // 300 tickets for two agents.
    EXPECT_EQ(mails.size(), 600u);
    for (const auto& m : mails) EXPECT_NE(m.nummer, laatste.Nummer);
}

// ---- housekeeping ----------------------------------------------------------------------------

TEST_F(Werking, HousekeepingOncePerLocalDayAcrossTheUtcDateChange) {
    ASSERT_TRUE(store_->ZetInstelling("tijdzone", "Europe/Amsterdam"));
    ASSERT_TRUE(store_->ZetInstelling("audit_bewaar_dagen", "30"));
    // A row from 2020 lies far beyond the 30 days kept, which makes it a probe: gone means the
    // cleanup ran, still there means it was skipped.
    auto oudeAudit = [&] { sql("INSERT INTO audit (op, created_at) VALUES ('oud', '2020-01-01T00:00:00.000Z')"); };
    // 23:30 UTC is already the next day in Amsterdam.
    const Moment avond = chr::sys_days{chr::year{2026} / 3 / 2} + chr::hours(23) + chr::minutes(30);
    oudeAudit();
    nu = avond;
    huishouding(*store_, nu);
    EXPECT_EQ(waarde(store::toestand::AuditOpruiming), "2026-03-03");
    EXPECT_EQ(tel("SELECT count(*) FROM audit WHERE op = 'oud'"), 0);
    // Kept as text to compare with later: the same moment means no second archive run, another
    // moment means there was one.
    const std::string archief = laatsteArchief();
    EXPECT_FALSE(archief.empty());

    // An hour later the UTC date has changed, the local one has not: nothing runs.
    oudeAudit();
    // 00:30 UTC on 3 March is 01:30 in Amsterdam, on the local day that has already been done.
    nu = avond + chr::hours(1);
    huishouding(*store_, nu);
    EXPECT_EQ(tel("SELECT count(*) FROM audit WHERE op = 'oud'"), 1);
    EXPECT_EQ(laatsteArchief(), archief);

    // The next local morning it runs again.
    nu = avond + chr::hours(24);
    huishouding(*store_, nu);
    EXPECT_EQ(waarde(store::toestand::AuditOpruiming), "2026-03-04");
    EXPECT_EQ(tel("SELECT count(*) FROM audit WHERE op = 'oud'"), 0);
    EXPECT_NE(laatsteArchief(), archief);
}

TEST_F(Werking, FailedArchiveIsTriedAgainAtEveryPassUntilItSucceeds) {
    ASSERT_TRUE(store_->ZetInstelling("archief_na_jaren", "1"));
    sql("INSERT INTO tickets (nummer, onderwerp, status, gesloten_op, created_at) VALUES ('T-oud', 'x', 'gesloten', "
        "'2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')");
    // Makes each delete from tickets fail with a text that can be recognised. A temporary trigger
    // exists just on the database connection that made it, so the test needs housekeeping to
    // delete through the connection that sql() uses.
    sql("CREATE TEMP TRIGGER weiger BEFORE DELETE ON tickets BEGIN SELECT RAISE(ABORT, 'schijf vol'); END");
    // Both passes fall within ten minutes: a failed run must not count as the run of that day.
    for (int pass = 0; pass < 2; ++pass) {
        nu += chr::minutes(5);
        huishouding(*store_, nu);
        auto archief = store::HaalToestand(*store_, store::toestand::Archief);
        ASSERT_TRUE(archief);
        EXPECT_NE(archief->Detail.find("schijf vol"), std::string::npos) << pass;
        EXPECT_EQ(laatsteArchief(), "") << pass;
    }
    sql("DROP TRIGGER weiger");
    nu += chr::minutes(5);
    huishouding(*store_, nu);
    // Success has to clear the error as well as fill in the counts; the one ticket closed in 2020
    // is archived and none is removed.
    EXPECT_EQ(store::ToestandFoutCode(*store_, store::toestand::Archief), "");
    EXPECT_EQ(waarde(store::toestand::Archief),
              store::CodeRegel({"telling", {{"gearchiveerd", "1"}, {"verwijderd", "0"}}}));
    EXPECT_FALSE(laatsteArchief().empty());
}

// A pass changes no ticket, so the queue's kept lists and counts stand through it; one
// that finds nothing new writes nothing at all.
TEST_F(Werking, PassLeavesTheTicketsAloneAndWritesNothingWhenNothingIsNew) {
    ASSERT_TRUE(store_->ZetInstelling("archief_na_jaren", "1"));
    ASSERT_TRUE(store_->ZetInstelling("audit_bewaar_dagen", "30"));
    ticket("T-1", nu - chr::hours(1));
    const auto versie = store::TicketVersie(*store_);
    Ronde(*store_, catalogus_);
    // Shows that the first round did deliver something; otherwise an unchanged version would prove
    // nothing.
    ASSERT_GT(tel("SELECT count(*) FROM meldingen_bezorgd"), 0);
    EXPECT_EQ(store::TicketVersie(*store_), versie);

    // SQLite counts here the rows that the connection has inserted, updated or deleted since it
    // was opened, so even writing back the same value would show.
    auto veranderd = [&] { return tel("SELECT total_changes()"); };
    const int64_t wijzigingen = veranderd();
    nu += chr::minutes(5);
    Ronde(*store_, catalogus_);
    EXPECT_EQ(veranderd(), wijzigingen);
    EXPECT_EQ(store::TicketVersie(*store_), versie);
}

// ---- assignment notices ----------------------------------------------------------------------

int draden() {
    // Linux lists the number of threads of the process in this file. The 8 is the length of
    // "Threads:", and stoi skips the white space after it. Without such a line the result is -1.
    std::ifstream in("/proc/self/status");
    std::string regel;
    while (std::getline(in, regel))
        if (regel.starts_with("Threads:")) return std::stoi(regel.substr(8));
    return -1;
}

TEST_F(Werking, AssignmentNoticesGoThroughOneBoundedQueue) {
    auto werker = StartWorker(*store_, map_.pad(), chr::hours(1));
    std::vector<store::Ticket> tickets;
    for (int i = 0; i < 300; ++i) tickets.push_back(ticket("T-" + std::to_string(i), nu - chr::hours(1)));
    // Taken after the worker has started, so that its own threads belong to the starting figure.
    const int voor = draden();
    store::Wijziging aanBert;
    aanBert.Toegewezen = bert_;
    for (const auto& tk : tickets) ASSERT_TRUE(store::Wijzig(*store_, tk.ID, anna_, aanBert));
    EXPECT_LE(draden(), voor) << "no thread per assignment";
    // The notices are handled apart from the change that caused them, so a count before this wait
    // could come too early.
    werker->toewijzingen().Wacht();
    EXPECT_EQ(
        tel("SELECT count(*) FROM notificaties WHERE soort = 'toegewezen' AND user_id = " + std::to_string(bert_)),
        300);

    // To oneself: none. Again to Bert the same day: still one.
    store::Wijziging aanAnna;
    aanAnna.Toegewezen = anna_;
    ASSERT_TRUE(store::Wijzig(*store_, tickets[0].ID, anna_, aanAnna));
    ASSERT_TRUE(store::Wijzig(*store_, tickets[0].ID, anna_, aanBert));
    werker->toewijzingen().Wacht();
    EXPECT_EQ(tel("SELECT count(*) FROM notificaties WHERE soort = 'toegewezen'"), 300);
    EXPECT_EQ(
        tel("SELECT count(*) FROM notificaties WHERE soort = 'toegewezen' AND user_id = " + std::to_string(anna_)), 0);

    werker.reset();
    // Otherwise a later assignment would call into a worker that no longer exists.
    EXPECT_EQ(store_->bijToewijzing(), nullptr) << "the hook goes with the worker";
}

// A stop during the digest mails to twenty agents, with the mail server accepting and never
// answering: the worker ends at once, not after one time-out per agent.
TEST_F(Werking, AStopDuringMailsToAHangingServerEndsTheWorkerAtOnce) {
    testhulp::StilleTcp smtp;
    ASSERT_TRUE(smtp.ok());
    ASSERT_TRUE(store_->ZetInstelling("smtp_host", "127.0.0.1"));
    ASSERT_TRUE(store_->ZetInstelling("smtp_poort", std::to_string(smtp.port())));
    ASSERT_TRUE(store_->ZetInstelling("smtp_van", "desk@desk.nl"));
    auto werker = StartWorker(*store_, map_.pad(), chr::hours(1));
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        const int64_t agent = gebruiker("Agent " + n, "agent" + n + "@desk.nl");
        store::Wijziging aan;
        aan.Toegewezen = agent;
        ASSERT_TRUE(store::Wijzig(*store_, ticket("T-" + n, nu - chr::hours(1)).ID, anna_, aan));
    }
    // Measured on the real clock, as nu does not move by itself. The limit makes the test fail
    // instead of hang when no connection comes; stopping before one has come would test nothing.
    const auto tot = chr::steady_clock::now() + chr::seconds(30);
    while (smtp.aangenomen() == 0 && chr::steady_clock::now() < tot) std::this_thread::sleep_for(chr::milliseconds(20));
    ASSERT_GT(smtp.aangenomen(), 0) << "a mail is under way";

    // The stop runs on its own thread so that it can be timed. The future of std::async waits for
    // its task when destroyed, so after a failed assertion the test still lasts until the worker
    // has ended.
    auto gestopt = std::async(std::launch::async, [&werker] { werker.reset(); });
    ASSERT_EQ(gestopt.wait_for(chr::seconds(10)), std::future_status::ready) << "the stop waited on the mail server";
    // Two leaves room for one more connection that was being made just as the stop came.
    EXPECT_LE(smtp.aangenomen(), 2) << "no mail is begun after the stop";
}

TEST_F(Werking, AssignmentNoticeForATicketMovedOnOrMutedIsDropped) {
    // The ticket is Bert's, while the first call asks for Anna's notice, as if it had waited in
    // the queue during a reassignment.
    auto tk = ticket("T-1", nu - chr::hours(1), bert_);
    EXPECT_TRUE(toegewezenMeldingen(*store_, t(), nu, tk.ID, anna_).empty()) << "assigned to someone else since";
    ASSERT_TRUE(store::ZetMeldingenUit(*store_, tk.ID, true));
    EXPECT_TRUE(toegewezenMeldingen(*store_, t(), nu, tk.ID, bert_).empty()) << "muted";
    ASSERT_TRUE(store::ZetMeldingenUit(*store_, tk.ID, false));
    // The same call now does give a mail, so the dropped notice was not recorded as delivered.
    auto mails = toegewezenMeldingen(*store_, t(), nu, tk.ID, bert_);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].tekst, "T-1 has been assigned to you: Onderwerp van T-1");
}

}  // namespace
}  // namespace orvanta::notify
