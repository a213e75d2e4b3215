// The data store: the one SQLite database of the desk and every operation on it.
//
// One `Store` exists per process, from `Open` at start to `Close` at stop, and
// every task shares it. It has no tasks of its own: each operation runs in the
// task of its caller.
//
// Connections. The store keeps one write connection and a small pool of
// read-only connections (write-ahead logging lets readers run beside the
// writer and see the last committed state). Operations reach them only through
// three helpers, which every file of the store uses in the same way:
//
//   Schrijf(f)     f(sqlite::Database&) on the write connection, under its lock.
//                  For every write, and for reads that must see the task's own
//                  writes. Returns what f returns.
//   Transactie(f)  BEGIN IMMEDIATE, f(db), COMMIT, holding the write lock for the
//                  whole run. f returns Leeg or Uitkomst<T>; an error from f (or
//                  from COMMIT) rolls everything back and is returned unchanged.
//                  Every statement of f goes through the `db` it is given.
//   Lees(f)        f(sqlite::Database&) on a read-only connection of the pool. For
//                  every plain read: pool connections run side by side, while the
//                  write connection serves one task at a time. Sees the last
//                  committed data; nothing may write through it. On a thread that
//                  holds the write connection (inside Schrijf or Transactie), and
//                  when there is no pool, f runs on the write connection instead,
//                  so a read inside a transaction sees that transaction's writes.
//
// The write lock is recursive: a helper called from inside f on the same thread
// (Instelling, Verzegel, ...) runs on the same connection, inside the running
// transaction. A Transactie inside a Transactie is a savepoint of the running
// one: its writes join the outer whole, and its failure undoes only its own.
// f given to Lees must not wait for the write connection.
//
// Areas. The operations live in areas cut along the data, each a header with its
// source beside it: tickets.h (tickets, numbers, lists, trash), reacties.h (comments
// and history), gebruikers.h (people, sessions, codes, tokens), teams.h (teams and
// rights), teksten.h (message texts, templates, canned answers, mail filters),
// meldingen.h (notification rules and notifications), adressen.h (own address,
// follow links, system addresses, mailboxes), categorieen.h, apparaten.h,
// bijlagen.h (files), audit.h, kennis.h (knowledge and problems), kalender.h. An
// operation is a free function in orvanta::store that takes the store first; a
// page includes only the areas it calls, so a new operation rebuilds only those.
// This header includes no area. An area declares and writes an operation so:
//
//     // tickets.h
//     Uitkomst<int64_t> TelTickets(Store& st);
//
//     // tickets.cpp
//     Uitkomst<int64_t> TelTickets(Store& opslag) {
//         return opslag.Lees([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM tickets"); });
//     }
//
//     // a caller
//     auto aantal = store::TelTickets(st);
//
// A reader returns Uitkomst: a row that does not exist is kind geenRijen, any other
// failure the database's error, so that a page can tell a 404 from a 500.
//
// Errors are `Fout` values; no exception leaves the store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "log/log.h"
#include "sqlite/sqlite.h"
#include "store/instellingcatalogus.h"
#include "store/taken.h"
#include "store/ticket.h"
#include "store/ticketafgeleid.h"
#include "store/tijd.h"

namespace orvanta::store {

// ---- constants shared with other subsystems ------------------------------------------

// The default address of the local model server (its standard port on this machine).
inline constexpr std::string_view StandaardAIAdres = "http://localhost:11434";
// The maker's update server, and the manifest address that older versions stored
// as the default of `update_manifest`; Seed removes exactly that value.
inline constexpr std::string_view UpdateServer = "https://updates.orvanta.nl";
inline constexpr std::string_view VorigManifestAdres = "https://updates.orvanta.nl/orvanta-update/latest.json";

// ---- helpers that need no store ------------------------------------------------------------

// Whether the table has a column of exactly this name (case counts). The table
// name must come from the program's own lists, never from input. A failed query
// or an unknown table answers no.
bool HeeftKolom(sqlite::Database& db, std::string_view tabel, std::string_view kolom);

// One decimal integer from the start of a text, the way settings are read as
// numbers: leading white space is skipped, but a line feed before the number
// makes the text unreadable; then an optional sign and at least one digit;
// whatever follows is ignored. std::nullopt when unreadable or outside 64 bits.
std::optional<int64_t> LeesGeheelGetal(std::string_view tekst);

// For a result the caller goes on without (a best-effort write, a list that may
// come out short): a failure is written to the log as "<wat>: <error>", so that
// dropping it is a decision that leaves a trace.
template <class T>
void LogBijFout(const Uitkomst<T>& uitkomst, std::string_view wat) {
    if (!uitkomst) log::Line(std::string(wat) + ": " + uitkomst.error().tekst());
}

class GezienBuffer;

class Store : public InstellingSchrijver {
  public:
    using Instellingen = std::unordered_map<std::string, std::string>;
    using Klok = std::function<Moment()>;

    // ==== opening and closing (store.cpp) ===================================================

    // Opens (or creates) the database file at `pad` and brings it to the current
    // layout: the folder with its parents, the write connection, its pragmas,
    // the tables, the column migrations, the indexes and triggers, the one-time
    // data migrations, the read pool and the layout version. Never moves files.
    // Errors: "gegevensmap aanmaken: ...", "database openen: ...", "<pragma>: ...",
    // "schema aanmaken: ...", "kolom <tabel>.<kolom> toevoegen: ...",
    // "prioriteit samenvoegen: ...", "kolom stand verwijderen: ...", or a
    // database error unchanged.
    [[nodiscard]] static Uitkomst<std::unique_ptr<Store>> Open(const std::string& pad);

    // Closes the read pool, then the write connection. No call may follow, and
    // no other task may still use the store.
    Leeg Close();
    ~Store();

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The database file path as given to Open, and its folder (the data folder,
    // where "secret.key", "gewist.json", "uploads" and "logo" live).
    const std::string& Pad() const { return pad_; }
    const std::string& Data() const { return data_; }

    // The highest layout version in schema_versie; 0 when empty or unreadable.
    int64_t Schemaversie();

    // Whether a read-only pool is open (Lees otherwise uses the write connection).
    bool HeeftLeesPool() const { return lees_ != nullptr; }

    // ==== connections ============================================================================

    template <class F>
    auto Schrijf(F&& f) -> std::invoke_result_t<F&, sqlite::Database&> {
        SchrijfSlot slot{*this};
        NaSchrijven na{*this};
        return f(db_);
    }

    template <class F>
    auto Transactie(F&& f) -> std::invoke_result_t<F&, sqlite::Database&> {
        using R = std::invoke_result_t<F&, sqlite::Database&>;
        SchrijfSlot slot{*this};
        NaSchrijven na{*this};
        if (!db_.autocommit()) return binnenTransactie(f);
        auto tx = sqlite::Transaction::Begin(db_);
        if (!tx) return R(std::unexpect, std::move(tx).error());
        R uitkomst = f(db_);
        if (!uitkomst.has_value()) return uitkomst;  // the guard rolls back
        if (auto c = tx->commit(); !c) return R(std::unexpect, std::move(c).error());
        return uitkomst;
    }

    // A Transactie called while this thread's Transactie runs: a savepoint in
    // the running transaction, so that an operation that keeps its own writes
    // together can also be one step of a larger whole. On an error only its
    // own writes are undone, and the error goes to the caller.
    template <class F>
    auto binnenTransactie(F& f) -> std::invoke_result_t<F&, sqlite::Database&> {
        using R = std::invoke_result_t<F&, sqlite::Database&>;
        if (auto b = db_.exec("SAVEPOINT binnen"); !b) return R(std::unexpect, std::move(b).error());
        R uitkomst = f(db_);
        if (!uitkomst.has_value()) {
            // Undoing a savepoint fails only when the connection is lost, and then the
            // outer transaction is rolled back as a whole anyway.
            telWijziging_.onzeker = true;  // the undone rows are not told
            if (auto terug = db_.exec("ROLLBACK TO binnen; RELEASE binnen"); !terug)
                return R(std::unexpect, std::move(terug).error());
            return uitkomst;
        }
        if (auto vrij = db_.exec("RELEASE binnen"); !vrij) return R(std::unexpect, std::move(vrij).error());
        return uitkomst;
    }

    template <class F>
    auto Lees(F&& f) -> std::invoke_result_t<F&, sqlite::Database&> {
        if (lees_ && !houdtSchrijfverbinding()) {
            // A read inside a read keeps the connection (and snapshot) it has, so
            // that nested readers never wait for a second one from a lent-out pool.
            if (geleend_.store == this) return f(*geleend_.db);
            if (auto verbinding = lees_->Get()) {
                Geleend vorige = std::exchange(geleend_, Geleend{this, &**verbinding});
                struct Terug {
                    Geleend vorige;
                    ~Terug() { geleend_ = vorige; }
                } terug{vorige};
                return f(**verbinding);
            }
        }
        SchrijfSlot slot{*this};
        NaSchrijven na{*this};
        return f(db_);
    }

    // Moves after every committed write through this store of ticket rows, or of
    // the users, teams and categories whose names lists show (see ticketVersie_),
    // and within a minute of a write by another process on the file (zieAndereSchrijvers).
    // Aggregates over all tickets and lists of them may be kept while it stands.
    std::uint64_t TicketVersie() {
        zieAndereSchrijvers();
        return ticketVersie_.load();
    }
    // The ticket ids whose rows the versions after `sinds` up to and including `tot`
    // wrote (in any way, the trash and deletion included); nullopt when that is not
    // known: a name the lists show changed, a write touched many tickets, or those
    // versions are no longer remembered.
    std::optional<std::set<int64_t>> GeraakteTickets(std::uint64_t sinds, std::uint64_t tot);

    // ==== time ===================================================================================

    // The store's clock: the system clock unless a test sets another. Used for
    // the settings cache and for times the store writes.
    void ZetKlok(Klok klok);
    Moment NuMoment() const { return klok_ ? klok_() : std::chrono::system_clock::now(); }
    // NuMoment in the stored-time form.
    std::string Nu() const { return TijdTekst(NuMoment()); }

    // ==== settings (instellingen.cpp) ============================================================
    // Reads go through a cache of the whole table that lives 5 seconds; a write
    // through ZetInstelling is seen by the next read in any task. A write made
    // on the database directly is seen within 5 seconds. Reads never fail: a
    // missing key reads as empty text. When the table cannot be read, the last
    // values read stay in use and the next read tries again.

    using InstellingLezer::Instelling;
    std::string Instelling(std::string_view sleutel) override;
    // The value read with LeesGeheelGetal, or `terugval` when empty or unreadable.
    // Only for a key outside the catalogue; declared settings are read with the
    // typed readers of InstellingLezer (Getal, Aan, Tekst).
    int64_t InstellingInt(std::string_view sleutel, int64_t terugval);
    // Makes the next read load the table again, after settings were written
    // together in a transaction of the caller's.
    void VergeetInstellingen();
    // Writes the value (insert or replace) and drops the cache, also when the
    // write fails; the database error is returned and the old value stays.
    using InstellingSchrijver::ZetInstelling;
    [[nodiscard]] Leeg ZetInstelling(std::string_view sleutel, std::string_view waarde) override;
    // Every row, read from the table itself (not the cache); empty when the query fails.
    std::map<std::string, std::string> AlleInstellingen();
    // The keys read or written since the start that the catalogue does not
    // declare (each is logged once); tests of the pages expect none.
    std::set<std::string, std::less<>> OngedeclareerdeSleutels();
    // Whether `organisatie_logo` names a file in the data folder's "logo" folder.
    // Only a single file name counts: a value with a path separator, "." or ".." is no logo.
    bool HeeftLogo();

    // The start-up seeding, in one transaction: the default settings that are
    // still missing, then the seeding steps of the other areas. Idempotent:
    // existing values, even empty ones, stay. The first failing step rolls
    // everything back and its error is returned unchanged.
    [[nodiscard]] Leeg Seed();

    // ==== sealed secrets (geheimen.cpp) ==========================================================
    // Secrets in settings and in three columns are sealed under the data
    // folder's "secret.key" (made on first need). A value without the "v1."
    // prefix is a plain value of an older version and reads as it is. A sealed
    // value that cannot be opened (no key, wrong key, damaged) reads as empty:
    // a sealed text is never handed out as if it were the secret. While sealed
    // values are stored, a missing key file is not replaced by a new key; that
    // is logged, and sealing fails until the file is back.

    // The setting's value, opened.
    using InstellingLezer::Geheim;
    std::string Geheim(std::string_view sleutel) override;
    // Stores the value sealed (an empty value empties the setting). Without a
    // usable key nothing is written and an error is returned: a secret is never
    // stored in plain text.
    using InstellingSchrijver::ZetGeheim;
    [[nodiscard]] Leeg ZetGeheim(std::string_view sleutel, std::string_view waarde) override;
    // The sealed form of a value for a column; empty for an empty value and
    // when no key can be loaded (so that no plain secret is stored).
    std::string Verzegel(std::string_view waarde);
    // Opens a column value; empty for an empty value.
    std::string Ontzegel(std::string_view waarde);
    // The setting keys that hold sealed secrets, in a fixed order.
    static std::vector<std::string> GeheimeSleutels();
    // Seals every sealed setting and sealed column value still stored in plain
    // text (also a plain value that merely begins with "v1."); returns how many
    // it sealed. Run at start, after Seed, before any worker.
    int VersleutelGeheimen();

    // ==== assignment hook and background tasks (wijzigingen.cpp) ================================

    using ToewijzingsHook = std::function<void(int64_t ticketID, int64_t userID)>;
    // Sets the assignment hook, normally once at start; other tasks may read it meanwhile.
    // Wijzig calls it in its caller's task when a ticket goes to a user other than the actor;
    // it must return at once: slow work goes to Achtergrond.
    void ZetBijToewijzing(ToewijzingsHook hook);
    // The hook as set, or null.
    std::shared_ptr<const ToewijzingsHook> bijToewijzing() const;
    // Runs `taak` on a thread of its own that Close (or the destructor) waits for; after Close
    // the task is dropped. For work a hook starts that uses the store.
    void Achtergrond(std::function<void()> taak);

    // ==== the desk's own address (adres.cpp) =====================================================

    using AdresFunctie = std::function<std::string()>;
    // Sets where EigenAdres (adressen.h) asks the desk's base address while `publieke_url` is
    // empty: the web server serving this store sets it when it is built. Workers started
    // earlier may read it meanwhile. Unset (null) until then and in programs without a web server.
    void ZetAdresBron(AdresFunctie bron);
    // The source as set, or null.
    std::shared_ptr<const AdresFunctie> AdresBron() const;

    // ==== counts that every change moves by a step (tellingen.cpp) ==============================
    // Counted over every ticket row once, then moved by each committed change of a
    // ticket row through this store, in the write that makes it (so no page counts
    // them again after a change). They are counted anew after a write whose changes
    // cannot be told exactly (a failed statement, an undone savepoint) and once
    // another process wrote the file (seen within a minute). A count asked for the
    // first time is made on the write connection, where no change is half-way; it
    // must not be asked inside Lees.

    // Tickets outside the trash per status that occurs.
    Uitkomst<std::map<std::string, int64_t>> TicketsPerStatus();
    // Ticket rows, the trash included, whose number is LIKE `vast` || '%'.
    Uitkomst<int64_t> NummersInReeks(std::string_view vast);

    // ==== caches of the ticket area ==============================================================
    // Aggregates over all tickets, kept while TicketVersie stands (lijsten.cpp).
    TicketAfgeleid<OpenTellingBewaard> openTelling;  // by team scope
    TicketAfgeleid<WachtrijRijen> wachtrijLijsten;   // by query

    // The seen moments, kept in memory and written behind (gezienbuffer.h); Close
    // writes what is left.
    GezienBuffer& gezien() { return *gezien_; }

  private:
    Store(sqlite::Database db, std::string pad);

    // Open's one-time data migrations, in order.
    static Leeg migreerGegevens(sqlite::Database& db);

    // ---- settings cache
    std::shared_ptr<const Instellingen> laadInstellingen();
    void merkOngedeclareerd(std::string_view sleutel);
    Leeg zaaiInstellingen(sqlite::Database& db);

    // ---- sealed secrets
    // The key of the data folder, read anew at every call; no key when it is
    // damaged, unreadable, or missing while sealed values are stored.
    std::optional<std::string> geheimSleutel();
    // How many stored values have the exact form of a sealed text.
    int64_t telVerzegeld();
    // Logs a key problem once per kind of problem, not at every read.
    void meldSleutelProbleem(std::atomic<bool>& gemeld, const std::string& tekst);

    // ---- connections
    sqlite::Database db_;             // guarded by schrijfMu_
    std::recursive_mutex schrijfMu_;  // one task at a time on the write connection
    // The thread that holds schrijfMu_; no thread when it is free. Only the
    // holder writes its own id here, so a thread that finds its own id holds it.
    std::atomic<std::thread::id> schrijver_{};
    bool houdtSchrijfverbinding() const { return schrijver_.load() == std::this_thread::get_id(); }
    // schrijfMu_ taken for the whole of a scope, with schrijver_ kept up to date.
    class SchrijfSlot {
      public:
        explicit SchrijfSlot(Store& store) : store_(store) {
            store_.schrijfMu_.lock();
            neem();
        }
        // Takes the lock only when it is free at once; see houdt().
        SchrijfSlot(Store& store, std::try_to_lock_t) : store_(store) {
            if (store_.schrijfMu_.try_lock()) neem();
        }
        ~SchrijfSlot() {
            if (!houdt_) return;
            if (buitenste_) store_.schrijver_.store(std::thread::id{});
            store_.schrijfMu_.unlock();
        }
        bool houdt() const { return houdt_; }
        // Whether this thread held the write connection already (a nested use).
        bool genest() const { return !buitenste_; }
        SchrijfSlot(const SchrijfSlot&) = delete;
        SchrijfSlot& operator=(const SchrijfSlot&) = delete;

      private:
        void neem() {
            houdt_ = true;
            buitenste_ = !store_.houdtSchrijfverbinding();
            if (buitenste_) store_.schrijver_.store(std::this_thread::get_id());
        }
        Store& store_;
        bool houdt_ = false;
        bool buitenste_ = false;
    };

    // ---- ticket version: the write connection marks a change of a ticket row as
    // it happens; the mark becomes a new version once the connection is out of
    // its transaction, so a reader that sees the new version also sees the rows.
    std::atomic<bool> ticketsGeraakt_{false};
    std::atomic<std::uint64_t> ticketVersie_{0};
    // Ends every use of the write connection, still under its lock.
    struct NaSchrijven {
        Store& store;
        ~NaSchrijven() {
            if (!store.db_.autocommit()) return;
            if (store.telWijziging_.actief) store.telWijzigingKlaar();
            if (store.ticketsGeraakt_.load() && store.ticketsGeraakt_.exchange(false)) store.volgendeTicketVersie();
        }
    };
    // What each recent version wrote: the ticket ids, or everything (`alles`). The
    // running write's part is kept by the holder of the write connection alone.
    struct VersieWijziging {
        std::uint64_t versie = 0;
        std::set<int64_t> ids;
        bool alles = false;
    };
    VersieWijziging lopendeWijziging_;
    std::mutex versiesMu_;
    std::vector<VersieWijziging> versies_;  // guarded by versiesMu_: the recent versions, oldest first
    void merkTicketRij(const sqlite::RowImage& rij);
    // Remembers the running write's part as the next version, then moves the version.
    void volgendeTicketVersie();
    // ---- writes by another process: at most once a minute (by the store's clock, or
    // at once when it went back), while the write connection is free, the file's data
    // version is asked; when it moved, every ticket may have changed: the version
    // moves with all tickets changed and the counts are counted anew.
    std::atomic<std::int64_t> andereSchrijversGezien_{0};  // NuMoment in ns since the epoch
    std::int64_t dataVersie_ = 0;                          // guarded by schrijfMu_
    void zieAndereSchrijvers();

    // ---- counts moved by changes (tellingen.cpp)
    struct Tellingen {
        std::optional<std::map<std::string, int64_t>> perStatus;
        std::map<std::string, int64_t, std::less<>> perReeks;  // by fixed part
    };
    std::mutex tellingMu_;
    Tellingen tellingen_;  // guarded by tellingMu_; moved only by the holder of the write connection
    // What the running write changed, applied to tellingen_ once it is committed. Only
    // the holder of the write connection touches it.
    struct TelWijziging {
        bool actief = false;
        bool onzeker = false;              // a savepoint was undone
        std::uint64_t foutenBijBegin = 0;  // sqlite::FailuresOnThisThread at the first change
        std::map<std::string, int64_t> perStatus;
        std::vector<std::pair<std::string, int>> nummers;  // number, +1 or -1
    };
    TelWijziging telWijziging_;
    // Column numbers in tickets, read at Open.
    int kolomID_ = -1, kolomStatus_ = -1, kolomVerwijderd_ = -1, kolomNummer_ = -1;
    Leeg volgTellingen();
    void telRij(const sqlite::RowImage& rij);
    void telWijzigingKlaar();
    std::unique_ptr<sqlite::ReadPool> lees_;  // null when it could not be opened
    // The pool connection this thread has borrowed inside Lees, and of which store.
    struct Geleend {
        const Store* store;
        sqlite::Database* db;
    };
    static inline thread_local Geleend geleend_{nullptr, nullptr};
    std::unique_ptr<GezienBuffer> gezien_;  // destroyed (and written) before the connections
    std::string pad_;
    std::string data_;
    Klok klok_;  // set before the store is shared; empty: the system clock

    // ---- settings cache
    std::shared_mutex instMu_;
    std::mutex ongedeclareerdMu_;
    std::set<std::string, std::less<>> ongedeclareerd_;  // guarded by ongedeclareerdMu_
    std::shared_ptr<const Instellingen> inst_;           // guarded by instMu_: the last table read, or null
    Moment instGeladen_{};                               // guarded by instMu_
    bool instGeldig_ = false;                            // guarded by instMu_: false after a write

    // ---- sealed secrets
    std::atomic<bool> sleutelOntbreektGemeld_{false};
    std::atomic<bool> sleutelOnbruikbaarGemeld_{false};

    std::atomic<std::shared_ptr<const ToewijzingsHook>> bijToewijzing_;  // set once at start
    std::atomic<std::shared_ptr<const AdresFunctie>> adresBron_;         // set by the web server
    Taken taken_;                                                        // declared last: destroyed (and joined) first
};

}  // namespace orvanta::store
