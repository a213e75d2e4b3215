/*
 * Checks the audit log and the retention clean-ups, and beside them ticket history, first names
 * and the local AI settings of a user. The tests run on the store of GegevensTest, whose clock is
 * the fixture's `nu`. They mostly insert rows with a moment worked back from `nu`, run the
 * function under test, and read what is left with plain SQL. Steps within a test build on the rows
 * and settings of the steps before them, so their order matters.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "store/archief.h"
#include "store/audit.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/testgegevens.h"
#include "store/tickets.h"

namespace orvanta::store {
namespace {

using test::GegevensTest;

class AuditTest : public GegevensTest {
  protected:
    // An entry written `geleden` before the store's clock.
    void regel(const std::string& op, int64_t user, const std::string& soort, int64_t object,
               Moment::duration geleden) {
        // Inserted directly, because SchrijfAudit takes no moment and writes nothing while the
        // audit setting is off. The name, address and details are left to the table's defaults.
        store_->Schrijf([&](sqlite::Database& db) {
            EXPECT_TRUE(
                db.run("INSERT INTO audit (op, user_id, object_soort, object_id, created_at) VALUES (?, ?, ?, ?, ?)",
                       op, user, soort, object, TijdTekst(nu - geleden)));
        });
    }
};

TEST_F(AuditTest, SchrijvenAlleenAlsAan) {
    // Only exactly "1" switches the log on: a word does not, and "1 " shows that the value is not
    // trimmed.
    for (const char* waarde : {"0", "", "ja", "1 "}) {
        ASSERT_TRUE(test::ZetRuw(*store_, "audit_aan", waarde));
        EXPECT_FALSE(store::AuditAan(*store_));
        store::SchrijfAudit(*store_, "login", 1, "Anna", "127.0.0.1", "gebruiker", 1, "");
    }
    ASSERT_TRUE(store_->ZetInstelling("audit_aan", "1"));
    // The setting is "1" just before its row goes, so the store must notice the missing row and
    // not go by an older "0". Plain SQL leaves the cache alone, hence the step of the clock.
    sql("DELETE FROM settings WHERE key = 'audit_aan'");
    nu += std::chrono::seconds(6);  // past the settings cache
    store::SchrijfAudit(*store_, "login", 1, "Anna", "127.0.0.1", "gebruiker", 1, "");
    // One count covers all five attempts: four values that mean off, and the missing row.
    EXPECT_EQ(tel("SELECT count(*) FROM audit"), 0);

    ASSERT_TRUE(store_->ZetInstelling("audit_aan", "1"));
    // The two numbers differ, as do the texts, so a swapped column in LijstAudit would show.
    store::SchrijfAudit(*store_, "ticket.verwijderd", 7, "Anna", "10.0.0.1", "ticket", 42, "T-0042");
    auto lijst = store::LijstAudit(*store_, "", 10).value();
    ASSERT_EQ(lijst.size(), 1u);
    EXPECT_EQ(lijst[0].Op, "ticket.verwijderd");
    EXPECT_EQ(lijst[0].UserID, 7);
    EXPECT_EQ(lijst[0].UserNaam, "Anna");
    EXPECT_EQ(lijst[0].IP, "10.0.0.1");
    EXPECT_EQ(lijst[0].ObjectSoort, "ticket");
    EXPECT_EQ(lijst[0].ObjectID, 42);
    EXPECT_EQ(lijst[0].Details, "T-0042");
}

TEST_F(AuditTest, LijstZoektEnBegrenst) {
    // 1200 rows are more than the largest limit of 1000, so each size below comes from the limit
    // and not from a lack of rows.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO audit (op, user_naam, details) SELECT 'instellingen.opgeslagen', 'Bea', 'regel ' || i FROM n");
    // Inserted last, so it has the highest id and must head the list. It has no user_id.
    sql("INSERT INTO audit (op, user_naam, details) VALUES ('avg.gewist', 'Zoë', 'Persoon P')");
    struct Geval {
        int gevraagd;
        std::size_t krijgt;
    };
    // 0 and 5000 fall outside the range and give 200; 1000 is the highest limit still honoured;
    // 300 shows that the fallback of 200 is not a ceiling.
    for (auto [gevraagd, krijgt] : {Geval{0, 200}, Geval{5000, 200}, Geval{1000, 1000}, Geval{300, 300}}) {
        EXPECT_EQ(store::LijstAudit(*store_, "", gevraagd).value().size(), krijgt) << gevraagd;
    }
    auto nieuwste = store::LijstAudit(*store_, "", 2).value();
    EXPECT_EQ(nieuwste[0].Op, "avg.gewist");
    // These three searches match on the operation, the details and the user's name in turn. LIKE
    // in SQLite ignores case for ASCII letters only, so "Zoë" is searched as it was written.
    EXPECT_EQ(store::LijstAudit(*store_, "AVG", 50).value().size(), 1u);
    EXPECT_EQ(store::LijstAudit(*store_, "persoon p", 50).value().size(), 1u);
    EXPECT_EQ(store::LijstAudit(*store_, "Zoë", 50).value().size(), 1u);
    EXPECT_EQ(store::LijstAudit(*store_, "regel 119", 50).value().size(), 11u);  // 119 and 1190 to 1199
}

TEST_F(AuditTest, AuditKort) {
    // One minute either side of the hour, on different objects so that each can be asked for
    // alone.
    regel("ticket.bekeken", 5, "ticket", 9, std::chrono::minutes(59));
    regel("ticket.bekeken", 5, "ticket", 10, std::chrono::minutes(61));
    EXPECT_TRUE(store::AuditKort(*store_, "ticket.bekeken", 5, "ticket", 9).value());
    EXPECT_FALSE(store::AuditKort(*store_, "ticket.bekeken", 5, "ticket", 10).value());
    // This call and the next each change one field of the entry that was found, first the user and
    // then the operation.
    EXPECT_FALSE(store::AuditKort(*store_, "ticket.bekeken", 6, "ticket", 9).value());
    EXPECT_FALSE(store::AuditKort(*store_, "ticket.gewist", 5, "ticket", 9).value());
}

TEST_F(AuditTest, Bewaartermijnen) {
    // An hour either side of the default term of 365 days.
    regel("oud", 1, "", 0, std::chrono::hours(24 * 365 + 1));
    regel("jong", 1, "", 0, std::chrono::hours(24 * 365 - 1));
    ASSERT_TRUE(store_->ZetInstelling("audit_bewaar_dagen", "0"));
    // The old entry is already there, so a result of 0 shows that the setting keeps it.
    EXPECT_EQ(store::RuimAuditOp(*store_).value(), 0);
    ASSERT_TRUE(store_->ZetInstelling("audit_bewaar_dagen", ""));  // empty reads as missing: 365
    EXPECT_EQ(store::RuimAuditOp(*store_).value(), 1);
    EXPECT_EQ(tekst("SELECT op FROM audit"), "jong");

    // Events go after bewaar_tijdlijn_dagen, also those of open tickets.
    int64_t t = ticket("T-1");
    auto event = [&](int dagen) {
        store_->Schrijf([&](sqlite::Database& db) {
            EXPECT_TRUE(db.run("INSERT INTO events (soort, ticket_id, created_at) VALUES ('gewijzigd', ?, ?)", t,
                               TijdTekst(nu - std::chrono::hours(24 * dagen))));
        });
    };
    // One day either side of the 180 set below, so one event goes and one stays.
    event(181);
    event(179);
    ASSERT_TRUE(store_->ZetInstelling("bewaar_tijdlijn_dagen", "180"));
    ASSERT_TRUE(store::RuimOudeRegelsOp(*store_));
    // Counts the whole table, so it also relies on ticket() writing no event of its own.
    EXPECT_EQ(tel("SELECT count(*) FROM events"), 1);
    ASSERT_TRUE(store_->ZetInstelling("bewaar_tijdlijn_dagen", "0"));
    event(400);
    ASSERT_TRUE(store::RuimOudeRegelsOp(*store_));
    // The event of 179 days and the new one of 400 days both stay, as 0 switches this clean-up
    // off.
    EXPECT_EQ(tel("SELECT count(*) FROM events"), 2);

    // Sign-in material stays one day past its end.
    int64_t anna = gebruiker("Anna", "anna@x.nl");
    auto sessie = [&](int uren) {
        // The hours serve as the token hash, so the surviving session can be told by its age.
        sql("INSERT INTO sessions (user_id, token_hash, verloopt_op) VALUES (" + std::to_string(anna) + ", '" +
            std::to_string(uren) + "', '" + TijdTekst(nu - std::chrono::hours(uren)) + "')");
    };
    // Both sessions have ended, but the one of 23 hours ago is still within the extra day.
    sessie(23);
    sessie(25);
    sql("INSERT INTO login_codes (user_id, code_hash, doel, verloopt_op) VALUES (" + std::to_string(anna) +
        ", 'x', 'login', '" + TijdTekst(nu - std::chrono::hours(30)) + "')");
    // One session and one code: the result is the sum over the tables, not the count of the last
    // one.
    EXPECT_EQ(store::RuimVerlopenCodesOp(*store_).value(), 2);
    EXPECT_EQ(tekst("SELECT token_hash FROM sessions"), "23");
}

TEST_F(AuditTest, OnzinnigeBewaartermijnenWissenNiets) {
    // Counts that reach past the range of a moment, or turn negative when narrowed.
    regel("gisteren", 1, "", 0, std::chrono::hours(24));
    // Both entries are also younger than the default of 365 days, so the test accepts a store that
    // falls back to the default for such values.
    regel("bijna_jaar", 1, "", 0, std::chrono::hours(24 * 364));
    const int64_t t = ticket("T-1");
    sql("INSERT INTO events (soort, ticket_id, created_at) VALUES ('gewijzigd', " + std::to_string(t) + ", '" +
        TijdTekst(nu - std::chrono::hours(24)) + "')");
    // 200000 days is about 547 years, while 64 bits of nanoseconds reach some 292 years either
    // side of 1970. 4294967295 becomes -1 when narrowed to 32 bits, which would put the border in
    // the future. The last is the largest 64-bit number, which overflows once multiplied into
    // hours.
    for (const char* waarde : {"200000", "4294967295", "9223372036854775807"}) {
        ASSERT_TRUE(test::ZetRuw(*store_, "audit_bewaar_dagen", waarde));
        ASSERT_TRUE(test::ZetRuw(*store_, "bewaar_tijdlijn_dagen", waarde));
        ASSERT_TRUE(test::ZetRuw(*store_, "prullenbak_legen_dagen", waarde));
        ASSERT_TRUE(store::RuimAuditOp(*store_));
        ASSERT_TRUE(store::RuimOudeRegelsOp(*store_));
        ASSERT_TRUE(store::LeegPrullenbak(*store_));
        EXPECT_EQ(tel("SELECT count(*) FROM audit"), 2) << waarde;
        EXPECT_EQ(tel("SELECT count(*) FROM events WHERE ticket_id = " + std::to_string(t)), 1) << waarde;
    }
}

// The daily clean-ups look beside the writer first: with nothing past its term they never
// wait for the write connection, so they keep no request's write waiting either. With
// something past its term they still remove it.
TEST_F(AuditTest, OpruimenZonderIetsTeDoenWachtNietOpDeSchrijver) {
    // Every term must be above zero here. A clean-up that is switched off returns early and would
    // pass without ever reaching its look at the tables.
    for (const char* sleutel : {"audit_bewaar_dagen", "bewaar_tijdlijn_dagen", "bewaar_meldingen_dagen",
                                "bewaar_mail_dagen", "prullenbak_legen_dagen"})
        ASSERT_TRUE(store_->ZetInstelling(sleutel, "30"));
    ASSERT_TRUE(store_->ZetInstelling("archief_na_jaren", "1"));
    ASSERT_TRUE(store_->ZetInstelling("archief_verwijder_na_jaren", "1"));
    const int64_t t = ticket("T-1");
    // Gives the audit table a row that is not yet due, so the look has something to pass over.
    regel("jong", 1, "", 0, std::chrono::hours(1));
    // A failing ASSERT inside this lambda leaves only the lambda. In the test body it would return
    // past the join below, and destroying a thread that is still joinable ends the program.
    const auto opruimen = [&] {
        ASSERT_TRUE(store::RuimAuditOp(*store_));
        ASSERT_TRUE(store::RuimOudeRegelsOp(*store_));
        ASSERT_TRUE(store::RuimVerlopenCodesOp(*store_));
        ASSERT_TRUE(store::LeegPrullenbak(*store_));
        ASSERT_TRUE(store::ArchiveerTickets(*store_));
    };

    (void)store_->Instelling("archief_na_jaren");  // the settings as read at the pass's start

    std::mutex mu;
    std::condition_variable cv;
    // `vast`: the thread holds the write connection. `klaar`: the clean-ups have returned.
    // `opTijdLos`: `klaar` came before the thread gave up waiting.
    bool vast = false, klaar = false, opTijdLos = false;
    std::thread schrijver([&] {
        // The callback runs inside Schrijf, so the write connection stays taken for as long as it
        // waits.
        store_->Schrijf([&](sqlite::Database&) {
            std::unique_lock slot(mu);
            vast = true;
            cv.notify_all();
            // Gives the value of `klaar`, so false after five seconds. The limit turns a deadlock
            // into a failure: a clean-up waiting for the writer would keep `klaar` from being set.
            // The wait releases `mu`, which lets the main thread take it.
            opTijdLos = cv.wait_for(slot, std::chrono::seconds(5), [&] { return klaar; });
            return 0;
        });
    });
    {
        std::unique_lock slot(mu);
        // Without this wait the clean-ups could finish before the thread has the connection, and
        // the test would prove nothing. The predicate also covers a notification sent before the
        // wait began.
        cv.wait(slot, [&] { return vast; });
    }
    opruimen();
    {
        // Set under the mutex, so the change cannot fall between the thread's check of `klaar` and
        // its going to sleep.
        std::lock_guard slot(mu);
        klaar = true;
    }
    cv.notify_all();
    // Must come before `opTijdLos` is read, as the thread writes it, and before the inserts below,
    // which need the write connection.
    schrijver.join();
    EXPECT_TRUE(opTijdLos) << "a clean-up with nothing to remove waited for the write connection";
    EXPECT_EQ(tel("SELECT count(*) FROM audit"), 1);

    // 31 days against a term of 30, for this entry and the event after it.
    regel("oud", 1, "", 0, std::chrono::hours(24 * 31));
    sql("INSERT INTO events (soort, ticket_id, created_at) VALUES ('gewijzigd', " + std::to_string(t) + ", '" +
        TijdTekst(nu - std::chrono::hours(24 * 31)) + "')");
    // Closed without a closing moment: its last change counts.
    sql("INSERT INTO tickets (nummer, onderwerp, status, updated_at) VALUES ('T-oud', 'x', 'gesloten', '" +
        TijdTekst(nu - std::chrono::hours(24 * 400)) + "')");
    // The same pass, now with the writer free and work to do. T-oud last changed 400 days ago,
    // past the archive term of one year.
    opruimen();
    EXPECT_EQ(tekst("SELECT op FROM audit"), "jong");
    EXPECT_EQ(tekst("SELECT nummer FROM tickets_archief"), "T-oud");
    // Counts only the kind inserted above, so events of another kind on this ticket would not
    // disturb it.
    EXPECT_EQ(tel("SELECT count(*) FROM events WHERE ticket_id = " + std::to_string(t) + " AND soort = 'gewijzigd'"),
              0);
}

TEST_F(AuditTest, StandaardBewaartermijnen) {
    // These starting values differ from the ones set below, so the later checks prove a change.
    // Reading them also fills the cache, which ZetStandaardBewaartermijnen must then drop, as the
    // clock is not moved.
    EXPECT_EQ(store_->Instelling("archief_na_jaren"), "2");
    EXPECT_EQ(store_->Instelling("audit_aan"), "0");
    ASSERT_TRUE(store::ZetStandaardBewaartermijnen(*store_));
    EXPECT_EQ(store_->Instelling("archief_na_jaren"), "1");
    EXPECT_EQ(store_->Instelling("archief_verwijder_na_jaren"), "7");
    EXPECT_EQ(store_->Instelling("prullenbak_legen_dagen"), "30");
    EXPECT_TRUE(store::AuditAan(*store_));
    EXPECT_EQ(store_->Instelling("bewaartermijn_gekozen"), "1");
}

TEST_F(GegevensTest, Geschiedenis) {
    int64_t t = ticket("T-1");
    int64_t ander = ticket("T-2");
    store::LogGebeurtenis(*store_, t, "aangemaakt", "Ticket aangemaakt");
    // The far future date keeps this event ahead of the one just logged, whatever the clock says.
    // Its NULL text must read as an empty string.
    sql("INSERT INTO events (soort, ticket_id, tekst, created_at) VALUES ('reactie', " + std::to_string(t) +
        ", NULL, '2999-01-01T00:00:00.000Z')");
    store::LogGebeurtenis(*store_, ander, "aangemaakt", "");
    auto events = store::Events(*store_, t).value();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Soort, "reactie");
    EXPECT_EQ(events[0].Tekst, "");
    EXPECT_EQ(events[1].Tekst, "Ticket aangemaakt");
    EXPECT_FALSE(events[1].CreatedAt.empty());
    // The two logged events and the inserted one all lack a user.
    EXPECT_EQ(tel("SELECT count(*) FROM events WHERE user_id IS NULL"), 3);

    sql("DELETE FROM tickets WHERE id = " + std::to_string(t));
    // A ticket that is gone gives an empty list, not an error, and the other ticket keeps its
    // event.
    EXPECT_TRUE(store::Events(*store_, t).value().empty());
    EXPECT_EQ(store::Events(*store_, ander).value().size(), 1u);
}

TEST_F(GegevensTest, VoornamenEnLokaleAI) {
    struct Geval {
        const char* naam;
        const char* eigen;
        const char* entra;
        const char* volledig;
        const char* roep;
    };
    // A known first name replaces leading initials only: "J. P.  van   Dam" with Jan becomes "Jan
    // van Dam", its runs of spaces closed up. In "A. B." the last part stays as the surname. "Kees
    // Visser" already has a first name and "AB" has no dots, so those full names stay while the
    // name to call them by still changes. "J. Jansen" offers no first name, so that one is empty.
    const Geval gevallen[] = {
        {"J. de Vries", "Jan", nullptr, "Jan de Vries", "Jan"},
        {"J. P.  van   Dam", "Jan", nullptr, "Jan van Dam", "Jan"},
        {"A. B.", "Anna", nullptr, "Anna B.", "Anna"},
        {"J. Jansen", nullptr, nullptr, "J. Jansen", ""},
        {"  Kees Visser ", nullptr, nullptr, "Kees Visser", "Kees"},
        {"Kees Visser", "Karel", nullptr, "Kees Visser", "Karel"},
        {"K. Visser", "Karel", " Kees ", "Kees Visser", "Kees"},  // the directory's name wins
        {"AB Visser", "Anna", nullptr, "AB Visser", "Anna"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // The cases share one e-mail address, and the lines after the loop count on a single user
        // being left.
        sql("DELETE FROM users");
        int64_t id = gebruiker(g.naam, "p@x.nl");
        if (g.eigen) {
            ASSERT_TRUE(store::ZetVoornaam(*store_, id, g.eigen));
        }
        if (g.entra) {
            // Written straight into the column with its spaces, so the trimming has to happen on
            // reading.
            store_->Schrijf([&](sqlite::Database& db) {
                EXPECT_TRUE(db.run("UPDATE users SET voornaam_entra = ? WHERE id = ?", g.entra, id));
            });
        }
        auto gb = store::HaalGebruiker(*store_, id).value();
        EXPECT_EQ(store::VolledigeNaam(*store_, gb).value(), g.volledig);
        EXPECT_EQ(store::Roepnaam(*store_, gb).value(), g.roep);
    }
    // The user of the last case, whose own first name is Anna.
    int64_t id = tel("SELECT id FROM users");
    EXPECT_EQ(store::EigenVoornaam(*store_, id).value(), "Anna");
    ASSERT_TRUE(store::ZetVoornaam(*store_, id, "   "));
    // A blank name clears the column to NULL instead of storing the spaces.
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE voornaam IS NULL"), 1);
    EXPECT_EQ(store::VoornaamUitEntra(*store_, id).value(), "");

    auto ai = store::AILokaalVan(*store_, id).value();
    // A user who has set nothing gets the default address with the feature off, not an error.
    EXPECT_FALSE(ai.Aan);
    EXPECT_EQ(ai.Adres, StandaardAIAdres);
    // An address of only spaces counts as none, so the default still applies.
    ASSERT_TRUE(store::ZetAILokaalVoorkeur(*store_, id, "   ", "llama3"));
    EXPECT_EQ(store::AILokaalVan(*store_, id).value().Adres, StandaardAIAdres);
    ASSERT_TRUE(store::ZetAILokaalVoorkeur(*store_, id, "http://127.0.0.1:8080", "llama3"));
    ai = store::AILokaalVan(*store_, id).value();
    // Saving a preference does not switch the feature on; ZetAILokaalToegestaan below does that.
    EXPECT_FALSE(ai.Aan);
    EXPECT_EQ(ai.Adres, "http://127.0.0.1:8080");
    EXPECT_EQ(ai.Model, "llama3");
    ASSERT_TRUE(store::ZetAILokaalToegestaan(*store_, id, true));
    EXPECT_TRUE(store::AILokaalVan(*store_, id).value().Aan);
    ASSERT_TRUE(store::ZetAILokaal(*store_, id, {false, "http://localhost:1", "m"}));
    EXPECT_EQ(store::AILokaalVan(*store_, id).value().Model, "m");
    // An unknown user is an error, unlike a known user without preferences.
    EXPECT_TRUE(store::AILokaalVan(*store_, 999).error().is(FoutSoort::geenRijen));  // no such user
}

}  // namespace
}  // namespace orvanta::store
