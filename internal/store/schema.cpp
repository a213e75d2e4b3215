#include "store/schema.h"

#include <array>

namespace orvanta::store::schema {

namespace {

// The database clock in the stored-time form: UTC, milliseconds, "Z".
#define NU "(strftime('%Y-%m-%dT%H:%M:%fZ','now'))"
// What the index of user searches holds of a row of users (`rij` is new, old or a table).
#define MELDER_ZOEKTEKST(rij) \
    "replace(coalesce(" rij ".naam, '') || ' ' || coalesce(" rij ".email, ''), char(304), 'i')"

constexpr Object objecten[] = {
    // ---- layout version -----------------------------------------------------
    {Soort::tabel, "schema_versie", "CREATE TABLE IF NOT EXISTS schema_versie (versie INTEGER NOT NULL)"},

    // ---- tables kept for other subsystems ----------------------------------------
    {Soort::tabel, "attachments",
     "CREATE TABLE IF NOT EXISTS attachments ("
     "id INTEGER PRIMARY KEY, "
     "ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE, "
     "comment_id INTEGER REFERENCES comments(id) ON DELETE CASCADE, "
     "bestandsnaam TEXT NOT NULL, "
     "pad TEXT NOT NULL, "
     "mime TEXT, "
     "grootte INTEGER NOT NULL DEFAULT 0, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "ticket_assets",
     "CREATE TABLE IF NOT EXISTS ticket_assets ("
     "ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE, "
     "asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE, "
     "PRIMARY KEY (ticket_id, asset_id))"},
    {Soort::tabel, "mail_messages",
     "CREATE TABLE IF NOT EXISTS mail_messages ("
     "id INTEGER PRIMARY KEY, "
     "account_id INTEGER NOT NULL REFERENCES mail_accounts(id) ON DELETE CASCADE, "
     "message_id TEXT NOT NULL, "
     "ticket_id INTEGER REFERENCES tickets(id) ON DELETE SET NULL, "
     "created_at TEXT NOT NULL DEFAULT " NU ", "
     "UNIQUE (account_id, message_id))"},
    {Soort::tabel, "sources",
     "CREATE TABLE IF NOT EXISTS sources ("
     "id INTEGER PRIMARY KEY, "
     "type TEXT NOT NULL CHECK (type IN ('map','url','webdav','upload')), "
     "pad_of_url TEXT NOT NULL, "
     "gebruiker TEXT, "
     "geheim TEXT, "
     "laatste_index_op TEXT, "
     "status TEXT NOT NULL DEFAULT 'nieuw', "
     "foutmelding TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "chunks",
     "CREATE TABLE IF NOT EXISTS chunks ("
     "id INTEGER PRIMARY KEY, "
     "source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE, "
     "volgorde INTEGER NOT NULL DEFAULT 0, "
     "tekst TEXT NOT NULL, "
     "model TEXT)"},
    {Soort::tabel, "chunks_fts",
     "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(tekst, content='chunks', content_rowid='id')"},
    {Soort::trigger, "chunks_ai",
     "CREATE TRIGGER IF NOT EXISTS chunks_ai AFTER INSERT ON chunks BEGIN "
     "INSERT INTO chunks_fts(rowid, tekst) VALUES (new.id, new.tekst); END"},
    {Soort::trigger, "chunks_ad",
     "CREATE TRIGGER IF NOT EXISTS chunks_ad AFTER DELETE ON chunks BEGIN "
     "INSERT INTO chunks_fts(chunks_fts, rowid, tekst) VALUES ('delete', old.id, old.tekst); END"},
    {Soort::trigger, "chunks_au",
     "CREATE TRIGGER IF NOT EXISTS chunks_au AFTER UPDATE ON chunks BEGIN "
     "INSERT INTO chunks_fts(chunks_fts, rowid, tekst) VALUES ('delete', old.id, old.tekst); "
     "INSERT INTO chunks_fts(rowid, tekst) VALUES (new.id, new.tekst); END"},
    {Soort::tabel, "ai_drafts",
     "CREATE TABLE IF NOT EXISTS ai_drafts ("
     "id INTEGER PRIMARY KEY, "
     "ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE, "
     "tekst TEXT NOT NULL, "
     "bronnen_json TEXT, "
     "model TEXT, "
     "automatisch INTEGER NOT NULL DEFAULT 0, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "ai_draft_pogingen",
     "CREATE TABLE IF NOT EXISTS ai_draft_pogingen ("
     "ticket_id INTEGER PRIMARY KEY REFERENCES tickets(id) ON DELETE CASCADE, "
     "pogingen INTEGER NOT NULL DEFAULT 0, "
     "laatste_fout TEXT, "
     "laatste_poging TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "teams_seen",
     "CREATE TABLE IF NOT EXISTS teams_seen ("
     "chat_id TEXT NOT NULL, "
     "message_id TEXT NOT NULL, "
     "created_at TEXT NOT NULL DEFAULT " NU ", "
     "PRIMARY KEY (chat_id, message_id))"},
    {Soort::tabel, "ticket_tekst",
     "CREATE TABLE IF NOT EXISTS ticket_tekst ("
     "ticket_id INTEGER PRIMARY KEY, "
     "tekst TEXT NOT NULL, "
     "categorie TEXT, "
     "opgelost_op TEXT)"},
    {Soort::tabel, "ticket_tekst_fts",
     "CREATE VIRTUAL TABLE IF NOT EXISTS ticket_tekst_fts USING fts5(tekst, content='ticket_tekst', "
     "content_rowid='ticket_id')"},
    {Soort::trigger, "ticket_tekst_ai",
     "CREATE TRIGGER IF NOT EXISTS ticket_tekst_ai AFTER INSERT ON ticket_tekst BEGIN "
     "INSERT INTO ticket_tekst_fts(rowid, tekst) VALUES (new.ticket_id, new.tekst); END"},
    {Soort::trigger, "ticket_tekst_ad",
     "CREATE TRIGGER IF NOT EXISTS ticket_tekst_ad AFTER DELETE ON ticket_tekst BEGIN "
     "INSERT INTO ticket_tekst_fts(ticket_tekst_fts, rowid, tekst) VALUES ('delete', old.ticket_id, old.tekst); "
     "END"},
    {Soort::trigger, "ticket_tekst_au",
     "CREATE TRIGGER IF NOT EXISTS ticket_tekst_au AFTER UPDATE ON ticket_tekst BEGIN "
     "INSERT INTO ticket_tekst_fts(ticket_tekst_fts, rowid, tekst) VALUES ('delete', old.ticket_id, old.tekst); "
     "INSERT INTO ticket_tekst_fts(rowid, tekst) VALUES (new.ticket_id, new.tekst); END"},
    {Soort::tabel, "bot_activities",
     "CREATE TABLE IF NOT EXISTS bot_activities ("
     "id INTEGER PRIMARY KEY, "
     "soort TEXT NOT NULL, "
     "tekst TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "jobs",
     "CREATE TABLE IF NOT EXISTS jobs ("
     "id INTEGER PRIMARY KEY, "
     "soort TEXT NOT NULL, "
     "status TEXT NOT NULL DEFAULT 'wacht', "
     "pogingen INTEGER NOT NULL DEFAULT 0, "
     "laatste_fout TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "suppliers",
     "CREATE TABLE IF NOT EXISTS suppliers ("
     "id INTEGER PRIMARY KEY, "
     "naam TEXT NOT NULL, "
     "contact TEXT, "
     "telefoon TEXT, "
     "email TEXT, "
     "notities TEXT, "
     "actief INTEGER NOT NULL DEFAULT 1)"},
    {Soort::tabel, "login_links",
     "CREATE TABLE IF NOT EXISTS login_links ("
     "id INTEGER PRIMARY KEY, "
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "token_hash TEXT NOT NULL UNIQUE, "
     "verloopt_op TEXT NOT NULL, "
     "gebruikt INTEGER NOT NULL DEFAULT 0)"},

    // ---- settings -----------------------------------------------------------------
    {Soort::tabel, "settings",
     "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')"},

    // ---- tickets --------------------------------------------------------------------
    {Soort::tabel, "tickets",
     "CREATE TABLE IF NOT EXISTS tickets ("
     "id INTEGER PRIMARY KEY, "
     "nummer TEXT NOT NULL UNIQUE, "
     "soort TEXT NOT NULL DEFAULT 'storing', "
     "onderwerp TEXT NOT NULL, "
     "beschrijving TEXT NOT NULL DEFAULT '', "
     "melder_id INTEGER REFERENCES users(id) ON DELETE SET NULL, "
     "melder_naam TEXT, "
     "melder_email TEXT, "
     "team_id INTEGER REFERENCES teams(id) ON DELETE SET NULL, "
     "categorie_id INTEGER REFERENCES categories(id) ON DELETE SET NULL, "
     "locatie_id INTEGER REFERENCES locations(id) ON DELETE SET NULL, "
     "toegewezen_id INTEGER REFERENCES users(id) ON DELETE SET NULL, "
     "status TEXT NOT NULL DEFAULT 'nieuw' "
     "CHECK (status IN ('nieuw','in_behandeling','wacht','opgelost','gesloten')), "
     "prioriteit INTEGER NOT NULL DEFAULT 2, "
     "kanaal TEXT NOT NULL DEFAULT 'portaal', "
     "gepland_op TEXT, "
     "reactie_vervalt_op TEXT, "
     "oplossing_vervalt_op TEXT, "
     "gepauzeerd_op TEXT, "
     "opgelost_op TEXT, "
     "gesloten_op TEXT, "
     "mail_account_id INTEGER, "
     "bot_conversation_id TEXT, "
     "bot_service_url TEXT, "
     "bot_message_id TEXT, "
     "verwijderd_op TEXT, "
     "cc TEXT, "
     "antwoord_voorkeur TEXT, "
     "herkomst_naam TEXT, "
     "wacht_seconden INTEGER NOT NULL DEFAULT 0, "
     "meldingen_uit INTEGER NOT NULL DEFAULT 0, "
     "created_at TEXT NOT NULL DEFAULT " NU ", "
     "updated_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::index, "idx_tickets_status",
     "CREATE INDEX IF NOT EXISTS idx_tickets_status ON tickets(status, created_at)"},
    {Soort::index, "idx_tickets_toegewezen",
     "CREATE INDEX IF NOT EXISTS idx_tickets_toegewezen ON tickets(toegewezen_id)"},
    {Soort::index, "idx_tickets_melder", "CREATE INDEX IF NOT EXISTS idx_tickets_melder ON tickets(melder_id)"},
    {Soort::index, "idx_tickets_team", "CREATE INDEX IF NOT EXISTS idx_tickets_team ON tickets(team_id, status)"},
    {Soort::index, "idx_tickets_opgelost", "CREATE INDEX IF NOT EXISTS idx_tickets_opgelost ON tickets(opgelost_op)"},
    {Soort::index, "idx_tickets_gesloten", "CREATE INDEX IF NOT EXISTS idx_tickets_gesloten ON tickets(gesloten_op)"},
    {Soort::index, "idx_tickets_categorie",
     "CREATE INDEX IF NOT EXISTS idx_tickets_categorie ON tickets(categorie_id)"},
    {Soort::index, "idx_tickets_prioriteit",
     "CREATE INDEX IF NOT EXISTS idx_tickets_prioriteit ON tickets(prioriteit, status)"},

    // ---- comments and history ---------------------------------------------------------
    {Soort::tabel, "comments",
     "CREATE TABLE IF NOT EXISTS comments ("
     "id INTEGER PRIMARY KEY, "
     "ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE, "
     "user_id INTEGER REFERENCES users(id) ON DELETE SET NULL, "
     "auteur TEXT, "
     "tekst TEXT NOT NULL, "
     "intern INTEGER NOT NULL DEFAULT 0, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "events",
     "CREATE TABLE IF NOT EXISTS events ("
     "id INTEGER PRIMARY KEY, "
     "soort TEXT NOT NULL, "
     "ticket_id INTEGER REFERENCES tickets(id) ON DELETE CASCADE, "
     "user_id INTEGER REFERENCES users(id) ON DELETE SET NULL, "
     "tekst TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::index, "idx_comments_ticket", "CREATE INDEX IF NOT EXISTS idx_comments_ticket ON comments(ticket_id)"},

    // ---- ticket search ---------------------------------------------------------------
    {Soort::tabel, "ticket_zoek",
     "CREATE VIRTUAL TABLE IF NOT EXISTS ticket_zoek USING fts5(onderwerp, beschrijving, nummer, "
     "content='tickets', content_rowid='id')"},
    {Soort::trigger, "ticket_zoek_insert",
     "CREATE TRIGGER IF NOT EXISTS ticket_zoek_insert AFTER INSERT ON tickets BEGIN "
     "INSERT INTO ticket_zoek(rowid, onderwerp, beschrijving, nummer) "
     "VALUES (new.id, new.onderwerp, new.beschrijving, new.nummer); END"},
    {Soort::trigger, "ticket_zoek_update",
     "CREATE TRIGGER IF NOT EXISTS ticket_zoek_update AFTER UPDATE OF onderwerp, beschrijving, nummer ON tickets "
     "BEGIN "
     "INSERT INTO ticket_zoek(ticket_zoek, rowid, onderwerp, beschrijving, nummer) "
     "VALUES ('delete', old.id, old.onderwerp, old.beschrijving, old.nummer); "
     "INSERT INTO ticket_zoek(rowid, onderwerp, beschrijving, nummer) "
     "VALUES (new.id, new.onderwerp, new.beschrijving, new.nummer); END"},
    {Soort::trigger, "ticket_zoek_delete",
     "CREATE TRIGGER IF NOT EXISTS ticket_zoek_delete AFTER DELETE ON tickets BEGIN "
     "INSERT INTO ticket_zoek(ticket_zoek, rowid, onderwerp, beschrijving, nummer) "
     "VALUES ('delete', old.id, old.onderwerp, old.beschrijving, old.nummer); END"},

    // ---- users ------------------------------------------------------------------------
    // The last eight columns (voornaam ... systeemadres) come from the column migrations.
    {Soort::tabel, "users",
     "CREATE TABLE IF NOT EXISTS users ("
     "id INTEGER PRIMARY KEY, "
     "naam TEXT NOT NULL, "
     "email TEXT NOT NULL UNIQUE, "
     "rol TEXT NOT NULL DEFAULT 'agent' CHECK (rol IN ('beheerder','agent','melder')), "
     "rollen TEXT NOT NULL DEFAULT '', "
     "wachtwoord_hash TEXT, "
     "actief INTEGER NOT NULL DEFAULT 1, "
     "vervalt_op TEXT, "
     "login_wijze TEXT, "
     "foto TEXT, "
     "foto_mime TEXT, "
     "totp_geheim TEXT, "
     "totp_aan INTEGER NOT NULL DEFAULT 0, "
     "tfa_verplicht INTEGER NOT NULL DEFAULT 1, "
     "tfa_methode TEXT NOT NULL DEFAULT '', "
     "melding_gepland INTEGER NOT NULL DEFAULT 1, "
     "melding_deadline INTEGER NOT NULL DEFAULT 1, "
     "melding_overdue INTEGER NOT NULL DEFAULT 1, "
     "melding_mail INTEGER NOT NULL DEFAULT 0, "
     "melding_teams INTEGER NOT NULL DEFAULT 0, "
     "teams_chat_id TEXT, "
     "entra_id TEXT, "
     "afdeling TEXT, "
     "functie TEXT, "
     "kantoor TEXT, "
     "bron TEXT, "
     "uitgesloten INTEGER NOT NULL DEFAULT 0, "
     "laatst_gezien TEXT, "
     "laatst_contact TEXT, "
     "uitgezet_op TEXT, "
     "uitgezet_door TEXT, "
     "taal TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "user_rollen",
     "CREATE TABLE IF NOT EXISTS user_rollen ("
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "rol TEXT NOT NULL, "
     "PRIMARY KEY (user_id, rol))"},

    // ---- directory import rules -----------------------------------------------------
    {Soort::tabel, "entra_bronnen",
     "CREATE TABLE IF NOT EXISTS entra_bronnen ("
     "id INTEGER PRIMARY KEY, "
     "soort TEXT NOT NULL, "
     "waarde TEXT NOT NULL, "
     "naam TEXT, "
     "rol TEXT NOT NULL DEFAULT 'melder', "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},

    // ---- device inventory -------------------------------------------------------------
    {Soort::tabel, "inventaris_bronnen",
     "CREATE TABLE IF NOT EXISTS inventaris_bronnen ("
     "id INTEGER PRIMARY KEY, "
     "groep_id TEXT NOT NULL UNIQUE, "
     "naam TEXT NOT NULL DEFAULT '', "
     "actief INTEGER NOT NULL DEFAULT 1)"},
    // The column eigenaar comes from the column migrations.
    {Soort::tabel, "assets",
     "CREATE TABLE IF NOT EXISTS assets ("
     "id INTEGER PRIMARY KEY, "
     "naam TEXT NOT NULL, "
     "soort TEXT, "
     "serienummer TEXT, "
     "locatie_id INTEGER REFERENCES locations(id) ON DELETE SET NULL, "
     "leverancier_id INTEGER REFERENCES suppliers(id) ON DELETE SET NULL, "
     "aankoop_op TEXT, "
     "garantie_tot TEXT, "
     "notities TEXT, "
     "qr TEXT UNIQUE, "
     "entra_id TEXT, "
     "eigenaar_id INTEGER, "
     "model TEXT, "
     "os TEXT, "
     "laatste_contact TEXT, "
     "bron TEXT NOT NULL DEFAULT 'handmatig', "
     "actief INTEGER NOT NULL DEFAULT 1, "
     "verdwenen_keren INTEGER NOT NULL DEFAULT 0, "
     "verdwenen_sinds TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::index, "idx_assets_naam", "CREATE INDEX IF NOT EXISTS idx_assets_naam ON assets(naam)"},

    // ---- sessions and sign-in codes ------------------------------------------------------
    {Soort::tabel, "sessions",
     "CREATE TABLE IF NOT EXISTS sessions ("
     "id INTEGER PRIMARY KEY, "
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "token_hash TEXT NOT NULL UNIQUE, "
     "verloopt_op TEXT NOT NULL, "
     "laatst_gezien TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "login_codes",
     "CREATE TABLE IF NOT EXISTS login_codes ("
     "id INTEGER PRIMARY KEY, "
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "code_hash TEXT NOT NULL, "
     "doel TEXT NOT NULL, "
     "verloopt_op TEXT NOT NULL, "
     "pogingen INTEGER NOT NULL DEFAULT 0, "
     "gebruikt INTEGER NOT NULL DEFAULT 0, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "herstelcodes",
     "CREATE TABLE IF NOT EXISTS herstelcodes ("
     "id INTEGER PRIMARY KEY, "
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "code_hash TEXT NOT NULL, "
     "gebruikt INTEGER NOT NULL DEFAULT 0)"},
    {Soort::tabel, "login_pending",
     "CREATE TABLE IF NOT EXISTS login_pending ("
     "id INTEGER PRIMARY KEY, "
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "token_hash TEXT NOT NULL UNIQUE, "
     "verloopt_op TEXT NOT NULL)"},
    {Soort::index, "idx_login_codes_user",
     "CREATE INDEX IF NOT EXISTS idx_login_codes_user ON login_codes(user_id, doel)"},

    // ---- API tokens -------------------------------------------------------------------
    {Soort::tabel, "api_tokens",
     "CREATE TABLE IF NOT EXISTS api_tokens ("
     "id INTEGER PRIMARY KEY, "
     "naam TEXT NOT NULL, "
     "token_hash TEXT NOT NULL UNIQUE, "
     "rol TEXT NOT NULL DEFAULT 'agent', "
     "team_id INTEGER, "
     "actief INTEGER NOT NULL DEFAULT 1, "
     "laatste_gebruik TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},

    // ---- teams ------------------------------------------------------------------------
    // teams.verdeelt and team_leden.coordinator come from the column migrations.
    {Soort::tabel, "teams",
     "CREATE TABLE IF NOT EXISTS teams ("
     "id INTEGER PRIMARY KEY, "
     "naam TEXT NOT NULL, "
     "omschrijving TEXT NOT NULL DEFAULT '', "
     "actief INTEGER NOT NULL DEFAULT 1, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "team_leden",
     "CREATE TABLE IF NOT EXISTS team_leden ("
     "team_id INTEGER NOT NULL REFERENCES teams(id) ON DELETE CASCADE, "
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "rol TEXT NOT NULL DEFAULT 'agent' CHECK (rol IN ('agent','servicemanager')), "
     "PRIMARY KEY (team_id, user_id))"},

    // ---- rights -----------------------------------------------------------------------
    {Soort::tabel, "rechten",
     "CREATE TABLE IF NOT EXISTS rechten ("
     "rol TEXT NOT NULL, "
     "recht TEXT NOT NULL, "
     "aan INTEGER NOT NULL DEFAULT 0, "
     "PRIMARY KEY (rol, recht))"},
    {Soort::tabel, "team_rechten",
     "CREATE TABLE IF NOT EXISTS team_rechten ("
     "team_id INTEGER NOT NULL REFERENCES teams(id) ON DELETE CASCADE, "
     "rol TEXT NOT NULL, "
     "recht TEXT NOT NULL, "
     "aan INTEGER NOT NULL DEFAULT 0, "
     "PRIMARY KEY (team_id, rol, recht))"},

    // ---- categories and locations (volgorde comes from the column migrations) ------------
    {Soort::tabel, "categories",
     "CREATE TABLE IF NOT EXISTS categories ("
     "id INTEGER PRIMARY KEY, "
     "naam TEXT NOT NULL, "
     "soort TEXT NOT NULL DEFAULT 'it' CHECK (soort IN ('it','facilitair')), "
     "actief INTEGER NOT NULL DEFAULT 1)"},
    {Soort::tabel, "locations",
     "CREATE TABLE IF NOT EXISTS locations ("
     "id INTEGER PRIMARY KEY, "
     "naam TEXT NOT NULL, "
     "actief INTEGER NOT NULL DEFAULT 1)"},

    // ---- knowledge ----------------------------------------------------------------------
    {Soort::tabel, "knowledge",
     "CREATE TABLE IF NOT EXISTS knowledge ("
     "id INTEGER PRIMARY KEY, "
     "titel TEXT NOT NULL, "
     "inhoud TEXT NOT NULL DEFAULT '', "
     "categorie_id INTEGER REFERENCES categories(id) ON DELETE SET NULL, "
     "gepubliceerd INTEGER NOT NULL DEFAULT 1, "
     "created_at TEXT NOT NULL DEFAULT " NU ", "
     "updated_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "knowledge_fts",
     "CREATE VIRTUAL TABLE IF NOT EXISTS knowledge_fts USING fts5(titel, inhoud, content='knowledge', "
     "content_rowid='id')"},
    {Soort::tabel, "knowledge_bestanden",
     "CREATE TABLE IF NOT EXISTS knowledge_bestanden ("
     "id INTEGER PRIMARY KEY, "
     "knowledge_id INTEGER NOT NULL REFERENCES knowledge(id) ON DELETE CASCADE, "
     "naam TEXT NOT NULL, "
     "soort TEXT NOT NULL DEFAULT '', "
     "bytes INTEGER NOT NULL DEFAULT 0, "
     "bestand TEXT NOT NULL, "
     "status TEXT NOT NULL DEFAULT 'wacht', "
     "ingediend_door INTEGER, "
     "ingediend_op TEXT, "
     "beoordeeld_door INTEGER, "
     "beoordeeld_op TEXT, "
     "reden TEXT NOT NULL DEFAULT '')"},
    {Soort::tabel, "knowledge_wijzigingen",
     "CREATE TABLE IF NOT EXISTS knowledge_wijzigingen ("
     "id INTEGER PRIMARY KEY, "
     "knowledge_id INTEGER NOT NULL REFERENCES knowledge(id) ON DELETE CASCADE, "
     "titel TEXT NOT NULL, "
     "inhoud TEXT NOT NULL, "
     "categorie_id INTEGER, "
     "gepubliceerd INTEGER NOT NULL DEFAULT 1, "
     "door INTEGER, "
     "op TEXT NOT NULL, "
     "status TEXT NOT NULL DEFAULT 'wacht')"},
    {Soort::index, "idx_knowledge_updated",
     "CREATE INDEX IF NOT EXISTS idx_knowledge_updated ON knowledge(updated_at)"},
    {Soort::index, "idx_kennis_bestanden",
     "CREATE INDEX IF NOT EXISTS idx_kennis_bestanden ON knowledge_bestanden(knowledge_id, status)"},
    {Soort::index, "idx_kennis_wijzigingen",
     "CREATE INDEX IF NOT EXISTS idx_kennis_wijzigingen ON knowledge_wijzigingen(knowledge_id, status)"},
    {Soort::trigger, "knowledge_ai",
     "CREATE TRIGGER IF NOT EXISTS knowledge_ai AFTER INSERT ON knowledge BEGIN "
     "INSERT INTO knowledge_fts(rowid, titel, inhoud) VALUES (new.id, new.titel, new.inhoud); END"},
    {Soort::trigger, "knowledge_ad",
     "CREATE TRIGGER IF NOT EXISTS knowledge_ad AFTER DELETE ON knowledge BEGIN "
     "INSERT INTO knowledge_fts(knowledge_fts, rowid, titel, inhoud) "
     "VALUES ('delete', old.id, old.titel, old.inhoud); END"},
    {Soort::trigger, "knowledge_au",
     "CREATE TRIGGER IF NOT EXISTS knowledge_au AFTER UPDATE ON knowledge BEGIN "
     "INSERT INTO knowledge_fts(knowledge_fts, rowid, titel, inhoud) "
     "VALUES ('delete', old.id, old.titel, old.inhoud); "
     "INSERT INTO knowledge_fts(rowid, titel, inhoud) VALUES (new.id, new.titel, new.inhoud); END"},

    // ---- problems -----------------------------------------------------------------------
    {Soort::tabel, "problems",
     "CREATE TABLE IF NOT EXISTS problems ("
     "id INTEGER PRIMARY KEY, "
     "titel TEXT NOT NULL, "
     "beschrijving TEXT NOT NULL DEFAULT '', "
     "oorzaak TEXT, "
     "workaround TEXT, "
     "oplossing TEXT, "
     "kennis_id INTEGER, "
     "bijgewerkt_op TEXT, "
     "status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open','bekend','opgelost')), "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "problem_tickets",
     "CREATE TABLE IF NOT EXISTS problem_tickets ("
     "problem_id INTEGER NOT NULL REFERENCES problems(id) ON DELETE CASCADE, "
     "ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE, "
     "PRIMARY KEY (problem_id, ticket_id))"},
    {Soort::index, "idx_problems_status", "CREATE INDEX IF NOT EXISTS idx_problems_status ON problems(status, titel)"},

    // ---- seen markers -------------------------------------------------------------------
    {Soort::tabel, "user_bekeken",
     "CREATE TABLE IF NOT EXISTS user_bekeken ("
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "onderdeel TEXT NOT NULL, "
     "moment TEXT NOT NULL, "
     "PRIMARY KEY (user_id, onderdeel))"},
    {Soort::tabel, "ticket_gezien",
     "CREATE TABLE IF NOT EXISTS ticket_gezien ("
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE, "
     "moment TEXT NOT NULL, "
     "PRIMARY KEY (user_id, ticket_id))"},

    // ---- mailboxes (soort comes from the column migrations) -----------------------------
    {Soort::tabel, "mail_accounts",
     "CREATE TABLE IF NOT EXISTS mail_accounts ("
     "id INTEGER PRIMARY KEY, "
     "team_id INTEGER REFERENCES teams(id) ON DELETE SET NULL, "
     "adres TEXT NOT NULL, "
     "protocol TEXT NOT NULL DEFAULT 'imap' CHECK (protocol IN ('graph','imap','pop3')), "
     "host TEXT, "
     "poort INTEGER, "
     "ssl INTEGER NOT NULL DEFAULT 1, "
     "cert_overslaan INTEGER NOT NULL DEFAULT 0, "
     "gebruiker TEXT, "
     "geheim TEXT, "
     "actief INTEGER NOT NULL DEFAULT 1, "
     "laatste_controle TEXT, "
     "laatste_fout TEXT, "
     "delta_link TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},

    // ---- message texts and templates -------------------------------------------------------
    {Soort::tabel, "berichten",
     "CREATE TABLE IF NOT EXISTS berichten ("
     "id INTEGER PRIMARY KEY, "
     "soort TEXT NOT NULL DEFAULT 'mail', "
     "sleutel TEXT NOT NULL, "
     "team_id INTEGER NOT NULL DEFAULT 0, "
     "onderwerp TEXT NOT NULL DEFAULT '', "
     "tekst TEXT NOT NULL DEFAULT '', "
     "actief INTEGER NOT NULL DEFAULT 1, "
     "UNIQUE (soort, sleutel, team_id))"},
    {Soort::tabel, "melder_sjablonen",
     "CREATE TABLE IF NOT EXISTS melder_sjablonen ("
     "id INTEGER PRIMARY KEY, "
     "gebeurtenis TEXT NOT NULL CHECK (gebeurtenis IN ('nieuw','antwoord','gesloten')), "
     "doelgroep TEXT NOT NULL CHECK (doelgroep IN ('intern','extern')), "
     "team_id INTEGER, "
     "naam TEXT NOT NULL DEFAULT '', "
     "onderwerp TEXT NOT NULL DEFAULT '', "
     "tekst TEXT NOT NULL DEFAULT '', "
     "actief INTEGER NOT NULL DEFAULT 1, "
     "taal TEXT NOT NULL DEFAULT '')"},
    {Soort::tabel, "standaard_antwoorden",
     "CREATE TABLE IF NOT EXISTS standaard_antwoorden ("
     "id INTEGER PRIMARY KEY, "
     "titel TEXT NOT NULL, "
     "tekst TEXT NOT NULL DEFAULT '', "
     "created_at TEXT NOT NULL DEFAULT " NU ", "
     "updated_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::tabel, "mail_filters",
     "CREATE TABLE IF NOT EXISTS mail_filters ("
     "id INTEGER PRIMARY KEY, "
     "afzender TEXT NOT NULL DEFAULT '', "
     "onderwerp TEXT NOT NULL DEFAULT '', "
     "gemaakt_door TEXT, "
     "gemaakt_op TEXT NOT NULL, "
     "uit_ticket TEXT, "
     "treffers INTEGER NOT NULL DEFAULT 0, "
     "laatste_treffer TEXT)"},

    // ---- notification rules ----------------------------------------------------------------
    {Soort::tabel, "meldingsregels",
     "CREATE TABLE IF NOT EXISTS meldingsregels ("
     "id INTEGER PRIMARY KEY, "
     "sleutel TEXT NOT NULL UNIQUE, "
     "naam TEXT NOT NULL, "
     "uitleg TEXT NOT NULL DEFAULT '', "
     "actief INTEGER NOT NULL DEFAULT 1, "
     "dagen INTEGER NOT NULL DEFAULT 0, "
     "kanaal_app INTEGER NOT NULL DEFAULT 1, "
     "kanaal_mail INTEGER NOT NULL DEFAULT 1, "
     "kanaal_teams INTEGER NOT NULL DEFAULT 0, "
     "sortering INTEGER NOT NULL DEFAULT 0)"},
    {Soort::tabel, "meldingsregel_rollen",
     "CREATE TABLE IF NOT EXISTS meldingsregel_rollen ("
     "regel_id INTEGER NOT NULL REFERENCES meldingsregels(id) ON DELETE CASCADE, "
     "rol TEXT NOT NULL, "
     "PRIMARY KEY (regel_id, rol))"},
    {Soort::tabel, "user_meldingsregels",
     "CREATE TABLE IF NOT EXISTS user_meldingsregels ("
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "regel_id INTEGER NOT NULL REFERENCES meldingsregels(id) ON DELETE CASCADE, "
     "PRIMARY KEY (user_id, regel_id))"},
    {Soort::tabel, "team_meldingsregels",
     "CREATE TABLE IF NOT EXISTS team_meldingsregels ("
     "team_id INTEGER NOT NULL REFERENCES teams(id) ON DELETE CASCADE, "
     "regel_id INTEGER NOT NULL REFERENCES meldingsregels(id) ON DELETE CASCADE, "
     "actief INTEGER NOT NULL DEFAULT 1, "
     "dagen INTEGER NOT NULL DEFAULT 0, "
     "kanaal_app INTEGER NOT NULL DEFAULT 1, "
     "kanaal_mail INTEGER NOT NULL DEFAULT 1, "
     "kanaal_teams INTEGER NOT NULL DEFAULT 0, "
     "PRIMARY KEY (team_id, regel_id))"},

    // ---- in-app notifications -------------------------------------------------------------
    {Soort::tabel, "notificaties",
     "CREATE TABLE IF NOT EXISTS notificaties ("
     "id INTEGER PRIMARY KEY, "
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE, "
     "soort TEXT NOT NULL, "
     "tekst TEXT NOT NULL, "
     "gelezen INTEGER NOT NULL DEFAULT 0, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::index, "idx_notificaties_user",
     "CREATE INDEX IF NOT EXISTS idx_notificaties_user ON notificaties(user_id, gelezen)"},
    // What the notification worker delivered, whatever the channels: one row per person,
    // ticket, kind and local day, so that a condition that holds all day is told once.
    {Soort::tabel, "meldingen_bezorgd",
     "CREATE TABLE IF NOT EXISTS meldingen_bezorgd ("
     "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, "
     "ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE, "
     "soort TEXT NOT NULL, "
     "dag TEXT NOT NULL, "
     "created_at TEXT NOT NULL DEFAULT " NU ", "
     "PRIMARY KEY (user_id, ticket_id, soort, dag))"},

    // ---- archive (no foreign keys: archived rows outlive what they name) ------------------
    {Soort::tabel, "tickets_archief",
     "CREATE TABLE IF NOT EXISTS tickets_archief ("
     "id INTEGER PRIMARY KEY, "
     "nummer TEXT NOT NULL, "
     "soort TEXT NOT NULL DEFAULT 'storing', "
     "onderwerp TEXT NOT NULL, "
     "beschrijving TEXT NOT NULL DEFAULT '', "
     "melder_id INTEGER, "
     "melder_naam TEXT, "
     "melder_email TEXT, "
     "team_id INTEGER, "
     "team_naam TEXT, "
     "categorie_id INTEGER, "
     "categorie_naam TEXT, "
     "locatie_id INTEGER, "
     "locatie_naam TEXT, "
     "toegewezen_id INTEGER, "
     "toegewezen_naam TEXT, "
     "status TEXT NOT NULL DEFAULT 'gesloten', "
     "prioriteit INTEGER NOT NULL DEFAULT 2, "
     "kanaal TEXT NOT NULL DEFAULT 'portaal', "
     "gepland_op TEXT, "
     "reactie_vervalt_op TEXT, "
     "oplossing_vervalt_op TEXT, "
     "gepauzeerd_op TEXT, "
     "opgelost_op TEXT, "
     "gesloten_op TEXT, "
     "mail_account_id INTEGER, "
     "bot_conversation_id TEXT, "
     "bot_service_url TEXT, "
     "bot_message_id TEXT, "
     "verwijderd_op TEXT, "
     "cc TEXT, "
     "antwoord_voorkeur TEXT, "
     "herkomst_naam TEXT, "
     "created_at TEXT, "
     "updated_at TEXT, "
     "gearchiveerd_op TEXT NOT NULL)"},
    {Soort::tabel, "comments_archief",
     "CREATE TABLE IF NOT EXISTS comments_archief ("
     "id INTEGER PRIMARY KEY, "
     "ticket_id INTEGER NOT NULL, "
     "user_id INTEGER, "
     "auteur TEXT, "
     "tekst TEXT NOT NULL, "
     "intern INTEGER NOT NULL DEFAULT 0, "
     "created_at TEXT)"},
    {Soort::tabel, "attachments_archief",
     "CREATE TABLE IF NOT EXISTS attachments_archief ("
     "id INTEGER PRIMARY KEY, "
     "ticket_id INTEGER NOT NULL, "
     "comment_id INTEGER, "
     "bestandsnaam TEXT NOT NULL, "
     "pad TEXT NOT NULL, "
     "mime TEXT, "
     "grootte INTEGER NOT NULL DEFAULT 0, "
     "created_at TEXT)"},
    {Soort::tabel, "events_archief",
     "CREATE TABLE IF NOT EXISTS events_archief ("
     "id INTEGER PRIMARY KEY, "
     "soort TEXT NOT NULL, "
     "ticket_id INTEGER, "
     "user_id INTEGER, "
     "tekst TEXT, "
     "created_at TEXT)"},
    {Soort::tabel, "ticket_assets_archief",
     "CREATE TABLE IF NOT EXISTS ticket_assets_archief ("
     "ticket_id INTEGER NOT NULL, "
     "asset_id INTEGER NOT NULL, "
     "PRIMARY KEY (ticket_id, asset_id))"},
    {Soort::tabel, "ticket_tekst_archief",
     "CREATE TABLE IF NOT EXISTS ticket_tekst_archief ("
     "ticket_id INTEGER PRIMARY KEY, "
     "tekst TEXT NOT NULL, "
     "categorie TEXT, "
     "opgelost_op TEXT)"},
    {Soort::index, "idx_archief_gearchiveerd",
     "CREATE INDEX IF NOT EXISTS idx_archief_gearchiveerd ON tickets_archief(gearchiveerd_op)"},
    {Soort::index, "idx_archief_created",
     "CREATE INDEX IF NOT EXISTS idx_archief_created ON tickets_archief(created_at)"},
    {Soort::index, "idx_archief_team", "CREATE INDEX IF NOT EXISTS idx_archief_team ON tickets_archief(team_id)"},
    {Soort::index, "idx_archief_nummer", "CREATE INDEX IF NOT EXISTS idx_archief_nummer ON tickets_archief(nummer)"},
    {Soort::index, "idx_comments_archief_ticket",
     "CREATE INDEX IF NOT EXISTS idx_comments_archief_ticket ON comments_archief(ticket_id)"},
    {Soort::index, "idx_attachments_archief_ticket",
     "CREATE INDEX IF NOT EXISTS idx_attachments_archief_ticket ON attachments_archief(ticket_id)"},
    {Soort::index, "idx_events_archief_ticket",
     "CREATE INDEX IF NOT EXISTS idx_events_archief_ticket ON events_archief(ticket_id)"},

    // ---- audit log --------------------------------------------------------------------------
    {Soort::tabel, "audit",
     "CREATE TABLE IF NOT EXISTS audit ("
     "id INTEGER PRIMARY KEY, "
     "op TEXT NOT NULL, "
     "user_id INTEGER, "
     "user_naam TEXT NOT NULL DEFAULT '', "
     "ip TEXT NOT NULL DEFAULT '', "
     "object_soort TEXT NOT NULL DEFAULT '', "
     "object_id INTEGER NOT NULL DEFAULT 0, "
     "details TEXT NOT NULL DEFAULT '', "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},
    {Soort::index, "idx_audit_created", "CREATE INDEX IF NOT EXISTS idx_audit_created ON audit(created_at)"},
    {Soort::index, "idx_audit_user", "CREATE INDEX IF NOT EXISTS idx_audit_user ON audit(user_id)"},

    // ---- report schedules -------------------------------------------------------------------
    {Soort::tabel, "rapport_planning",
     "CREATE TABLE IF NOT EXISTS rapport_planning ("
     "id INTEGER PRIMARY KEY, "
     "naam TEXT NOT NULL, "
     "frequentie TEXT NOT NULL DEFAULT 'week', "
     "dag INTEGER NOT NULL DEFAULT 1, "
     "tijd TEXT NOT NULL DEFAULT '07:00', "
     "ontvangers TEXT NOT NULL DEFAULT '', "
     "team_id INTEGER, "
     "laatst_op TEXT, "
     "fout TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},

    // ---- what the workers and integrations last did (store/toestand.h) ------------------------
    {Soort::tabel, "toestand",
     "CREATE TABLE IF NOT EXISTS toestand ("
     "onderwerp TEXT PRIMARY KEY, "
     "soort TEXT NOT NULL DEFAULT 'ok', "
     "code TEXT NOT NULL DEFAULT '', "
     "waarde TEXT NOT NULL DEFAULT '', "
     "op TEXT NOT NULL, "
     "gelukt_op TEXT NOT NULL DEFAULT '', "
     "detail TEXT NOT NULL DEFAULT '')"},

    // ---- the outgoing mail queue (store/postrij.h) -------------------------------------------
    {Soort::tabel, "mail_rij",
     "CREATE TABLE IF NOT EXISTS mail_rij ("
     "id INTEGER PRIMARY KEY, "
     "partij INTEGER NOT NULL DEFAULT 0, "
     "sleutel TEXT NOT NULL DEFAULT '', "
     "soort TEXT NOT NULL, "
     "aan TEXT NOT NULL, "
     "onderwerp TEXT NOT NULL DEFAULT '', "
     "tekst TEXT NOT NULL DEFAULT '', "
     "status TEXT NOT NULL DEFAULT 'wacht' CHECK (status IN ('wacht', 'verzonden', 'mislukt')), "
     "pogingen INTEGER NOT NULL DEFAULT 0, "
     "fout TEXT, "
     "volgende TEXT NOT NULL, "
     "bijgewerkt TEXT NOT NULL, "
     "created_at TEXT NOT NULL DEFAULT " NU ")"},

    // ---- tickets taken over from other desks' files -----------------------------------------
    {Soort::tabel, "extern_import",
     "CREATE TABLE IF NOT EXISTS extern_import ("
     "bron TEXT NOT NULL, "
     "extern_id TEXT NOT NULL, "
     "ticket_id INTEGER, "
     "nummer TEXT, "
     "created_at TEXT NOT NULL DEFAULT " NU ", "
     "PRIMARY KEY (bron, extern_id))"},

    // ---- indexes added for speed, beyond the data model ---------------------------------------
    // The tickets outside the trash with what the queue, its counters and its search
    // filter and sort on: these read the index alone, without a table row per ticket
    // in work only to see that it is not in the trash.
    {Soort::index, "idx_tickets_werk",
     "CREATE INDEX IF NOT EXISTS idx_tickets_werk ON tickets(status, created_at, team_id, toegewezen_id, prioriteit) "
     "WHERE verwijderd_op IS NULL"},
    // The tickets of the queue's default filter (outside the trash, not closed) by
    // creation time, with the team, assignee and priority it filters on: the first 300,
    // newest or oldest first, are read in order from here instead of sorting every
    // ticket in work. The list query names this index; its condition must stay the
    // one that filter writes.
    {Soort::index, "idx_tickets_volgorde",
     "CREATE INDEX IF NOT EXISTS idx_tickets_volgorde ON tickets(created_at, team_id, toegewezen_id, prioriteit) "
     "WHERE verwijderd_op IS NULL AND status IN ('nieuw','in_behandeling','wacht','opgelost')"},
    // The same tickets in the default order of the lists, by priority and arrival, with the
    // team and assignee they filter on: the API's ticket list (every status but closed, or
    // only the solved ones) reads its first rows in order from here instead of sorting every
    // ticket in work. The list query names this index; its condition must stay the one that
    // filter writes.
    {Soort::index, "idx_tickets_lijst",
     "CREATE INDEX IF NOT EXISTS idx_tickets_lijst ON tickets(prioriteit, created_at, team_id, toegewezen_id) "
     "WHERE verwijderd_op IS NULL AND status IN ('nieuw','in_behandeling','wacht','opgelost')"},
    // The open tickets (outside the trash) in the default order of the lists, by
    // priority and arrival, with the team, assignee, status and resolution deadline the
    // dashboard's two figures read: the first 300 of a team scope are read in order from
    // here and nothing else, so the figures after a change cost those 300 index entries,
    // neither every open ticket sorted nor a table row per running ticket. The query
    // names this index; its condition must stay the one the "open" filter writes. It
    // replaces idx_tickets_open, which lacked the deadline (dropped at Open).
    {Soort::index, "idx_tickets_openlijst",
     "CREATE INDEX IF NOT EXISTS idx_tickets_openlijst ON tickets(prioriteit, created_at, team_id, toegewezen_id, "
     "status, oplossing_vervalt_op) WHERE verwijderd_op IS NULL AND status IN ('nieuw','in_behandeling','wacht')"},
    // The tickets outside the trash by status and the moment they came to their
    // assignee (or in): the red "new" marks of the queue ask, on every request, for
    // the tickets in work since the agent last looked, and read only those here.
    {Soort::index, "idx_tickets_nieuw",
     "CREATE INDEX IF NOT EXISTS idx_tickets_nieuw ON tickets(status, coalesce(toegewezen_sinds, created_at)) "
     "WHERE verwijderd_op IS NULL"},
    // A ticket's rows in the tables that point at it, by ticket: deleting a ticket (the
    // archive's move, the wipe) reads and cascades into each of them, and without these
    // every delete reads those tables whole.
    {Soort::index, "idx_events_ticket", "CREATE INDEX IF NOT EXISTS idx_events_ticket ON events(ticket_id)"},
    {Soort::index, "idx_attachments_ticket",
     "CREATE INDEX IF NOT EXISTS idx_attachments_ticket ON attachments(ticket_id)"},
    {Soort::index, "idx_attachments_comment",
     "CREATE INDEX IF NOT EXISTS idx_attachments_comment ON attachments(comment_id)"},
    {Soort::index, "idx_notificaties_ticket",
     "CREATE INDEX IF NOT EXISTS idx_notificaties_ticket ON notificaties(ticket_id)"},
    {Soort::index, "idx_ai_drafts_ticket", "CREATE INDEX IF NOT EXISTS idx_ai_drafts_ticket ON ai_drafts(ticket_id)"},
    {Soort::index, "idx_ticket_gezien_ticket",
     "CREATE INDEX IF NOT EXISTS idx_ticket_gezien_ticket ON ticket_gezien(ticket_id)"},
    {Soort::index, "idx_problem_tickets_ticket",
     "CREATE INDEX IF NOT EXISTS idx_problem_tickets_ticket ON problem_tickets(ticket_id)"},
    {Soort::index, "idx_mail_messages_ticket",
     "CREATE INDEX IF NOT EXISTS idx_mail_messages_ticket ON mail_messages(ticket_id)"},
    // Look-ups by address as the mail intake makes them for every mail, on the lower-case
    // form the queries compare: the caller (and whether he is a system address), and the
    // flood rule's count of recent mail tickets from one address and the linking of a new
    // caller's tickets. Without these each mail reads the users and tickets tables whole.
    {Soort::index, "idx_users_email_klein", "CREATE INDEX IF NOT EXISTS idx_users_email_klein ON users(lower(email))"},
    {Soort::index, "idx_tickets_melder_email",
     "CREATE INDEX IF NOT EXISTS idx_tickets_melder_email ON tickets(lower(melder_email), created_at)"},
    // What the notification pass reads every five minutes, each in the rows it concerns:
    // the comments and date changes of the last minutes, the few tickets whose notices are
    // off, and the deliveries of the day. The housekeeping's retention finds the rows
    // past their term through the same moments.
    {Soort::index, "idx_comments_created", "CREATE INDEX IF NOT EXISTS idx_comments_created ON comments(created_at)"},
    {Soort::index, "idx_events_created", "CREATE INDEX IF NOT EXISTS idx_events_created ON events(created_at)"},
    {Soort::index, "idx_tickets_meldingen_uit",
     "CREATE INDEX IF NOT EXISTS idx_tickets_meldingen_uit ON tickets(meldingen_uit) WHERE meldingen_uit = 1"},
    {Soort::index, "idx_bezorgd_dag",
     "CREATE INDEX IF NOT EXISTS idx_bezorgd_dag ON meldingen_bezorgd(dag, user_id, ticket_id, soort)"},
    {Soort::index, "idx_notificaties_created",
     "CREATE INDEX IF NOT EXISTS idx_notificaties_created ON notificaties(created_at)"},
    // The tickets in the trash by the moment they went there: the daily emptying finds
    // those past their term without reading every ticket.
    {Soort::index, "idx_tickets_prullenbak",
     "CREATE INDEX IF NOT EXISTS idx_tickets_prullenbak ON tickets(verwijderd_op) WHERE verwijderd_op IS NOT NULL"},
    // The public comments of a ticket in time order with their author, for its first
    // reply in the reports' copy of the tickets. It takes seconds on a desk of ten years,
    // so an upgrade builds it after ready.
    {Soort::index, "idx_comments_reactie",
     "CREATE INDEX IF NOT EXISTS idx_comments_reactie ON comments(ticket_id, intern, created_at, user_id)", true},
    // The agents by name, as the queue and every ticket page list them: a desk of ten years
    // holds tens of thousands of callers beside a few dozen agents.
    {Soort::index, "idx_users_rol", "CREATE INDEX IF NOT EXISTS idx_users_rol ON users(rol, naam)"},
    // The few system addresses: the callers page marks them among a page of callers,
    // which should not cost a read of every user.
    {Soort::index, "idx_users_systeemadres",
     "CREATE INDEX IF NOT EXISTS idx_users_systeemadres ON users(id) WHERE systeemadres = 1"},
    // The extra roles by role: the staff list (the agents page, who a notification rule
    // reaches) finds the callers who are also agent or manager without reading every caller.
    {Soort::index, "idx_user_rollen_rol",
     "CREATE INDEX IF NOT EXISTS idx_user_rollen_rol ON user_rollen(rol, user_id)"},
    // Every user's name, a space and address by the trigrams they hold, so that a search of
    // the callers reads the callers that contain the searched text, not all of them. The
    // triggers use built-in functions only, so that any program that writes users keeps it
    // right. The capital dotted I is stored as the "i" that lowering makes of it, which the
    // index's own folding would not.
    {Soort::tabel, "users_zoek",
     "CREATE VIRTUAL TABLE IF NOT EXISTS users_zoek USING fts5(tekst, tokenize = 'trigram case_sensitive 0')"},
    {Soort::trigger, "users_zoek_insert",
     "CREATE TRIGGER IF NOT EXISTS users_zoek_insert AFTER INSERT ON users BEGIN "
     "INSERT INTO users_zoek(rowid, tekst) VALUES (new.id, " MELDER_ZOEKTEKST("new") "); END"},
    {Soort::trigger, "users_zoek_update",
     "CREATE TRIGGER IF NOT EXISTS users_zoek_update AFTER UPDATE OF id, naam, email ON users BEGIN "
     "DELETE FROM users_zoek WHERE rowid = old.id; "
     "INSERT INTO users_zoek(rowid, tekst) VALUES (new.id, " MELDER_ZOEKTEKST("new") "); END"},
    {Soort::trigger, "users_zoek_delete",
     "CREATE TRIGGER IF NOT EXISTS users_zoek_delete AFTER DELETE ON users BEGIN "
     "DELETE FROM users_zoek WHERE rowid = old.id; END"},
};

const std::string_view vulGebruikersZoek =
    "INSERT INTO users_zoek(rowid, tekst) SELECT id, " MELDER_ZOEKTEKST("users") " FROM users";

#undef NU
#undef MELDER_ZOEKTEKST

constexpr Kolom kolommen[] = {
    {"tickets", "bot_message_id", "TEXT"},
    {"tickets", "herkomst_naam", "TEXT"},
    {"tickets", "verwijderd_op", "TEXT"},
    {"users", "vervalt_op", "TEXT"},
    {"users", "login_wijze", "TEXT"},
    {"users", "foto", "TEXT"},
    {"users", "foto_mime", "TEXT"},
    {"users", "totp_geheim", "TEXT"},
    {"users", "totp_aan", "INTEGER NOT NULL DEFAULT 0"},
    {"users", "tfa_verplicht", "INTEGER NOT NULL DEFAULT 1"},
    {"users", "tfa_methode", "TEXT NOT NULL DEFAULT ''"},
    {"users", "teams_chat_id", "TEXT"},
    {"users", "voornaam", "TEXT"},
    {"users", "voornaam_entra", "TEXT"},
    {"tickets", "wacht_seconden", "INTEGER NOT NULL DEFAULT 0"},
    {"tickets", "meldingen_uit", "INTEGER NOT NULL DEFAULT 0"},
    {"users", "foto_bron", "TEXT"},
    {"users", "foto_op", "TEXT"},
    {"users", "ai_lokaal", "INTEGER NOT NULL DEFAULT 0"},
    {"users", "ai_lokaal_adres", "TEXT"},
    {"users", "ai_lokaal_model", "TEXT"},
    {"assets", "eigenaar", "TEXT"},
    {"assets", "entra_id", "TEXT"},
    {"assets", "eigenaar_id", "INTEGER"},
    {"assets", "model", "TEXT"},
    {"assets", "os", "TEXT"},
    {"assets", "laatste_contact", "TEXT"},
    {"assets", "bron", "TEXT NOT NULL DEFAULT 'handmatig'"},
    {"assets", "actief", "INTEGER NOT NULL DEFAULT 1"},
    {"users", "entra_id", "TEXT"},
    {"users", "afdeling", "TEXT"},
    {"users", "functie", "TEXT"},
    {"users", "kantoor", "TEXT"},
    {"users", "bron", "TEXT"},
    {"users", "uitgesloten", "INTEGER NOT NULL DEFAULT 0"},
    {"users", "systeemadres", "INTEGER NOT NULL DEFAULT 0"},
    {"teams", "verdeelt", "INTEGER NOT NULL DEFAULT 0"},
    {"team_leden", "coordinator", "INTEGER NOT NULL DEFAULT 0"},
    {"tickets", "team_sinds", "TEXT"},
    {"users", "laatst_gezien", "TEXT"},
    {"users", "laatst_contact", "TEXT"},
    {"users", "uitgezet_op", "TEXT"},
    // Who switched the account off: "sync" or "opruiming"; NULL for a person (or never off).
    // Only the first two are switched on again by the directory sync.
    // Directory callers switched off before the column existed were switched off by a
    // directory run (the clean-up never touched them): marked so, the next run may switch
    // them on again.
    {"users", "uitgezet_door", "TEXT",
     "UPDATE users SET uitgezet_door = 'sync' WHERE rol = 'melder' AND actief = 0 AND bron = 'entra'"},
    {"users", "rollen", "TEXT NOT NULL DEFAULT ''"},
    {"tickets", "team_id", "INTEGER"},
    {"tickets", "cc", "TEXT"},
    {"tickets", "antwoord_voorkeur", "TEXT"},
    {"problems", "workaround", "TEXT"},
    {"problems", "kennis_id", "INTEGER"},
    {"problems", "bijgewerkt_op", "TEXT"},
    {"mail_accounts", "team_id", "INTEGER"},
    {"mail_accounts", "cert_overslaan", "INTEGER NOT NULL DEFAULT 0"},
    {"mail_accounts", "soort", "TEXT NOT NULL DEFAULT 'storing'"},
    {"categories", "volgorde", "INTEGER NOT NULL DEFAULT 0"},
    {"locations", "volgorde", "INTEGER NOT NULL DEFAULT 0"},
    {"tickets", "toegewezen_sinds", "TEXT"},
    {"sessions", "laatst_gezien", "TEXT"},
    {"users", "taal", "TEXT"},
    {"melder_sjablonen", "taal", "TEXT NOT NULL DEFAULT ''"},
    // A directory device that the inventory no longer met: the runs in a row that missed it
    // and the moment of the first of them. It is deleted only after several such runs.
    {"assets", "verdwenen_keren", "INTEGER NOT NULL DEFAULT 0"},
    {"assets", "verdwenen_sinds", "TEXT"},
    // The kind of network a knowledge source was first read from ("intern" or "openbaar"):
    // every later read is held to it, so a name that moved inside is not read there.
    {"sources", "netwerk", "TEXT"},
};

static_assert(std::size(kolommen) == 62);

}  // namespace

std::span<const Object> Objecten() {
    return objecten;
}

std::string_view VulGebruikersZoek() {
    return vulGebruikersZoek;
}

std::span<const Kolom> KolomMigraties() {
    return kolommen;
}

}  // namespace orvanta::store::schema
