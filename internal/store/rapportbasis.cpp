// The reports' copy of the tickets (rapportbasis.h): read whole or by id, and counted.
#include "store/rapportbasis.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "store/store.h"
#include "store/ticketstatus.h"
#include "store/tijd.h"

namespace orvanta::store {

namespace chr = std::chrono;

namespace {

// A write that marks more than this many rows, or half as many different tickets waiting
// for the next count, and the copy is read whole instead.
constexpr std::size_t kMaxGemerkt = 100'000;

// The columns one ticket gives the copy, with its first reply: the earliest public
// comment by an agent or administrator (comments without a user never count), read
// from idx_comments_reactie in time order, stopping at the first that counts.
constexpr std::string_view kKolommen =
    "SELECT t.id, t.created_at, t.opgelost_op, t.gesloten_op, coalesce(t.team_id, 0), coalesce(t.toegewezen_id, 0), "
    "coalesce(t.categorie_id, 0), t.prioriteit, t.soort, t.status, coalesce(t.wacht_seconden, 0), "
    "t.oplossing_vervalt_op, t.verwijderd_op IS NULL, "
    "(SELECT c.created_at FROM comments c JOIN users u ON u.id = c.user_id WHERE c.ticket_id = t.id AND c.intern = 0 "
    "AND u.rol IN ('agent','beheerder') ORDER BY c.created_at LIMIT 1) FROM tickets t";

// The day a stored time begins with, as the copy keeps it; none for a text that begins
// with no date, or one outside 1970 to 2149.
std::uint16_t dagVan(std::optional<std::string_view> tijd, std::uint16_t geen) {
    // A stored time needs at least the ten characters of YYYY-MM-DD; anything shorter counts as no
    // day.
    if (!tijd || tijd->size() < 10) return geen;
    const auto datum = LeesDatum(tijd->substr(0, 10));
    if (!datum) return geen;
    const int64_t n = chr::sys_days{*datum}.time_since_epoch().count();
    // `geen` is itself one past the highest day kept: with 0xFFFF the days 0 to 65534 fit, so no
    // real day can be mistaken for "no day".
    return n >= 0 && n < geen ? static_cast<std::uint16_t>(n) : geen;
}

// A stored time as SQLite's julianday() gives it, so that hours come out as a query
// would count them; nullopt where julianday() gives NULL.
std::optional<double> juliaanseDag(std::optional<std::string_view> tijd) {
    if (!tijd) return std::nullopt;
    const auto moment = LeesTijd(*tijd);
    if (!moment) return std::nullopt;
    // Rounding to whole milliseconds comes before the division, because SQLite also holds a Julian
    // day as a whole number of milliseconds. The added constant is the epoch in that count:
    // 1970-01-01 00:00 gives 2440587.5.
    const int64_t ms = chr::round<chr::milliseconds>(moment->time_since_epoch()).count();
    return static_cast<double>(ms + 210'866'760'000'000) / 86'400'000.0;
}

// The hours from `van` to `tot`; 0 where either is no time (a query's sum passes over NULL).
double uren(std::optional<std::string_view> van, std::optional<std::string_view> tot) {
    const auto a = juliaanseDag(van), b = juliaanseDag(tot);
    // The result is negative when `tot` lies before `van`; a caller that wants a floor sets it
    // itself, as zet does for the net lead time.
    return a && b ? (*b - *a) * 24.0 : 0.0;
}

}  // namespace

// Gives the place of a value and adds it at the end when it is new. Places are never reused or
// moved until bouw empties the lists, so a place held by a row stays valid.
template <class K>
std::optional<std::uint16_t> RapportBasis::Waarden<K>::van(const K& k) {
    if (auto i = plek.find(k); i != plek.end()) return i->second;
    // A full list still finds its known values; only a new one is refused. With a `grens` of 0xFF
    // the places run from 0 to 254, which is why they fit the one-byte fields of Rij.
    if (lijst.size() >= grens) return std::nullopt;
    const auto n = static_cast<std::uint16_t>(lijst.size());
    lijst.push_back(k);
    plek.emplace(k, n);
    return n;
}

// Takes no lock: lopend_ belongs to the write connection's thread until naCommit hands it over.
// Duplicates are kept here and count towards the limit, so mark 100,001 of one write turns it into
// a whole read.
void RapportBasis::merk(int64_t ticketID) {
    if (lopendAlles_) return;
    lopend_.push_back(ticketID);
    if (lopend_.size() > kMaxGemerkt) merkAlles();
}

void RapportBasis::merkAlles() {
    lopendAlles_ = true;
    lopend_.clear();
}

// Moves the marks of the write to the shared list under merkMu_ and empties the write's own. When
// alles_ already stands, the ids are dropped, since the whole read covers them.
void RapportBasis::naCommit() {
    if (!lopendAlles_ && lopend_.empty()) return;
    std::lock_guard slot(merkMu_);
    if (lopendAlles_) {
        alles_ = true;
        vuil_.clear();
    } else if (!alles_) {
        vuil_.insert(vuil_.end(), lopend_.begin(), lopend_.end());
        // A busy ticket is marked by every write: each is kept once, and the copy is read
        // whole only when that many different tickets wait.
        if (vuil_.size() > kMaxGemerkt) {
            std::sort(vuil_.begin(), vuil_.end());
            vuil_.erase(std::unique(vuil_.begin(), vuil_.end()), vuil_.end());
            // The limit is halved after removing duplicates so that the sort stays rare: at most
            // 50,000 ids remain, and at least 50,001 new marks must arrive before the next sort.
            if (vuil_.size() > kMaxGemerkt / 2) {
                alles_ = true;
                vuil_.clear();
            }
        }
    }
    lopend_.clear();
    lopendAlles_ = false;
}

// Turns one result row of kKolommen into a Rij and puts it in its place. The column numbers follow
// the order of that SELECT, from 0 (id) to 13 (first reply), so a change there must be made here
// too.
Leeg RapportBasis::zet(const sqlite::Statement& r) {
    const int64_t id = r.columnInt(0);
    if (id < eersteID_) {
        // Ids only grow, so this is rare: the rows move up to make room.
        const auto erbij = static_cast<std::size_t>(eersteID_ - id);
        // With eersteID_ 10 and id 7, three empty rows go in front and the old first row moves to
        // place 3. Rows thereby change block, so the blocks are worked out again; open_ is keyed
        // by team and assignee and needs no change.
        rijen_.insert(rijen_.begin(), erbij, Rij{});
        eersteID_ = id;
        herberekenBlokken();
    }
    const auto plek = static_cast<std::size_t>(id - eersteID_);
    if (plek >= rijen_.size()) {
        // Ids skipped on the way get empty rows, whose flags are 0 and which no count takes in.
        // Place 1024 is the first of the second block, so it makes blokken_ two long.
        rijen_.resize(plek + 1);
        blokken_.resize(plek / kBlok + 1);
        blokStanden_.resize(blokken_.size());
    }
    Rij rij;
    if (r.columnInt(12) == 0) {  // in the trash: counted nowhere
        // Replacing the row, rather than returning at once, takes a ticket that was counted before
        // out of the open counts.
        vervang(plek, rij);
        return {};
    }

    auto tekst = [&](int k) -> std::optional<std::string_view> {
        if (r.isNull(k)) return std::nullopt;
        return r.columnTextView(k);
    };
    auto plaats = [](auto& waarden, const auto& k) -> Uitkomst<std::uint16_t> {
        auto n = waarden.van(k);
        if (!n)
            return fout(
                "te veel verschillende teams, behandelaars, categorieën, prioriteiten of soorten voor een rapport");
        return *n;
    };
    const auto gemaakt = tekst(1), opgelost = tekst(2), gesloten = tekst(3), eerste = tekst(13);
    rij.gemaakt = dagVan(gemaakt, kGeenDag);
    rij.opgelost = dagVan(opgelost, kGeenDag);
    rij.gesloten = dagVan(gesloten, kGeenDag);
    rij.team = PROBEER(plaats(teams_, r.columnInt(4)));
    rij.toegewezene = PROBEER(plaats(toegewezenen_, r.columnInt(5)));
    rij.categorie = PROBEER(plaats(categorieen_, r.columnInt(6)));
    // The narrowing loses nothing, because bouw limits this list and that of the kinds to 0xFF
    // values.
    rij.prioriteit = static_cast<std::uint8_t>(PROBEER(plaats(prioriteiten_, r.columnInt(7))));
    rij.soort = static_cast<std::uint8_t>(PROBEER(plaats(soorten_, std::string(r.columnTextView(8)))));

    std::uint8_t vlag = aanwezig;
    const std::string_view status = r.columnTextView(9);
    // A status that is neither of these nor `wacht` sets no state flag, and telOpen then passes
    // over the row.
    if (IsStatus(status, TicketStatus::nieuw) || IsStatus(status, TicketStatus::in_behandeling)) vlag |= lopend;
    if (IsStatus(status, TicketStatus::wacht)) vlag |= wacht;
    const auto deadline = tekst(11);
    if (deadline && !deadline->empty()) {
        vlag |= metDeadline;
        // The two stored texts are compared as strings, which follows time only while both have
        // the same format. Resolved exactly at the deadline is on time.
        if (opgelost && *opgelost <= *deadline) vlag |= binnenDeadline;
    }
    if (opgelost) {
        // Waiting time is taken off and the result never falls below 0: ten hours with 7200
        // seconds of waiting gives 8.0, one hour with the same wait gives 0.
        const auto netto = juliaanseDag(gemaakt) && juliaanseDag(opgelost)
                               ? std::max(0.0, uren(gemaakt, opgelost) - static_cast<double>(r.columnInt(10)) / 3600.0)
                               : 0.0;
        rij.nettoUren = static_cast<float>(netto);
    }
    if (eerste) {
        vlag |= gereageerd;
        rij.reactieUren = static_cast<float>(uren(gemaakt, eerste));
    }
    rij.vlag = vlag;
    vervang(plek, rij);
    return {};
}

// The only way a row changes after it has been given room. The old row must leave the open counts
// before it is overwritten, and the block's kept count is dropped because it included that old
// row.
void RapportBasis::vervang(std::size_t plek, const Rij& nieuw) {
    telOpen(rijen_[plek], -1);
    rijen_[plek] = nieuw;
    telOpen(nieuw, +1);
    blokStanden_[plek / kBlok].reset();
    // The range only widens, also when the old row held its outermost day. Too wide a range costs
    // a block some needless counting but never hides a row.
    blokken_[plek / kBlok].verbreed(nieuw);
}

void RapportBasis::Blok::verbreed(const Rij& r) {
    for (std::uint16_t dag : {r.gemaakt, r.opgelost, r.gesloten}) {
        if (dag == kGeenDag) continue;
        laagste = std::min(laagste, dag);
        hoogste = std::max(hoogste, dag);
    }
}

void RapportBasis::telOpen(const Rij& r, int stap) {
    if (!(r.vlag & aanwezig) || !(r.vlag & (lopend | wacht))) return;
    // Team place 3 and assignee place 5 give 3 << 16 | 5 = 196613; telRijen splits the key the
    // same way.
    const std::uint32_t sleutel = std::uint32_t{r.team} << 16 | r.toegewezene;
    Open& o = open_[sleutel];
    o.open += (r.vlag & lopend) ? stap : 0;
    o.wacht += (r.vlag & wacht) ? stap : 0;
    // Pairs that fall to zero go, so a count walks only the pairs that have open or waiting
    // tickets now.
    if (o.open == 0 && o.wacht == 0) open_.erase(sleutel);
}

// Needed once rows have moved: every range and kept count then describes other rows than its block
// holds. Clearing before the resize leaves all kept counts empty.
void RapportBasis::herberekenBlokken() {
    blokken_.assign(rijen_.size() / kBlok + 1, Blok{});
    blokStanden_.clear();
    blokStanden_.resize(blokken_.size());
    for (std::size_t i = 0; i < rijen_.size(); ++i) blokken_[i / kBlok].verbreed(rijen_[i]);
}

// Empties the copy and fills it from the table. The lists start anew too, so values no ticket uses
// any more lose their place.
Leeg RapportBasis::bouw(sqlite::Database& db) {
    rijen_ = std::vector<Rij>{};  // gives the memory back before the rows are read anew
    blokken_ = {};
    blokStanden_.clear();
    open_ = {};
    teams_ = {};
    toegewezenen_ = {};
    categorieen_ = {};
    // These two lists reserve no place for "none": place 0 is the first value met. An empty row
    // also holds 0 there, but without the flag `aanwezig` it is not counted.
    prioriteiten_ = {.grens = 0xFF};
    soorten_ = {.grens = 0xFF};
    // Place 0 of each id list is "none".
    teams_.van(0);
    toegewezenen_.van(0);
    categorieen_.van(0);

    // An empty table gives 0 and -1, so `aantal` becomes 0 and nothing is reserved.
    auto grenzen = PROBEER(db.query("SELECT coalesce(min(id), 0), coalesce(max(id), -1) FROM tickets"));
    PROBEER(grenzen.step());
    eersteID_ = grenzen.columnInt(0);
    const int64_t aantal = grenzen.columnInt(1) - eersteID_ + 1;
    // Room for the tickets of a while to come, so that a new one rarely moves the rows.
    if (aantal > 0) rijen_.reserve(static_cast<std::size_t>(aantal + aantal / 16 + 1024));
    blokken_.assign(1, Blok{});
    blokStanden_.resize(1);
    // Reading in id order from the lowest id lets zet add each row at the end instead of moving
    // the earlier ones.
    auto st = PROBEER(db.query(std::string(kKolommen) + " ORDER BY t.id"));
    return st.each([&](const sqlite::Statement& r) -> Leeg { return zet(r); });
}

// Reads the marked tickets again one by one with a single prepared statement. Sorting and removing
// duplicates first means a ticket marked many times is read once.
Leeg RapportBasis::werkBij(sqlite::Database& db, std::vector<int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto st = PROBEER(db.prepare(std::string(kKolommen) + " WHERE t.id = ?"));
    for (int64_t id : ids) {
        st.reset();
        st.bind(1, id);
        if (PROBEER(st.step())) {
            PROBEER(zet(st));
        } else if (id >= eersteID_ && id - eersteID_ < static_cast<int64_t>(rijen_.size())) {
            vervang(static_cast<std::size_t>(id - eersteID_), Rij{});  // removed
        }
    }
    return {};
}

// Holds mu_ from the update to the end of the count, so no other count sees a half-updated copy.
// merkMu_ is held only to take or set marks, never during the read.
Uitkomst<BasisTelling> RapportBasis::tel(Store& opslag, const BasisFilter& f) {
    std::lock_guard slot(mu_);
    // Taken before the read begins: a write committed later is marked again.
    bool heel = false;
    std::vector<int64_t> ids;
    {
        std::lock_guard merk(merkMu_);
        heel = std::exchange(alles_, false);
        ids = std::exchange(vuil_, {});
    }
    heelLezen_ = heel;
    const Leeg bij = opslag.Lees([&](sqlite::Database& db) { return heel ? bouw(db) : werkBij(db, std::move(ids)); });
    heelLezen_ = false;
    if (!bij) {
        std::lock_guard merk(merkMu_);
        // The ids taken above are gone from vuil_, and some of them may not have been read, so
        // only a whole read can make the copy complete again.
        alles_ = true;  // half read: read whole next time
        return std::unexpected(bij.error());
    }
    return telRijen(f);
}

// The vectors are as long as the lists are now, so a row's place serves directly as index. Both
// days count: 10 to 12 gives three entries, and a last day before the first gives none.
RapportBasis::Stand RapportBasis::leegStand(int64_t eersteDag, int64_t laatsteDag) const {
    Stand s;
    s.per.resize(toegewezenen_.lijst.size());
    s.perTeam.resize(teams_.lijst.size());
    s.perCategorie.resize(categorieen_.lijst.size());
    s.perPrioriteit.resize(prioriteiten_.lijst.size());
    s.perSoort.resize(soorten_.lijst.size());
    s.eersteDag = eersteDag;
    s.laatsteDag = laatsteDag;
    if (laatsteDag >= eersteDag) {
        s.binnen.assign(static_cast<std::size_t>(laatsteDag - eersteDag + 1), 0);
        s.opgelost.assign(s.binnen.size(), 0);
    }
    return s;
}

// Created, resolved and closed are tested apart, so one ticket can count in all three or in just
// one. The groupings and the first reply go by the day of creation, the deadlines and net hours by
// the day of resolving.
template <class Past>
void RapportBasis::telBereik(std::size_t van, std::size_t tot, const Past& past, Stand& s) const {
    // A day as its place in the count: no day (kGeenDag) and days outside lie beyond `laatste`.
    const int64_t laatsteDag = std::min<int64_t>(s.laatsteDag, kGeenDag - 1);
    if (laatsteDag < s.eersteDag) return;
    const auto laatste = static_cast<std::uint64_t>(laatsteDag - s.eersteDag);
    // One unsigned comparison tests both ends: with first day 100, day 98 gives -2, which wraps to
    // a huge number and so lies beyond `laatste`.
    auto plaats = [&](std::uint16_t dag) { return static_cast<std::uint64_t>(int64_t{dag} - s.eersteDag); };
    for (std::size_t i = van; i < tot; ++i) {
        const Rij& r = rijen_[i];
        if (!(r.vlag & aanwezig) || !past(r.team, r.toegewezene)) continue;
        const std::uint64_t gemaakt = plaats(r.gemaakt), opgelost = plaats(r.opgelost);
        BasisTelling::PerToegewezene& p = s.per[r.toegewezene];
        if (gemaakt <= laatste) {
            ++p.gemaakt;
            ++s.binnen[gemaakt];
            ++s.perTeam[r.team];
            ++s.perCategorie[r.categorie];
            ++s.perPrioriteit[r.prioriteit];
            ++s.perSoort[r.soort];
            if (r.vlag & gereageerd) {
                ++p.gereageerd;
                p.reactieUren += r.reactieUren;
            }
        }
        if (opgelost <= laatste) {
            ++p.opgelost;
            p.nettoUren += r.nettoUren;
            ++s.opgelost[opgelost];
            if (r.vlag & metDeadline) ++s.metDeadline;
            if (r.vlag & binnenDeadline) ++s.binnenDeadline;
        }
        if (plaats(r.gesloten) <= laatste) ++s.gesloten;
    }
}

// Counts a block over its own range of days at the first request and keeps the result until
// vervang or a rebuild drops it. The block must hold at least one day; telRijen passes over the
// others.
const RapportBasis::BlokStand& RapportBasis::blokStand(std::size_t blok) {
    std::unique_ptr<BlokStand>& bewaard = blokStanden_[blok];
    if (bewaard) return *bewaard;
    Stand s = leegStand(blokken_[blok].laagste, blokken_[blok].hoogste);
    telBereik(
        blok * kBlok, std::min(rijen_.size(), (blok + 1) * kBlok), [](std::uint16_t, std::uint16_t) { return true; },
        s);
    auto b = std::make_unique<BlokStand>();
    for (std::size_t i = 0; i < s.per.size(); ++i) {
        // These two counts suffice to spot an empty entry: replies are added only with a created
        // ticket, net hours only with a resolved one.
        if (s.per[i].gemaakt || s.per[i].opgelost) b->per.emplace_back(static_cast<std::uint16_t>(i), s.per[i]);
    }
    std::uint32_t groep = 0;
    for (const std::vector<int64_t>* g : {&s.perTeam, &s.perCategorie, &s.perPrioriteit, &s.perSoort}) {
        for (std::size_t i = 0; i < g->size(); ++i) {
            // Priority is grouping 2, so its place 3 gets the key 2 << 16 | 3 = 131075.
            if ((*g)[i]) b->groepen.emplace_back(groep << 16 | static_cast<std::uint32_t>(i), (*g)[i]);
        }
        ++groep;
    }
    for (std::size_t d = 0; d < s.binnen.size(); ++d) {
        if (s.binnen[d] || s.opgelost[d])
            b->dagen.push_back({s.eersteDag + static_cast<int64_t>(d), s.binnen[d], s.opgelost[d]});
    }
    b->gesloten = s.gesloten;
    b->metDeadline = s.metDeadline;
    b->binnenDeadline = s.binnenDeadline;
    bewaard = std::move(b);
    return *bewaard;
}

// The period of `s` must hold all days of the block, as the day index is not checked. Places
// always fit, because the lists only grow between rebuilds and a rebuild drops the kept counts.
void RapportBasis::voegToe(const BlokStand& b, Stand& s) {
    for (const auto& [plek, p] : b.per) {
        BasisTelling::PerToegewezene& q = s.per[plek];
        q.gemaakt += p.gemaakt;
        q.gereageerd += p.gereageerd;
        q.reactieUren += p.reactieUren;
        q.opgelost += p.opgelost;
        q.nettoUren += p.nettoUren;
    }
    const std::array<std::vector<int64_t>*, 4> groepen = {&s.perTeam, &s.perCategorie, &s.perPrioriteit, &s.perSoort};
    // The order of `groepen` must equal that of the loop in blokStand: key 131075 leads to
    // perPrioriteit, place 3.
    for (const auto& [sleutel, n] : b.groepen) (*groepen[sleutel >> 16])[sleutel & 0xFFFF] += n;
    for (const auto& [dag, binnen, opgelost] : b.dagen) {
        s.binnen[static_cast<std::size_t>(dag - s.eersteDag)] += binnen;
        s.opgelost[static_cast<std::size_t>(dag - s.eersteDag)] += opgelost;
    }
    s.gesloten += b.gesloten;
    s.metDeadline += b.metDeadline;
    s.binnenDeadline += b.binnenDeadline;
}

BasisTelling RapportBasis::telRijen(const BasisFilter& f) {
    // The filter as places; a team or user the copy never met matches no ticket.
    std::vector<std::uint8_t> teamMag(teams_.lijst.size(), f.teamIDs.empty() ? 1 : 0);
    for (int64_t team : f.teamIDs) {
        if (auto i = teams_.plek.find(team); i != teams_.plek.end()) teamMag[i->second] = 1;
    }
    int agent = -1;  // every assignee
    if (f.agentID > 0) {
        auto i = toegewezenen_.plek.find(f.agentID);
        // -2 equals no place, so an unknown user matches no row, while -1 lets every assignee
        // through.
        agent = i == toegewezenen_.plek.end() ? -2 : i->second;
    }
    const bool allen = f.teamIDs.empty() && agent == -1;
    auto past = [&](std::uint16_t team, std::uint16_t toegewezene) {
        return allen || (teamMag[team] && (agent == -1 || toegewezene == agent));
    };

    Stand s = leegStand(f.van, f.tot);
    const int64_t tot = std::min<int64_t>(f.tot, kGeenDag - 1);
    for (std::size_t b = 0; b < blokken_.size() && tot >= f.van; ++b) {
        const Blok& blok = blokken_[b];
        // A block without any day has 0xFFFF as its lowest, which lies beyond the capped `tot`, so
        // it is passed over here.
        if (blok.hoogste < f.van || blok.laagste > tot) continue;
        // For days 100 to 200, a block spanning 120 to 180 uses its kept count and one spanning 90
        // to 130 is counted row by row. A team or agent filter always counts rows, since a kept
        // count does not combine team with assignee.
        if (allen && blok.laagste >= f.van && blok.hoogste <= tot) {
            voegToe(blokStand(b), s);
        } else {
            telBereik(b * kBlok, std::min(rijen_.size(), (b + 1) * kBlok), past, s);
        }
    }

    BasisTelling t;
    // The open counts describe the present and ignore the period; only the team and agent filter
    // applies.
    for (const auto& [sleutel, o] : open_) {
        const auto team = static_cast<std::uint16_t>(sleutel >> 16), toegewezene = static_cast<std::uint16_t>(sleutel);
        if (!past(team, toegewezene)) continue;
        s.per[toegewezene].open += o.open;
        s.per[toegewezene].wacht += o.wacht;
    }
    for (std::size_t i = 0; i < s.per.size(); ++i) {
        const auto& p = s.per[i];
        if (p.open || p.wacht || p.opgelost || p.gemaakt) t.perToegewezene[toegewezenen_.lijst[i]] = p;
    }
    t.gesloten = s.gesloten;
    t.metDeadline = s.metDeadline;
    t.binnenDeadline = s.binnenDeadline;
    t.binnenPerDag = std::move(s.binnen);
    t.opgelostPerDag = std::move(s.opgelost);
    auto naarIDs = [](const std::vector<int64_t>& tellingen, const auto& waarden, auto& uit) {
        for (std::size_t i = 0; i < tellingen.size(); ++i) {
            // Places become ids or values again here, and those without tickets are left out of
            // the maps.
            if (tellingen[i]) uit[waarden.lijst[i]] += tellingen[i];
        }
    };
    naarIDs(s.perTeam, teams_, t.perTeam);
    naarIDs(s.perCategorie, categorieen_, t.perCategorie);
    naarIDs(s.perPrioriteit, prioriteiten_, t.perPrioriteit);
    naarIDs(s.perSoort, soorten_, t.perSoort);
    return t;
}

}  // namespace orvanta::store
