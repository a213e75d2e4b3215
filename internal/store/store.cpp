#include "store/store.h"
#include "store/toestand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sqlite3.h>

#include "store/checkpoint.h"
#include "store/gezienbuffer.h"
#include "store/lezen_intern.h"
#include "store/schema.h"
#include "store/ticketvolg.h"
#include "store/woordzoek.h"

namespace orvanta::store {

namespace fs = std::filesystem;

namespace {

// A folder that a newer desk has written may hold rows this one would misread or
// migrate wrongly: it is left as it is.
Leeg weigerNieuwereIndeling(sqlite::Database& db) {
    const int64_t versie = PROBEER_WIKKEL(db.queryInt("SELECT coalesce(max(versie), 0) FROM schema_versie"),
                                          "schemaversie lezen");
    if (versie <= schema::Versie) return {};
    return fout(std::string(schema::NieuwereIndelingTekst) + " (indeling " + std::to_string(versie) + ", deze versie kent " +
                    std::to_string(schema::Versie) + ")",
                FoutSoort::geweigerd);
}

constexpr const char* pragmas[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA foreign_keys = ON",
    "PRAGMA busy_timeout = 5000",
    "PRAGMA synchronous = NORMAL",
};

// Creates the folder and its missing parents, for the service user only.
Leeg maakMap(const fs::path& map) {
    if (map.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(map, ec)) return {};
    fs::path deel;
    for (const auto& stuk : map) {
        deel /= stuk;
        if (::mkdir(deel.c_str(), 0700) != 0 && errno != EEXIST) {
            return fout(std::string("mkdir ") + deel.string() + ": " + std::strerror(errno));
        }
    }
    if (!fs::is_directory(map, ec)) return fout("mkdir " + map.string() + ": geen map");
    return {};
}

// A new database file is made readable for the service user only; SQLite gives
// its -wal and -shm files the same mode.
void maakBestandPrive(const std::string& pad) {
    const int fd = ::open(pad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// The tables (tabellen true) or the indexes and triggers (false), in script order.
// An index marked naKlaar is made here only on a new database (its tables are empty,
// so it costs nothing); an older one gets it after ready (lateindexen.h).
Leeg maakObjecten(sqlite::Database& db, bool tabellen, bool nieuw) {
    for (const schema::Object& o : schema::Objecten()) {
        if ((o.soort == schema::Soort::tabel) != tabellen) continue;
        if (o.naKlaar && !nieuw) continue;
        PROBEER(db.exec(o.sql));
    }
    return {};
}

Leeg voegKolommenToe(sqlite::Database& db) {
    for (const schema::Kolom& k : schema::KolomMigraties()) {
        if (HeeftKolom(db, k.tabel, k.kolom)) continue;
        const std::string sql =
            "ALTER TABLE " + std::string(k.tabel) + " ADD COLUMN " + std::string(k.kolom) + " " + std::string(k.type);
        if (auto r = db.exec(sql); !r) {
            return fout(wikkel(std::move(r).error(),
                               "kolom " + std::string(k.tabel) + "." + std::string(k.kolom) + " toevoegen"));
        }
        if (k.vullen.empty()) continue;
        if (auto r = db.exec(std::string(k.vullen)); !r) {
            return fout(
                wikkel(std::move(r).error(), "kolom " + std::string(k.tabel) + "." + std::string(k.kolom) + " vullen"));
        }
    }
    return {};
}

int64_t telOf0(sqlite::Database& db, std::string_view sql) {
    auto n = db.queryInt(sql);
    return n ? *n : 0;
}

}  // namespace

bool HeeftKolom(sqlite::Database& db, std::string_view tabel, std::string_view kolom) {
    auto st = db.query("PRAGMA table_info(" + std::string(tabel) + ")");
    if (!st) return false;
    bool gevonden = false;
    // The statement is finalized when it goes out of scope, before the answer.
    auto r = st->each([&](const sqlite::Statement& rij) {
        if (!gevonden && rij.columnTextView(1) == kolom) gevonden = true;
    });
    return r && gevonden;
}

Store::Store(sqlite::Database db, std::string pad)
    : volg_(std::make_unique<TicketVolg>()),
      db_(std::move(db)),
      pad_(std::move(pad)),
      data_(fs::path(pad_).parent_path().string()) {}

Store::~Store() {
    taken_.Stop();
    if (gezien_) gezien_->Stop();  // while every member it writes through still stands
}

Uitkomst<std::unique_ptr<Store>> Store::Open(const std::string& pad) {
    const fs::path map = fs::path(pad).parent_path();
    PROBEER_WIKKEL(maakMap(map), "gegevensmap aanmaken");

    maakBestandPrive(pad);
    sqlite::Database db = PROBEER(openSchrijfverbinding(pad));

    // Tables first, then the columns that older databases lack, then the
    // indexes and triggers, which may name those columns.
    PROBEER_WIKKEL(db.exec("PRAGMA foreign_keys = ON;"), "schema aanmaken");
    const bool nieuw = PROBEER_WIKKEL(db.queryInt("SELECT count(*) FROM sqlite_master"), "schema aanmaken") == 0;
    PROBEER_WIKKEL(maakObjecten(db, true, nieuw), "schema aanmaken");
    PROBEER(weigerNieuwereIndeling(db));
    PROBEER(voegKolommenToe(db));
    PROBEER_WIKKEL(maakObjecten(db, false, nieuw), "schema aanmaken");

    PROBEER(migreerGegevens(db));

    // One reader per core, at least four: page requests read on many handler threads.
    sqlite::ReadPoolOptions opties;
    opties.maxOpen = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
    // Every connection kept: a new one parses the whole schema before its first
    // query, which under a few concurrent pages cost more than the query itself.
    opties.maxIdle = opties.maxOpen;
    opties.idleTimeout = std::chrono::seconds{180};
    opties.busyTimeout = std::chrono::milliseconds{5000};
    // The readers read the file into their own page cache rather than map it: every
    // committed write makes each reader drop its pages, and a mapped reader then also
    // drops and rebuilds its mapping (page-table work and a fault per page touched, on
    // every thread of the program), which after a change cost more than the read itself.
    opties.onOpen = [](sqlite::Database& lees) -> Leeg {
        PROBEER(lees.exec("PRAGMA cache_size = -4096; PRAGMA mmap_size = 0"));
        return registreerZoekfuncties(lees);
    };
    auto pool = sqlite::ReadPool::Open(pad, std::move(opties));

    std::unique_ptr<Store> store(new Store(std::move(db), pad));
    if (pool) store->lees_ = std::move(*pool);
    if (auto c = Checkpointer::Open(pad)) {
        store->checkpointer_ = std::move(*c);
    } else {
        log::Line(c.error().tekst() + "; de schrijfverbinding doet de checkpoints zelf");
    }
    store->haakCheckpoints();
    store->gezien_ = std::make_unique<GezienBuffer>(*store);
    PROBEER_WIKKEL(store->volg_->begin(*store), "tellingen");

    const int64_t versies = PROBEER(store->db_.queryInt("SELECT count(*) FROM schema_versie"));
    if (versies == 0) PROBEER(store->db_.run("INSERT INTO schema_versie (versie) VALUES (?)", schema::Versie));
    // A large migration leaves the connection as a large write does (see naSchrijven).
    if (store->db_.totalChanges() > kRijenVoorNieuweVerbinding) store->vernieuwSchrijfverbinding();
    return store;
}

Uitkomst<sqlite::Database> Store::openSchrijfverbinding(const std::string& pad) {
    sqlite::Database db = PROBEER_WIKKEL(sqlite::Database::Open(pad), "database openen");
    for (const char* pragma : pragmas) PROBEER_WIKKEL(db.exec(pragma), pragma);
    PROBEER_WIKKEL(registreerZoekfuncties(db), "zoekfuncties");
    return db;
}

void Store::vernieuwSchrijfverbinding() {
    auto nieuw = openSchrijfverbinding(pad_);
    if (!nieuw) return log::Line("schrijfverbinding vernieuwen: " + nieuw.error().tekst());
    // The new one is open before the old one closes, so the old one is never the file's
    // last connection (which would checkpoint the whole write-ahead log on the spot).
    const auto nieuweVersie = nieuw->queryInt("PRAGMA data_version");
    const auto oudeVersie = db_.queryInt("PRAGMA data_version");
    sqlite::Database oud = std::exchange(db_, std::move(*nieuw));
    volg_->haakAan(*this, oudeVersie, nieuweVersie);
    haakCheckpoints();
    LogBijFout(oud.close(), "oude schrijfverbinding sluiten");
}

void Store::haakCheckpoints() {
    db_.onWalCommit([this](int paginas) {
        return checkpointer_ ? checkpointer_->NaCommit(paginas) : paginas >= Checkpointer::kPaginas;
    });
}

Leeg Store::migreerGegevens(sqlite::Database& db) {
    // All of it or none: a start that fails half-way finds the same data next time.
    auto tx = PROBEER_WIKKEL(sqlite::Transaction::Begin(db), "gegevens bijwerken");

    // Installations from before the follow link keep it switched on.
    if (telOf0(db, "SELECT count(*) FROM settings WHERE key = 'melder_volglink'") == 0 &&
        telOf0(db, "SELECT count(*) FROM tickets") > 0) {
        PROBEER(db.run("INSERT INTO settings (key, value) VALUES ('melder_volglink', '1')"));
    }

    PROBEER(db.run("DELETE FROM settings WHERE key = 'sync_verwijder_dagen'"));
    PROBEER(db.run("DELETE FROM settings WHERE key = 'melding_naderend_dagen'"));
    // The HTTPS wizard answers with its form and error now instead of keeping the error.
    PROBEER(db.run("DELETE FROM settings WHERE key = 'https_wizard_fout'"));

    // A worker's outcome is a status record now, no longer a setting.
    PROBEER(MigreerToestandInstellingen(db));

    // A WebDAV source is kept under its address with a final "/". Rows from before that
    // rule take it; where both forms stand, the one a later reading made stays.
    PROBEER_WIKKEL(db.run("DELETE FROM sources WHERE type = 'webdav' AND substr(pad_of_url, -1) <> '/' AND EXISTS "
                          "(SELECT 1 FROM sources s WHERE s.type = 'webdav' AND s.pad_of_url = sources.pad_of_url || "
                          "'/')"),
                   "WebDAV-bronnen samenvoegen");
    PROBEER_WIKKEL(db.run("UPDATE sources SET pad_of_url = pad_of_url || '/' "
                          "WHERE type = 'webdav' AND substr(pad_of_url, -1) <> '/'"),
                   "WebDAV-bronnen bijwerken");

    // The dashboard's index of open tickets gained the deadline under a new name.
    PROBEER(db.exec("DROP INDEX IF EXISTS idx_tickets_open"));
    // Reports count in memory now; their indexes on tickets only slowed every write. Their
    // pages hold copies of columns the table keeps, so they are freed without being
    // overwritten first: on a desk of ten years that is seconds of the first start.
    const int64_t wissen = PROBEER(db.queryInt("PRAGMA secure_delete"));
    PROBEER(db.exec("PRAGMA secure_delete = FAST"));
    for (const char* index : {"idx_tickets_rapport_gemaakt", "idx_tickets_rapport_opgelost",
                              "idx_tickets_rapport_gesloten", "idx_tickets_rapport_open"}) {
        PROBEER(db.exec(std::string("DROP INDEX IF EXISTS ") + index));
    }
    PROBEER(db.exec("PRAGMA secure_delete = " + std::to_string(wissen)));

    // An older desk gains the index of user searches empty; its triggers keep it from then on.
    if (telOf0(db, "SELECT EXISTS (SELECT 1 FROM users_zoek)") == 0)
        PROBEER_WIKKEL(db.exec(std::string(schema::VulGebruikersZoek())), "zoekindex van gebruikers vullen");

    // The former column stand held the priority.
    if (HeeftKolom(db, "tickets", "stand")) {
        PROBEER_WIKKEL(db.run("UPDATE tickets SET prioriteit = stand WHERE stand IS NOT NULL AND stand <> prioriteit"),
                       "prioriteit samenvoegen");
        PROBEER_WIKKEL(db.exec("ALTER TABLE tickets DROP COLUMN stand"), "kolom stand verwijderen");
    }

    // ... and the settings stand_1 to stand_3 its display names.
    for (int k = 1; k <= 3; ++k) {
        const std::string oud = "stand_" + std::to_string(k);
        auto waarde = db.queryText("SELECT value FROM settings WHERE key = ?", oud);
        if (!waarde || waarde->empty()) continue;
        PROBEER(
            db.run("INSERT INTO settings (key, value) VALUES (?, ?) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                   "prioriteit_" + std::to_string(k), *waarde));
        PROBEER(db.run("DELETE FROM settings WHERE key = ?", oud));
    }

    // Columns that once lived in tickets by mistake; those of users stay. Nothing
    // reads them, so one that cannot go (an old index on it) stays, and the log says so.
    for (const char* kolom : {"vervalt_op", "login_wijze"}) {
        if (HeeftKolom(db, "tickets", kolom)) {
            LogBijFout(db.exec(std::string("ALTER TABLE tickets DROP COLUMN ") + kolom),
                       std::string("oude kolom tickets.") + kolom + " verwijderen");
        }
    }
    return tx.commit();
}

Leeg Store::Close() {
    taken_.Stop();  // background tasks may still use the connections
    if (gezien_) gezien_->Stop();
    SchrijfSlot slot{*this};
    checkpointer_.reset();
    lees_.reset();
    sqlite::Database weg = std::move(db_);
    return {};
}

int64_t Store::Schemaversie() {
    return Schrijf([](sqlite::Database& db) -> int64_t {
        auto v = db.queryInt("SELECT coalesce(max(versie), 0) FROM schema_versie");
        return v ? *v : 0;
    });
}

void Store::ZetKlok(Klok klok) {
    klok_ = std::move(klok);
}

}  // namespace orvanta::store
