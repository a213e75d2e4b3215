// What the store follows of the ticket table while it is open: the ticket version
// and what each version wrote, the counts that every change moves by a step, and
// the lists kept while the version stands.
//
// Internal to the store: store.cpp hooks it to the write connection, tellingen.cpp
// keeps the version and the counts, lijsten.cpp keeps its lists in it. Fields
// marked "write connection" are touched only by the thread that holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "sqlite/sqlite.h"
#include "store/rapportbasis.h"
#include "store/ticket.h"
#include "store/ticketafgeleid.h"

namespace orvanta::store {

class Store;
struct Rapport;

struct TicketVolg {
    // ---- ticket version: the write connection marks a change of a ticket row as
    // it happens; the mark becomes a new version once the connection is out of
    // its transaction, so a reader that sees the new version also sees the rows.
    std::atomic<bool> geraakt{false};
    std::atomic<std::uint64_t> versie{0};
    // What each recent version wrote: the ticket ids, or everything (`alles`).
    struct VersieWijziging {
        std::uint64_t versie = 0;
        std::set<int64_t> ids;
        bool alles = false;
    };
    VersieWijziging lopend;  // write connection: the running write's part
    std::mutex versiesMu;
    std::vector<VersieWijziging> versies;  // guarded by versiesMu: the recent versions, oldest first

    // ---- comment version: moves after every committed write of a comment row, for
    // values that read the comments beside the tickets (a report's first replies).
    std::atomic<bool> reactieGeraakt{false};
    std::atomic<std::uint64_t> reactieVersie{0};

    // ---- writes by another process: at most once a minute (by the store's clock, or
    // at once when it went back), while the write connection is free, the file's data
    // version is asked; when it moved, every ticket may have changed: the version
    // moves with all tickets changed and the counts are counted anew.
    std::atomic<std::int64_t> andereSchrijversGezien{0};  // NuMoment in ns since the epoch
    std::int64_t dataVersie = 0;                          // write connection

    // ---- counts moved by changes
    struct Tellingen {
        std::optional<std::map<std::string, int64_t>> perStatus;
        std::map<std::string, int64_t, std::less<>> perReeks;  // by fixed part
    };
    std::mutex tellingMu;
    Tellingen tellingen;  // guarded by tellingMu; moved only by the holder of the write connection
    // What the running write changed, applied to `tellingen` once it is committed.
    struct TelWijziging {
        bool actief = false;
        bool onzeker = false;              // a savepoint was undone
        std::uint64_t foutenBijBegin = 0;  // sqlite::FailuresOnThisThread at the first change
        std::map<std::string, int64_t> perStatus;
        std::vector<std::pair<std::string, int>> nummers;  // number, +1 or -1
    };
    TelWijziging telWijziging;  // write connection

    // ---- aggregates over all tickets, kept while the version stands (lijsten.cpp)
    TicketAfgeleid<OpenTellingBewaard> openTelling;  // by team scope
    TicketAfgeleid<WachtrijRijen> wachtrijLijsten;   // by query
    // The callers list's counts (gebruikers.cpp), by filter: a user row moves the version too.
    TicketAfgeleid<int64_t> melderTellingen;
    // Reports (rapportage.cpp), by filter and comment version.
    TicketAfgeleid<std::shared_ptr<const Rapport>> rapporten;
    // The reports' copy of the tickets, told of each ticket a write touches.
    RapportBasis rapportBasis;

    // At Open: reads the columns of tickets and hooks the callbacks to the write connection.
    Leeg begin(Store& opslag);
    // When the write connection was opened anew: hooks the callbacks to it. Every ticket
    // is taken as changed unless the old connection's data version, read after the new
    // one's, shows that no other process wrote since the last look.
    void haakAan(Store& opslag, const Uitkomst<int64_t>& oudeVersie, const Uitkomst<int64_t>& nieuweVersie);
    // After a committed write: moves the counts by what it changed.
    void telWijzigingKlaar();
    // Remembers the running write's part as the next version, then moves the version.
    void volgendeVersie();
    // Looks whether another process wrote the file (see above).
    void zieAndereSchrijvers(Store& opslag);

  private:
    void haak(sqlite::Database& db);
    // Every ticket may have changed: a new version that names no ticket, and no count kept.
    // `gelezenVersie` is the connection's data version as just read, compared at the next look.
    void alleTicketsGewijzigd(const Uitkomst<int64_t>& gelezenVersie);
    // For each ticket row about to change: the row as it was counts one less, the
    // row as it will be one more; its id before and after joins the running write's part.
    void telRij(const sqlite::RowImage& rij);
    void merkRij(const sqlite::RowImage& rij);
    // The ticket named in `kolom` before and after the change, for the reports' copy.
    void merkVoorRapport(const sqlite::RowImage& rij, int kolom);
    // Column numbers in tickets, read at Open.
    int kolomID_ = -1, kolomStatus_ = -1, kolomVerwijderd_ = -1, kolomNummer_ = -1;
    // ... and comments.ticket_id and users.rol.
    int kolomReactieTicket_ = -1, kolomRol_ = -1;
};

}  // namespace orvanta::store
