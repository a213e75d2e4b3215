// The data store: the one SQLite database of the desk and every operation on it.
//
// One `Store` exists per process, from `Open` at start to `Close` at stop, and
// every task shares it. It has no tasks of its own: each operation runs in the
// task of its caller.
//
// Connections. Operations reach the one write connection and the read-only pool
// only through Schrijf, Transactie and Lees; their contract is at the top of
// verbinding.h, beside their bodies.
//
// Areas. The operations live in areas cut along the data, one header each; README.md
// beside this header lists them and shows how an area declares and writes an operation.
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
#include "store/tijd.h"

namespace orvanta::store {

// For a result the caller goes on without (a best-effort write, a list that may
// come out short): a failure is written to the log as "<wat>: <error>", so that
// dropping it is a decision that leaves a trace.
template <class T>
void LogBijFout(const Uitkomst<T>& uitkomst, std::string_view wat) {
    if (!uitkomst) log::Line(std::string(wat) + ": " + uitkomst.error().tekst());
}

class Checkpointer;
class GezienBuffer;
struct TicketVolg;

class Store : public InstellingSchrijver {
  public:
    using Instellingen = std::unordered_map<std::string, std::string>;
    using Klok = std::function<Moment()>;

    // ==== opening and closing (store.cpp) ===================================================
    // Opens (or creates) the database file at `pad` and brings it to the current
    // layout: the folder with its parents, the write connection, its pragmas,
    // the tables, the column migrations, the indexes (on an existing database those
    // built after ready aside, lateindexen.h) and triggers, the one-time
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
    auto Schrijf(F&& f) -> std::invoke_result_t<F&, sqlite::Database&>;
    template <class F>
    auto Transactie(F&& f) -> std::invoke_result_t<F&, sqlite::Database&>;
    template <class F>
    auto Lees(F&& f) -> std::invoke_result_t<F&, sqlite::Database&>;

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
    // Who a link is for: the desk's own people, or a caller, who opens it on a device of his
    // own that may not trust the desk's own certificate authority.
    enum class AdresVoor { desk, melder };
    using AdresFunctie = std::function<std::string(AdresVoor)>;
    // Sets where EigenAdres (adressen.h) asks the desk's base address while `publieke_url` is
    // empty: the web server serving this store sets it when it is built. Workers started
    // earlier may read it meanwhile. Unset (null) until then and in programs without a web server.
    void ZetAdresBron(AdresFunctie bron);
    // The source as set, or null.
    std::shared_ptr<const AdresFunctie> AdresBron() const;

    // The seen moments, kept in memory and written behind (gezienbuffer.h); Close
    // writes what is left.
    GezienBuffer& gezien() { return *gezien_; }
    // What the store follows of the ticket table (ticketvolg.h): internal to the store.
    TicketVolg& ticketVolg() { return *volg_; }

  private:
    Store(sqlite::Database db, std::string pad);

    // Open's one-time data migrations, in order.
    static Leeg migreerGegevens(sqlite::Database& db);

    // ---- connections
    std::unique_ptr<TicketVolg> volg_;  // before db_, whose callbacks write it
    sqlite::Database db_;               // guarded by schrijfMu_
    std::recursive_mutex schrijfMu_;    // one task at a time on the write connection
    // The thread that holds schrijfMu_; no thread when it is free. Only the
    // holder writes its own id here, so a thread that finds its own id holds it.
    std::atomic<std::thread::id> schrijver_{};
    bool houdtSchrijfverbinding() const { return schrijver_.load() == std::this_thread::get_id(); }
    // schrijfMu_ taken for the whole of a scope, with schrijver_ kept up to date.
    class SchrijfSlot;
    // A Transactie inside this thread's Transactie: a savepoint of the running one.
    template <class F>
    auto binnenTransactie(F& f) -> std::invoke_result_t<F&, sqlite::Database&>;

    // Opens a write connection with what every write relies on: its pragmas and functions.
    static Uitkomst<sqlite::Database> openSchrijfverbinding(const std::string& pad);
    // Each full-text index keeps, per connection, a table of the terms its running
    // transaction adds; the table only grows, and every later commit walks it whole. A
    // use of the write connection that changed more rows than this (an import, an
    // archive run) leaves it large, so the connection is then opened anew.
    static constexpr int64_t kRijenVoorNieuweVerbinding = 1000;
    int64_t rijenBijBegin_ = 0;  // guarded by schrijfMu_: db_.totalChanges() when its outermost use began
    // Puts a new write connection in the place of db_; on failure the old one stays, logged.
    void vernieuwSchrijfverbinding();
    // Hooks the write connection's commits to the checkpointer (checkpoint.h).
    void haakCheckpoints();
    // Checkpoints the write-ahead log beside the writer; null when its connection could not
    // be opened: the write connection then checkpoints as SQLite does. Guarded by schrijfMu_.
    std::unique_ptr<Checkpointer> checkpointer_;

    // ---- what a write changed of the ticket table (ticketvolg.h, tellingen.cpp)
    friend struct TicketVolg;
    // Ends every use of the write connection, still under its lock: once out of its
    // transaction, moves the counts and the ticket version by what was written; at the
    // end of the outermost use, renews the connection after a large write.
    void naSchrijven(bool buitenste);
    struct NaSchrijven;
    void telOnzeker();  // an undone savepoint: the counts are counted anew

    std::unique_ptr<sqlite::ReadPool> lees_;  // null when it could not be opened
    struct Geleend;
    static thread_local Geleend geleend_;   // the pool connection this thread borrowed in Lees
    std::unique_ptr<GezienBuffer> gezien_;  // destroyed (and written) before the connections
    std::string pad_;
    std::string data_;
    Klok klok_;  // set before the store is shared; empty: the system clock

    // ---- settings cache
    std::shared_ptr<const Instellingen> laadInstellingen();
    void merkOngedeclareerd(std::string_view sleutel);
    Leeg zaaiInstellingen(sqlite::Database& db);
    std::shared_mutex instMu_;
    std::mutex ongedeclareerdMu_;
    std::set<std::string, std::less<>> ongedeclareerd_;  // guarded by ongedeclareerdMu_
    std::shared_ptr<const Instellingen> inst_;           // guarded by instMu_: the last table read, or null
    Moment instGeladen_{};                               // guarded by instMu_
    bool instGeldig_ = false;                            // guarded by instMu_: false after a write

    // ---- sealed secrets
    // The key of the data folder, read anew at every call; no key when it is
    // damaged, unreadable, or missing while sealed values are stored.
    std::optional<std::string> geheimSleutel();
    std::atomic<bool> sleutelOntbreektGemeld_{false};
    std::atomic<bool> sleutelOnbruikbaarGemeld_{false};

    std::atomic<std::shared_ptr<const ToewijzingsHook>> bijToewijzing_;  // set once at start
    std::atomic<std::shared_ptr<const AdresFunctie>> adresBron_;         // set by the web server
    Taken taken_;                                                        // declared last: destroyed (and joined) first
};

}  // namespace orvanta::store

#include "store/verbinding.h"  // the bodies of Schrijf, Transactie and Lees
