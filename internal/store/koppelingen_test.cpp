/*
 * Runs the mailbox functions and the collected link change against a test store, then compares
 * what is left in the rows, settings, secrets and status records. The fixture turns each mailbox
 * row into one line of text, so a test compares the whole table at once and also notices a row
 * that should not have been touched. Triggers that refuse writes provoke the failures, which shows
 * that an error reaches the caller and that earlier writes of the same change are gone.
 */
#include "store/koppelingen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "store/testhulp.h"

namespace orvanta::store {
namespace {

class KoppelingenTest : public test::StoreTest {
  protected:
    // The mailbox rows as "adres protocol actief", by id.
    std::vector<std::string> rijen() {
        auto r = store_->Lees([](sqlite::Database& db) -> Uitkomst<std::vector<std::string>> {
            std::vector<std::string> uit;
            auto st =
                PROBEER(db.query("SELECT adres || ' ' || protocol || ' ' || actief FROM mail_accounts ORDER BY id"));
            PROBEER(st.each([&](const sqlite::Statement& rij) { uit.push_back(rij.columnText(0)); }));
            return uit;
        });
        // A failed read marks the test as failed but still returns an empty list. ASSERT_TRUE
        // cannot stand here, since it returns without a value and this function must give one.
        EXPECT_TRUE(r.has_value());
        return r.value_or(std::vector<std::string>{});
    }
    // Refuses both kinds of write to the table with the text 'proef', by which a test recognises
    // the error. The triggers fire per row, so on an empty table an update still succeeds and the
    // insert is what fails.
    void weigerPostbussen() {
        sql("CREATE TRIGGER proef_weiger_in BEFORE INSERT ON mail_accounts BEGIN SELECT RAISE(ABORT, 'proef'); END");
        sql("CREATE TRIGGER proef_weiger_bij BEFORE UPDATE ON mail_accounts BEGIN SELECT RAISE(ABORT, 'proef'); END");
    }
};

TEST_F(KoppelingenTest, AnAddressBecomesOneActiveGraphMailbox) {
    struct Geval {
        const char* naam;
        std::string vooraf;  // SQL run first, or empty
        std::string adres;
        std::vector<std::string> daarna;
    };
    // One case for each way the choice can go: add a row, switch one on, leave another protocol
    // alone, prefer the Microsoft 365 row when both exist, and do nothing for a blank address.
    const std::vector<Geval> gevallen = {
        {"no row: one is added", "", " desk@contoso.nl ", {"desk@contoso.nl graph 1"}},
        {"a switched-off Graph row, typed in other case: switched on, no second row",
         "INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('Desk@Contoso.nl', 'graph', 0)",
         "desk@contoso.nl",
         {"Desk@Contoso.nl graph 1"}},
        {"only a row of another protocol: it stays as it is, and no Graph row is added",
         "INSERT INTO mail_accounts (adres, protocol, host, actief) VALUES ('desk@contoso.nl', 'imap', 'imap.x', 1)",
         "DESK@contoso.nl",
         {"desk@contoso.nl imap 1"}},
        {"a Graph row beside another protocol: the Graph row is switched on, the other is left alone",
         "INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('desk@contoso.nl', 'pop3', 1), "
         "('desk@contoso.nl', 'graph', 0), ('ander@contoso.nl', 'graph', 0)",
         "desk@contoso.nl",
         {"desk@contoso.nl pop3 1", "desk@contoso.nl graph 1", "ander@contoso.nl graph 0"}},
        {"an empty address changes nothing", "", "  ", {}},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // Each case starts from an empty table, otherwise the rows of the case before would decide
        // the outcome.
        sql("DELETE FROM mail_accounts");
        if (!g.vooraf.empty()) sql(g.vooraf);
        auto gedaan = MaakGraphPostbusActief(*store_, g.adres);
        ASSERT_TRUE(gedaan.has_value()) << gedaan.error().tekst();
        EXPECT_EQ(rijen(), g.daarna);
    }
}

TEST_F(KoppelingenTest, SwitchingOffTouchesOnlyGraphRows) {
    sql("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('desk@contoso.nl', 'imap', 1), "
        "('Desk@contoso.nl', 'graph', 1), ('ander@contoso.nl', 'graph', 1)");
    ASSERT_TRUE(ZetGraphPostbusUit(*store_, "desk@CONTOSO.nl"));
    EXPECT_EQ(rijen(), (std::vector<std::string>{"desk@contoso.nl imap 1", "Desk@contoso.nl graph 0",
                                                 "ander@contoso.nl graph 1"}));
    // The row switched off above stays at 0; of the others only the remaining graph row changes.
    ASSERT_TRUE(ZetGraphPostbussenUit(*store_));
    EXPECT_EQ(rijen(), (std::vector<std::string>{"desk@contoso.nl imap 1", "Desk@contoso.nl graph 0",
                                                 "ander@contoso.nl graph 0"}));
}

TEST_F(KoppelingenTest, AFailingMailboxWriteReachesTheCallerAndUndoesTheWholeChange) {
    weigerPostbussen();
    // The table is empty, so the update matches nothing, the count is 0 and the insert meets the
    // trigger.
    auto los = MaakGraphPostbusActief(*store_, "desk@contoso.nl");
    ASSERT_FALSE(los.has_value());
    EXPECT_NE(los.error().tekst().find("proef"), std::string::npos);

    KoppelingWijziging w(*store_);
    ASSERT_TRUE(w.ZetInstelling(inst::GraphMailbox, "desk@contoso.nl"));
    ASSERT_TRUE(w.ZetGeheim(inst::MailRefresh, "ververs"));
    w.ZetToestandWaarde(toestand::GedeeldKoppeling, "stap", "code");
    w.GraphPostbusAan("desk@contoso.nl");
    // Bewaar writes the setting and the secret before it reaches the mailbox step, so finding them
    // empty below proves a rollback and not merely an early stop. The status value would come
    // after the failing step.
    EXPECT_FALSE(w.Bewaar().has_value());
    EXPECT_EQ(store_->Instelling(inst::GraphMailbox), "");
    EXPECT_EQ(store_->Geheim(inst::MailRefresh), "");
    EXPECT_FALSE(HaalToestand(*store_, toestand::GedeeldKoppeling));
    EXPECT_TRUE(rijen().empty());
}

TEST_F(KoppelingenTest, AChangeReadsItsOwnValuesAndKeepsSecretsSealed) {
    ASSERT_TRUE(store_->ZetInstelling(inst::MsScopes, "code"));
    KoppelingWijziging w(*store_);
    ASSERT_TRUE(w.ZetInstelling(inst::MsScopes, "keuze"));
    ASSERT_TRUE(w.ZetGeheim(inst::MsRefresh, "ververs"));
    ASSERT_TRUE(w.ZetInstelling(inst::MsScopes, "kanaal"));  // the last value written counts
    // Both reads are answered from the pending values; the setting was given twice, and "kanaal"
    // replaced "keuze".
    EXPECT_EQ(w.Instelling(inst::MsScopes), "kanaal");
    EXPECT_EQ(w.Geheim(inst::MsRefresh), "ververs");
    EXPECT_EQ(store_->Instelling(inst::MsScopes), "code");  // nothing written before Bewaar

    ASSERT_TRUE(w.Bewaar());
    EXPECT_EQ(store_->Instelling(inst::MsScopes), "kanaal");
    EXPECT_EQ(store_->Geheim(inst::MsRefresh), "ververs");
    // Read as a plain setting, the secret's key gives the sealed text with its "v1." prefix, not
    // "ververs".
    EXPECT_TRUE(store_->Instelling(inst::MsRefresh).starts_with("v1."));
}

// A record's values change one by one beside its outcome: a change reads its own pending
// values first, an empty value removes one, and the kind and code stay.
TEST_F(KoppelingenTest, AChangeSetsValuesOfARecordBesideItsOutcome) {
    ASSERT_TRUE(ZetToestand(*store_, toestand::MsWizard, ToestandSoort::fout, "toestand.fout_extern",
                            SchrijfWaarden({{"open", "1"}, {"stap", "code"}})));
    KoppelingWijziging w(*store_);
    w.ZetToestandWaarde(toestand::MsWizard, "stap", "");
    w.ZetToestandWaarde(toestand::MsWizard, "account", "desk@contoso.nl");
    // The removal is pending, so the change answers empty while the store still holds "code".
    // "open" has no pending value and comes from the store.
    EXPECT_EQ(w.ToestandWaarde(toestand::MsWizard, "stap"), "");
    EXPECT_EQ(w.ToestandWaarde(toestand::MsWizard, "open"), "1");
    EXPECT_EQ(HaalToestandWaarden(*store_, toestand::MsWizard).at("stap"), "code") << "nothing before Bewaar";
    ASSERT_TRUE(w.Bewaar());
    // "stap" is removed, "account" is added and "open" is untouched, while the code checked next
    // is still the one set at the start.
    EXPECT_EQ(HaalToestandWaarden(*store_, toestand::MsWizard),
              (ToestandWaarden{{"account", "desk@contoso.nl"}, {"open", "1"}}));
    EXPECT_EQ(ToestandFoutCode(*store_, toestand::MsWizard), "toestand.fout_extern");
}

}  // namespace
}  // namespace orvanta::store
