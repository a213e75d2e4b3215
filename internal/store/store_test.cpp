#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/checkpoint.h"
#include "store/databasebestand.h"
#include "store/lateindexen.h"
#include "store/lezen_intern.h"
#include "store/schema.h"
#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::store {
namespace {

using test::StoreTest;
using test::TijdelijkeMap;

std::set<std::string> namen(sqlite::Database& db, const std::string& sql) {
    std::set<std::string> uit;
    auto st = db.query(sql);
    EXPECT_TRUE(st.has_value());
    if (st) (void)st->each([&](const sqlite::Statement& r) { uit.insert(r.columnText(0)); });
    return uit;
}

std::vector<std::string> kolommen(sqlite::Database& db, const std::string& tabel) {
    std::vector<std::string> uit;
    auto st = db.query("SELECT name FROM pragma_table_info(?)", tabel);
    if (st) (void)st->each([&](const sqlite::Statement& r) { uit.push_back(r.columnText(0)); });
    return uit;
}

// Columns of `tabel` that carry a foreign key.
std::set<std::string> sleutelKolommen(sqlite::Database& db, const std::string& tabel) {
    return namen(db, "SELECT \"from\" FROM pragma_foreign_key_list('" + tabel + "')");
}

const std::set<std::string> verwachteTabellen = {
    "schema_versie",
    "attachments",
    "ticket_assets",
    "mail_messages",
    "sources",
    "chunks",
    "chunks_fts",
    "ai_drafts",
    "ai_draft_pogingen",
    "teams_seen",
    "ticket_tekst",
    "ticket_tekst_fts",
    "bot_activities",
    "jobs",
    "suppliers",
    "login_links",
    "settings",
    "tickets",
    "comments",
    "events",
    "ticket_zoek",
    "users",
    "user_rollen",
    "entra_bronnen",
    "inventaris_bronnen",
    "assets",
    "sessions",
    "login_codes",
    "herstelcodes",
    "login_pending",
    "api_tokens",
    "teams",
    "team_leden",
    "rechten",
    "team_rechten",
    "categories",
    "locations",
    "knowledge",
    "knowledge_fts",
    "knowledge_bestanden",
    "knowledge_wijzigingen",
    "problems",
    "problem_tickets",
    "user_bekeken",
    "ticket_gezien",
    "mail_accounts",
    "berichten",
    "melder_sjablonen",
    "standaard_antwoorden",
    "mail_filters",
    "meldingsregels",
    "meldingsregel_rollen",
    "user_meldingsregels",
    "team_meldingsregels",
    "notificaties",
    "meldingen_bezorgd",
    "tickets_archief",
    "comments_archief",
    "attachments_archief",
    "events_archief",
    "ticket_assets_archief",
    "ticket_tekst_archief",
    "audit",
    "rapport_planning",
    "toestand",
    "mail_rij",
    "extern_import",
};
const std::set<std::string> verwachteFts = {"chunks_fts", "ticket_tekst_fts", "ticket_zoek", "knowledge_fts"};
const std::set<std::string> verwachteIndexen = {
    "idx_tickets_status",
    "idx_tickets_toegewezen",
    "idx_tickets_melder",
    "idx_tickets_team",
    "idx_tickets_opgelost",
    "idx_tickets_gesloten",
    "idx_tickets_categorie",
    "idx_tickets_prioriteit",
    "idx_comments_ticket",
    "idx_assets_naam",
    "idx_login_codes_user",
    "idx_knowledge_updated",
    "idx_kennis_bestanden",
    "idx_kennis_wijzigingen",
    "idx_problems_status",
    "idx_notificaties_user",
    "idx_archief_gearchiveerd",
    "idx_archief_created",
    "idx_archief_team",
    "idx_archief_nummer",
    "idx_comments_archief_ticket",
    "idx_attachments_archief_ticket",
    "idx_events_archief_ticket",
    "idx_audit_created",
    "idx_audit_user",
};
// Indexes beyond the data model's, for speed: of the busiest pages, and of deleting a ticket.
const std::set<std::string> snelheidsIndexen = {
    "idx_tickets_werk",           "idx_tickets_volgorde",      "idx_tickets_openlijst",
    "idx_events_ticket",          "idx_attachments_ticket",    "idx_attachments_comment",
    "idx_notificaties_ticket",    "idx_ai_drafts_ticket",      "idx_ticket_gezien_ticket",
    "idx_problem_tickets_ticket", "idx_mail_messages_ticket",  "idx_tickets_nieuw",
    "idx_users_email_klein",      "idx_tickets_melder_email",  "idx_comments_created",
    "idx_events_created",         "idx_tickets_meldingen_uit", "idx_bezorgd_dag",
    "idx_notificaties_created",   "idx_tickets_prullenbak",    "idx_users_rol",
    "idx_tickets_lijst",          "idx_user_rollen_rol",       "idx_users_systeemadres"};
// Indexes beyond the data model's that the reports read: each ticket's first reply.
const std::set<std::string> rapportIndexen = {"idx_comments_reactie"};
std::set<std::string> alleIndexen() {
    std::set<std::string> alle = verwachteIndexen;
    alle.insert(snelheidsIndexen.begin(), snelheidsIndexen.end());
    alle.insert(rapportIndexen.begin(), rapportIndexen.end());
    return alle;
}
const std::set<std::string> verwachteTriggers = {
    "chunks_ai",          "chunks_ad",       "chunks_au",          "ticket_tekst_ai",
    "ticket_tekst_ad",    "ticket_tekst_au", "ticket_zoek_insert", "ticket_zoek_update",
    "ticket_zoek_delete", "knowledge_ai",    "knowledge_ad",       "knowledge_au",
};

// The index of user searches, beyond the data model's: a full-text table and its triggers.
const std::string kGebruikersZoek = "users_zoek";
const std::set<std::string> zoekTriggers = {"users_zoek_insert", "users_zoek_update", "users_zoek_delete"};
template <class Set>
Set met(Set a, const Set& b) {
    a.insert(b.begin(), b.end());
    return a;
}

TEST(Open, NieuweDatabaseHeeftHetHeleSchema) {
    ASSERT_EQ(verwachteTabellen.size(), 67u);
    ASSERT_EQ(verwachteIndexen.size(), 25u);
    ASSERT_EQ(verwachteTriggers.size(), 12u);

    TijdelijkeMap map;
    const auto pad = map.pad() / "nog" / "niet" / store::kDatabaseBestand;
    auto store = Store::Open(pad.string());
    ASSERT_TRUE(store.has_value()) << store.error().tekst();
    Store& s = **store;
    EXPECT_EQ(s.Pad(), pad.string());
    EXPECT_EQ(s.Data(), pad.parent_path().string());
    struct stat st {};
    ASSERT_EQ(::stat(pad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the database file is for the service user only";

    s.Schrijf([&](sqlite::Database& db) {
        // Tables as the schema made them: shadow tables of the full-text index left out.
        EXPECT_EQ(namen(db,
                        "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'virtual') "
                        "AND name NOT LIKE 'sqlite_%'"),
                  met(verwachteTabellen, {kGebruikersZoek}));
        EXPECT_EQ(
            namen(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%fts5%'"),
            met(verwachteFts, {kGebruikersZoek}));
        EXPECT_EQ(
            namen(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'"),
            alleIndexen());
        EXPECT_EQ(namen(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'"),
                  met(verwachteTriggers, zoekTriggers));

        // Columns that exist only through the migration list come last, in list order.
        auto users = kolommen(db, "users");
        ASSERT_GE(users.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(users.end() - 8, users.end()),
                  (std::vector<std::string>{"voornaam", "voornaam_entra", "foto_bron", "foto_op", "ai_lokaal",
                                            "ai_lokaal_adres", "ai_lokaal_model", "systeemadres"}));
        EXPECT_EQ(users[users.size() - 9], "created_at");
        auto tickets = kolommen(db, "tickets");
        EXPECT_EQ(std::vector<std::string>(tickets.end() - 3, tickets.end()),
                  (std::vector<std::string>{"updated_at", "team_sinds", "toegewezen_sinds"}));
        for (const auto& [tabel, laatste] :
             std::vector<std::pair<std::string, std::string>>{{"assets", "eigenaar"},
                                                              {"teams", "verdeelt"},
                                                              {"team_leden", "coordinator"},
                                                              {"mail_accounts", "soort"},
                                                              {"categories", "volgorde"},
                                                              {"locations", "volgorde"}}) {
            EXPECT_EQ(kolommen(db, tabel).back(), laatste) << tabel;
        }
        // A new database has the foreign keys of the schema on team_id.
        EXPECT_TRUE(sleutelKolommen(db, "tickets").contains("team_id"));
        EXPECT_TRUE(sleutelKolommen(db, "mail_accounts").contains("team_id"));

        EXPECT_EQ(db.queryInt("SELECT count(*) FROM settings WHERE key = 'melder_volglink'").value(), 0);
        EXPECT_EQ(db.queryInt("SELECT count(*) FROM schema_versie").value(), 1);
        EXPECT_EQ(db.queryText("PRAGMA journal_mode").value(), "wal");
        EXPECT_EQ(db.queryInt("PRAGMA foreign_keys").value(), 1);
    });
    EXPECT_EQ(s.Schemaversie(), 1);
    EXPECT_TRUE(s.HeeftLeesPool());

    // The database clock fills created_at in the stored-time form.
    ASSERT_TRUE(s.Schrijf([](sqlite::Database& db) { return db.run("INSERT INTO teams (naam) VALUES ('Team')"); }));
    const std::string gemaakt =
        s.Lees([](sqlite::Database& db) { return db.queryText("SELECT created_at FROM teams"); }).value();
    EXPECT_EQ(gemaakt.size(), 24u);
    EXPECT_TRUE(LeesTijd(gemaakt).has_value()) << gemaakt;
    EXPECT_EQ(TijdTekst(*LeesTijd(gemaakt)), gemaakt);
}

TEST(Open, TweedeKeerVerandertNiets) {
    TijdelijkeMap map;
    const std::string pad = (map.pad() / store::kDatabaseBestand).string();
    const std::string dump =
        "SELECT group_concat(type || name || coalesce(sql, ''), '|') FROM "
        "(SELECT * FROM sqlite_master ORDER BY name)";
    std::string voor;
    {
        auto s = Store::Open(pad);
        ASSERT_TRUE(s.has_value());
        voor = (*s)->Schrijf([&](sqlite::Database& db) { return db.queryText(dump); }).value();
        ASSERT_TRUE((*s)->Close());
    }
    auto s = Store::Open(pad);
    ASSERT_TRUE(s.has_value()) << s.error().tekst();
    (*s)->Schrijf([&](sqlite::Database& db) {
        EXPECT_EQ(db.queryText(dump).value(), voor);
        EXPECT_EQ(db.queryInt("SELECT count(*) FROM schema_versie").value(), 1);
    });
}

// A folder a newer desk has written is refused as it stands: nothing is migrated.
TEST(Open, EenMapVanEenNieuwereVersieWordtGeweigerd) {
    TijdelijkeMap map;
    const std::string pad = (map.pad() / store::kDatabaseBestand).string();
    {
        auto s = Store::Open(pad);
        ASSERT_TRUE(s.has_value());
        ASSERT_TRUE((*s)->Schrijf([](sqlite::Database& db) {
            return db.run("INSERT INTO schema_versie (versie) VALUES (?)", schema::Versie + 1);
        }));
        ASSERT_TRUE((*s)->Close());
    }
    auto s = Store::Open(pad);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().is(FoutSoort::geweigerd));
    EXPECT_EQ(s.error().tekst(), std::string(schema::NieuwereIndelingTekst) + " (indeling " +
                                     std::to_string(schema::Versie + 1) + ", deze versie kent " +
                                     std::to_string(schema::Versie) + ")");
}

// WebDAV sources stored without their final "/" take it at the next start; one that
// was read again under the new form meanwhile keeps only that row and its chunks.
TEST(Open, WebdavBronnenKrijgenHunSlotstreep) {
    TijdelijkeMap map;
    const std::string pad = (map.pad() / store::kDatabaseBestand).string();
    {
        auto s = Store::Open(pad);
        ASSERT_TRUE(s.has_value());
        ASSERT_TRUE((*s)->Schrijf([](sqlite::Database& db) {
            return db.exec(
                "INSERT INTO sources (id, type, pad_of_url) VALUES (1, 'webdav', 'https://dav.nl/a'), "
                "(2, 'webdav', 'https://dav.nl/b'), (3, 'webdav', 'https://dav.nl/b/'), (4, 'url', 'https://x.nl/p');"
                "INSERT INTO chunks (source_id, tekst) VALUES (2, 'oud'), (3, 'nieuw');");
        }));
        ASSERT_TRUE((*s)->Close());
    }
    auto s = Store::Open(pad);
    ASSERT_TRUE(s.has_value()) << s.error().tekst();
    (*s)->Schrijf([&](sqlite::Database& db) {
        EXPECT_EQ(db.queryText("SELECT group_concat(id || ' ' || pad_of_url, ', ') FROM "
                               "(SELECT * FROM sources ORDER BY id)")
                      .value(),
                  "1 https://dav.nl/a/, 3 https://dav.nl/b/, 4 https://x.nl/p");
        EXPECT_EQ(db.queryText("SELECT group_concat(tekst) FROM chunks").value(), "nieuw");
    });
}

TEST(Open, FoutenNoemenDeStap) {
    TijdelijkeMap map;
    // A file where the data folder should be.
    std::ofstream(map.pad() / "bestand") << "x";
    auto s = Store::Open((map.pad() / "bestand" / store::kDatabaseBestand).string());
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().tekst().starts_with("gegevensmap aanmaken: ")) << s.error().tekst();

    // A file that is no database.
    std::ofstream(map.pad() / "kapot.db") << std::string(4096, 'x');
    s = Store::Open((map.pad() / "kapot.db").string());
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().tekst().starts_with("PRAGMA journal_mode = WAL: ") ||
                s.error().tekst().starts_with("database openen: "))
        << s.error().tekst();
}

// A database of an older layout: columns that later versions added are
// missing, and a few old columns and settings are still there.
TEST(Open, OudeIndelingWordtBijgewerktMetBehoudVanGegevens) {
    TijdelijkeMap map;
    const std::string pad = (map.pad() / store::kDatabaseBestand).string();
    {
        auto db = sqlite::Database::Open(pad).value();
        ASSERT_TRUE(db.exec(R"(
            CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');
            CREATE TABLE teams (id INTEGER PRIMARY KEY, naam TEXT NOT NULL, omschrijving TEXT NOT NULL DEFAULT '',
                actief INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL DEFAULT '');
            CREATE TABLE users (id INTEGER PRIMARY KEY, naam TEXT NOT NULL, email TEXT NOT NULL UNIQUE,
                rol TEXT NOT NULL DEFAULT 'agent', wachtwoord_hash TEXT, actief INTEGER NOT NULL DEFAULT 1,
                vervalt_op TEXT, login_wijze TEXT, bron TEXT, created_at TEXT NOT NULL DEFAULT '');
            CREATE TABLE tickets (id INTEGER PRIMARY KEY, nummer TEXT NOT NULL UNIQUE,
                soort TEXT NOT NULL DEFAULT 'storing', onderwerp TEXT NOT NULL, beschrijving TEXT NOT NULL DEFAULT '',
                melder_id INTEGER, melder_naam TEXT, melder_email TEXT, categorie_id INTEGER, locatie_id INTEGER,
                toegewezen_id INTEGER, status TEXT NOT NULL DEFAULT 'nieuw', prioriteit INTEGER NOT NULL DEFAULT 2,
                stand INTEGER, kanaal TEXT NOT NULL DEFAULT 'portaal', gepland_op TEXT, reactie_vervalt_op TEXT,
                oplossing_vervalt_op TEXT, gepauzeerd_op TEXT, opgelost_op TEXT, gesloten_op TEXT,
                mail_account_id INTEGER, bot_conversation_id TEXT, bot_service_url TEXT, vervalt_op TEXT,
                login_wijze TEXT, created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');
            CREATE INDEX idx_tickets_open ON tickets(prioriteit, created_at, toegewezen_id, status);
            CREATE TABLE mail_accounts (id INTEGER PRIMARY KEY, adres TEXT NOT NULL,
                protocol TEXT NOT NULL DEFAULT 'imap', host TEXT, poort INTEGER, ssl INTEGER NOT NULL DEFAULT 1,
                gebruiker TEXT, geheim TEXT, actief INTEGER NOT NULL DEFAULT 1, laatste_controle TEXT,
                laatste_fout TEXT, delta_link TEXT, created_at TEXT NOT NULL DEFAULT '');
            INSERT INTO teams (id, naam) VALUES (1, 'Helpdesk'), (2, 'Facilitair');
            INSERT INTO users (id, naam, email, rol, vervalt_op, login_wijze)
                VALUES (1, 'Ans', 'ans@example.org', 'agent', '2030-01-01T00:00:00.000Z', 'email');
            INSERT INTO users (id, naam, email, rol, actief, bron) VALUES
                (2, 'Dirk', 'dirk@example.org', 'melder', 0, 'entra'), (3, 'Hans', 'hans@example.org', 'melder', 0, NULL),
                (4, 'Eva', 'eva@example.org', 'melder', 1, 'entra');
            INSERT INTO tickets (id, nummer, onderwerp, prioriteit, stand, melder_id)
                VALUES (1, '2025-000001', 'Printer stuk', 2, 1, 1), (2, '2025-000002', 'Wifi traag', 3, NULL, 1);
            INSERT INTO mail_accounts (id, adres) VALUES (1, 'desk@example.org');
            INSERT INTO settings (key, value) VALUES ('stand_1', 'Spoed!'), ('prioriteit_1', 'Hoog'),
                ('stand_3', ''), ('prioriteit_3', 'Laag'), ('sync_verwijder_dagen', '30'),
                ('melding_naderend_dagen', '2'), ('organisatie_naam', 'Gemeente'),
                ('https_wizard_fout', 'listen tcp :443: in gebruik');
        )"));
    }

    auto open = Store::Open(pad);
    ASSERT_TRUE(open.has_value()) << open.error().tekst();
    Store& s = **open;
    s.Schrijf([&](sqlite::Database& db) {
        // Columns added, in list order, and the indexes and triggers that need them made;
        // the report indexes are left for after ready.
        EXPECT_TRUE(HeeftKolom(db, "tickets", "team_id"));
        EXPECT_TRUE(HeeftKolom(db, "users", "voornaam"));
        EXPECT_TRUE(HeeftKolom(db, "mail_accounts", "soort"));
        std::set<std::string> zonderRapport = alleIndexen();
        for (const std::string& naam : rapportIndexen) zonderRapport.erase(naam);
        EXPECT_EQ(
            namen(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'"),
            zonderRapport);
        EXPECT_EQ(namen(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'"),
                  met(verwachteTriggers, zoekTriggers));
        EXPECT_EQ(db.queryInt("SELECT count(*) FROM tickets WHERE toegewezen_sinds IS NULL").value(), 2);
        EXPECT_EQ(db.queryText("SELECT soort FROM mail_accounts WHERE id = 1").value(), "storing");
        // Directory callers switched off by an older directory run can be switched on again by the next.
        EXPECT_EQ(db.queryText("SELECT group_concat(id || ':' || coalesce(uitgezet_door, '-'), ',') FROM "
                               "(SELECT * FROM users ORDER BY id)")
                      .value(),
                  "1:-,2:sync,3:-,4:-");

        // Data kept; the old priority column merged and dropped.
        EXPECT_EQ(db.queryText("SELECT group_concat(onderwerp || ':' || prioriteit, ',') FROM "
                               "(SELECT * FROM tickets ORDER BY id)")
                      .value(),
                  "Printer stuk:1,Wifi traag:3");
        EXPECT_FALSE(HeeftKolom(db, "tickets", "stand"));
        EXPECT_FALSE(HeeftKolom(db, "tickets", "vervalt_op"));
        EXPECT_FALSE(HeeftKolom(db, "tickets", "login_wijze"));
        EXPECT_EQ(db.queryText("SELECT vervalt_op || ' ' || login_wijze FROM users").value(),
                  "2030-01-01T00:00:00.000Z email");

        // Settings moved, removed and added once.
        const auto waarde = [&](const char* k) {
            auto v = db.queryText("SELECT value FROM settings WHERE key = ?", k);
            return v ? *v : std::string("<geen>");
        };
        EXPECT_EQ(waarde("prioriteit_1"), "Spoed!");
        EXPECT_EQ(waarde("stand_1"), "<geen>");
        EXPECT_EQ(waarde("stand_3"), "");
        EXPECT_EQ(waarde("prioriteit_3"), "Laag");
        EXPECT_EQ(waarde("sync_verwijder_dagen"), "<geen>");
        EXPECT_EQ(waarde("melding_naderend_dagen"), "<geen>");
        EXPECT_EQ(waarde("https_wizard_fout"), "<geen>");
        EXPECT_EQ(waarde("melder_volglink"), "1");
        EXPECT_EQ(waarde("organisatie_naam"), "Gemeente");

        // Columns that came through the list carry no foreign key: deleting a
        // team leaves the numbers as they were.
        EXPECT_FALSE(sleutelKolommen(db, "mail_accounts").contains("team_id"));
        EXPECT_TRUE(db.run("UPDATE mail_accounts SET team_id = 2").has_value());
        EXPECT_TRUE(db.run("DELETE FROM teams WHERE id = 2").has_value());
        EXPECT_EQ(db.queryInt("SELECT team_id FROM mail_accounts").value(), 2);

        // New rows go into the full-text index through the triggers.
        EXPECT_TRUE(
            db.run("INSERT INTO tickets (nummer, onderwerp) VALUES ('2026-000003', 'Beamer kapot')").has_value());
        EXPECT_EQ(db.queryInt("SELECT count(*) FROM ticket_zoek WHERE ticket_zoek MATCH 'beamer'").value(), 1);
    });
    EXPECT_EQ(s.Schemaversie(), 1);
    // After ready, the step that builds them makes the layout whole.
    EXPECT_EQ(BouwLateIndexen(s).size(), rapportIndexen.size());
    s.Lees([&](sqlite::Database& db) {
        EXPECT_EQ(
            namen(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'"),
            alleIndexen());
    });
}

TEST(Open, HeeftKolomIsExact) {
    auto db = sqlite::Database::Open(":memory:").value();
    ASSERT_TRUE(db.exec("CREATE TABLE t (Naam TEXT, waarde INTEGER)"));
    EXPECT_TRUE(HeeftKolom(db, "t", "Naam"));
    EXPECT_FALSE(HeeftKolom(db, "t", "naam"));
    EXPECT_FALSE(HeeftKolom(db, "bestaat_niet", "Naam"));
    // The statement is closed afterwards: the connection can change the table.
    EXPECT_TRUE(db.exec("ALTER TABLE t DROP COLUMN waarde"));
}

// The behaviour the other subsystems rely on from the shared tables.
TEST_F(StoreTest, GedeeldeTabellenEnTriggers) {
    sql(R"(
        INSERT INTO users (id, naam, email) VALUES (1, 'Ans', 'ans@example.org');
        INSERT INTO tickets (id, nummer, onderwerp) VALUES (1, 'T-1', 'Printer');
        INSERT INTO comments (id, ticket_id, tekst) VALUES (1, 1, 'antwoord');
        INSERT INTO attachments (ticket_id, comment_id, bestandsnaam, pad) VALUES (1, 1, 'a.txt', 'uploads/T-1/a');
        INSERT INTO attachments (ticket_id, bestandsnaam, pad) VALUES (1, 'b.txt', 'uploads/T-1/b');
        INSERT INTO ticket_tekst (ticket_id, tekst) VALUES (1, 'printer doet het niet');
        INSERT INTO mail_accounts (id, adres) VALUES (1, 'desk@example.org');
        INSERT INTO mail_messages (account_id, message_id, ticket_id) VALUES (1, '<a@b>', 1);
        INSERT OR IGNORE INTO mail_messages (account_id, message_id) VALUES (1, '<a@b>');
        INSERT INTO sources (id, type, pad_of_url) VALUES (1, 'map', '/srv/kennis');
        INSERT INTO chunks (source_id, tekst) VALUES (1, 'router opnieuw opstarten');
    )");
    store_->Schrijf([&](sqlite::Database& db) {
        const auto tel = [&](const char* q) { return db.queryInt(q).value(); };
        EXPECT_EQ(tel("SELECT count(*) FROM mail_messages"), 1);
        EXPECT_FALSE(db.run("INSERT INTO sources (type, pad_of_url) VALUES ('ftp', 'x')").has_value());

        EXPECT_EQ(tel("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'router'"), 1);
        EXPECT_TRUE(db.run("UPDATE chunks SET tekst = 'modem resetten'"));
        EXPECT_EQ(tel("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'router'"), 0);
        EXPECT_EQ(tel("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'modem'"), 1);

        EXPECT_TRUE(db.run("DELETE FROM comments WHERE id = 1"));
        EXPECT_EQ(tel("SELECT count(*) FROM attachments"), 1);
        EXPECT_TRUE(db.run("DELETE FROM tickets WHERE id = 1"));
        EXPECT_EQ(tel("SELECT count(*) FROM attachments"), 0);
        EXPECT_EQ(tel("SELECT count(*) FROM ticket_tekst"), 1);  // no foreign key
        EXPECT_EQ(tel("SELECT count(*) FROM mail_messages WHERE ticket_id IS NULL"), 1);
        EXPECT_TRUE(db.run("DELETE FROM sources"));
        EXPECT_EQ(tel("SELECT count(*) FROM chunks"), 0);
        EXPECT_EQ(tel("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'modem'"), 0);
        EXPECT_EQ(tel("SELECT count(*) FROM ticket_tekst_fts WHERE ticket_tekst_fts MATCH 'printer'"), 1);
    });
}

TEST_F(StoreTest, TransactieRoltTerugBijFout) {
    auto r = store_->Transactie([](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("INSERT INTO teams (naam) VALUES ('Eerste')"));
        return db.run("INSERT INTO teams (naam) VALUES (NULL)");  // NOT NULL
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        store_
            ->Lees([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM teams WHERE naam = 'Eerste'"); })
            .value(),
        0);

    auto id = store_->Transactie([](sqlite::Database& db) -> Uitkomst<int64_t> {
        PROBEER(db.run("INSERT INTO teams (naam) VALUES ('Tweede')"));
        return db.lastInsertId();
    });
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(
        store_->Lees([&](sqlite::Database& db) { return db.queryText("SELECT naam FROM teams WHERE id = ?", *id); })
            .value(),
        "Tweede");
}

// An operation that keeps its writes together may be one step of a larger
// whole: its failure undoes only its own writes, and a failure of the whole
// undoes everything, its committed step included.
TEST_F(StoreTest, TransactieBinnenTransactie) {
    auto telTeam = [&](const char* naam) {
        return store_
            ->Lees([&](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM teams WHERE naam = ?", naam); })
            .value();
    };
    auto stap = [&](const char* naam, bool faal) {
        return store_->Transactie([&](sqlite::Database& db) -> Leeg {
            PROBEER(db.run("INSERT INTO teams (naam) VALUES (?)", naam));
            if (faal) return db.run("INSERT INTO teams (naam) VALUES (NULL)");  // NOT NULL
            return {};
        });
    };

    auto heel = store_->Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("INSERT INTO teams (naam) VALUES ('Buiten')"));
        EXPECT_FALSE(stap("MisluktBinnen", true).has_value());
        return stap("GeluktBinnen", false);
    });
    ASSERT_TRUE(heel.has_value()) << heel.error().tekst();
    EXPECT_EQ(telTeam("Buiten"), 1);
    EXPECT_EQ(telTeam("MisluktBinnen"), 0);
    EXPECT_EQ(telTeam("GeluktBinnen"), 1);

    auto mislukt = store_->Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(stap("StapVanMislukt", false));
        return db.run("INSERT INTO teams (naam) VALUES (NULL)");
    });
    ASSERT_FALSE(mislukt.has_value());
    EXPECT_EQ(telTeam("StapVanMislukt"), 0);
}

// A read made by the thread that holds the write connection (a helper called
// inside a transaction) sees that transaction's writes; another thread reads the
// last committed state beside it without waiting for the transaction.
TEST_F(StoreTest, LeesBinnenTransactieZietEigenSchrijfwerk) {
    ASSERT_TRUE(store_->HeeftLeesPool());
    auto tel = [&] {
        return store_->Lees(
            [](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM teams WHERE naam = 'Binnen'"); });
    };
    auto r = store_->Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("INSERT INTO teams (naam) VALUES ('Binnen')"));
        EXPECT_EQ(tel().value(), 1);
        EXPECT_EQ(store_->Schrijf([&](sqlite::Database&) { return tel(); }).value(), 1);  // nested holder
        EXPECT_EQ(std::async(std::launch::async, tel).get().value(), 0);
        return {};
    });
    ASSERT_TRUE(r.has_value()) << r.error().tekst();
    EXPECT_EQ(std::async(std::launch::async, tel).get().value(), 1);
    EXPECT_EQ(tel().value(), 1);

    // A read inside a read stays on the connection it has rather than borrowing a
    // second one, which could wait forever while every pool connection is lent out.
    store_->Lees([&](sqlite::Database& buiten) {
        store_->Lees([&](sqlite::Database& binnen) { EXPECT_EQ(&binnen, &buiten); });
    });
}

// A write of many rows of the searched tables (an import, an archive run) would leave the
// write connection's full-text indexes walking tables of pending terms of its size at every
// later commit: after such a write the store opens the connection anew, with every setting
// the old one had, and after a small write it keeps it.
TEST_F(StoreTest, SchrijfverbindingNieuwNaGroteSchrijfactie) {
    auto verbinding = [&] { return store_->Schrijf([](sqlite::Database& db) { return db.handle(); }); };
    auto voegToe = [&](int aantal, std::string_view voorvoegsel) {
        return store_->Transactie([&](sqlite::Database& db) {
            return db.run(
                "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < ?) "
                "INSERT INTO tickets (nummer, soort, onderwerp, beschrijving, melder_naam, melder_email, team_id, "
                "prioriteit, kanaal, created_at, updated_at) SELECT ? || i, 'storing', 'printer ' || i, 'tekst', "
                "'Melder', 'melder@klant.nl', (SELECT min(id) FROM teams), 2, 'mail', ?, ? FROM r",
                aantal, voorvoegsel, store_->Nu(), store_->Nu());
        });
    };
    sqlite3* eerste = verbinding();
    ASSERT_TRUE(voegToe(50, "K-").has_value());
    EXPECT_EQ(verbinding(), eerste);
    auto telAlle = [&] {
        int64_t som = 0;
        const auto perStatus = TelStatussen(*store_);
        for (const auto& [status, aantal] : perStatus.value()) som += aantal;
        return som;
    };
    const int64_t voor = telAlle();

    // Inside an outer use the connection stays, however much a transaction in it wrote:
    // its caller may still hold statements of it.
    store_->Schrijf([&](sqlite::Database& db) {
        ASSERT_TRUE(voegToe(2000, "G-").has_value());
        EXPECT_EQ(db.handle(), eerste);
    });
    sqlite3* tweede = verbinding();
    EXPECT_NE(tweede, eerste);
    // The store wrote through the old connection alone, so opening the new one takes no
    // ticket as changed: the write is the one new ticket version.
    const std::uint64_t versieVoor = TicketVersie(*store_);
    ASSERT_TRUE(voegToe(2000, "H-").has_value());
    EXPECT_NE(verbinding(), tweede);
    EXPECT_EQ(TicketVersie(*store_), versieVoor + 1);

    // The new connection as the old: its pragmas, its search function, the counts it moves.
    auto pragma = [&](const char* naam) {
        return store_->Schrijf([&](sqlite::Database& db) { return db.queryText(std::string("PRAGMA ") + naam); });
    };
    EXPECT_EQ(pragma("journal_mode").value(), "wal");
    EXPECT_EQ(pragma("foreign_keys").value(), "1");
    EXPECT_EQ(pragma("busy_timeout").value(), "5000");
    EXPECT_EQ(pragma("synchronous").value(), "1");
    auto gevonden = store_->Schrijf([](sqlite::Database& db) {
        return db.queryInt(
            "SELECT count(*) FROM tickets t WHERE woordbegin('print', t.onderwerp, t.beschrijving, "
            "t.nummer)");
    });
    EXPECT_EQ(gevonden.value(), 4050);
    EXPECT_EQ(telAlle(), voor + 4000);
    ASSERT_TRUE(voegToe(1, "L-").has_value());
    EXPECT_EQ(telAlle(), voor + 4001);

    // A write by another process is still seen through the new connection.
    auto ander = sqlite::Database::Open(store_->Pad());
    ASSERT_TRUE(ander.has_value());
    ASSERT_TRUE(ander->exec("INSERT INTO tickets (nummer, onderwerp) VALUES ('A-1', 'elders')").has_value());
    nu += std::chrono::minutes{2};
    EXPECT_EQ(telAlle(), voor + 4002);
}

// A commit that takes the write-ahead log past its mark goes back into the database file on
// the store's own thread: the committing task does not copy it nor wait for the disk.
TEST_F(StoreTest, LogGaatOpEigenDraadTerugInHetBestand) {
    const auto bestand = store_->Pad();
    auto schrijf = store_->Transactie([](sqlite::Database& db) -> Leeg {
        PROBEER(db.exec("CREATE TABLE proef (x BLOB)"));
        return db.run(
            "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 2000) "
            "INSERT INTO proef SELECT randomblob(4000) FROM r");
    });
    ASSERT_TRUE(schrijf.has_value()) << schrijf.error().tekst();
    // Well under the size at which the writer would copy the log itself.
    const auto groot = std::uintmax_t{2000} * 4000;
    const auto tot = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    while (std::filesystem::file_size(bestand) < groot && std::chrono::steady_clock::now() < tot)
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    EXPECT_GE(std::filesystem::file_size(bestand), groot);

    // The writer copies the log itself only once it has grown far past the mark.
    auto c = Checkpointer::Open(bestand);
    ASSERT_TRUE(c.has_value()) << c.error().tekst();
    for (const auto& [paginas, zelf] : std::vector<std::pair<int, bool>>{{10, false},
                                                                         {Checkpointer::kPaginas, false},
                                                                         {Checkpointer::kPaginasZelf - 1, false},
                                                                         {Checkpointer::kPaginasZelf, true},
                                                                         {10, false},
                                                                         {Checkpointer::kPaginas + 1, false}}) {
        EXPECT_EQ((*c)->NaCommit(paginas), zelf) << paginas;
    }
}

}  // namespace
}  // namespace orvanta::store
