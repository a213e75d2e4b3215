/*
 * Runs whole wipes and one export against a real store on disk and checks the outcome with SQL,
 * the file system and the raw bytes of the database. Each test plants rows about one person next
 * to rows of others that resemble his, calls WisPersoon, WisOpnieuw or ExporteerPersoon, and
 * compares what changed and what had to stay. The fixture's `nu` is the clock the store reads, so
 * tests move it to put accounts before or after a wipe. One test closes the store and lets a
 * forked child do the wipe, so it must reopen the store before the fixture's query helpers work
 * again.
 */
#include "store/privacy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "store/gebruikers.h"
#include "store/persoonexport.h"
#include "store/postrij.h"
#include "store/testgegevens.h"

namespace orvanta::store::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class WisTest : public GegevensTest {
  protected:
    // Two administrators by base role, exactly: the test of the last administrator counts down
    // from two. The agent is the author of replies and audit entries that must keep their own name
    // after somebody else is wiped.
    void SetUp() override {
        GegevensTest::SetUp();
        gebruiker("Beheer Een", "b1@x.nl", "beheerder");
        gebruiker("Beheer Twee", "b2@x.nl", "beheerder");
        agent_ = gebruiker("Ada Agent", "ada@x.nl");
    }

    // The stream is a temporary that closes at the end of its statement, so the file is on disk
    // when this returns. The path is taken from the data folder, not from "uploads", so a test can
    // also plant files outside the folders the wipe may touch.
    void bestand(const std::string& relatief) {
        const fs::path p = fs::path(store_->Data()) / relatief;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "inhoud";
    }
    bool bestaat(const std::string& relatief) { return fs::exists(fs::path(store_->Data()) / relatief); }

    int64_t agent_ = 0;
};

// One person in every place the desk keeps him, and a namesake's ticket and an address that
// differs from his by one character ("_" is no wildcard), each compared before and after.
TEST_F(WisTest, WipesThePersonEverywhereAndNothingElse) {
    // In a LIKE pattern the underscore of the first address would match the "x" of the second, so
    // a wildcard match would show up as damage to the second person's rows.
    const int64_t p = gebruiker("Piet Puk", "p_puk@x.nl", "melder");
    const int64_t q = gebruiker("Kees Ander", "pxpuk@x.nl", "melder");
    const std::string P = std::to_string(p), Q = std::to_string(q), A = std::to_string(agent_);
    // Ticket 1 is his by id, so name and address both go from its texts. Ticket 2 has another
    // caller and only mentions him: there the address goes in whatever case, while the name stays,
    // since it may belong to a namesake. Ticket 3 holds only the look-alike address and must come
    // through unchanged.
    sql("INSERT INTO tickets (id, nummer, onderwerp, beschrijving, melder_id, melder_naam, melder_email, cc) VALUES "
        "(1, 'T-1', 'Piet Puk meldt', 'Bel PIET PUK op p_puk@x.nl', " +
        P +
        ", 'Piet Puk', 'p_puk@x.nl', NULL), "
        "(2, 'T-2', 'Piet Puk is ook hier', 'zie P_Puk@X.nl', " +
        Q +
        ", 'Kees Ander', 'pxpuk@x.nl', "
        "'a@x.nl; P_PUK@x.nl ,pxpuk@x.nl'), "
        "(3, 'T-3', 'Los', 'voor pxpuk@x.nl', " +
        Q + ", 'Kees Ander', 'pxpuk@x.nl', 'pxpuk@x.nl')");
    // Replies 10 and 11 hang under his own ticket and lose the name whoever wrote them. Replies 12
    // and 13 are the agent's on another caller's ticket: the first names him and stays as it is,
    // the second holds the address and loses it.
    sql("INSERT INTO comments (id, ticket_id, user_id, auteur, tekst) VALUES "
        "(10, 1, " +
        A + ", 'Ada Agent', 'Beste Piet Puk,'), (11, 1, " + P +
        ", 'Piet Puk', 'groet'), "
        "(12, 2, " +
        A + ", 'Ada Agent', 'Piet Puk belde'), (13, 2, " + A + ", 'Ada Agent', 'cc p_puk@x.nl')");
    sql("INSERT INTO events (soort, ticket_id, tekst) VALUES ('x', 1, 'mail van Piet Puk')");
    sql("INSERT INTO ticket_tekst (ticket_id, tekst) VALUES (1, 'Piet Puk p_puk@x.nl'), (3, 'pxpuk@x.nl')");
    sql("INSERT INTO ai_drafts (ticket_id, tekst) VALUES (1, 'concept')");
    // Four ways to meet an attachment: through his ticket, through his reply on another caller's
    // ticket (comment 11 on ticket 2), with a path that climbs out of the folder, and one that is
    // not his. The second path lacks the "uploads/" prefix, yet the file under "uploads" must go.
    sql("INSERT INTO attachments (ticket_id, comment_id, bestandsnaam, pad) VALUES "
        "(1, NULL, 'a.txt', 'uploads/T-1/a.txt'), (2, 11, 'b.txt', 'T-2/b.txt'), (1, NULL, 'c', '../geheim.txt'), "
        "(3, NULL, 'd.txt', 'uploads/T-3/d.txt')");
    // Ticket 20 has no caller id and is found only by its address, stored in capitals, because the
    // query compares lower(melder_email). Ticket 21 has another caller and knows him only as
    // assignee, so it is not counted in Tickets.
    sql("INSERT INTO tickets_archief (id, nummer, onderwerp, beschrijving, melder_email, melder_naam, toegewezen_id, "
        "toegewezen_naam, gearchiveerd_op) VALUES "
        "(20, 'T-20', 'Archief van Piet Puk', '', 'P_PUK@x.nl', 'Piet Puk', NULL, NULL, 'x'), "
        "(21, 'T-21', 'Ander', 'Piet Puk', 'pxpuk@x.nl', 'Kees Ander', " +
        P + ", 'Piet Puk', 'x')");
    sql("INSERT INTO comments_archief (ticket_id, user_id, auteur, tekst) VALUES (21, " + P + ", 'Piet Puk', 'ok')");
    sql("INSERT INTO attachments_archief (ticket_id, bestandsnaam, pad) VALUES (20, 'e.txt', 'uploads/T-20/e.txt')");
    // Device 1 is matched by owner id. Device 2 has no id and is matched by its owner text,
    // compared in lower case with the whole name. Device 3 belongs to somebody else.
    sql("INSERT INTO assets (id, naam, eigenaar_id, eigenaar) VALUES (1, 'L1', " + P +
        ", 'Piet Puk'), "
        "(2, 'L2', NULL, 'PIET PUK'), (3, 'L3', NULL, 'Kees Ander')");
    // Entry 1 was made by him, and entry 2 is about his account, so both lose name and address in
    // the details; entry 2 keeps the agent as its author. Entry 3 is about a ticket and loses the
    // address only. Entry 4 has no user id, but its user_naam equals the address and is replaced,
    // while the look-alike in its details stays.
    sql("INSERT INTO audit (id, op, user_id, user_naam, object_soort, object_id, details) VALUES "
        "(1, 'login', " +
        P +
        ", 'Piet Puk', '', 0, 'aangemeld als p_puk@x.nl door Piet Puk'), "
        "(2, 'maak', " +
        A + ", 'Ada Agent', 'gebruiker', " + P +
        ", 'Piet Puk aangemaakt'), "
        "(3, 'maak', " +
        A +
        ", 'Ada Agent', 'ticket', 2, 'Piet Puk genoemd, p_puk@x.nl'), "
        "(4, 'x', NULL, 'p_puk@x.nl', '', 0, 'pxpuk@x.nl')");
    // The text starts with "avatars/" but normalises to a file directly in the data folder. Seen
    // from the avatars folder that is "..", so wisFoto must leave it alone.
    sql("UPDATE users SET foto = 'avatars/../geheim.txt' WHERE id = " + P);
    for (const char* f :
         {"uploads/T-1/a.txt", "uploads/T-2/b.txt", "uploads/T-3/d.txt", "uploads/T-20/e.txt", "geheim.txt"})
        bestand(f);

    // Bijlagen counts rows, not files: the row whose path climbs out is deleted and counted
    // although its file stays. Rows under his tickets are removed before those under his replies,
    // so a row that fits both is counted once.
    auto r = WisPersoon(*store_, p);
    ASSERT_TRUE(r.has_value()) << r.error().tekst();
    EXPECT_EQ(r->Tickets, 2);    // T-1 and archived T-20
    EXPECT_EQ(r->Reacties, 2);   // his live and archived reply
    EXPECT_EQ(r->Bijlagen, 4);   // two of T-1, one of his reply, one of T-20
    EXPECT_EQ(r->Apparaten, 2);  // by id and by name

    // Nullable columns go through coalesce because in SQL one NULL would turn the whole joined
    // text into NULL. The subqueries with ORDER BY give group_concat its rows in a known order.
    const struct {
        std::string query, verwacht;
    } gevallen[] = {
        {"SELECT melder_naam || '|' || coalesce(melder_email, 'NULL') || '|' || coalesce(melder_id, 'NULL') "
         "FROM tickets WHERE id = 1",
         "[verwijderd]|NULL|NULL"},
        {"SELECT onderwerp || '|' || beschrijving FROM tickets WHERE id = 1",
         "[verwijderd] meldt|Bel [verwijderd] op [verwijderd]"},
        // Another caller's ticket: the name stays, the address goes, the cc list loses only him.
        {"SELECT onderwerp || '|' || beschrijving || '|' || cc FROM tickets WHERE id = 2",
         "Piet Puk is ook hier|zie [verwijderd]|a@x.nl, pxpuk@x.nl"},
        {"SELECT beschrijving || '|' || cc FROM tickets WHERE id = 3", "voor pxpuk@x.nl|pxpuk@x.nl"},
        {"SELECT group_concat(coalesce(auteur, 'NULL') || ':' || tekst, '/') FROM (SELECT * FROM comments ORDER BY id)",
         "Ada Agent:Beste [verwijderd],/[verwijderd]:groet/Ada Agent:Piet Puk belde/Ada Agent:cc [verwijderd]"},
        {"SELECT tekst FROM events WHERE ticket_id = 1 AND soort = 'x'", "mail van [verwijderd]"},
        {"SELECT group_concat(tekst, '/') FROM (SELECT * FROM ticket_tekst ORDER BY ticket_id)",
         "[verwijderd] [verwijderd]/pxpuk@x.nl"},
        {"SELECT count(*) FROM ai_drafts", "0"},
        {"SELECT group_concat(pad, '/') FROM attachments", "uploads/T-3/d.txt"},
        {"SELECT onderwerp || '|' || melder_naam || '|' || coalesce(melder_email, 'NULL') FROM tickets_archief "
         "WHERE id = 20",
         "Archief van [verwijderd]|[verwijderd]|NULL"},
        // Archived as the assignee: his name goes, the caller's text keeps the namesake.
        {"SELECT beschrijving || '|' || toegewezen_naam || '|' || coalesce(toegewezen_id, 'NULL') FROM "
         "tickets_archief WHERE id = 21",
         "Piet Puk|[verwijderd]|NULL"},
        {"SELECT auteur FROM comments_archief", "[verwijderd]"},
        {"SELECT count(*) FROM attachments_archief", "0"},
        {"SELECT group_concat(coalesce(eigenaar, 'NULL') || ':' || coalesce(eigenaar_id, 'NULL'), '/') FROM "
         "(SELECT * FROM assets ORDER BY id)",
         "NULL:NULL/NULL:NULL/Kees Ander:NULL"},
        {"SELECT group_concat(user_naam || ':' || details, '/') FROM (SELECT * FROM audit WHERE id <= 4 ORDER BY id)",
         "[verwijderd]:aangemeld als [verwijderd] door [verwijderd]/Ada Agent:[verwijderd] aangemaakt/"
         "Ada Agent:Piet Puk genoemd, [verwijderd]/[verwijderd]:pxpuk@x.nl"},
        {"SELECT count(*) FROM users WHERE id = " + P, "0"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(tekst(g.query), g.verwacht) << g.query;

    // The files go only after the transaction has committed, by the paths collected while their
    // rows were deleted.
    EXPECT_FALSE(bestaat("uploads/T-1/a.txt"));
    EXPECT_FALSE(bestaat("uploads/T-2/b.txt"));
    EXPECT_FALSE(bestaat("uploads/T-20/e.txt"));
    EXPECT_TRUE(bestaat("uploads/T-3/d.txt"));
    // Neither the attachment row nor the photo path may reach outside their folders.
    EXPECT_TRUE(bestaat("geheim.txt"));
}

// The name goes before the address, names of 2 characters or fewer stay, and case is
// ignored beyond ASCII.
TEST_F(WisTest, NamePatternRulesInTexts) {
    // Case 1: a name of two characters gives no pattern, so only the address is replaced. Case 2:
    // the name is replaced first, which breaks up the address, so the address pattern no longer
    // fits and "@x.nl" remains. Case 3: the accented capitals are folded through text::ToLower.
    // Case 4: "." and "*" are plain characters, so "aXbYc" does not match.
    const struct {
        std::string naam, email, voor, na;
    } gevallen[] = {
        {"Bo", "bo@x.nl", "Bo schreef bo@x.nl", "Bo schreef [verwijderd]"},
        {"Jan", "jan@x.nl", "van JAN@x.nl", "van [verwijderd]@x.nl"},
        {"Élodie Prévost", "ep@x.nl", "ÉLODIE PRÉVOST belde", "[verwijderd] belde"},
        {"a.b*c", "ab@x.nl", "a.b*c en aXbYc", "[verwijderd] en aXbYc"},
    };
    int n = 0;
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        const int64_t p = gebruiker(g.naam, g.email, "melder");
        // The counter gives every round its own ticket number.
        const int64_t t = ticket("N-" + std::to_string(++n));
        // The caller id makes the ticket his, which is what lets the name pattern apply at all; by
        // address alone only the address would be replaced. Binding the text spares the cases any
        // SQL quoting.
        EXPECT_TRUE(store_->Schrijf([&](sqlite::Database& db) {
            return db.run("UPDATE tickets SET melder_id = ?, beschrijving = ? WHERE id = ?", p, g.voor, t);
        }));
        ASSERT_TRUE(WisPersoon(*store_, p).has_value());
        EXPECT_EQ(tekst("SELECT beschrijving FROM tickets WHERE id = " + std::to_string(t)), g.na);
    }
}

// The check has two parts: does this user hold the administrator role in any way, and do at least
// two users have it as base role. The first two wipes each find two and pass; the second leaves
// one, so the third is refused.
TEST_F(WisTest, TheLastAdministratorIsRefused) {
    const int64_t extra = gebruiker("Extra Beheer", "eb@x.nl");
    sql("INSERT INTO user_rollen (user_id, rol) VALUES (" + std::to_string(extra) + ", 'beheerder')");
    // Two by base role: the one with the extra role may go, and so may one of the two.
    ASSERT_TRUE(WisPersoon(*store_, extra).has_value());
    const int64_t b1 = tel("SELECT id FROM users WHERE email = 'b1@x.nl'");
    ASSERT_TRUE(WisPersoon(*store_, b1).has_value());
    const int64_t b2 = tel("SELECT id FROM users WHERE email = 'b2@x.nl'");
    // The refusal comes from inside the transaction, before any row is changed, and WisPersoon
    // then returns before it reaches the files or the list.
    auto r = WisPersoon(*store_, b2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tekst(), "dit is de laatste beheerder");
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE id = " + std::to_string(b2)), 1);
    EXPECT_EQ(gewistLijst(*store_).size(), 2u);  // the refusal adds nothing
}

// The list holds one private fingerprint per address; a later wipe of the same address
// moves its moment on, and the start wipes again whoever a restored backup brought back.
TEST_F(WisTest, TheWipedListWipesRestoredAccountsAgain) {
    // The creation moment is overwritten in the stored-time form, because WisOpnieuw compares it
    // as text with the moment in the list.
    const auto gemaakt = [&](const std::string& naam, const std::string& email, Moment op) {
        const int64_t id = gebruiker(naam, email, "melder");
        sql("UPDATE users SET created_at = '" + TijdTekst(op) + "' WHERE id = " + std::to_string(id));
        return id;
    };
    // Kept apart because `nu` moves on below. The first account is made at t0 - 24 h and wiped at
    // t0; the second is made at t0 + 23 h and wiped at t0 + 48 h.
    const Moment t0 = nu;
    const int64_t eerst = gemaakt("Piet Puk", "p_puk@x.nl", t0 - hours(24));
    ASSERT_TRUE(WisPersoon(*store_, eerst).has_value());

    const fs::path lijst = fs::path(store_->Data()) / "gewist.json";
    struct stat info {};
    ASSERT_EQ(::stat(lijst.c_str(), &info), 0);
    // The mask drops the file-type bits of st_mode, leaving the permissions: read and write for
    // the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    auto regels = gewistLijst(*store_);
    ASSERT_EQ(regels.size(), 1u);
    // Spaces around the address and capitals in it must give the same fingerprint, or a
    // differently typed address would escape the second wipe.
    EXPECT_EQ(regels[0].Afdruk, gewistAfdruk("  P_Puk@X.nl "));
    EXPECT_EQ(regels[0].Afdruk.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(regels[0].Afdruk.size(), 64u);
    std::ifstream in(lijst);
    const std::string inhoud((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(inhoud.find("p_puk"), std::string::npos);

    // A new account with the address, wiped later: still one entry, its moment now the latest.
    nu += hours(24);
    const int64_t later = gemaakt("Piet Puk", "p_puk@x.nl", nu - hours(1));
    nu += hours(24);
    ASSERT_TRUE(WisPersoon(*store_, later).has_value());
    regels = gewistLijst(*store_);
    ASSERT_EQ(regels.size(), 1u);
    EXPECT_EQ(regels[0].Op, TijdTekst(nu));

    // A restored backup brings both accounts back; an account made after the last wipe stays.
    gemaakt("Piet Puk", "p_puk@x.nl", t0 - hours(24));
    // The restored address is put in capitals, so the match has to come from the fingerprint's own
    // lower-casing.
    sql("UPDATE users SET email = 'P_PUK@x.nl' WHERE created_at = '" + TijdTekst(t0 - hours(24)) + "'");
    gemaakt("Piet Puk", "p_puk2@x.nl", t0);  // another address altogether
    EXPECT_EQ(WisOpnieuw(*store_), 1);
    // Made at t0 + 25 h: after the first wipe, but before the latest at t0 + 48 h. Had the list
    // kept the first moment, t0, this account would stay.
    gemaakt("Piet Puk", "p_puk@x.nl", t0 + hours(25));  // the second account, from the backup
    EXPECT_EQ(WisOpnieuw(*store_), 1);
    gemaakt("Piet Puk", "p_puk@x.nl", nu + hours(1));  // made again after the wipe
    EXPECT_EQ(WisOpnieuw(*store_), 0);
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE email = 'p_puk@x.nl'"), 1);

    // A damaged list counts as empty.
    std::ofstream(lijst) << "{kapot";
    // The parser runs without exceptions and yields a value that is not an array, which
    // gewistLijst turns into an empty list; the start then wipes nobody.
    EXPECT_TRUE(gewistLijst(*store_).empty());
    EXPECT_EQ(WisOpnieuw(*store_), 0);
}

// A wipe killed part-way leaves the database wholly before it or wholly after it.
TEST_F(WisTest, AKilledWipeLeavesTheDatabaseWhole) {
    // Large enough to give the wipe work to do when the kill arrives.
    constexpr int aantal = 2000;
    const int64_t p = gebruiker("Piet Puk", "p_puk@x.nl", "melder");
    const std::string P = std::to_string(p);
    // One transaction for all inserts, which spares a commit per statement.
    sql("BEGIN");
    for (int i = 0; i < aantal; ++i) {
        // Every ticket gets two replies holding just his name. One is his own; the other has no
        // user id and is reached only through the ticket, so a full wipe changes 2 × 2000 = 4000
        // texts.
        const std::string n = std::to_string(i + 100);
        sql("INSERT INTO tickets (id, nummer, onderwerp, beschrijving, melder_id, melder_naam) VALUES (" + n + ", 'K-" +
            n + "', 'Piet Puk', 'p_puk@x.nl', " + P +
            ", 'Piet Puk'); "
            "INSERT INTO comments (ticket_id, user_id, auteur, tekst) VALUES (" +
            n + ", " + P + ", 'Piet Puk', 'Piet Puk'), (" + n + ", NULL, 'Ada', 'Piet Puk')");
    }
    sql("COMMIT");
    const std::string pad = store_->Pad();
    // An SQLite connection must not be carried across a fork, so the parent lets go of the store
    // first and the child opens its own.
    ASSERT_TRUE(store_->Close());
    store_.reset();

    // The child writes one byte once its store is open. The parent blocks on that byte, so the
    // delay before the kill runs from the start of the wipe and not from the slower opening.
    int pijp[2];
    ASSERT_EQ(::pipe(pijp), 0);
    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    // The child leaves through _exit, which skips the exit handlers and the buffered output it
    // inherited from the test process.
    if (kind == 0) {
        auto s = Store::Open(pad);
        if (!s) ::_exit(2);
        (void)!::write(pijp[1], "x", 1);
        ::_exit(WisPersoon(**s, p) ? 0 : 3);
    }
    char c = 0;
    ASSERT_EQ(::read(pijp[0], &c, 1), 1);
    // Where the kill lands depends on the machine: before the commit, after it, or during the
    // clean-up that follows. The checks accept both whole states and only reject a mixture.
    std::this_thread::sleep_for(milliseconds(20));
    ::kill(kind, SIGKILL);
    int status = 0;
    ::waitpid(kind, &status, 0);
    ::close(pijp[0]);
    ::close(pijp[1]);

    // Opening the database again makes SQLite recover: journal pages without a commit are ignored,
    // so an interrupted transaction is gone.
    auto s = Store::Open(pad);
    ASSERT_TRUE(s.has_value()) << s.error().tekst();
    store_ = std::move(*s);
    // The user row tells which state to expect: its deletion is in the same transaction as the
    // changes to tickets and replies, so all three must agree.
    const int64_t gebruikers = tel("SELECT count(*) FROM users WHERE id = " + P);
    const int64_t geraakt = tel("SELECT count(*) FROM tickets WHERE melder_naam = '[verwijderd]'");
    const int64_t teksten = tel("SELECT count(*) FROM comments WHERE tekst = '[verwijderd]'");
    if (gebruikers == 1) {
        EXPECT_EQ(geraakt, 0);
        EXPECT_EQ(teksten, 0);
    } else {
        EXPECT_EQ(geraakt, aantal);
        EXPECT_EQ(teksten, 2 * aantal);
    }
}

// After a wipe neither the database file nor its journal holds the name or the
// address any more: not in freed space, not in old page versions.
TEST_F(WisTest, NothingOfTheWipedPersonIsLeftInTheFiles) {
    // A name and address unlikely to occur elsewhere, because the files are searched for the
    // separate words as well.
    const int64_t p = gebruiker("Zebulon Quixote", "zq_uniek@voorbeeld.nl", "melder");
    const std::string P = std::to_string(p);
    // Fills 200 tickets with one reply each, numbered from `van`; the two calls must use ranges
    // that do not overlap.
    auto vul = [&](int van) {
        sql("BEGIN");
        for (int i = van; i < van + 200; ++i) {
            const std::string n = std::to_string(i);
            sql("INSERT INTO tickets (id, nummer, onderwerp, beschrijving, melder_id, melder_naam, melder_email) "
                "VALUES (" +
                n + ", 'Z-" + n + "', 'Zebulon Quixote belt', 'mail zq_uniek@voorbeeld.nl', " + P +
                ", 'Zebulon Quixote', 'zq_uniek@voorbeeld.nl'); "
                "INSERT INTO comments (ticket_id, user_id, auteur, tekst) VALUES (" +
                n + ", " + P + ", 'Zebulon Quixote', 'groet van Zebulon Quixote')");
        }
        sql("COMMIT");
    };
    // Half of it in the database file, half still in the journal.
    vul(1000);
    sql("PRAGMA wal_checkpoint(TRUNCATE)");
    vul(2000);
    // A mail still waiting in the queue for him.
    ASSERT_TRUE(ZetMailsInRij(*store_, "uitnodiging", "uitnodiging:" + P,
                              {{"ZQ_uniek@voorbeeld.nl", "Welkom Zebulon Quixote", "Hallo Zebulon"}}));
    // The queued mail has the address in capitals and is found by lower(trim(aan)). Deleting the
    // row frees its space, and the rewrite after the commit has to leave no copy of subject or
    // body behind.
    ASSERT_TRUE(WisPersoon(*store_, p).has_value());

    // The journal is read too, since it can hold pages as they were before the wipe. An absent or
    // emptied journal reads as no bytes and passes.
    for (const std::string achter : {"", "-wal"}) {
        std::ifstream in(store_->Pad() + achter, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Folding the case lets one spelling find every variant; the cast to unsigned char keeps
        // bytes above 127 within what tolower accepts.
        for (char& c : bytes) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* spoor : {"zebulon quixote", "zq_uniek@voorbeeld.nl", "zebulon", "quixote", "zq_uniek"})
            EXPECT_EQ(bytes.find(spoor), std::string::npos) << spoor << " in brennick.db" << achter;
    }
}

// The export gathers the person's live and archived tickets with their public conversation,
// his replies, files, devices and audit entries; cc lists match whole addresses only.
TEST_F(WisTest, ExportGathersThePersonAndNobodyElse) {
    const int64_t p = gebruiker("Jan Doe", "j_doe@x.nl", "melder");
    const int64_t q = gebruiker("Jax Doe", "jxdoe@x.nl", "melder");
    const std::string P = std::to_string(p), Q = std::to_string(q), A = std::to_string(agent_);
    // Ticket 1 is his by id, and ticket 2 by address alone, in other capitals. Ticket 3 has him in
    // cc. Ticket 4 must not match: one cc address differs at the underscore, the other contains
    // his whole address after an extra "a", which a substring test would accept.
    sql("INSERT INTO tickets (id, nummer, onderwerp, melder_id, melder_email, cc, created_at) VALUES "
        "(1, 'T-1', 'Eigen', " +
        P +
        ", 'j_doe@x.nl', 'J_DOE@x.nl', '2026-01-01 10:00:00'), "
        "(2, 'T-2', 'Van adres', NULL, 'J_Doe@X.nl', NULL, '2026-01-02 10:00:00'), "
        "(3, 'T-3', 'In cc', " +
        Q +
        ", 'jxdoe@x.nl', 'a@x.nl; J_DOE@x.nl', '2026-01-03 10:00:00'), "
        "(4, 'T-4', 'Alleen jxdoe', " +
        Q + ", 'jxdoe@x.nl', 'jxdoe@x.nl, aj_doe@x.nl', '2026-01-04 10:00:00')");
    // Reply 11 is internal and must stay out of the conversation of ticket 1. Reply 12 is internal
    // as well, but he wrote it himself, so it does appear among his replies.
    sql("INSERT INTO comments (id, ticket_id, user_id, auteur, tekst, intern, created_at) VALUES "
        "(10, 1, " +
        A + ", 'Ada Agent', 'publiek', 0, 'c1'), (11, 1, " + A +
        ", 'Ada Agent', 'intern', 1, 'c2'), "
        "(12, 3, " +
        P + ", 'Jan Doe', 'eigen notitie', 1, 'c3')");
    sql("INSERT INTO attachments (ticket_id, bestandsnaam, pad) VALUES (1, 'a.txt', 'uploads/T-1/a.txt'), "
        "(4, 'b.txt', 'uploads/T-4/b.txt')");
    sql("INSERT INTO tickets_archief (id, nummer, onderwerp, melder_id, gearchiveerd_op) VALUES "
        "(20, 'T-20', 'Oud', " +
        P + ", 'x')");
    sql("INSERT INTO comments_archief (ticket_id, user_id, auteur, tekst, created_at) VALUES "
        "(20, " +
        P + ", 'Jan Doe', 'oud antwoord', 'c4')");
    // The first entry is his own act. The second is the agent's act on his account, and its
    // address and details belong to the agent's side, so the export keeps them out.
    sql("INSERT INTO audit (op, user_id, ip, details, object_soort, object_id, created_at) VALUES "
        "('login', " +
        P + ", '10.0.0.1', 'd', '', 0, 'a1'), ('gebruiker.gewijzigd', " + A +
        ", '10.0.0.2', 'x', "
        "'gebruiker', " +
        P + ", 'a2')");
    sql("UPDATE users SET foto = 'avatars/1.bin' WHERE id = " + P);

    auto e = ExporteerPersoon(*store_, p);
    ASSERT_TRUE(e.has_value()) << e.error().tekst();
    EXPECT_EQ(e->Foto, "avatars/1.bin");
    ASSERT_EQ(e->Bijlagen.size(), 1u);
    EXPECT_EQ(e->Bijlagen[0].Pad, "uploads/T-1/a.txt");
    // An ordered parse keeps the keys as written, so their order can be checked; the library's
    // default object type would sort them.
    const auto j = nlohmann::ordered_json::parse(ExportJSON(*e));
    std::vector<std::string> sleutels;
    for (const auto& [k, v] : j.items()) sleutels.push_back(k);
    EXPECT_EQ(sleutels, (std::vector<std::string>{"gemaakt", "account", "tickets", "reacties", "bijlagen", "in_cc",
                                                  "apparaten", "tijdlijn", "meldingen", "auditlog"}));
    EXPECT_EQ(j["account"]["email"], "j_doe@x.nl");
    // The JSON says only that there is a photo; the path itself is handed to the caller in Foto.
    EXPECT_EQ(j["account"]["heeft_foto"], true);
    EXPECT_EQ(j["account"].begin().key(), "aangemaakt");

    // dump() keeps the quotes around strings and leaves booleans bare, and every value is followed
    // by a space; the expected texts below follow that form.
    const auto nummers = [](const nlohmann::ordered_json& lijst, const char* sleutel) {
        std::string uit;
        for (const auto& x : lijst) uit += x[sleutel].dump() + " ";
        return uit;
    };
    // Ticket 1 has his address in its own cc as well, yet it is listed here only and not again
    // under "in_cc".
    EXPECT_EQ(nummers(j["tickets"], "nummer"), "\"T-1\" \"T-2\" \"T-20\" ");
    EXPECT_EQ(nummers(j["tickets"], "archief"), "false false true ");
    EXPECT_EQ(j["tickets"][0]["gesprek"].dump(), R"([{"gemaakt":"c1","tekst":"publiek","van":"Ada Agent"}])");
    // A ticket without replies gives an empty array, whereas the empty top-level lists checked
    // below are null.
    EXPECT_EQ(j["tickets"][1]["gesprek"].dump(), "[]");
    EXPECT_EQ(nummers(j["reacties"], "tekst"), "\"eigen notitie\" \"oud antwoord\" ");
    EXPECT_EQ(j["reacties"][0]["ticket_id"], 3);
    EXPECT_EQ(j["bijlagen"].dump(), R"([{"ticket":"T-1","naam":"a.txt"}])");
    // T-3 names him between others; T-4 only names addresses that differ by a wildcard.
    EXPECT_EQ(nummers(j["in_cc"], "nummer"), "\"T-3\" ");
    EXPECT_TRUE(j["apparaten"].is_null());
    EXPECT_TRUE(j["meldingen"].is_null());
    // The second raw string needs the delimiter x, because its text contains a closing bracket
    // followed by a quote, which would end a plain raw string.
    EXPECT_EQ(j["auditlog"].dump(), R"([{"details":"d","gemaakt":"a1","handeling":"login","ip":"10.0.0.1"},)"
                                    R"x({"gemaakt":"a2","handeling":"gebruiker.gewijzigd (door de desk)"}])x");

    // Coded lines are rewritten for the reader; only the timeline's texts and the audit details.
    MaakLeesbaar(*e, [](std::string_view sectie, std::string_view tekst) {
        // Putting the section in front of the text shows in the result which texts were passed
        // through, and under which section.
        return std::string(sectie) + ":" + std::string(tekst);
    });
    const auto leesbaar = nlohmann::ordered_json::parse(ExportJSON(*e));
    EXPECT_EQ(leesbaar["auditlog"][0]["details"], "auditlog:d");
    // An entry that had no details gets none from the rewriting, not even an empty one.
    EXPECT_FALSE(leesbaar["auditlog"][1].contains("details"));
    EXPECT_EQ(leesbaar["reacties"], j["reacties"]);

    auto onbekend = ExporteerPersoon(*store_, 999999);
    ASSERT_FALSE(onbekend.has_value());
    EXPECT_TRUE(onbekend.error().is(FoutSoort::geenRijen));
}

}  // namespace
}  // namespace orvanta::store::test
