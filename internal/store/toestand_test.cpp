#include "store/toestand.h"

#include <gtest/gtest.h>

#include <functional>

#include "sqlite/sqlite.h"
#include "store/databasebestand.h"
#include "store/event.h"
#include "store/testhulp.h"

namespace orvanta::store {
namespace {

using test::StoreTest;
using test::TijdelijkeMap;

// The settings and the records as a desk left them that ran before this start.
constexpr std::string_view kOudeTabellen = R"(
    CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');
    CREATE TABLE toestand (onderwerp TEXT PRIMARY KEY, soort TEXT NOT NULL DEFAULT 'ok',
        code TEXT NOT NULL DEFAULT '', waarde TEXT NOT NULL DEFAULT '', op TEXT NOT NULL,
        gelukt_op TEXT NOT NULL DEFAULT '', detail TEXT NOT NULL DEFAULT '');
)";

class ToestandTest : public StoreTest {};

// A database of an older version at `pad`: only its settings table, with `rijen` as
// "(key, value), ..." rows.
void oudeInstellingen(const std::string& pad, std::string_view rijen) {
    auto db = sqlite::Database::Open(pad).value();
    ASSERT_TRUE(db.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT ''); "
                        "INSERT INTO settings (key, value) VALUES " +
                        std::string(rijen) + ";"));
}

// An older desk's database made by `sql`, started twice (the second start finds nothing
// more to do); `kijk` reads the store after each start.
void startTweeKeer(const std::string& sql, const std::function<void(Store&)>& kijk) {
    TijdelijkeMap map;
    const std::string pad = (map.pad() / kDatabaseBestand).string();
    {
        auto db = sqlite::Database::Open(pad).value();
        ASSERT_TRUE(db.exec(sql));
    }
    for (int keer = 0; keer < 2; ++keer) {
        auto open = Store::Open(pad);
        ASSERT_TRUE(open.has_value()) << open.error().tekst();
        kijk(**open);
        ASSERT_TRUE((*open)->Close());
    }
}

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

// An existing desk's outcome rows: a last-run moment becomes a record, an old error
// text goes, and an administrator's own settings stay.
TEST(ToestandMigratie, OudeInstellingenWordenRecordsOfVerdwijnen) {
    const std::string oud = R"(
            CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');
            INSERT INTO settings (key, value) VALUES
                ('laatste_backup', '2026-01-02T03:04:05.000Z'), ('laatste_backup_fout', 'schijf vol'),
                ('laatste_backup_map', '/srv/backup/2026-01-02'),
                ('archief_laatste', '2026-01-01T00:00:00.000Z'), ('archief_resultaat', '2 gearchiveerd, 0 verwijderd'),
                ('entra_laatst', ''), ('entra_fout', 'token verlopen: <script>'),
                ('inventaris_laatst', '2026-01-03T00:00:00.000Z'), ('inventaris_fout', 'Laptops: 403'),
                ('update_uitkomst', 'controle mislukt: de server gaf 503'), ('ms_login_fout', 'AADSTS50011'),
                ('intune_test', 'app (certificaat): AADSTS700027'), ('intune_cert_fout', 'geen RSA'),
                ('mail_fout', 'geen toegang tot info@contoso.nl'), ('mail_test', 'Mislukt - 502'),
                ('ms_fout', 'Dat lijkt geen client-id.'), ('ms_gelukt', 'Gelukt. Toestemming gegeven voor a@b.nl.'),
                ('backup_aantal', '9'), ('organisatie_naam', 'Gemeente');
        )";
    startTweeKeer(oud, [](Store& s) {
        const auto rijen = s.AlleInstellingen();
        for (const char* weg :
             {"laatste_backup", "laatste_backup_fout", "laatste_backup_map", "archief_laatste", "archief_resultaat",
              "entra_laatst", "entra_fout", "inventaris_laatst", "inventaris_fout", "update_uitkomst", "ms_login_fout",
              "intune_test", "intune_cert_fout", "mail_fout", "mail_test", "ms_fout", "ms_gelukt"})
            EXPECT_FALSE(rijen.contains(weg)) << weg;
        EXPECT_EQ(rijen.at("backup_aantal"), "9");
        EXPECT_EQ(rijen.at("organisatie_naam"), "Gemeente");

        auto backup = HaalToestand(s, toestand::Backup);
        ASSERT_TRUE(backup);
        EXPECT_EQ(backup->Soort, ToestandSoort::ok);
        EXPECT_EQ(backup->GeluktOp, "2026-01-02T03:04:05.000Z");
        EXPECT_EQ(LeesWaarden(backup->Waarde),
                  (ToestandWaarden{{"map", "/srv/backup/2026-01-02"}, {"moment", "2026-01-02T03:04:05.000Z"}}));
        // Two rows of one worker make one record.
        auto archief = HaalToestand(s, toestand::Archief);
        ASSERT_TRUE(archief);
        EXPECT_EQ(archief->GeluktOp, "2026-01-01T00:00:00.000Z");
        // Its counts are a code line now, said in the reader's language, not the old Dutch text.
        EXPECT_EQ(archief->Waarde, CodeRegel({"telling", {{"gearchiveerd", "2"}, {"verwijderd", "0"}}}));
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

// The Microsoft 365 outcomes once kept as settings: a pass's moment moves into its record;
// Dutch sentences go; the moment of the channel choice is part of the choice and stays.
TEST(ToestandMigratie, MicrosoftUitkomstenWordenRecordsOfVerdwijnen) {
    TijdelijkeMap map;
    const std::string pad = (map.pad() / kDatabaseBestand).string();
    oudeInstellingen(pad, R"(
                ('ms_rechten', '[{"Naam":"Mail","Gelukt":false,"Detail":"mislukt: Graph geeft 403: {}"}]'),
                ('ms_test', 'Mail: mislukt - Graph geeft 403'), ('ms_test_op', '2026-01-01T00:00:00.000Z'),
                ('teams_laatste_controle', '2026-01-02T00:00:00.000Z'),
                ('teams_kanaal_controle', '2026-01-03T00:00:00.000Z'),
                ('teams_kanaal_uitkomst_tijd', '2026-01-03T00:00:00.000Z'),
                ('entra_rechten', 'MISLUKT  Aangemeld (User.Read) - Graph geeft 401'),
                ('inventaris_serienummers', '2 van 4'), ('teams_kanaal_sinds', '2026-01-04T00:00:00.000Z'))");
    auto open = Store::Open(pad);
    ASSERT_TRUE(open.has_value()) << open.error().tekst();
    Store& s = **open;
    const auto rijen = s.AlleInstellingen();
    for (const char* weg : {"ms_rechten", "ms_test", "ms_test_op", "teams_laatste_controle", "teams_kanaal_controle",
                            "teams_kanaal_uitkomst_tijd", "entra_rechten", "inventaris_serienummers"})
        EXPECT_FALSE(rijen.contains(weg)) << weg;
    EXPECT_EQ(rijen.at("teams_kanaal_sinds"), "2026-01-04T00:00:00.000Z");
    for (auto [onderwerp, moment] : {std::pair{toestand::TeamsChat, "2026-01-02T00:00:00.000Z"},
                                     std::pair{toestand::TeamsKanaal, "2026-01-03T00:00:00.000Z"}}) {
        auto t = HaalToestand(s, onderwerp);
        ASSERT_TRUE(t) << onderwerp;
        EXPECT_EQ(t->Op, moment) << onderwerp;
    }
    for (std::string_view weg :
         {toestand::MsRechten, toestand::MsTest, toestand::EntraRechten, toestand::TeamsKanaalUitkomst})
        EXPECT_FALSE(HaalToestand(s, weg)) << weg;
    ASSERT_TRUE(s.Close());
}

// The remote-access card's state rows become values of its record, beside the outcome
// that record already holds; the card's choices stay settings.
TEST(ToestandMigratie, DeStaatVanRemoteWordtZijnRecord) {
    const std::string oud = std::string(kOudeTabellen) + R"(
            INSERT INTO toestand (onderwerp, soort, code, op) VALUES
                ('remote', 'fout', 'toestand.fout_extern', '2026-01-02T03:04:05.000Z');
            INSERT INTO settings (key, value) VALUES
                ('remote_netbird_status', 'gekoppeld'), ('remote_netbird_ip', '100.91.4.7'),
                ('remote_netbird_versie', '0.36.5'), ('remote_log', '01-03-2026 10:00  losgekoppeld'),
                ('remote_netbird_groep_naam', 'Servers');
        )";
    startTweeKeer(oud, [](Store& s) {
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
    startTweeKeer(
        R"(
        CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');
        INSERT INTO settings (key, value) VALUES
            ('ms_wizard', '1'), ('ms_stap', 'code'), ('ms_keuze_mail', '1'), ('ms_keuze_chat', ''),
            ('ms_manier', 'beheerder'), ('ms_keuze_account', ''), ('ms_keuze_mailbox', 'desk@contoso.nl'),
            ('ms_user_code', 'ABCD-EFGH'), ('ms_uri', 'https://microsoft.com/devicelogin'),
            ('ms_code_tijd', '1772442000'), ('ms_code_doel', 'toestemming'), ('ms_code', 'v1.verzegeld'),
            ('mail_client', 'app-1'), ('mail_stap', ''), ('teams_user_code', 'WXYZ'),
            ('ms_functies', 'mail');
    )",
        [](Store& s) {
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

// The outcomes that pages show beside their buttons, and the first-run progress, move into
// records: an upgraded desk keeps its model list, counts and open questions; the last CSV
// import's result, shown only right after that import, goes.
TEST(ToestandMigratie, UitkomstenEnDeEersteStartWordenRecords) {
    startTweeKeer(
        R"(
            CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');
            INSERT INTO settings (key, value) VALUES
                ('ai_modellen', 'llama3:8b|4692|8.0B|0'), ('ai_modellen_op', '2026-01-02T03:04:05.000Z'),
                ('ai_tickets_aantal', '12'), ('ai_tickets_op', '2026-01-03T00:00:00.000Z'),
                ('meldingen_gelijk', '3'), ('https_le_laatst', '2026-01-04T10:00:00+01:00'),
                ('https_ca_nieuw', ''), ('csv_import_resultaat', '{"Fouten":["E1: database or disk is full"]}'),
                ('startlijst', '1'), ('rechten_bekeken', '1'), ('firewall_vraag', '0'),
                ('ai_voorstel_vanaf', '2026-01-01T00:00:00.000Z'), ('logo_versie', '20260101120000');
        )",
        [](Store& s) {
            const auto rijen = s.AlleInstellingen();
            for (const char* weg : {"ai_modellen", "ai_modellen_op", "ai_tickets_aantal", "ai_tickets_op",
                                    "meldingen_gelijk", "https_le_laatst", "https_ca_nieuw", "csv_import_resultaat",
                                    "startlijst", "rechten_bekeken", "firewall_vraag"})
                EXPECT_FALSE(rijen.contains(weg)) << weg;
            // Choices and the logo's cache-buster stay settings.
            EXPECT_EQ(rijen.at("ai_voorstel_vanaf"), "2026-01-01T00:00:00.000Z");
            EXPECT_EQ(rijen.at("logo_versie"), "20260101120000");

            const Toestand modellen = HaalToestand(s, toestand::AiModellen).value_or(Toestand{});
            EXPECT_EQ(modellen.Waarde, "llama3:8b|4692|8.0B|0");
            EXPECT_EQ(modellen.Op, "2026-01-02T03:04:05.000Z");
            const Toestand index = HaalToestand(s, toestand::AiTickets).value_or(Toestand{});
            EXPECT_EQ(index.Waarde, "12");
            EXPECT_EQ(index.GeluktOp, "2026-01-03T00:00:00.000Z");
            EXPECT_EQ(HaalToestand(s, toestand::MeldingenGelijk).value_or(Toestand{}).Waarde, "3");
            EXPECT_EQ(HaalToestand(s, toestand::LetsEncrypt).value_or(Toestand{}).Waarde, "2026-01-04T10:00:00+01:00");
            EXPECT_FALSE(HaalToestand(s, toestand::HttpsCaNieuw)) << "no notice was waiting";
            EXPECT_FALSE(HaalToestand(s, toestand::CsvImport));
            EXPECT_EQ(HaalToestandWaarden(s, toestand::Start),
                      (ToestandWaarden{{"firewall_vraag", "0"}, {"rechten_bekeken", "1"}, {"startlijst", "1"}}));
        });
}

// A desk that was taken back to an older version and then upgraded again: the older one
// wrote its outcomes into settings rows while the record kept an outcome of its own. The
// newer of the two stands; an archive count that a newer desk moved over as Dutch text
// becomes its code line.
TEST(ToestandMigratie, NaTerugEnWeerVooruitStaatDeNieuwsteUitkomst) {
    TijdelijkeMap map;
    const std::string pad = (map.pad() / kDatabaseBestand).string();
    {
        auto db = sqlite::Database::Open(pad).value();
        ASSERT_TRUE(db.exec(std::string(kOudeTabellen) + R"(
            INSERT INTO toestand (onderwerp, soort, code, waarde, op, gelukt_op, detail) VALUES
                ('backup', 'fout', 'backup.fout_onbekend', '{"moment":"2026-01-01T01:00:00+01:00"}',
                 '2026-01-02T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 'schijf vol'),
                ('inventaris', 'fout', 'toestand.fout_extern', '', '2026-01-05T00:00:00.000Z',
                 '2026-01-01T00:00:00.000Z', ''),
                ('archief', 'ok', '', '7 gearchiveerd, 1 verwijderd', '2026-01-01T00:00:00.000Z',
                 '2026-01-01T00:00:00.000Z', '');
            INSERT INTO settings (key, value) VALUES
                ('laatste_backup', '2026-01-03T10:00:00+01:00'), ('laatste_backup_map', '/b/2026-01-03'),
                ('inventaris_laatst', '2026-01-04T00:00:00.000Z');
        )"));
    }
    auto open = Store::Open(pad);
    ASSERT_TRUE(open.has_value()) << open.error().tekst();
    Store& s = **open;
    // The older desk's backup after the failure: only that success is the outcome now.
    auto backup = HaalToestand(s, toestand::Backup);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->Soort, ToestandSoort::ok);
    EXPECT_EQ(ToestandFoutCode(s, toestand::Backup), "");
    EXPECT_EQ(backup->Detail, "");
    EXPECT_EQ(LeesWaarden(backup->Waarde),
              (ToestandWaarden{{"map", "/b/2026-01-03"}, {"moment", "2026-01-03T10:00:00+01:00"}}));
    // An inventory failure after the older desk's last good run stays, beside that run.
    auto inventaris = HaalToestand(s, toestand::Inventaris);
    ASSERT_TRUE(inventaris);
    EXPECT_EQ(inventaris->Code, "toestand.fout_extern");
    EXPECT_EQ(inventaris->Op, "2026-01-05T00:00:00.000Z");
    EXPECT_EQ(inventaris->GeluktOp, "2026-01-04T00:00:00.000Z");
    EXPECT_EQ(HaalToestand(s, toestand::Archief)->Waarde,
              CodeRegel({"telling", {{"gearchiveerd", "7"}, {"verwijderd", "1"}}}));
    ASSERT_TRUE(s.Close());
}

}  // namespace
}  // namespace orvanta::store
