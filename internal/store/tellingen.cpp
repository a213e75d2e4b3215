// Counts over all tickets that every change moves by a step (tickets.h): counted
// once, then moved by each committed change in the write that makes it. And which
// tickets each ticket version wrote, for lists that re-read only those.
#include <charconv>
#include <string>

#include "store/store.h"
#include "store/tickets.h"
#include "store/ticketvolg.h"

namespace orvanta::store {

namespace {

// How long a write by another process on the file may go unseen.
constexpr auto andereSchrijversTermijn = std::chrono::minutes{1};
constexpr std::size_t maxReeksen = 16;
// A write of more tickets than this, or versions together, are re-read whole.
constexpr std::size_t maxGeraakt = 64;
constexpr std::size_t maxVersies = 256;

// An id as a row image gives it.
std::optional<int64_t> geheelGetal(std::string_view tekst) {
    int64_t n = 0;
    const char* eind = tekst.data() + tekst.size();
    if (auto [p, ec] = std::from_chars(tekst.data(), eind, n); ec != std::errc{} || p != eind) return std::nullopt;
    return n;
}

}  // namespace

Leeg TicketVolg::begin(Store& opslag) {
    sqlite::Database& db = opslag.db_;
    auto kolommen = PROBEER(db.query("SELECT cid, name FROM pragma_table_info('tickets')"));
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
    kolomReactieTicket_ = static_cast<int>(PROBEER(
        db.queryInt("SELECT coalesce(max(cid), -1) FROM pragma_table_info('comments') WHERE name = 'ticket_id'")));
    kolomRol_ = static_cast<int>(
        PROBEER(db.queryInt("SELECT coalesce(max(cid), -1) FROM pragma_table_info('users') WHERE name = 'rol'")));
    if (kolomReactieTicket_ < 0 || kolomRol_ < 0) return fout("comments mist ticket_id of users mist rol");
    dataVersie = PROBEER(db.queryInt("PRAGMA data_version"));
    andereSchrijversGezien = opslag.NuMoment().time_since_epoch() / std::chrono::nanoseconds{1};
    haak(db);
    return {};
}

void TicketVolg::haakAan(Store& opslag, const Uitkomst<int64_t>& oudeVersie, const Uitkomst<int64_t>& nieuweVersie) {
    haak(opslag.db_);
    // A data version compares only with one of the same connection. When the old one,
    // read after the new one, shows no write by another process since the last look,
    // the new one's version is the mark from here on; otherwise what another process
    // wrote would no longer be seen, so every ticket may have changed.
    if (oudeVersie && nieuweVersie && *oudeVersie == dataVersie) {
        dataVersie = *nieuweVersie;
        return;
    }
    alleTicketsGewijzigd(nieuweVersie);
}

void TicketVolg::alleTicketsGewijzigd(const Uitkomst<int64_t>& gelezenVersie) {
    LogBijFout(gelezenVersie, "dataversie van de database lezen");
    if (gelezenVersie) dataVersie = *gelezenVersie;
    lopend.alles = true;
    volgendeVersie();
    rapportBasis.merkAlles();
    rapportBasis.naCommit();
    std::lock_guard tel(tellingMu);
    tellingen = Tellingen{};
}

void TicketVolg::haak(sqlite::Database& db) {
    // Called by SQLite on the write connection, under its lock.
    db.onRowValues([this](const sqlite::RowImage& rij) {
        if (rij.table == "tickets") {
            telRij(rij);
            merkRij(rij);
            merkVoorRapport(rij, kolomID_);
        } else if (rij.table == "comments") {
            merkVoorRapport(rij, kolomReactieTicket_);
        } else if (rij.table == "users" && rij.op != sqlite::RowImage::Op::insert &&
                   (rij.op == sqlite::RowImage::Op::remove || rij.oldText(kolomRol_) != rij.newText(kolomRol_))) {
            // A first reply counts by its writer's role: any ticket's may have changed. (A
            // new user has written nothing yet.)
            rapportBasis.merkAlles();
        }
    });
    db.onRollback([this] { telWijziging = {}; });
    db.onRowChange([this](std::string_view tabel) {
        // The lists show the names of assignees, teams and categories beside the tickets.
        if (tabel == "tickets" || tabel == "users" || tabel == "teams" || tabel == "categories") geraakt = true;
        // A name may stand beside any ticket: the lists are read whole.
        if (tabel == "users" || tabel == "teams" || tabel == "categories") lopend.alles = true;
        if (tabel == "comments") reactieGeraakt = true;
    });
}

void TicketVolg::telRij(const sqlite::RowImage& rij) {
    TelWijziging& w = telWijziging;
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

void TicketVolg::telWijzigingKlaar() {
    const TelWijziging w = std::exchange(telWijziging, TelWijziging{});
    std::lock_guard slot(tellingMu);
    if (w.onzeker || sqlite::FailuresOnThisThread() != w.foutenBijBegin) {
        // A failed statement or an undone savepoint may have taken back rows counted
        // above: count everything anew at the next ask.
        tellingen = Tellingen{};
        return;
    }
    if (tellingen.perStatus) {
        auto& perStatus = *tellingen.perStatus;
        for (const auto& [status, stap] : w.perStatus) {
            if ((perStatus[status] += stap) == 0) perStatus.erase(status);
        }
    }
    for (auto& [vast, reeks] : tellingen.perReeks) {
        const std::string patroon = vast + "%";
        for (const auto& [nummer, stap] : w.nummers) {
            if (sqlite::Like(patroon, nummer)) reeks += stap;
        }
    }
}

void TicketVolg::merkRij(const sqlite::RowImage& rij) {
    VersieWijziging& w = lopend;
    if (w.alles) return;
    for (const auto& id : {rij.oldText(kolomID_), rij.newText(kolomID_)}) {
        if (!id) continue;
        const auto n = geheelGetal(*id);
        if (!n) {
            w.alles = true;
            return;
        }
        w.ids.insert(*n);
    }
    if (w.ids.size() > maxGeraakt) w.alles = true;
}

void TicketVolg::merkVoorRapport(const sqlite::RowImage& rij, int kolom) {
    for (const auto& id : {rij.oldText(kolom), rij.newText(kolom)}) {
        if (!id) continue;
        const auto n = geheelGetal(*id);
        if (!n) {
            rapportBasis.merkAlles();
            return;
        }
        rapportBasis.merk(*n);
    }
}

void TicketVolg::volgendeVersie() {
    VersieWijziging w = std::exchange(lopend, VersieWijziging{});
    // Every version wrote some row: when no ticket row was seen, what changed is not known.
    if (w.ids.empty()) w.alles = true;
    if (w.alles) w.ids.clear();
    w.versie = versie.load() + 1;
    {
        std::lock_guard slot(versiesMu);
        if (versies.size() >= maxVersies) versies.erase(versies.begin());
        versies.push_back(std::move(w));
    }
    ++versie;  // after the record above, so that whoever sees the version finds it
}

std::uint64_t TicketVersie(Store& opslag) {
    TicketVolg& volg = opslag.ticketVolg();
    volg.zieAndereSchrijvers(opslag);
    return volg.versie.load();
}

std::optional<std::set<int64_t>> GeraakteTickets(Store& opslag, std::uint64_t sinds, std::uint64_t tot) {
    TicketVolg& volg = opslag.ticketVolg();
    std::set<int64_t> ids;
    std::uint64_t volgende = sinds + 1;
    std::lock_guard slot(volg.versiesMu);
    for (const TicketVolg::VersieWijziging& v : volg.versies) {
        if (v.versie <= sinds || v.versie > tot) continue;
        if (v.versie != volgende || v.alles) return std::nullopt;
        ids.insert(v.ids.begin(), v.ids.end());
        if (ids.size() > maxGeraakt) return std::nullopt;
        ++volgende;
    }
    if (volgende != tot + 1) return std::nullopt;
    return ids;
}

void Store::naSchrijven(bool buitenste) {
    if (!db_.autocommit()) return;
    if (volg_->telWijziging.actief) volg_->telWijzigingKlaar();
    if (volg_->geraakt.load() && volg_->geraakt.exchange(false)) volg_->volgendeVersie();
    if (volg_->reactieGeraakt.load() && volg_->reactieGeraakt.exchange(false)) ++volg_->reactieVersie;
    volg_->rapportBasis.naCommit();
    if (buitenste && db_.totalChanges() - rijenBijBegin_ > kRijenVoorNieuweVerbinding) vernieuwSchrijfverbinding();
}

void Store::telOnzeker() {
    volg_->telWijziging.onzeker = true;
}

void TicketVolg::zieAndereSchrijvers(Store& opslag) {
    const std::int64_t nu = opslag.NuMoment().time_since_epoch() / std::chrono::nanoseconds{1};
    const std::int64_t gezien = andereSchrijversGezien.load();
    if (nu >= gezien && nu - gezien < andereSchrijversTermijn / std::chrono::nanoseconds{1}) return;
    // A write that runs now (perhaps this thread's own) is left alone: a later call looks.
    Store::SchrijfSlot slot{opslag, std::try_to_lock};
    if (!slot.houdt() || slot.genest() || !opslag.db_.autocommit()) return;
    andereSchrijversGezien = nu;
    // The data version moves with every commit by another connection; this program
    // writes through this one alone, so another process wrote.
    const auto gelezen = opslag.db_.queryInt("PRAGMA data_version");
    if (gelezen && *gelezen == dataVersie) return;
    alleTicketsGewijzigd(gelezen);
}

Uitkomst<std::map<std::string, int64_t>> TelStatussen(Store& opslag) {
    TicketVolg& volg = opslag.ticketVolg();
    volg.zieAndereSchrijvers(opslag);
    {
        std::lock_guard slot(volg.tellingMu);
        if (volg.tellingen.perStatus) return *volg.tellingen.perStatus;
    }
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<std::map<std::string, int64_t>> {
        auto st = PROBEER(db.query("SELECT status, count(*) FROM tickets WHERE verwijderd_op IS NULL GROUP BY status"));
        std::map<std::string, int64_t> tellingen;
        PROBEER(st.each([&](const sqlite::Statement& r) { tellingen[r.columnText(0)] = r.columnInt(1); }));
        // Inside a transaction of this thread the count holds its changes, which are yet to be told.
        if (db.autocommit() && !volg.telWijziging.actief) {
            std::lock_guard slot(volg.tellingMu);
            volg.tellingen.perStatus = tellingen;
        }
        return tellingen;
    });
}

Uitkomst<int64_t> TelNummersInReeks(Store& opslag, std::string_view vast) {
    TicketVolg& volg = opslag.ticketVolg();
    volg.zieAndereSchrijvers(opslag);
    {
        std::lock_guard slot(volg.tellingMu);
        auto& reeksen = volg.tellingen.perReeks;
        if (auto it = reeksen.find(vast); it != reeksen.end()) return it->second;
    }
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        const int64_t aantal = PROBEER(db.queryInt("SELECT count(*) FROM tickets WHERE nummer LIKE ? || '%'", vast));
        if (db.autocommit() && !volg.telWijziging.actief) {
            std::lock_guard slot(volg.tellingMu);
            auto& reeksen = volg.tellingen.perReeks;
            if (reeksen.size() >= maxReeksen && !reeksen.contains(vast)) reeksen.clear();
            reeksen.insert_or_assign(std::string(vast), aantal);
        }
        return aantal;
    });
}

}  // namespace orvanta::store
