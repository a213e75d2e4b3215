/*
 * Checks the directory import, the clean-up of idle callers and the smaller operations around them
 * by preparing user rows, running one call and reading the rows back. `bestaand` bends a fresh
 * user into a past state with raw SQL, `dir` makes the entries the directory delivers, and `veld`
 * reads a column or an expression of one user. Ages are counted back from the fixture's clock
 * `nu`, which one test also moves forward. Counts in `SyncResultaat` and `Opruiming` are checked
 * beside the rows themselves, because a right count can still hide a change to the wrong user.
 */
#include "store/entra.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "store/meldingen.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class EntraTest : public test::GegevensTest {
  protected:
    // A user row as earlier runs, intakes or administrators left it.
    int64_t bestaand(const std::string& naam, const std::string& email, const std::string& rol,
                     const std::string& extra = "") {
        // `extra` is pasted into the SET clause as it stands, so it may hold several columns, as
        // in "actief = 0, uitgezet_op = 'x'". This reaches states that the store's own functions
        // would not write in one go.
        int64_t id = gebruiker(naam, email, rol);
        if (!extra.empty()) sql("UPDATE users SET " + extra + " WHERE id = " + std::to_string(id));
        return id;
    }
    // `kolom` may be any SQL expression on the row, a subquery included. Joining with || gives
    // NULL as soon as one part is NULL, so the whole answer then reads "<null>"; a test that
    // expects a NULL part wraps that part in its own coalesce.
    std::string veld(int64_t id, const std::string& kolom) {
        return tekst("SELECT coalesce(" + kolom + ", '<null>') FROM users WHERE id = " + std::to_string(id));
    }
    // Stored-time text for `dagen` times 24 hours before the fixture's clock.
    std::string terug(int dagen) { return TijdTekst(nu - std::chrono::hours(24) * dagen); }
};

// Builds one delivered directory user. `Actief` keeps the default of the struct; a test for a
// blocked user clears it afterwards.
EntraGebruiker dir(std::string naam, std::string email, bool gast = false) {
    EntraGebruiker e;
    e.EntraID = "oid-" + email;
    e.Voornaam = naam.substr(0, naam.find(' '));
    e.Naam = std::move(naam);
    e.Email = std::move(email);
    e.Afdeling = "ICT";
    e.Gast = gast;
    return e;
}

// One run over a desk that holds every kind of user the import meets.
TEST_F(EntraTest, ImportOverEveryKindOfUser) {
    // Missing from the delivered list. Only this caller is switched off for that: the agent is
    // merely reported, and the hand-marked caller is neither switched off nor reported.
    const int64_t oud = bestaand("Oud", "oud@x.nl", "melder", "bron = 'entra'");
    const int64_t agentWeg = bestaand("Agent Weg", "agentweg@x.nl", "agent", "bron = 'entra'");
    const int64_t handWeg = bestaand("Hand Weg", "handweg@x.nl", "melder", "bron = 'entra', uitgesloten = 1");
    // Delivered as a guest, which counts as skipped. The row is therefore treated as not found and
    // goes off like that of a caller who left.
    const int64_t gast = bestaand("Gast", "gast@x.nl", "melder", "bron = 'entra'");
    // Three callers who are off differ in `uitgezet_door`: 'sync' and 'opruiming' may be undone by
    // the import, while the next row has no such word and stays off.
    const int64_t terugSync = bestaand("Terug", "terug@x.nl", "melder",
                                       "bron = 'entra', actief = 0, uitgezet_op = 'x', uitgezet_door = 'sync'");
    const int64_t terugOpruim =
        bestaand("Stil", "stil@x.nl", "melder", "actief = 0, uitgezet_op = 'x', uitgezet_door = 'opruiming'");
    const int64_t geblokt =
        bestaand("Geblokt", "geblokt@x.nl", "agent", "bron = 'entra', actief = 0, uitgezet_op = 'x'");
    // Has its own source and directory id, and the import must keep both while it raises the role.
    const int64_t promo = bestaand("Promo", "promo@x.nl", "melder", "bron = 'handmatig', entra_id = 'eigen-id'");
    // The mark `uitgesloten` protects a caller's name but not his role: being in the agents set
    // still promotes him. On someone who is an agent already, the mark makes the import skip him
    // altogether.
    const int64_t handPromo = bestaand("Hand Promo", "handpromo@x.nl", "melder", "uitgesloten = 1");
    const int64_t handAgent = bestaand("Hand Agent", "handagent@x.nl", "agent", "uitgesloten = 1");
    // A ticket known by address alone, so that the new caller made for that address must take it
    // over.
    const int64_t ticketZonderMelder = ticket("T-1", std::nullopt, "nieuwmelder@x.nl");

    const std::vector<EntraGebruiker> lijst = {
        dir("Blanco", "  "),
        dir("Gast", "gast@x.nl", true),
        dir("Terug Nieuw", "terug@x.nl"),
        dir("Stil", "STIL@x.nl"),
        dir("Geblokt Nieuw", "geblokt@x.nl"),
        dir("Promo Nieuw", "promo@x.nl"),
        dir("Hand Promo Nieuw", "handpromo@x.nl"),
        dir("Hand Agent Nieuw", "handagent@x.nl"),
        dir("Nieuw Agent", "nieuw@x.nl"),
        dir("Nieuw Melder", " NieuwMelder@X.nl "),
        dir("", "zondernaam@x.nl"),
    };
    const std::set<std::string> agents = {"promo@x.nl", "handpromo@x.nl", "handagent@x.nl", "nieuw@x.nl"};
    SyncResultaat r;
    ASSERT_TRUE(ImporteerEntra(*store_, lijst, agents, r).has_value());

    // Every delivered entry counts as found, also the unusable ones, and each ends in one of the
    // next three counts: 2 new, 5 updated and 4 skipped make 11.
    EXPECT_EQ(r.Gevonden, 11);
    EXPECT_EQ(r.Nieuw, 2);
    EXPECT_EQ(r.Bijgewerkt, 5);    // terug, stil, geblokt, promo, handpromo
    EXPECT_EQ(r.Overgeslagen, 4);  // blank, guest, hand-marked agent, no name
    EXPECT_EQ(r.Uitgezet, 2);      // oud, gast
    EXPECT_EQ(r.Verwijderd, 0);
    std::vector<int64_t> weg;
    for (const auto& g : r.NietGevonden) weg.push_back(g.ID);
    // The order is that in which the rows were made. By name it would have been Agent Weg, Gast,
    // Oud.
    EXPECT_THAT(weg, ElementsAre(oud, agentWeg, gast));
    const int64_t nieuwAgent = tel("SELECT id FROM users WHERE email = 'nieuw@x.nl'");
    const int64_t nieuwMelder = tel("SELECT id FROM users WHERE email = 'nieuwmelder@x.nl'");
    // Promoted callers count as new agents beside the one just created, in the order of the
    // delivered list.
    EXPECT_THAT(r.NieuweAgents, ElementsAre(promo, handPromo, nieuwAgent));

    // One expected value per row. Joining columns with "/" tests several of them in one
    // comparison, and "-" stands for a NULL that must be there.
    struct Verwacht {
        int64_t id;
        std::string kolom, waarde;
    } verwacht[] = {
        {oud, "actief", "0"},
        {oud, "uitgezet_door", "sync"},
        {agentWeg, "actief", "1"},
        {handWeg, "actief", "1"},
        {gast, "actief", "0"},
        {terugSync, "actief || '/' || coalesce(uitgezet_op, '-') || '/' || coalesce(uitgezet_door, '-')", "1/-/-"},
        {terugSync, "naam", "Terug Nieuw"},
        {terugOpruim, "actief || bron", "1entra"},
        // Switched off by a person: refreshed, but stays off.
        {geblokt, "actief || '/' || uitgezet_op", "0/x"},
        {geblokt, "naam", "Geblokt Nieuw"},
        {promo, "rol || '/' || bron || '/' || entra_id", "agent/handmatig/eigen-id"},
        {promo, "(SELECT count(*) FROM team_leden WHERE user_id = users.id)", "1"},
        {handPromo, "rol || '/' || naam", "agent/Hand Promo"},
        {handAgent, "naam || '/' || coalesce(laatst_gezien, '-')", "Hand Agent/-"},
        {nieuwAgent, "rol || '/' || bron || '/' || voornaam_entra || '/' || entra_id || '/' || afdeling",
         "agent/entra/Nieuw/oid-nieuw@x.nl/ICT"},
        {nieuwMelder, "rol || '/' || naam", "melder/Nieuw Melder"},
    };
    // Each failure names the user and the expression, since one loop checks them all.
    for (const auto& v : verwacht) EXPECT_EQ(veld(v.id, v.kolom), v.waarde) << v.id << " " << v.kolom;
    EXPECT_EQ(tel("SELECT melder_id FROM tickets WHERE id = " + std::to_string(ticketZonderMelder)), nieuwMelder);
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE email = 'zondernaam@x.nl'"), 0);
    // The new agent and the promoted callers hold the subscriptions of their roles.
    auto regels = RegelIDsVoorRollen(*store_, {"agent"});
    // An empty set of rules would make the comparison below 0 against 0 and prove nothing, hence
    // the second assertion.
    ASSERT_TRUE(regels.has_value());
    ASSERT_FALSE(regels->empty());
    for (int64_t id : r.NieuweAgents)
        EXPECT_EQ(MeldingsregelsVoorGebruiker(*store_, id).value().size(), regels->size()) << id;
}

// Switched off by a person on the callers page: the sync delivers him but leaves him off,
// until a person switches him on again.
TEST_F(EntraTest, SwitchedOffByAPersonStaysOff) {
    // His source is 'entra', so he is a user the import may switch on and off by itself; the
    // difference must come from who switched him off.
    const int64_t id = bestaand("Piet", "piet@x.nl", "melder", "bron = 'entra'");
    ASSERT_TRUE(ZetMelderUit(*store_, id).has_value());
    SyncResultaat r;
    ASSERT_TRUE(ImporteerEntra(*store_, {dir("Piet", "piet@x.nl")}, {}, r).has_value());
    // The time is that of the switch-off by hand; being delivered did not change it.
    EXPECT_EQ(veld(id, "actief || '/' || uitgezet_op"), "0/" + TijdTekst(nu));
    // From here the import may decide again. Being absent from the next list puts him off with
    // 'sync' as the cause, and that cause is what lets the delivery after it bring him back.
    ASSERT_TRUE(ZetWeerAan(*store_, id).has_value());
    ASSERT_TRUE(ImporteerEntra(*store_, {}, {}, r).has_value());  // no longer delivered: the sync's own switch-off
    EXPECT_EQ(veld(id, "actief || uitgezet_door"), "0sync");
    ASSERT_TRUE(ImporteerEntra(*store_, {dir("Piet", "piet@x.nl")}, {}, r).has_value());
    EXPECT_EQ(veld(id, "actief"), "1");
    // Only callers are switched off this way.
    const int64_t agent = gebruiker("Ada", "ada@x.nl", "agent");
    // The call succeeds for an agent but changes nothing, so success alone does not tell that
    // somebody went off.
    ASSERT_TRUE(ZetMelderUit(*store_, agent).has_value());
    EXPECT_EQ(veld(agent, "actief"), "1");
}

// Blocked in the directory: a known account of any role goes off and stays off while the
// directory keeps it blocked; a blocked person is never made; the last administrator stays on.
TEST_F(EntraTest, BlockedInTheDirectoryIsSwitchedOffAndNeverBackOn) {
    // Four known accounts, each with its own outcome: an active agent goes off, a caller the sync
    // had put off stays off, a hand-marked agent stays on, and so does the last administrator.
    const int64_t agent = bestaand("Ada", "ada@x.nl", "agent", "bron = 'entra'");
    const int64_t melder = bestaand("Piet", "piet@x.nl", "melder",
                                    "bron = 'entra', actief = 0, uitgezet_op = 'x', uitgezet_door = 'sync'");
    const int64_t hand = bestaand("Hand", "hand@x.nl", "agent", "uitgesloten = 1");
    const int64_t baas = bestaand("Baas", "baas@x.nl", "beheerder");
    // Puts any other administrator off, so that Baas is the last active one whatever the fixture
    // set up.
    sql("UPDATE users SET actief = 0 WHERE rol = 'beheerder' AND id <> " + std::to_string(baas));
    auto geblokt = [](std::string naam, std::string email) {
        EntraGebruiker e = dir(std::move(naam), std::move(email));
        e.Actief = false;
        return e;
    };
    const std::vector<EntraGebruiker> lijst = {geblokt("Ada", "ada@x.nl"), geblokt("Piet", "piet@x.nl"),
                                               geblokt("Hand", "hand@x.nl"), geblokt("Baas", "baas@x.nl"),
                                               geblokt("Nieuw", "nieuw@x.nl")};
    // The second round checks that a repeated run is quiet. In the first, only Ada changes state,
    // so one is counted; in the second she is off already and the count is 0, although she is
    // still in the agents set.
    for (int ronde = 0; ronde < 2; ++ronde) {
        SyncResultaat r;
        ASSERT_TRUE(ImporteerEntra(*store_, lijst, {"ada@x.nl"}, r).has_value());
        EXPECT_EQ(r.Uitgezet, ronde == 0 ? 1 : 0) << ronde;
        EXPECT_EQ(r.Nieuw, 0);
        EXPECT_EQ(veld(agent, "actief || uitgezet_door"), "0sync") << ronde;
        EXPECT_EQ(veld(melder, "actief"), "0") << ronde;
        EXPECT_EQ(veld(hand, "actief"), "1") << ronde;
        EXPECT_EQ(veld(baas, "actief"), "1") << ronde;
        EXPECT_EQ(tekst("SELECT count(*) FROM users WHERE email = 'nieuw@x.nl'"), "0");
    }
    // Unblocked again: the sync's own switch-off is undone as for any delivered user.
    SyncResultaat r;
    // Ada comes back because the earlier rounds left 'sync' as the cause.
    ASSERT_TRUE(ImporteerEntra(*store_, {dir("Ada", "ada@x.nl")}, {}, r).has_value());
    EXPECT_EQ(veld(agent, "actief"), "1");
}

TEST_F(EntraTest, SwitchingOffFollowsTheSetting) {
    struct Geval {
        std::string instelling;
        // Expected count of users switched off, used below also as yes or no. Only the exact word
        // "0" turns switching off away; an empty or odd value leaves it on.
        int64_t uitgezet;
    } gevallen[] = {{"0", 0}, {"", 1}, {"1", 1}, {"nee", 1}};
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.instelling);
        sql("DELETE FROM users");
        const int64_t melder = bestaand("Weg", "weg@x.nl", "melder", "bron = 'entra'");
        ASSERT_TRUE(test::ZetRuw(*store_, "sync_uitschakelen", g.instelling));
        SyncResultaat r;
        ASSERT_TRUE(ImporteerEntra(*store_, {dir("Ander", "ander@x.nl")}, {}, r).has_value());
        EXPECT_EQ(r.Uitgezet, g.uitgezet);
        // Reporting does not depend on the setting: the missing caller is listed also when he is
        // left on.
        ASSERT_EQ(r.NietGevonden.size(), 1u);
        EXPECT_EQ(r.NietGevonden[0].Email, "weg@x.nl");
        EXPECT_EQ(veld(melder, "actief"), g.uitgezet ? "0" : "1");
    }
}

// Two runs at once do not interleave: the second sees every user of the first.
TEST_F(EntraTest, TwoRunsAtOnceAreSerialised) {
    // Long enough a list to give two runs time to overlap; both threads only read it.
    std::vector<EntraGebruiker> lijst;
    for (int i = 0; i < 150; ++i)
        lijst.push_back(dir("Persoon " + std::to_string(i), "p" + std::to_string(i) + "@x.nl"));
    SyncResultaat a, b;
    std::jthread een([&] { EXPECT_TRUE(ImporteerEntra(*store_, lijst, {}, a).has_value()); });
    std::jthread twee([&] { EXPECT_TRUE(ImporteerEntra(*store_, lijst, {}, b).has_value()); });
    // The results may be read only after both threads have ended. The destructors of the threads
    // would join too, but not before the checks below.
    een.join();
    twee.join();
    // Either run may come first, so just the sums are fixed: one makes all 150 users and the other
    // finds and updates them. Interleaved runs could both try to create the same address.
    EXPECT_EQ(a.Nieuw + b.Nieuw, 150);
    EXPECT_EQ(a.Bijgewerkt + b.Bijgewerkt, 150);
    EXPECT_EQ(a.Overgeslagen + b.Overgeslagen, 0);
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE bron = 'entra'"), 150);
}

TEST_F(EntraTest, RuimOpWithBackDatedContact) {
    // Callers idle for more than 30 days are switched off, and those off for more than 10 days are
    // deleted. The back-dated times lie one day to either side of these limits.
    ASSERT_TRUE(store_->ZetInstelling("handmatig_uitschakelen_dagen", "30"));
    ASSERT_TRUE(store_->ZetInstelling("handmatig_verwijder_dagen", "10"));
    const std::string d31 = terug(31), d29 = terug(29), d11 = terug(11), d9 = terug(9);
    struct Geval {
        // The names tell the case and its age in days. Contact weighs more than creation:
        // contact29 was made 31 days ago but stays on. Without any contact the creation date
        // counts, as for nooit31.
        std::string naam, rol, extra, na;  // na: actief after the run, or "weg"
    } gevallen[] = {
        {"contact31", "melder", "laatst_contact = '" + d31 + "'", "0"},
        {"nooit31", "melder", "created_at = '" + d31 + "'", "0"},
        {"contact29", "melder", "laatst_contact = '" + d29 + "', created_at = '" + d31 + "'", "1"},
        {"entra31", "melder", "bron = 'entra', created_at = '" + d31 + "'", "1"},
        {"hand31", "melder", "uitgesloten = 1, created_at = '" + d31 + "'", "1"},
        {"agent31", "agent", "created_at = '" + d31 + "'", "1"},
        {"uit11", "melder", "bron = 'entra', actief = 0, uitgezet_op = '" + d11 + "'", "weg"},
        {"uit9", "melder", "actief = 0, uitgezet_op = '" + d9 + "'", "0"},
        {"uitZonderTijd", "melder", "actief = 0", "0"},
        {"handUit11", "melder", "uitgesloten = 1, actief = 0, uitgezet_op = '" + d11 + "'", "0"},
        {"agentUit11", "agent", "actief = 0, uitgezet_op = '" + d11 + "'", "0"},
    };
    std::map<std::string, int64_t> ids;
    for (const auto& g : gevallen) ids[g.naam] = bestaand(g.naam, g.naam + "@x.nl", g.rol, g.extra);
    // The owner is a user who will be deleted, so the device must be left without one.
    sql("INSERT INTO assets (naam, eigenaar_id) VALUES ('laptop', " + std::to_string(ids["uit11"]) + ")");

    const Opruiming o = RuimOp(*store_);
    // Off go contact31 and nooit31, and uit11 is deleted. A row without a switch-off time, a
    // hand-marked caller and an agent are each left in place.
    EXPECT_EQ(o.Uitgezet, 2);
    EXPECT_EQ(o.Verwijderd, 1);
    for (const auto& g : gevallen) {
        const int64_t id = ids[g.naam];
        if (g.na == "weg")
            EXPECT_EQ(tel("SELECT count(*) FROM users WHERE id = " + std::to_string(id)), 0) << g.naam;
        else
            EXPECT_EQ(veld(id, "actief"), g.na) << g.naam;
    }
    EXPECT_EQ(veld(ids["contact31"], "uitgezet_door || uitgezet_op"), "opruiming" + TijdTekst(nu));
    EXPECT_EQ(tel("SELECT count(*) FROM assets WHERE eigenaar_id IS NOT NULL"), 0);

    // Those switched off just now go only once their own time has passed.
    nu += std::chrono::hours(24) * 11;
    EXPECT_EQ(RuimOp(*store_).Verwijderd, 3);  // contact31, nooit31, uit9
    // A count of 0 deletes nobody, and a count that cannot be read switches nobody off.
    ASSERT_TRUE(store_->ZetInstelling("handmatig_verwijder_dagen", "0"));
    ASSERT_TRUE(test::ZetRuw(*store_, "handmatig_uitschakelen_dagen", "onleesbaar"));
    const Opruiming niets = RuimOp(*store_);
    EXPECT_EQ(niets.Uitgezet + niets.Verwijderd, 0);
}

// A day count beyond what the clock can subtract means "never", not "everyone".
TEST_F(EntraTest, RuimOpWithAHugeDayCountKeepsEveryCaller) {
    // Both rows are 400 days old, so any ordinary day count would catch them.
    const int64_t oud = bestaand("oud", "oud@x.nl", "melder", "created_at = '" + terug(400) + "'");
    const int64_t uit = bestaand("uit", "uit@x.nl", "melder", "actief = 0, uitgezet_op = '" + terug(400) + "'");
    // 200000 days is some 547 years. A clock that counts 64-bit nanoseconds reaches about 292
    // years either side of 1970, so a plain subtraction could wrap round to a date in the future
    // and make everyone look idle.
    for (const std::string waarde : {"200000", "999999"}) {
        SCOPED_TRACE(waarde);
        ASSERT_TRUE(test::ZetRuw(*store_, "handmatig_uitschakelen_dagen", waarde));
        ASSERT_TRUE(test::ZetRuw(*store_, "handmatig_verwijder_dagen", waarde));
        const Opruiming o = RuimOp(*store_);
        EXPECT_EQ(o.Uitgezet + o.Verwijderd, 0);
        EXPECT_EQ(veld(oud, "actief"), "1");
        EXPECT_EQ(veld(uit, "actief"), "0");
    }
}

TEST_F(EntraTest, VerwijderGebruikersKeepsAnActiveAdministrator) {
    const int64_t b1 = gebruiker("Beheer Een", "b1@x.nl", "beheerder");
    const int64_t b2 = gebruiker("Beheer Twee", "b2@x.nl", "beheerder");
    const int64_t slapend = bestaand("Slapend", "b3@x.nl", "beheerder", "actief = 0");
    const int64_t melder = gebruiker("Melder", "m@x.nl", "melder");
    // Counts real deletions: the sleeping administrator, b1 and the caller. The unknown id 999
    // adds nothing, and b2 is refused because by then he is the last active administrator; the
    // refusal does not stop the rest.
    EXPECT_EQ(VerwijderGebruikers(*store_, {slapend, b1, 999, melder, b2}), 3);
    // With one administrator left the joined list is a single id, which can be read as a number.
    EXPECT_EQ(tel("SELECT group_concat(id) FROM users WHERE rol = 'beheerder'"), b2);
}

TEST_F(EntraTest, ZetUitgeslotenCountsExistingUsers) {
    const int64_t a = gebruiker("A", "a@x.nl", "melder");
    const int64_t b = gebruiker("B", "b@x.nl", "melder");
    // The unknown id is passed over without failing the others, so two of the three are counted.
    EXPECT_EQ(ZetUitgesloten(*store_, std::vector<int64_t>{a, 999, b}, true), 2);
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE uitgesloten = 1"), 2);
    EXPECT_EQ(ZetUitgesloten(*store_, std::vector<int64_t>{b}, false), 1);
    EXPECT_EQ(veld(b, "uitgesloten"), "0");
}

TEST_F(EntraTest, VoegEntraBronToeNormalises) {
    struct Geval {
        std::string soort, waarde, naam, rol;
    } gevallen[] = {
        {"Afdeling", "Verkoop", "", "agent"},  // capital: groep
        {"iets", "G1", "Groep 1", "Agent"},    // unknown kind; role with capital: melder
        {" kantoor ", " Utrecht ", " Kantoor U ", "melder"},
        {"kantoor", "Utrecht", "ander label", "melder"},  // same kind, value and role: once
        {"kantoor", "Utrecht", "", "agent"},              // other role: a second rule
        {"groep", "  ", "leeg", "agent"},                 // blank value: nothing
    };
    // Each call must succeed, also the duplicate and the blank value that add no rule.
    for (const auto& g : gevallen) ASSERT_TRUE(VoegEntraBronToe(*store_, g.soort, g.waarde, g.naam, g.rol).has_value());
    auto lijst = LijstEntraBronnen(*store_);
    ASSERT_TRUE(lijst.has_value());
    std::vector<std::string> regels;
    for (const auto& b : *lijst) regels.push_back(b.Rol + "|" + b.Soort + "|" + b.Waarde + "|" + b.Naam);
    // Four rules remain of six calls. The first label stays when the same rule comes again:
    // "Kantoor U", not "ander label". The list goes by role first, and kind does not decide within
    // a role, for then groep would precede kantoor for the agents.
    EXPECT_THAT(regels, ElementsAre("agent|kantoor|Utrecht|", "agent|groep|Verkoop|", "melder|groep|G1|Groep 1",
                                    "melder|kantoor|Utrecht|Kantoor U"));
    ASSERT_TRUE(VerwijderEntraBron(*store_, (*lijst)[0].ID).has_value());
    EXPECT_EQ(LijstEntraBronnen(*store_).value().size(), 3u);
}

}  // namespace
}  // namespace orvanta::store
