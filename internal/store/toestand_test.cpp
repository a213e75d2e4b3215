#include "store/toestand.h"

#include <gtest/gtest.h>

#include <functional>

#include "sqlite/sqlite.h"
#include "store/databasebestand.h"
#include "store/testhulp.h"

namespace orvanta::store {
namespace {

using test::StoreTest;
using test::TijdelijkeMap;

class ToestandTest : public StoreTest {};

TEST_F(ToestandTest, EenRecordPerOnderwerpNaastDeLaatsteGoedeRun) {
    EXPECT_FALSE(HaalToestand(*store_, toestand::Backup));
    EXPECT_EQ(ToestandFoutCode(*store_, toestand::Backup), "");

    // A failure before any success: no value, no good moment.
    ASSERT_TRUE(ZetToestandFout(*store_, toestand::Backup, Fout("schijf vol: /var/lib/x"), "toestand.backup_mislukt"));
    auto t = HaalToestand(*store_, toestand::Backup);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Soort, ToestandSoort::fout);
    EXPECT_EQ(t->Code, "toestand.backup_mislukt");
    EXPECT_EQ(t->Detail, "schijf vol: /var/lib/x");
    EXPECT_EQ(t->Op, store_->Nu());
    EXPECT_EQ(t->GeluktOp, "");
    EXPECT_EQ(ToestandFoutCode(*store_, toestand::Backup), "toestand.backup_mislukt");

    // A success replaces code and detail, and sets its value and moment.
    nu += std::chrono::minutes(5);
    const std::string goed = store_->Nu();
    ASSERT_TRUE(ZetToestand(*store_, toestand::Backup, ToestandSoort::ok, "", "backup-1.zip"));
    t = HaalToestand(*store_, toestand::Backup);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Soort, ToestandSoort::ok);
    EXPECT_EQ(t->Code, "");
    EXPECT_EQ(t->Detail, "");
    EXPECT_EQ(t->Waarde, "backup-1.zip");
    EXPECT_EQ(t->Op, goed);
    EXPECT_EQ(t->GeluktOp, goed);
    EXPECT_EQ(ToestandFoutCode(*store_, toestand::Backup), "");

    // A later failure, and a run in progress, leave the last success standing.
    for (ToestandSoort soort : {ToestandSoort::fout, ToestandSoort::bezig}) {
        nu += std::chrono::minutes(5);
        ASSERT_TRUE(ZetToestand(*store_, toestand::Backup, soort, "toestand.fout_algemeen", {}, "kapot"));
        t = HaalToestand(*store_, toestand::Backup);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Soort, soort);
        EXPECT_EQ(t->Op, store_->Nu());
        EXPECT_EQ(t->Waarde, "backup-1.zip");
        EXPECT_EQ(t->GeluktOp, goed);
    }
    // A success with an empty value empties it.
    ASSERT_TRUE(ZetToestand(*store_, toestand::Backup, ToestandSoort::ok, ""));
    EXPECT_EQ(HaalToestand(*store_, toestand::Backup)->Waarde, "");

    // Without a code of its own a failure is named by its kind.
    ASSERT_TRUE(ZetToestandFout(*store_, toestand::AiModellen, Fout("502 van de server", FoutSoort::extern_)));
    EXPECT_EQ(ToestandFoutCode(*store_, toestand::AiModellen), "toestand.fout_extern");
    ASSERT_TRUE(ZetToestandFout(*store_, toestand::AiModellen, Fout("kapot")));
    EXPECT_EQ(ToestandFoutCode(*store_, toestand::AiModellen), "toestand.fout_algemeen");

    // Subjects stand apart; removing one twice is no error.
    ASSERT_TRUE(WisToestand(*store_, toestand::Backup));
    ASSERT_TRUE(WisToestand(*store_, toestand::Backup));
    EXPECT_FALSE(HaalToestand(*store_, toestand::Backup));
    EXPECT_TRUE(HaalToestand(*store_, toestand::AiModellen));
}

TEST_F(ToestandTest, EenRecordIsGeenInstelling) {
    ASSERT_TRUE(ZetToestand(*store_, toestand::Archief, ToestandSoort::ok, ""));
    EXPECT_FALSE(store_->AlleInstellingen().contains(std::string(toestand::Archief)));
    EXPECT_TRUE(store_->OngedeclareerdeSleutels().empty());
}

// The database of an older desk in `map`: a settings table and what `sql` adds; empty when
// it could not be made.
std::string oudeDesk(const TijdelijkeMap& map, std::string_view sql) {
    const std::string pad = (map.pad() / kDatabaseBestand).string();
    auto db = sqlite::Database::Open(pad);
    if (!db || !db->exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');") ||
        !db->exec(sql))
        return "";
    return pad;
}

// Starts the desk at `pad` twice, as the upgrade and the start after it (which finds
// nothing more to do), and checks each with `toets`.
void tweeStarts(const std::string& pad, const std::function<void(Store&)>& toets) {
    for (int keer = 0; keer < 2; ++keer) {
        SCOPED_TRACE(keer == 0 ? "the upgrade" : "the next start");
        auto open = Store::Open(pad);
        ASSERT_TRUE(open.has_value()) << open.error().tekst();
        toets(**open);
        ASSERT_TRUE((*open)->Close());
    }
}

// An existing desk's outcome rows: a last-run moment becomes a record, an old error
// text goes, and an administrator's own settings stay.
TEST(ToestandMigratie, OudeInstellingenWordenRecordsOfVerdwijnen) {
    TijdelijkeMap map;
    const std::string pad = oudeDesk(map, R"(
        INSERT INTO settings (key, value) VALUES
            ('laatste_backup', '2026-01-02T03:04:05.000Z'), ('laatste_backup_fout', 'schijf vol'),
            ('archief_laatste', '2026-01-01T00:00:00.000Z'), ('archief_resultaat', '2 gearchiveerd, 0 verwijderd'),
            ('entra_laatst', ''), ('entra_fout', 'token verlopen: <script>'),
            ('inventaris_laatst', '2026-01-03T00:00:00.000Z'), ('inventaris_fout', 'Laptops: 403'),
            ('update_uitkomst', 'controle mislukt: de server gaf 503'), ('ms_login_fout', 'AADSTS50011'),
            ('intune_test', 'app (certificaat): AADSTS700027'), ('intune_cert_fout', 'geen RSA'),
            ('mail_fout', 'geen toegang tot info@contoso.nl'), ('mail_test', 'Mislukt - 502'),
            ('ms_fout', 'Dat lijkt geen client-id.'), ('ms_gelukt', 'Gelukt. Toestemming gegeven voor a@b.nl.'),
            ('backup_aantal', '9'), ('organisatie_naam', 'Gemeente');
    )");
    ASSERT_FALSE(pad.empty());
    tweeStarts(pad, [](Store& s) {
        const auto rijen = s.AlleInstellingen();
        for (const char* weg :
             {"laatste_backup", "laatste_backup_fout", "archief_laatste", "archief_resultaat", "entra_laatst",
              "entra_fout", "inventaris_laatst", "inventaris_fout", "update_uitkomst", "ms_login_fout", "intune_test",
              "intune_cert_fout", "mail_fout", "mail_test", "ms_fout", "ms_gelukt"})
            EXPECT_FALSE(rijen.contains(weg)) << weg;
        EXPECT_EQ(rijen.at("backup_aantal"), "9");
        EXPECT_EQ(rijen.at("organisatie_naam"), "Gemeente");

        auto backup = HaalToestand(s, toestand::Backup);
        ASSERT_TRUE(backup);
        EXPECT_EQ(backup->Soort, ToestandSoort::ok);
        EXPECT_EQ(backup->GeluktOp, "2026-01-02T03:04:05.000Z");
        EXPECT_EQ(backup->Waarde, "2026-01-02T03:04:05.000Z");
        // Two rows of one worker make one record.
        auto archief = HaalToestand(s, toestand::Archief);
        ASSERT_TRUE(archief);
        EXPECT_EQ(archief->GeluktOp, "2026-01-01T00:00:00.000Z");
        EXPECT_EQ(archief->Waarde, "2 gearchiveerd, 0 verwijderd");
        EXPECT_FALSE(HaalToestand(s, toestand::EntraSync));  // an empty moment is no run
        // The inventory's last good run decides when the next is due: it stays.
        auto inventaris = HaalToestand(s, toestand::Inventaris);
        ASSERT_TRUE(inventaris);
        EXPECT_EQ(inventaris->GeluktOp, "2026-01-03T00:00:00.000Z");
        EXPECT_FALSE(HaalToestand(s, toestand::UpdateControle)) << "the worker checks again at once";
        // An old text never becomes a record, also where the subject kept the key's name.
        EXPECT_FALSE(HaalToestand(s, toestand::IntuneTest));
    });
}

// The remote-access card's state rows become values of its record, beside the outcome
// that record already holds; the card's choices stay settings.
TEST(ToestandMigratie, DeStaatVanRemoteWordtZijnRecord) {
    TijdelijkeMap map;
    const std::string pad = oudeDesk(map, R"(
        CREATE TABLE toestand (onderwerp TEXT PRIMARY KEY, soort TEXT NOT NULL DEFAULT 'ok',
            code TEXT NOT NULL DEFAULT '', waarde TEXT NOT NULL DEFAULT '', op TEXT NOT NULL,
            gelukt_op TEXT NOT NULL DEFAULT '', detail TEXT NOT NULL DEFAULT '');
        INSERT INTO toestand (onderwerp, soort, code, op) VALUES
            ('remote', 'fout', 'toestand.fout_extern', '2026-01-02T03:04:05.000Z');
        INSERT INTO settings (key, value) VALUES
            ('remote_netbird_status', 'gekoppeld'), ('remote_netbird_ip', '100.91.4.7'),
            ('remote_netbird_versie', '0.36.5'), ('remote_log', '01-03-2026 10:00  losgekoppeld'),
            ('remote_netbird_groep_naam', 'Servers');
    )");
    ASSERT_FALSE(pad.empty());
    tweeStarts(pad, [](Store& s) {
        const auto rijen = s.AlleInstellingen();
        for (const char* weg : {"remote_netbird_status", "remote_netbird_ip", "remote_netbird_versie", "remote_log"})
            EXPECT_FALSE(rijen.contains(weg)) << weg;
        EXPECT_EQ(rijen.at("remote_netbird_groep_naam"), "Servers");
        const ToestandWaarden w = HaalToestandWaarden(s, toestand::Remote);
        EXPECT_EQ(w, (ToestandWaarden{{"ip", "100.91.4.7"},
                                      {"log", "01-03-2026 10:00  losgekoppeld"},
                                      {"status", "gekoppeld"},
                                      {"versie", "0.36.5"}}));
        EXPECT_EQ(ToestandFoutCode(s, toestand::Remote), "toestand.fout_extern");
    });
}

// The progress of a Microsoft 365 wizard and of the device sign-ins, once settings rows,
// becomes their records, so that an upgraded desk goes on where it stood.
TEST(ToestandMigratie, DeVoortgangVanDeMicrosoftAanmeldingenWordtHunRecord) {
    TijdelijkeMap map;
    const std::string pad = oudeDesk(map, R"(
        INSERT INTO settings (key, value) VALUES
            ('ms_wizard', '1'), ('ms_stap', 'code'), ('ms_keuze_mail', '1'), ('ms_keuze_chat', ''),
            ('ms_manier', 'beheerder'), ('ms_keuze_account', ''), ('ms_keuze_mailbox', 'desk@contoso.nl'),
            ('ms_user_code', 'ABCD-EFGH'), ('ms_uri', 'https://microsoft.com/devicelogin'),
            ('ms_code_tijd', '1772442000'), ('ms_code_doel', 'toestemming'), ('ms_code', 'v1.verzegeld'),
            ('mail_client', 'app-1'), ('mail_stap', ''), ('teams_user_code', 'WXYZ'),
            ('ms_functies', 'mail');
    )");
    ASSERT_FALSE(pad.empty());
    tweeStarts(pad, [](Store& s) {
        const auto rijen = s.AlleInstellingen();
        for (const char* weg : {"ms_wizard", "ms_stap", "ms_keuze_mail", "ms_keuze_chat", "ms_manier",
                                "ms_keuze_account", "ms_keuze_mailbox", "ms_user_code", "ms_uri", "ms_code_tijd",
                                "ms_code_doel", "mail_stap", "teams_user_code"})
            EXPECT_FALSE(rijen.contains(weg)) << weg;
        // The administrator's choice and the sealed device code stay settings.
        EXPECT_EQ(rijen.at("ms_functies"), "mail");
        EXPECT_EQ(rijen.at("ms_code"), "v1.verzegeld");
        // An empty row adds nothing; the mailbox row names the account when the account row is empty.
        EXPECT_EQ(HaalToestandWaarden(s, toestand::MsWizard), (ToestandWaarden{{"account", "desk@contoso.nl"},
                                                                               {"keuze_mail", "1"},
                                                                               {"manier", "beheerder"},
                                                                               {"open", "1"},
                                                                               {"stap", "code"}}));
        EXPECT_EQ(HaalToestandWaarden(s, toestand::MsAanmelding),
                  (ToestandWaarden{{"doel", "toestemming"},
                                   {"tijd", "1772442000"},
                                   {"uri", "https://microsoft.com/devicelogin"},
                                   {"user_code", "ABCD-EFGH"}}));
        // The shared mailbox's client id goes with its token, a setting.
        EXPECT_EQ(rijen.at("mail_client"), "app-1");
        EXPECT_FALSE(HaalToestand(s, toestand::GedeeldKoppeling)) << "an empty step marker adds nothing";
        EXPECT_EQ(HaalToestandWaarden(s, toestand::TeamsChatAanmelding), (ToestandWaarden{{"user_code", "WXYZ"}}));
    });
}

}  // namespace
}  // namespace orvanta::store
