// Counts over all tickets that every change moves by a step (store.h): counted
// once, then moved by each committed change in the write that makes it. And which
// tickets each ticket version wrote, for lists that re-read only those.
#include <charconv>
#include <string>

#include "store/store.h"

namespace orvanta::store {

namespace {

// How long a write by another process on the file may go unseen.
constexpr auto andereSchrijversTermijn = std::chrono::minutes{1};
constexpr std::size_t maxReeksen = 16;
// A write of more tickets than this, or versions together, are re-read whole.
constexpr std::size_t maxGeraakt = 64;
constexpr std::size_t maxVersies = 256;

}  // namespace

Leeg Store::volgTellingen() {
    auto kolommen = PROBEER(db_.query("SELECT cid, name FROM pragma_table_info('tickets')"));
    PROBEER(kolommen.each([&](const sqlite::Statement& r) {
        const std::string_view naam = r.columnTextView(1);
        const int kolom = static_cast<int>(r.columnInt(0));
        if (naam == "id") kolomID_ = kolom;
        if (naam == "status") kolomStatus_ = kolom;
        if (naam == "verwijderd_op") kolomVerwijderd_ = kolom;
        if (naam == "nummer") kolomNummer_ = kolom;
    }));
    if (kolomID_ < 0 || kolomStatus_ < 0 || kolomVerwijderd_ < 0 || kolomNummer_ < 0)
        return fout("tickets mist id, status, verwijderd_op of nummer");
    db_.onRowValues([this](const sqlite::RowImage& rij) {
        if (rij.table != "tickets") return;
        telRij(rij);
        merkTicketRij(rij);
    });
    db_.onRollback([this] { telWijziging_ = {}; });
    return {};
}

// Called by SQLite on the write connection, under its lock, for each ticket row
// about to change: the row as it was counts one less, the row as it will be one more.
void Store::telRij(const sqlite::RowImage& rij) {
    TelWijziging& w = telWijziging_;
    if (!w.actief) {
        w.actief = true;
        w.foutenBijBegin = sqlite::FailuresOnThisThread();
    }
    auto tel = [&](bool na, int stap) {
        auto waarde = [&](int kolom) { return na ? rij.newText(kolom) : rij.oldText(kolom); };
        if (!waarde(kolomVerwijderd_)) w.perStatus[std::string(waarde(kolomStatus_).value_or(""))] += stap;
        if (auto nummer = waarde(kolomNummer_)) w.nummers.emplace_back(*nummer, stap);
    };
    const bool zelfdeNummer =
        rij.op == sqlite::RowImage::Op::update && rij.oldText(kolomNummer_) == rij.newText(kolomNummer_);
    const std::size_t nummersVoor = w.nummers.size();
    if (rij.op != sqlite::RowImage::Op::insert) tel(false, -1);
    if (rij.op != sqlite::RowImage::Op::remove) tel(true, +1);
    if (zelfdeNummer) w.nummers.resize(nummersVoor);  // one less and one more of the same number
}

void Store::telWijzigingKlaar() {
    const TelWijziging w = std::exchange(telWijziging_, TelWijziging{});
    std::lock_guard slot(tellingMu_);
    if (w.onzeker || sqlite::FailuresOnThisThread() != w.foutenBijBegin) {
        // A failed statement or an undone savepoint may have taken back rows counted
        // above: count everything anew at the next ask.
        tellingen_ = Tellingen{};
        return;
    }
    if (tellingen_.perStatus) {
        auto& perStatus = *tellingen_.perStatus;
        for (const auto& [status, stap] : w.perStatus) {
            if ((perStatus[status] += stap) == 0) perStatus.erase(status);
        }
    }
    for (auto& [vast, reeks] : tellingen_.perReeks) {
        const std::string patroon = vast + "%";
        for (const auto& [nummer, stap] : w.nummers) {
            if (sqlite::Like(patroon, nummer)) reeks += stap;
        }
    }
}

// Called with telRij: the ticket's id before and after the change joins the running write's part.
void Store::merkTicketRij(const sqlite::RowImage& rij) {
    VersieWijziging& w = lopendeWijziging_;
    if (w.alles) return;
    for (const auto& id : {rij.oldText(kolomID_), rij.newText(kolomID_)}) {
        if (!id) continue;
        int64_t n = 0;
        const char* eind = id->data() + id->size();
        if (auto [p, ec] = std::from_chars(id->data(), eind, n); ec != std::errc{} || p != eind) {
            w.alles = true;
            return;
        }
        w.ids.insert(n);
    }
    if (w.ids.size() > maxGeraakt) w.alles = true;
}

void Store::volgendeTicketVersie() {
    VersieWijziging w = std::exchange(lopendeWijziging_, VersieWijziging{});
    // Every version wrote some row: when no ticket row was seen, what changed is not known.
    if (w.ids.empty()) w.alles = true;
    if (w.alles) w.ids.clear();
    w.versie = ticketVersie_.load() + 1;
    {
        std::lock_guard slot(versiesMu_);
        if (versies_.size() >= maxVersies) versies_.erase(versies_.begin());
        versies_.push_back(std::move(w));
    }
    ++ticketVersie_;  // after the record above, so that whoever sees the version finds it
}

std::optional<std::set<int64_t>> Store::GeraakteTickets(std::uint64_t sinds, std::uint64_t tot) {
    std::set<int64_t> ids;
    std::uint64_t volgende = sinds + 1;
    std::lock_guard slot(versiesMu_);
    for (const VersieWijziging& v : versies_) {
        if (v.versie <= sinds || v.versie > tot) continue;
        if (v.versie != volgende || v.alles) return std::nullopt;
        ids.insert(v.ids.begin(), v.ids.end());
        if (ids.size() > maxGeraakt) return std::nullopt;
        ++volgende;
    }
    if (volgende != tot + 1) return std::nullopt;
    return ids;
}

void Store::zieAndereSchrijvers() {
    const std::int64_t nu = NuMoment().time_since_epoch() / std::chrono::nanoseconds{1};
    const std::int64_t gezien = andereSchrijversGezien_.load();
    if (nu >= gezien && nu - gezien < andereSchrijversTermijn / std::chrono::nanoseconds{1}) return;
    // A write that runs now (perhaps this thread's own) is left alone: a later call looks.
    SchrijfSlot slot{*this, std::try_to_lock};
    if (!slot.houdt() || slot.genest() || !db_.autocommit()) return;
    andereSchrijversGezien_ = nu;
    // The data version moves with every commit by another connection; this program
    // writes through this one alone, so another process wrote.
    const auto versie = db_.queryInt("PRAGMA data_version");
    if (versie && *versie == dataVersie_) return;
    LogBijFout(versie, "dataversie van de database lezen");
    if (versie) dataVersie_ = *versie;
    lopendeWijziging_.alles = true;
    volgendeTicketVersie();
    std::lock_guard tel(tellingMu_);
    tellingen_ = Tellingen{};
}

Uitkomst<std::map<std::string, int64_t>> Store::TicketsPerStatus() {
    zieAndereSchrijvers();
    {
        std::lock_guard slot(tellingMu_);
        if (tellingen_.perStatus) return *tellingen_.perStatus;
    }
    return Schrijf([&](sqlite::Database& db) -> Uitkomst<std::map<std::string, int64_t>> {
        auto st = PROBEER(db.query("SELECT status, count(*) FROM tickets WHERE verwijderd_op IS NULL GROUP BY status"));
        std::map<std::string, int64_t> tellingen;
        PROBEER(st.each([&](const sqlite::Statement& r) { tellingen[r.columnText(0)] = r.columnInt(1); }));
        // Inside a transaction of this thread the count holds its changes, which are yet to be told.
        if (db.autocommit() && !telWijziging_.actief) {
            std::lock_guard slot(tellingMu_);
            tellingen_.perStatus = tellingen;
        }
        return tellingen;
    });
}

Uitkomst<int64_t> Store::NummersInReeks(std::string_view vast) {
    zieAndereSchrijvers();
    {
        std::lock_guard slot(tellingMu_);
        if (auto it = tellingen_.perReeks.find(vast); it != tellingen_.perReeks.end()) return it->second;
    }
    return Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        const int64_t aantal = PROBEER(db.queryInt("SELECT count(*) FROM tickets WHERE nummer LIKE ? || '%'", vast));
        if (db.autocommit() && !telWijziging_.actief) {
            std::lock_guard slot(tellingMu_);
            auto& reeksen = tellingen_.perReeks;
            if (reeksen.size() >= maxReeksen && !reeksen.contains(vast)) reeksen.clear();
            reeksen.insert_or_assign(std::string(vast), aantal);
        }
        return aantal;
    });
}

}  // namespace orvanta::store
