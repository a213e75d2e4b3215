// The reports' copy of the tickets: one small row per ticket in memory, holding
// what a report counts of it (its three days, team, assignee, category, priority,
// kind and state, the deadline met or not, the net lead time and the first reply).
// A report counts its period in this copy instead of reading years of tickets after
// every change, so its cost hardly grows with the desk.
//
// The copy is read whole at the first count (the program asks for one after ready),
// and again after a change the store cannot name: another process wrote, or a user's
// role changed or a user was removed (a first reply depends on the writer's role).
// Otherwise the write connection's hooks (tellingen.cpp) name each ticket whose row or
// comments a committed write touched, and the next count reads those again by id first.
// The rows stand in id order, one place per id from the lowest, so a desk whose
// tickets were removed in bulk keeps their places until the copy is read whole again.
//
// Internal to the store; rapportage.cpp counts and adds the names.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fout/fout.h"
#include "sqlite/sqlite.h"

namespace orvanta::store {

class Store;

// A day as a report counts it: days since 1970-01-01 of the date a stored time begins with.
using RapportDagNr = int64_t;

struct BasisFilter {
    RapportDagNr van = 0;  // the first and the last day, inclusive; none when tot < van
    RapportDagNr tot = -1;
    std::vector<int64_t> teamIDs = {};  // empty: every team
    int64_t agentID = 0;                // above 0: only tickets assigned to this user
};

// One count, by id (0 for none); the caller adds the names.
struct BasisTelling {
    struct PerToegewezene {
        int64_t open = 0;  // nieuw or in_behandeling now
        int64_t wacht = 0;
        int64_t opgelost = 0;  // resolved in the period
        double nettoUren = 0;  // their net lead time, summed
        int64_t gemaakt = 0;   // created in the period
        int64_t gereageerd = 0;
        double reactieUren = 0;  // to the first reply of those, summed
    };
    std::map<int64_t, PerToegewezene> perToegewezene;  // by toegewezen_id
    int64_t gesloten = 0;
    int64_t metDeadline = 0;  // resolved in the period with a deadline, and of those on time
    int64_t binnenDeadline = 0;
    std::vector<int64_t> binnenPerDag;  // one per day from the first day
    std::vector<int64_t> opgelostPerDag;
    // The tickets created in the period.
    std::map<int64_t, int64_t> perTeam;
    std::map<int64_t, int64_t> perCategorie;
    std::map<int64_t, int64_t> perPrioriteit;
    std::map<std::string, int64_t> perSoort;
};

class RapportBasis {
  public:
    // ---- the write connection's thread, while it writes
    void merk(int64_t ticketID);  // the ticket's row or one of its comments changed
    void merkAlles();
    // After a committed write: what it marked is read again before the next count.
    void naCommit();

    // ---- any thread: brings the copy up to date, then counts.
    Uitkomst<BasisTelling> tel(Store& opslag, const BasisFilter& f);
    // Whether the copy is being read whole now (after the start, or after a change the
    // store cannot name): a count asked meanwhile waits until that read ends.
    bool wordtGelezen() const { return heelLezen_.load(); }

  private:
    static constexpr std::uint16_t kGeenDag = 0xFFFF;
    enum Vlag : std::uint8_t {
        aanwezig = 1,  // a ticket outside the trash
        lopend = 2,    // nieuw or in_behandeling
        wacht = 4,
        metDeadline = 8,
        binnenDeadline = 16,
        gereageerd = 32,
    };
    // 24 bytes a ticket. The hours are kept as float: seven digits, where a report shows one decimal.
    struct Rij {
        float reactieUren = 0;
        float nettoUren = 0;
        std::uint16_t gemaakt = kGeenDag, opgelost = kGeenDag, gesloten = kGeenDag;
        std::uint16_t team = 0, toegewezene = 0, categorie = 0;  // places in the lists below; 0 is none
        std::uint8_t prioriteit = 0, soort = 0, vlag = 0;
    };

    // The distinct values of a column, each by its place: a row holds the place.
    template <class K>
    struct Waarden {
        std::vector<K> lijst;
        std::unordered_map<K, std::uint16_t> plek;
        std::size_t grens = 0xFFFF;
        std::optional<std::uint16_t> van(const K& k);
    };

    // The rows by blocks of kBlok, each with the first and the last day any of its rows
    // holds: a count passes over a block outside its period.
    static constexpr std::size_t kBlok = 1024;
    struct Blok {
        std::uint16_t laagste = kGeenDag;
        std::uint16_t hoogste = 0;
        void verbreed(const Rij& r);  // takes in the row's days
    };
    // What rows add to a count of the days from `eersteDag` to `laatsteDag`, by places.
    struct Stand {
        std::vector<BasisTelling::PerToegewezene> per;  // open and wacht stay 0
        std::vector<int64_t> perTeam, perCategorie, perPrioriteit, perSoort;
        int64_t eersteDag = 0, laatsteDag = -1;
        std::vector<int64_t> binnen, opgelost;  // per day from eersteDag
        int64_t gesloten = 0, metDeadline = 0, binnenDeadline = 0;
    };
    // What all rows of a block add to a count of a period that holds all its days, only
    // where it is not zero. Kept per block for counts without a team or agent: such a count
    // adds the blocks inside its period and counts the rows of those at its edges.
    struct BlokStand {
        std::vector<std::pair<std::uint16_t, BasisTelling::PerToegewezene>> per;
        std::vector<std::pair<std::uint32_t, int64_t>> groepen;  // grouping << 16 | place
        std::vector<std::array<int64_t, 3>> dagen;               // day, created, resolved
        int64_t gesloten = 0, metDeadline = 0, binnenDeadline = 0;
    };
    // Open tickets now by team and assignee (places, team << 16 | assignee), kept as rows change.
    struct Open {
        int64_t open = 0;
        int64_t wacht = 0;
    };

    Leeg bouw(sqlite::Database& db);
    Leeg werkBij(sqlite::Database& db, std::vector<int64_t> ids);
    Leeg zet(const sqlite::Statement& rij);
    // The row at `plek` becomes `nieuw`: the open counts and the block's days follow.
    void vervang(std::size_t plek, const Rij& nieuw);
    void telOpen(const Rij& r, int stap);
    void herberekenBlokken();
    Stand leegStand(int64_t eersteDag, int64_t laatsteDag) const;
    // Counts the rows from `van` up to `tot` that `past` lets through into `s`.
    template <class Past>
    void telBereik(std::size_t van, std::size_t tot, const Past& past, Stand& s) const;
    const BlokStand& blokStand(std::size_t blok);
    static void voegToe(const BlokStand& b, Stand& s);
    BasisTelling telRijen(const BasisFilter& f);

    // Write connection.
    std::vector<int64_t> lopend_;
    bool lopendAlles_ = false;

    // What committed writes marked, guarded by merkMu_: a write never waits for a count.
    std::mutex merkMu_;
    bool alles_ = true;
    std::vector<int64_t> vuil_;

    std::atomic<bool> heelLezen_{false};

    std::mutex mu_;         // guards the copy: all below
    int64_t eersteID_ = 0;  // the id of rijen_[0]
    std::vector<Rij> rijen_;
    std::vector<Blok> blokken_;
    std::vector<std::unique_ptr<BlokStand>> blokStanden_;  // by block; empty until asked, and after a change
    std::unordered_map<std::uint32_t, Open> open_;
    Waarden<int64_t> teams_, toegewezenen_, categorieen_, prioriteiten_;
    Waarden<std::string> soorten_;
};

}  // namespace orvanta::store
