/*
 * Runs the archive on a store in a test folder, with real SQLite tables and real files. The
 * fixture makes tickets that have a row in every child table and two files on disk; the tests run
 * the archiving, then count rows in each live table and its `_archief` twin, and look for the
 * files. Listing, purging and restoring start from tickets archived that way. The tests on terms
 * set dates around the store's fixed clock, and the restore tests add a live ticket that holds the
 * archived one's number. The last test kills a child process during its run and counts again.
 */
#include "store/archief.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "store/bijlagen.h"
#include "store/event.h"
#include "store/kalender.h"
#include "store/testgegevens.h"
#include "store/tickets.h"

namespace orvanta::store::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The store's clock stands at 2026-03-02 09:00 UTC; these are moments before it.
std::string maandenTerug(int maanden) {
    // The 2nd exists in every month, so taking off months always gives a valid date: 25 gives
    // 2024-02-02T09:00, and 24 would fall exactly on a limit of two years.
    const year_month_day d = year{2026} / March / 2;
    return TijdTekst(sys_days{d - months{maanden}} + hours{9});
}

class ArchiefTest : public GegevensTest {
  protected:
    // Ids 50, 60, 70 and 80 are fixed because ticketMetAlles and the tests write them literally in
    // their SQL. The agent's id is handed out by the store, so it is kept in agent_ and pasted
    // into the statements.
    void SetUp() override {
        GegevensTest::SetUp();
        sql("INSERT INTO teams (id, naam) VALUES (50, 'Facilitair'); "
            "INSERT INTO categories (id, naam) VALUES (60, 'Printers'); "
            "INSERT INTO locations (id, naam) VALUES (70, 'Gebouw A'); "
            "INSERT INTO assets (id, naam) VALUES (80, 'Laptop 12')");
        agent_ = gebruiker("Ada Agent", "ada@example.org");
    }

    // ASSERT_TRUE leaves this helper and not the calling test: after a failed write the test is
    // marked failed but runs on with the old setting.
    void zet(const std::string& sleutel, const std::string& waarde) {
        ASSERT_TRUE(test::ZetRuw(*store_, sleutel, waarde));
    }

    // A ticket with one of every kind of child row: a reply with a file, a file of the
    // ticket itself, a history line, a device link, an AI text, a notification and a draft.
    // Both files are written under uploads/<nummer>/.
    int64_t ticketMetAlles(const std::string& nummer, const std::string& status, std::optional<std::string> gesloten,
                           const std::string& bijgewerkt, std::optional<std::string> verwijderd = std::nullopt) {
        // The insert and lastInsertId share one Schrijf call, so the id read is that of this
        // insert. `bijgewerkt` fills both opgelost_op and updated_at (?5), which is why the
        // restore test expects the resolution moment at 30 months back. An EXPECT is used because
        // an ASSERT cannot return from a function that yields a value.
        const int64_t id = store_->Schrijf([&](sqlite::Database& db) -> int64_t {
            auto r = db.run(
                "INSERT INTO tickets (nummer, onderwerp, melder_naam, status, team_id, categorie_id, locatie_id, "
                "toegewezen_id, gesloten_op, opgelost_op, updated_at, verwijderd_op, cc, antwoord_voorkeur) "
                "VALUES (?1, 'Printer kapot', 'Bram Melder', ?2, 50, 60, 70, ?3, ?4, ?5, ?5, ?6, "
                "'cc@example.org', 'mail')",
                nummer, status, agent_, gesloten, bijgewerkt, verwijderd);
            EXPECT_TRUE(r.has_value()) << r.error().tekst();
            return db.lastInsertId();
        });
        const std::string t = std::to_string(id);
        sql("INSERT INTO comments (ticket_id, user_id, auteur, tekst) VALUES (" + t + ", " + std::to_string(agent_) +
            ", 'Ada Agent', 'Zie bijlage')");
        // The live table hands out its highest id plus one, so the highest id is the reply just
        // written. foto.jpg gets it as comment_id; log.txt gets none and so belongs to the ticket
        // itself.
        const std::string c = std::to_string(tel("SELECT max(id) FROM comments"));
        sql("INSERT INTO attachments (ticket_id, comment_id, bestandsnaam, pad, grootte) VALUES (" + t + ", " + c +
            ", 'foto.jpg', 'uploads/" + nummer +
            "/r.jpg', 3); "
            "INSERT INTO attachments (ticket_id, bestandsnaam, pad, grootte) VALUES (" +
            t + ", 'log.txt', 'uploads/" + nummer +
            "/t.txt', 3); "
            "INSERT INTO events (soort, ticket_id, tekst) VALUES ('status', " +
            t +
            ", 'Gesloten'); "
            "INSERT INTO ticket_assets (ticket_id, asset_id) VALUES (" +
            t +
            ", 80); "
            "INSERT INTO ticket_tekst (ticket_id, tekst) VALUES (" +
            t + ", 'tonerlekkage " + nummer +
            "'); "
            "INSERT INTO notificaties (user_id, ticket_id, soort, tekst) VALUES (" +
            std::to_string(agent_) + ", " + t +
            ", 'x', 'y'); "
            "INSERT INTO ai_drafts (ticket_id, tekst) VALUES (" +
            t + ", 'concept')");
        // The paths equal the `pad` values stored above, and the three bytes written match
        // `grootte` 3.
        schrijfBestand("uploads/" + nummer + "/r.jpg");
        schrijfBestand("uploads/" + nummer + "/t.txt");
        return id;
    }

    void schrijfBestand(const std::string& relatief) {
        const fs::path p = map_.pad() / relatief;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "abc";
    }
    // Follows symbolic links, so a link whose target is gone counts as absent; the removal test
    // asks for the link's own status for that reason.
    bool bestaat(const std::string& relatief) { return fs::exists(map_.pad() / relatief); }

    // Rows of the ticket id in the live table and in its archive table.
    std::pair<int64_t, int64_t> rijen(const std::string& tabel, int64_t id) {
        // Counting by the same id on both sides holds as long as the archive kept the ticket's id.
        // The test with reused ids therefore takes the id from HaalArchiefTicket instead.
        const std::string kolom = tabel == "tickets" ? "id" : "ticket_id";
        return {tel("SELECT count(*) FROM " + tabel + " WHERE " + kolom + " = " + std::to_string(id)),
                tel("SELECT count(*) FROM " + tabel + "_archief WHERE " + kolom + " = " + std::to_string(id))};
    }

    // On a failed run this yields zero counts, so the caller's own checks still run and fail
    // visibly next to the error text.
    ArchiefResultaat archiveer() {
        auto r = ArchiveerTickets(*store_);
        EXPECT_TRUE(r.has_value()) << r.error().tekst();
        return r.value_or(ArchiefResultaat{});
    }

    int64_t agent_ = 0;
};

// With a term of two years the limit is 2024-03-02 09:00. A moment 25 months back (2024-02-02)
// lies before it and one 23 months back (2024-04-02) after it, so each pair of cases straddles the
// limit.
TEST_F(ArchiefTest, MovesExactlyTheOldClosedTicketsWithAllTheirRows) {
    zet("archief_na_jaren", "2");
    struct Geval {
        std::string nummer, status;
        std::optional<std::string> gesloten;
        std::string bijgewerkt;
        std::optional<std::string> verwijderd;
        bool gearchiveerd;
    };
    // Each row differs from a ticket that moves in one deciding respect: age, status, trash or a
    // missing closing moment. Two rows expect a move, which is the count checked after the run.
    const std::vector<Geval> gevallen = {
        {"A-25", "gesloten", maandenTerug(25), maandenTerug(25), std::nullopt, true},
        {"A-23", "gesloten", maandenTerug(23), maandenTerug(23), std::nullopt, false},
        // The closing moment counts, not the last change.
        {"A-nieuw", "gesloten", maandenTerug(23), maandenTerug(30), std::nullopt, false},
        {"A-opgelost", "opgelost", std::nullopt, maandenTerug(40), std::nullopt, false},
        {"A-prullenbak", "gesloten", maandenTerug(30), maandenTerug(30), maandenTerug(29), false},
        // Without a closing moment the last change decides.
        {"A-zonder-25", "gesloten", std::nullopt, maandenTerug(25), std::nullopt, true},
        {"A-zonder-23", "gesloten", std::nullopt, maandenTerug(23), std::nullopt, false},
    };
    std::vector<int64_t> ids;
    // ids[i] belongs to gevallen[i]; the checking loop below depends on this shared order.
    for (const auto& g : gevallen)
        ids.push_back(ticketMetAlles(g.nummer, g.status, g.gesloten, g.bijgewerkt, g.verwijderd));

    EXPECT_EQ(archiveer().Gearchiveerd, 2);

    for (std::size_t i = 0; i < gevallen.size(); ++i) {
        SCOPED_TRACE(gevallen[i].nummer);
        // `live` is 1 for a ticket that stays and 0 for one that moves, and gives both expected
        // counts. For attachments, with two rows per ticket, A-25 must show (0, 2) and A-23 (2,
        // 0); a row on both sides or on neither fails.
        const int64_t live = gevallen[i].gearchiveerd ? 0 : 1;
        for (const char* tabel : {"tickets", "comments", "attachments", "events", "ticket_assets", "ticket_tekst"}) {
            SCOPED_TRACE(tabel);
            const int64_t perTicket = std::string(tabel) == "attachments" ? 2 : 1;
            EXPECT_EQ(rijen(tabel, ids[i]), std::make_pair(live * perTicket, (1 - live) * perTicket));
        }
        // Notifications and drafts are outside the loop over paired tables: for an archived ticket
        // they are simply expected to be gone from the live table.
        EXPECT_EQ(tel("SELECT count(*) FROM notificaties WHERE ticket_id = " + std::to_string(ids[i])), live);
        EXPECT_EQ(tel("SELECT count(*) FROM ai_drafts WHERE ticket_id = " + std::to_string(ids[i])), live);
        // The inner double quotes make the number a phrase. Without them the hyphen in "A-25"
        // would be read as query syntax. As a phrase it does not match "A-zonder-25" either, so
        // each count concerns one ticket.
        EXPECT_EQ(tel("SELECT count(*) FROM ticket_zoek WHERE ticket_zoek MATCH '\"" + gevallen[i].nummer + "\"'"),
                  live);
        EXPECT_EQ(
            tel("SELECT count(*) FROM ticket_tekst_fts WHERE ticket_tekst_fts MATCH '\"" + gevallen[i].nummer + "\"'"),
            live);
    }

    // The archived row keeps the ticket's fields and the names of its references; the
    // reply's file still hangs from the reply.
    const std::string a = std::to_string(ids[0]);
    // In SQL, joining text with NULL gives NULL, so a single missing name or field makes the whole
    // comparison fail. The last part is the store's clock, not the ticket's own date.
    EXPECT_EQ(tekst("SELECT team_naam || '|' || categorie_naam || '|' || locatie_naam || '|' || toegewezen_naam || "
                    "'|' || cc || '|' || antwoord_voorkeur || '|' || gearchiveerd_op FROM tickets_archief WHERE id = " +
                    a),
              "Facilitair|Printers|Gebouw A|Ada Agent|cc@example.org|mail|2026-03-02T09:00:00.000Z");
    EXPECT_EQ(tel("SELECT count(*) FROM attachments_archief b JOIN comments_archief c ON c.id = b.comment_id "
                  "WHERE b.ticket_id = " +
                  a + " AND b.bestandsnaam = 'foto.jpg'"),
              1);
    // The files stay where they are.
    EXPECT_TRUE(bestaat("uploads/A-25/r.jpg"));
    // A second run finds nothing more.
    EXPECT_EQ(archiveer().Gearchiveerd, 0);
}

// The live tables hand out the highest id plus one again once the newest row has moved,
// so a later ticket (and its comment, files and history line) can carry ids the archive
// already holds; it must still move, whole, with its reply's file on its own reply.
TEST_F(ArchiefTest, ATicketWithIdsTheArchiveHoldsStillMoves) {
    const int64_t eerste = ticketMetAlles("R-1", "gesloten", maandenTerug(30), maandenTerug(30));
    ASSERT_EQ(archiveer().Gearchiveerd, 1);
    const int64_t tweede = ticketMetAlles("R-2", "gesloten", maandenTerug(30), maandenTerug(30));
    // The premise of the test: the live table was empty again, so R-2 got R-1's id. Should ids
    // ever stop being reused, the test ends here instead of passing without having tried a
    // collision.
    ASSERT_EQ(tweede, eerste);
    ASSERT_EQ(archiveer().Gearchiveerd, 1);

    EXPECT_EQ(tel("SELECT count(*) FROM tickets"), 0);
    for (const std::string nummer : {"R-1", "R-2"}) {
        SCOPED_TRACE(nummer);
        // Looks up by number, since both tickets once had the same id. Had they ended up under one
        // ticket_id, the count of files below would be 4 and not 2.
        const auto inhoud = HaalArchiefTicket(*store_, nummer);
        ASSERT_TRUE(inhoud.has_value());
        EXPECT_EQ(inhoud->reacties.size(), 1u);
        EXPECT_EQ(inhoud->events.size(), 1u);
        const std::string id = std::to_string(inhoud->ticket.ID);
        EXPECT_EQ(tel("SELECT count(*) FROM attachments_archief WHERE ticket_id = " + id), 2);
        // The reply ids collided as well. Demanding the same ticket_id on the file and on its
        // reply catches a file that still points at the old reply id, which may now belong to the
        // other ticket.
        EXPECT_EQ(tel("SELECT count(*) FROM attachments_archief b JOIN comments_archief c ON c.id = b.comment_id "
                      "WHERE b.ticket_id = " +
                      id + " AND c.ticket_id = " + id),
                  1);
        EXPECT_EQ(tel("SELECT count(*) FROM ticket_assets_archief WHERE ticket_id = " + id), 1);
        EXPECT_EQ(tekst("SELECT tekst FROM ticket_tekst_archief WHERE ticket_id = " + id), "tonerlekkage " + nummer);
    }
    // And the second comes back as whole as the first.
    ASSERT_TRUE(HerstelUitArchief(*store_, "R-2").has_value());
    // Joins file to reply, reply to ticket and file to ticket at once, so the count is 1 only when
    // all three links agree after the restore.
    EXPECT_EQ(tel("SELECT count(*) FROM attachments b JOIN comments c ON c.id = b.comment_id "
                  "JOIN tickets t ON t.id = c.ticket_id AND t.id = b.ticket_id WHERE t.nummer = 'R-2'"),
              1);
}

TEST_F(ArchiefTest, PurgesAfterItsTermWithTheFilesInsideUploadsOnly) {
    zet("archief_na_jaren", "2");
    // 80 months back is 2019-07-02, well past the two years, but the archiving moment becomes
    // today's. The purge looks at that moment, so the test sets it back by hand further down.
    const int64_t oud = ticketMetAlles("P-oud", "gesloten", maandenTerug(80), maandenTerug(80));
    const int64_t jong = ticketMetAlles("P-jong", "gesloten", maandenTerug(80), maandenTerug(80));
    ASSERT_EQ(archiveer().Gearchiveerd, 2);
    // A stored path that leads out of "uploads" must never cost a file.
    schrijfBestand("buiten.txt");
    // The path starts with "uploads/" yet resolves to a file beside that folder, so looking at the
    // prefix alone would let it through. The row is added straight to the archive, after the move.
    sql("INSERT INTO attachments_archief (ticket_id, bestandsnaam, pad) VALUES (" + std::to_string(oud) +
        ", 'x', 'uploads/../buiten.txt')");
    // Archived five years and one day ago, against five years less a day.
    const auto vijfJaar = [&](int dagen) {
        // Five years before the clock is 2021-03-02 09:00. Offset -1 gives 2021-03-01, just past
        // the term, and +1 gives 2021-03-03, just within it.
        return TijdTekst(sys_days{year{2021} / March / 2} + days{dagen} + hours{9});
    };
    sql("UPDATE tickets_archief SET gearchiveerd_op = '" + vijfJaar(-1) + "' WHERE id = " + std::to_string(oud));
    sql("UPDATE tickets_archief SET gearchiveerd_op = '" + vijfJaar(1) + "' WHERE id = " + std::to_string(jong));

    // These values must switch the purge off and not act as a term: -3 taken literally would put
    // the limit in 2029 and delete both tickets.
    for (const std::string waarde : {"0", "", "-3"}) {
        SCOPED_TRACE(waarde);
        zet("archief_verwijder_na_jaren", waarde);
        EXPECT_EQ(archiveer().Verwijderd, 0);
    }
    zet("archief_verwijder_na_jaren", "5");
    EXPECT_EQ(archiveer().Verwijderd, 1);

    for (const char* tabel : {"tickets", "comments", "attachments", "events", "ticket_assets", "ticket_tekst"}) {
        SCOPED_TRACE(tabel);
        EXPECT_EQ(rijen(tabel, oud).second, 0);
        EXPECT_GT(rijen(tabel, jong).second, 0);
    }
    EXPECT_FALSE(bestaat("uploads/P-oud/r.jpg"));
    EXPECT_FALSE(bestaat("uploads/P-oud/t.txt"));
    // The row with the outside path was purged with its ticket, while the file it names must
    // remain.
    EXPECT_TRUE(bestaat("buiten.txt"));
    EXPECT_TRUE(bestaat("uploads/P-jong/r.jpg"));
}

// Terms longer than the clock reaches back archive and delete nothing.
TEST_F(ArchiefTest, TermsBeyondTheClockKeepEveryTicket) {
    // One ticket on each side: this one, closed at the clock's own moment, must stay live, and the
    // other is archived first with an ordinary term so that the purge has something to spare.
    const int64_t vandaag = ticketMetAlles("P-vandaag", "gesloten", TijdTekst(nu), TijdTekst(nu));
    const int64_t gearchiveerd = ticketMetAlles("P-oud", "gesloten", maandenTerug(80), maandenTerug(80));
    zet("archief_na_jaren", "2");
    ASSERT_EQ(archiveer().Gearchiveerd, 1);
    // A clock counting nanoseconds in 64 bits reaches back to 1677, while 400 years ago is 1626
    // and 1000 years ago is 1026. A wrapped subtraction could land in the future, and every ticket
    // would then look old enough.
    for (const std::string jaren : {"400", "1000"}) {
        SCOPED_TRACE(jaren);
        zet("archief_na_jaren", jaren);
        zet("archief_verwijder_na_jaren", jaren);
        const ArchiefResultaat r = archiveer();
        EXPECT_EQ(r.Gearchiveerd, 0);
        EXPECT_EQ(r.Verwijderd, 0);
        EXPECT_EQ(rijen("tickets", vandaag), std::make_pair(int64_t{1}, int64_t{0}));
        EXPECT_EQ(rijen("tickets", gearchiveerd), std::make_pair(int64_t{0}, int64_t{1}));
    }
}

TEST_F(ArchiefTest, AttachmentFileRemovalStaysInsideUploads) {
    schrijfBestand("uploads/T1/a.txt");
    schrijfBestand("uploads/T1/b.txt");
    schrijfBestand("uploads/T1/c.txt");
    schrijfBestand("buiten.txt");
    schrijfBestand("logo/logo.png");
    fs::create_symlink(map_.pad() / "buiten.txt", map_.pad() / "uploads/T1/link");
    struct Geval {
        std::string pad;
        std::string bestand;
        bool weg;
    };
    // `pad` is what is passed in and `bestand` the path looked at afterwards. The rows run in
    // order on the same files: the first link row removes the link and checks that its target
    // survived, the second repeats the call on the missing link and checks that it is gone.
    const std::vector<Geval> gevallen = {
        {"uploads/T1/a.txt", "uploads/T1/a.txt", true},
        {"T1/b.txt", "uploads/T1/b.txt", true},  // relative to "uploads"
        {"  uploads/T1/c.txt ", "uploads/T1/c.txt", true},
        {"../buiten.txt", "buiten.txt", false},
        {"uploads/../buiten.txt", "buiten.txt", false},
        {"logo/logo.png", "logo/logo.png", false},
        {"uploads/T1", "uploads/T1", false},  // a folder
        {"uploads", "uploads", false},
        {(map_.pad() / "buiten.txt").string(), "buiten.txt", false},
        {"uploads/T1/link", "buiten.txt", false},  // the link goes, never its target
        {"uploads/T1/link", "uploads/T1/link", true},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.pad);
        wisBijlageBestand(*store_, g.pad);
        // symlink_status looks at the link itself. A plain exists would follow it, and a link left
        // behind with its target deleted would pass for removed.
        EXPECT_EQ(fs::exists(fs::symlink_status(map_.pad() / g.bestand)), !g.weg);
    }
    wisBijlageBestand(*store_, "   ");  // nothing to do, and no crash
}

TEST(JarenTerug, KeepsTheLocalClockAndMovesLeapDayToMarch) {
    const sla::Zone ams = sla::Zone::Zoek("Europe/Amsterdam").value();
    struct Geval {
        std::string nu;
        int64_t jaren;
        std::string verwacht;
    };
    // 2027 has no 29 February, so that day becomes 1 March, while 2024 has one and keeps it.
    // Summer time began on 28 March 2021, 30 March 2025 and 29 March 2026. So 29 March 2025 is
    // still winter time, where 12:30 is 11:30 UTC, and 29 March 2021 is already summer time, where
    // it stays 10:30 UTC.
    const std::vector<Geval> gevallen = {
        {"2028-02-29T10:00:00.000Z", 1, "2027-03-01T10:00:00.000Z"},
        {"2028-02-29T10:00:00.000Z", 4, "2024-02-29T10:00:00.000Z"},
        // 12:30 summer time stays 12:30 on the local clock: in winter time an hour later in UTC.
        {"2026-07-01T10:30:00.250Z", 1, "2025-07-01T10:30:00.250Z"},
        {"2026-03-30T10:30:00.000Z", 1, "2025-03-30T10:30:00.000Z"},
        {"2026-03-29T10:30:00.000Z", 5, "2021-03-29T10:30:00.000Z"},
        {"2026-03-29T10:30:00.000Z", 1, "2025-03-29T11:30:00.000Z"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.nu);
        EXPECT_EQ(TijdTekst(JarenTerug(LeesTijd(g.nu).value(), g.jaren, ams)), g.verwacht);
    }
}

TEST_F(ArchiefTest, ListSearchesAndScopesByTeam) {
    zet("archief_na_jaren", "2");
    ticketMetAlles("L-1", "gesloten", maandenTerug(40), maandenTerug(40));
    ticketMetAlles("L-2", "gesloten", maandenTerug(30), maandenTerug(30));
    ticketMetAlles("L-3", "gesloten", std::nullopt, maandenTerug(50));
    // Must happen before the run, since the archive keeps the team and caller as they are when the
    // ticket moves. It makes L-2 the one ticket that the caller search and the team filter can
    // tell apart.
    sql("UPDATE tickets SET team_id = 1, melder_naam = 'Cor de Vries' WHERE nummer = 'L-2'");
    ASSERT_EQ(archiveer().Gearchiveerd, 3);
    // L-3 has no closing moment in the archive, as rows of earlier versions may.
    sql("UPDATE tickets_archief SET gesloten_op = NULL WHERE nummer = 'L-3'");

    // Returns the numbers in the order of the list, so that the comparisons below check the
    // sorting too. A failed read is reported and then counts as an empty list.
    const auto nummers = [&](std::string_view zoek, const std::vector<int64_t>& teams) {
        std::vector<std::string> lijst;
        const auto gelezen = LijstArchief(*store_, zoek, teams);
        EXPECT_TRUE(gelezen.has_value());
        for (const auto& t : gelezen.value_or(std::vector<ArchiefTicket>{})) lijst.push_back(t.Nummer);
        return lijst;
    };
    // L-2 closed 30 months ago and L-1 40 months ago; L-3 has no closing moment and comes last,
    // although its last change is the oldest of the three.
    EXPECT_EQ(nummers("", {}), (std::vector<std::string>{"L-2", "L-1", "L-3"}));
    EXPECT_EQ(nummers("de vr", {}), (std::vector<std::string>{"L-2"}));
    EXPECT_EQ(nummers("l-3", {}), (std::vector<std::string>{"L-3"}));
    EXPECT_EQ(nummers("", {50}), (std::vector<std::string>{"L-1", "L-3"}));
    EXPECT_EQ(nummers("", {1, 50}).size(), 3u);
    // A list holding just an unknown team is not an empty list: it must give nothing, where an
    // empty list gives every team.
    EXPECT_EQ(nummers("", {-1}).size(), 0u);
    EXPECT_EQ(ArchiefTelling(*store_).value(), 3);

    const auto inhoud = HaalArchiefTicket(*store_, "L-1").value();
    EXPECT_EQ(inhoud.ticket.Team, "Facilitair");
    EXPECT_EQ(inhoud.ticket.Toegewezen, "Ada Agent");
    EXPECT_EQ(inhoud.ticket.ToegewezenID, agent_);
    ASSERT_EQ(inhoud.reacties.size(), 1u);
    EXPECT_EQ(inhoud.reacties[0].Tekst, "Zie bijlage");
    ASSERT_EQ(inhoud.events.size(), 1u);
    EXPECT_TRUE(HaalArchiefTicket(*store_, "L-9").error().is(FoutSoort::geenRijen));
}

class HerstelTest : public ArchiefTest {
  protected:
    // An archived ticket "H-1" whose number a live ticket has taken since.
    int64_t archiveerEnHergebruik() {
        // Returns the archived ticket's id. The new live "H-1" can carry the same id, because the
        // live table reuses ids, so callers look at the archive side of that id alone.
        zet("archief_na_jaren", "2");
        const int64_t id = ticketMetAlles("H-1", "gesloten", maandenTerug(30), maandenTerug(30));
        EXPECT_EQ(archiveer().Gearchiveerd, 1);
        ticket("H-1");
        // Both tickets now have files in uploads/H-1. This one belongs to the live ticket and
        // shows whether a restore moves the listed files or the whole folder.
        schrijfBestand("uploads/H-1/van-de-nieuwe.txt");
        return id;
    }
};

TEST_F(HerstelTest, UnderANewNumberWithFieldsLinksAndFilesBack) {
    archiveerEnHergebruik();
    // Asked before the restore, which must then hand out this same number; so asking for it may
    // not use it up.
    const std::string verwacht = volgendNummer(*store_).value();
    auto nummer = HerstelUitArchief(*store_, "H-1");
    ASSERT_TRUE(nummer.has_value()) << nummer.error().tekst();
    EXPECT_EQ(*nummer, verwacht);

    // The ticket returns as resolved, not closed: its closing moment is cleared while the
    // resolution moment stays the old one.
    const Ticket t = Haal(*store_, *nummer).value();
    EXPECT_EQ(t.Status, store::TicketStatus::opgelost);
    EXPECT_EQ(t.GeslotenOp, "");
    EXPECT_EQ(t.OpgelostOp, maandenTerug(30));
    EXPECT_EQ(t.CC, "cc@example.org");
    EXPECT_EQ(t.AntwoordVoorkeur, "mail");
    EXPECT_EQ(t.TeamID, 50);
    EXPECT_EQ(t.ToegewezenID, agent_);
    const std::string id = std::to_string(t.ID);
    // The history row holds the coded line, with the number the ticket had in the archive and not
    // the new one.
    EXPECT_EQ(tekst("SELECT tekst FROM events WHERE soort = 'hersteld' AND ticket_id = " + id),
              CodeRegel({"uit_archief", {{"nummer", "H-1"}}}));
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_assets WHERE ticket_id = " + id), 1);
    // The archived text does not return to the live table with the ticket.
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_tekst WHERE ticket_id = " + id), 0);
    // The reply's file hangs from the restored reply again, and both files moved along.
    EXPECT_EQ(tel("SELECT count(*) FROM attachments b JOIN comments c ON c.id = b.comment_id "
                  "WHERE b.ticket_id = " +
                  id + " AND c.ticket_id = " + id + " AND b.bestandsnaam = 'foto.jpg'"),
              1);
    // The stored paths must follow the files to the new folder; otherwise the rows would point at
    // places where nothing is left.
    EXPECT_EQ(
        tel("SELECT count(*) FROM attachments WHERE ticket_id = " + id + " AND pad LIKE 'uploads/" + *nummer + "/%'"),
        2);
    EXPECT_EQ(tel("SELECT count(*) FROM tickets_archief") + tel("SELECT count(*) FROM comments_archief") +
                  tel("SELECT count(*) FROM attachments_archief"),
              0);

    // Wiping the restored ticket later takes its files, and leaves the other H-1's alone.
    ASSERT_TRUE(WisTicket(*store_, t.ID, *nummer));
    EXPECT_FALSE(bestaat("uploads/" + *nummer + "/r.jpg"));
    EXPECT_FALSE(bestaat("uploads/H-1/r.jpg"));
    EXPECT_FALSE(bestaat("uploads/H-1/t.txt"));
    EXPECT_TRUE(bestaat("uploads/H-1/van-de-nieuwe.txt"));
}

// Every column of a ticket comes back from the archive as it went in, apart from those
// that a restore sets anew; a column added to tickets later must be listed for the archive.
TEST_F(HerstelTest, EveryOtherColumnComesBackAsItWent) {
    zet("archief_na_jaren", "2");
    const int64_t id = ticketMetAlles("K-1", "gesloten", maandenTerug(30), maandenTerug(30));
    // Left out of the comparison are the columns a restore may set or clear, plus those the run
    // itself needs: overwriting status or gesloten_op would keep the ticket from being archived at
    // all.
    const std::set<std::string> anders = {"id",
                                          "nummer",
                                          "status",
                                          "melder_id",
                                          "team_id",
                                          "categorie_id",
                                          "locatie_id",
                                          "toegewezen_id",
                                          "gesloten_op",
                                          "verwijderd_op",
                                          "created_at",
                                          "updated_at",
                                          "wacht_seconden",
                                          "meldingen_uit",
                                          "team_sinds",
                                          "toegewezen_sinds"};
    std::vector<std::string> kolommen;
    // Reads the columns from the table itself, so a column added later is tested without touching
    // this list and fails here until the archive carries it.
    std::stringstream namen(tekst("SELECT group_concat(name, ',') FROM pragma_table_info('tickets')"));
    for (std::string kolom; std::getline(namen, kolom, ',');)
        if (!anders.contains(kolom)) kolommen.push_back(kolom);
    // Guards against an empty or truncated list, with which the loops below would check little or
    // nothing and still pass.
    ASSERT_GE(kolommen.size(), 19u);
    // Each column gets a value made from its own name, such as 'w-cc' in cc, so two columns
    // swapped on the way show up as well as a lost one. SQLite stores such text in a numeric
    // column too.
    for (const std::string& kolom : kolommen)
        sql("UPDATE tickets SET " + kolom + " = 'w-" + kolom + "' WHERE id = " + std::to_string(id));
    EXPECT_EQ(archiveer().Gearchiveerd, 1);

    auto nummer = HerstelUitArchief(*store_, "K-1");
    ASSERT_TRUE(nummer.has_value()) << nummer.error().tekst();
    for (const std::string& kolom : kolommen)
        EXPECT_EQ(tekst("SELECT " + kolom + " FROM tickets WHERE nummer = '" + *nummer + "'"), "w-" + kolom) << kolom;
}

TEST_F(HerstelTest, KeepsItsNumberWhenFreeAndComesBackWhenItsReferencesAreGone) {
    zet("archief_na_jaren", "2");
    ticketMetAlles("H-2", "gesloten", maandenTerug(30), maandenTerug(30));
    ASSERT_EQ(archiveer().Gearchiveerd, 1);
    // The memberships go before their team because they refer to it. The ticket is no obstacle:
    // its row now sits in the archive, which has no foreign keys.
    sql("DELETE FROM assets WHERE id = 80; DELETE FROM categories WHERE id = 60; DELETE FROM locations WHERE id = 70; "
        "DELETE FROM team_leden WHERE team_id = 50; DELETE FROM teams WHERE id = 50; "
        "DELETE FROM users WHERE id = " +
        std::to_string(agent_));

    auto nummer = HerstelUitArchief(*store_, "H-2");
    ASSERT_TRUE(nummer.has_value()) << nummer.error().tekst();
    EXPECT_EQ(*nummer, "H-2");
    const Ticket t = Haal(*store_, "H-2").value();
    // The team with the lowest id serves as the default. The other lost references read back as 0.
    EXPECT_EQ(t.TeamID, tel("SELECT min(id) FROM teams"));
    EXPECT_EQ(t.CategorieID, 0);
    EXPECT_EQ(t.LocatieID, 0);
    EXPECT_EQ(t.ToegewezenID, 0);
    const std::string id = std::to_string(t.ID);
    // The reply outlives its author: the row stays and just its user reference is cleared.
    EXPECT_EQ(tel("SELECT count(*) FROM comments WHERE user_id IS NULL AND ticket_id = " + id), 1);
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_assets WHERE ticket_id = " + id), 0);
    // The line is written even though the number did not change, and then names that same number.
    EXPECT_EQ(tekst("SELECT tekst FROM events WHERE soort = 'hersteld' AND ticket_id = " + id),
              CodeRegel({"uit_archief", {{"nummer", "H-2"}}}));
    EXPECT_TRUE(bestaat("uploads/H-2/r.jpg"));
}

TEST_F(HerstelTest, AFailureChangesNoRowAndNoFile) {
    const int64_t oud = archiveerEnHergebruik();
    // The second file's place under the new number is taken: the restore must fail whole,
    // with the first file, already moved, put back.
    const std::string volgend = volgendNummer(*store_).value();
    // r.jpg was stored before t.txt, so the restore meets this obstacle after it has already moved
    // one file.
    schrijfBestand("uploads/" + volgend + "/t.txt");
    const int64_t live = tel("SELECT count(*) FROM tickets");

    auto nummer = HerstelUitArchief(*store_, "H-1");
    ASSERT_FALSE(nummer.has_value());
    EXPECT_EQ(tel("SELECT count(*) FROM tickets"), live);
    EXPECT_EQ(rijen("tickets", oud).second, 1);
    EXPECT_EQ(rijen("attachments", oud).second, 2);
    EXPECT_TRUE(bestaat("uploads/H-1/r.jpg"));
    // The first file must have been moved back: a copy under the new number would belong to no
    // ticket, since the rows are unchanged.
    EXPECT_FALSE(bestaat("uploads/" + volgend + "/r.jpg"));

    auto onbekend = HerstelUitArchief(*store_, "H-404");
    ASSERT_FALSE(onbekend.has_value());
    EXPECT_EQ(onbekend.error().tekst(), "dit ticket staat niet in het archief");
    EXPECT_TRUE(onbekend.error().is(FoutSoort::geenRijen));
}

// A run killed at any moment leaves every ticket whole on one side: each moves in a
// transaction of its own. A child process archives 1,000 tickets and is killed with
// SIGKILL part-way; the parent then counts every ticket and every child row.
TEST_F(ArchiefTest, AKilledRunLeavesEveryTicketWholeOnOneSide) {
    // More than one run can take: at 500 tickets a run the child needs two, which leaves room to
    // kill it between the first few hundred and the end.
    constexpr int aantal = 1000;
    zet("archief_na_jaren", "2");
    const std::string gesloten = maandenTerug(30);
    // One transaction around all the inserts, so that filling the tables does not cost a commit
    // per statement.
    sql("BEGIN");
    for (int i = 0; i < aantal; ++i) {
        const std::string n = std::to_string(i);
        sql("INSERT INTO tickets (id, nummer, onderwerp, status, gesloten_op) VALUES (" + n + " + 1000, 'K-" + n +
            "', 'Onderwerp', 'gesloten', '" + gesloten + "')");
        // last_insert_rowid() is the id of the second reply, 'b', the last row the preceding
        // insert wrote. Each ticket so has two replies, one file, one history line and one text,
        // the numbers checked at the end.
        sql("INSERT INTO comments (ticket_id, tekst) VALUES (" + n + " + 1000, 'a'), (" + n +
            " + 1000, 'b'); "
            "INSERT INTO attachments (ticket_id, comment_id, bestandsnaam, pad) VALUES (" +
            n +
            " + 1000, last_insert_rowid(), 'f', 'uploads/K/f'); "
            "INSERT INTO events (soort, ticket_id) VALUES ('x', " +
            n +
            " + 1000); "
            "INSERT INTO ticket_tekst (ticket_id, tekst) VALUES (" +
            n + " + 1000, 'tekst')");
    }
    sql("COMMIT");
    const std::string pad = store_->Pad();
    // The store is closed before the fork because an SQLite connection may not be carried into a
    // child process. Parent and child each open their own afterwards.
    ASSERT_TRUE(store_->Close());
    store_.reset();

    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    // The child leaves through _exit in every branch, so it runs none of the test's clean-up and
    // cannot remove the folder the parent still uses. A normal exit with 0, 2 or 3 makes the
    // parent's check for a signal fail.
    if (kind == 0) {
        auto s = Store::Open(pad);
        if (!s) ::_exit(2);
        for (;;) {
            auto r = ArchiveerTickets(**s);
            if (!r) ::_exit(3);
            if (r->Gearchiveerd == 0) break;
        }
        ::_exit(0);
    }

    // Kill once a few hundred moved, well before all.
    auto kijker = sqlite::Database::Open(pad, {.readOnly = true});
    ASSERT_TRUE(kijker.has_value());
    // The deadline keeps a stuck child from hanging the test. When it passes, the child is killed
    // all the same and the check for at least 200 archived tickets fails.
    const auto tot = steady_clock::now() + seconds(60);
    int64_t gezien = 0;
    while (steady_clock::now() < tot && gezien < 200) {
        // A second connection sees committed moves and nothing of one under way. A read that fails
        // counts as 0 and is tried again.
        gezien = kijker->queryInt("SELECT count(*) FROM tickets_archief").value_or(0);
    }
    ::kill(kind, SIGKILL);
    // Waits until the child is really gone, so that its locks are released before the database is
    // opened again.
    int status = 0;
    ::waitpid(kind, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
    // Closes the reading connection before the store is opened.
    kijker = sqlite::Database{};

    // Opening the database again lets SQLite discard the transaction the kill cut off; the counts
    // below are about what remains after that.
    auto s = Store::Open(pad);
    ASSERT_TRUE(s.has_value()) << s.error().tekst();
    store_ = std::move(*s);
    // The new store does not have the fixture's clock yet; without it the later runs would go by
    // another time than the test's.
    store_->ZetKlok([this] { return nu; });
    const int64_t gearchiveerd = tel("SELECT count(*) FROM tickets_archief");
    EXPECT_GE(gearchiveerd, 200);
    EXPECT_LT(gearchiveerd, aantal);

    // Groups live and archived rows together by ticket and demands that all 1000 tickets have
    // exactly `perTicket` rows: for comments a lost row gives 1 and a doubled one 3. The two
    // counts after it then check that no row sits on a side where its ticket is not.
    const auto elkEenKeer = [&](const std::string& kolom, const std::string& tabel, int perTicket) {
        SCOPED_TRACE(tabel);
        // Per ticket: all its rows on the side where the ticket is, none on the other.
        EXPECT_EQ(tel("SELECT count(*) FROM (SELECT " + kolom + " AS t, count(*) AS n FROM (SELECT " + kolom +
                      " FROM " + tabel + " UNION ALL SELECT " + kolom + " FROM " + tabel + "_archief) GROUP BY t)" +
                      " WHERE n = " + std::to_string(perTicket)),
                  aantal);
        EXPECT_EQ(tel("SELECT count(*) FROM " + tabel + "_archief WHERE " + kolom +
                      " NOT IN (SELECT id FROM tickets_archief)"),
                  0);
        EXPECT_EQ(tel("SELECT count(*) FROM " + tabel + " WHERE " + kolom + " NOT IN (SELECT id FROM tickets)"), 0);
    };
    elkEenKeer("id", "tickets", 1);
    elkEenKeer("ticket_id", "comments", 2);
    elkEenKeer("ticket_id", "attachments", 1);
    elkEenKeer("ticket_id", "events", 1);
    elkEenKeer("ticket_id", "ticket_tekst", 1);

    // The next runs finish the work.
    EXPECT_EQ(archiveer().Gearchiveerd + archiveer().Gearchiveerd, aantal - gearchiveerd);
    // Two runs are enough: at least 200 tickets had moved before the kill, so at most 800 were
    // left, 500 for the first and 300 for the second.
    EXPECT_EQ(tel("SELECT count(*) FROM tickets_archief"), aantal);
}

}  // namespace
}  // namespace orvanta::store::test
