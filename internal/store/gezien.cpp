// Seen markers: when a user last opened a section of the menu, and when an
// agent last opened a ticket. The moments live in the store's GezienBuffer and
// reach the database behind.
#include "store/gezienbuffer.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"

namespace orvanta::store {

namespace {

// Neither resolved nor closed. The status column allows five values, so this
// list is the same set as NOT IN ('opgelost','gesloten'), but it lets the
// status indexes answer instead of a scan of every ticket. The queries below
// write +toegewezen_id so that the planner does not take the assignee index
// instead: most tickets of a desk are unassigned old ones.

// Rows of users or tickets removed meanwhile are skipped, not refused.
constexpr const char* schrijfOnderdeel =
    "INSERT INTO user_bekeken (user_id, onderdeel, moment) SELECT ?1, ?2, ?3 "
    "WHERE EXISTS (SELECT 1 FROM users WHERE id = ?1) "
    "ON CONFLICT(user_id, onderdeel) DO UPDATE SET moment = excluded.moment";
constexpr const char* schrijfTicket =
    "INSERT INTO ticket_gezien (user_id, ticket_id, moment) SELECT ?1, ?2, ?3 "
    "WHERE EXISTS (SELECT 1 FROM users WHERE id = ?1) AND EXISTS (SELECT 1 FROM tickets WHERE id = ?2) "
    "ON CONFLICT(user_id, ticket_id) DO UPDATE SET moment = max(moment, excluded.moment)";

}  // namespace

// ---- the buffer -------------------------------------------------------------------------------

std::optional<std::string> GezienBuffer::Onderdeel(int64_t userID, std::string_view onderdeel) {
    std::lock_guard slot(mu_);
    auto it = onderdelen_.find({userID, std::string(onderdeel)});
    if (it == onderdelen_.end()) return std::nullopt;
    return it->second;
}

std::string GezienBuffer::OnthoudOnderdeel(int64_t userID, std::string_view onderdeel, std::string moment,
                                           bool schrijven) {
    std::unique_lock slot(mu_);
    OnderdeelSleutel sleutel{userID, std::string(onderdeel)};
    auto [it, nieuw] = onderdelen_.emplace(sleutel, std::move(moment));
    std::string gehouden = it->second;
    if (nieuw && schrijven) {
        teSchrijvenOnderdelen_.insert(std::move(sleutel));
        naWijziging(slot);
    }
    return gehouden;
}

void GezienBuffer::ZetOnderdeel(int64_t userID, std::string_view onderdeel, std::string moment) {
    std::unique_lock slot(mu_);
    OnderdeelSleutel sleutel{userID, std::string(onderdeel)};
    onderdelen_[sleutel] = std::move(moment);
    teSchrijvenOnderdelen_.insert(std::move(sleutel));
    naWijziging(slot);
}

void GezienBuffer::ZetTicket(int64_t userID, int64_t ticketID, std::string moment) {
    std::unique_lock slot(mu_);
    std::string& m = teSchrijvenTickets_[{userID, ticketID}];
    m = std::max(m, moment);
    naWijziging(slot);
}

std::map<int64_t, std::string> GezienBuffer::OngeschrevenTickets(int64_t userID) {
    std::lock_guard slot(mu_);
    std::map<int64_t, std::string> uit;
    for (auto it = teSchrijvenTickets_.lower_bound({userID, INT64_MIN});
         it != teSchrijvenTickets_.end() && it->first.first == userID; ++it)
        uit.emplace(it->first.second, it->second);
    return uit;
}

void GezienBuffer::naWijziging(std::unique_lock<std::mutex>& slot) {
    if (gestopt_) {
        slot.unlock();
        LogBijFout(Schrijf(), "gezien-momenten bewaren");
        return;
    }
    if (!schrijver_.joinable())
        schrijver_ = std::thread([this] { schrijfLus(); });
    else if (wachtOpEerste_)
        wekker_.notify_one();
}

void GezienBuffer::schrijfLus() {
    std::unique_lock slot(mu_);
    while (!gestopt_) {
        wachtOpEerste_ = true;
        wekker_.wait(slot, [&] { return gestopt_ || !teSchrijvenOnderdelen_.empty() || !teSchrijvenTickets_.empty(); });
        wachtOpEerste_ = false;
        // Changes gather for a while, so that one transaction writes them all.
        if (wekker_.wait_for(slot, Vertraging, [&] { return gestopt_; })) break;
        slot.unlock();
        LogBijFout(Schrijf(), "gezien-momenten bewaren");
        slot.lock();
    }
}

Leeg GezienBuffer::Schrijf() {
    std::lock_guard eenRonde(schrijfMu_);
    // Copies: the moments stay visible in memory until they are committed, so that no
    // reader sees a mark come back while they are being written.
    std::map<OnderdeelSleutel, std::string> onderdelen;
    std::map<TicketSleutel, std::string> tickets;
    {
        std::lock_guard slot(mu_);
        for (const auto& sleutel : teSchrijvenOnderdelen_) onderdelen.emplace(sleutel, onderdelen_[sleutel]);
        tickets = teSchrijvenTickets_;
    }
    if (onderdelen.empty() && tickets.empty()) return {};
    auto geschreven = opslag_.Transactie([&](sqlite::Database& db) -> Leeg {
        for (const auto& [sleutel, moment] : onderdelen)
            PROBEER(db.run(schrijfOnderdeel, sleutel.first, sleutel.second, moment));
        for (const auto& [sleutel, moment] : tickets)
            PROBEER(db.run(schrijfTicket, sleutel.first, sleutel.second, moment));
        return {};
    });
    PROBEER(std::move(geschreven));
    // Written; a moment set meanwhile stays to be written.
    std::lock_guard slot(mu_);
    for (const auto& [sleutel, moment] : onderdelen)
        if (onderdelen_[sleutel] == moment) teSchrijvenOnderdelen_.erase(sleutel);
    for (const auto& [sleutel, moment] : tickets)
        if (auto it = teSchrijvenTickets_.find(sleutel); it != teSchrijvenTickets_.end() && it->second == moment)
            teSchrijvenTickets_.erase(it);
    return {};
}

void GezienBuffer::Stop() {
    {
        std::lock_guard slot(mu_);
        gestopt_ = true;
    }
    wekker_.notify_all();
    if (schrijver_.joinable()) schrijver_.join();
    LogBijFout(Schrijf(), "gezien-momenten bewaren");
}

// ---- the operations ---------------------------------------------------------------------------

void ZetBekeken(Store& opslag, int64_t userID, std::string_view onderdeel) {
    opslag.gezien().ZetOnderdeel(userID, onderdeel, opslag.Nu());
}

Uitkomst<std::string> bekekenOp(Store& opslag, int64_t userID, std::string_view onderdeel) {
    GezienBuffer& buffer = opslag.gezien();
    if (auto m = buffer.Onderdeel(userID, onderdeel)) return *m;
    // What memory lacks was written before: the committed state is enough.
    auto gelezen = opslag.Lees([&](sqlite::Database& db) {
        return db.queryText("SELECT moment FROM user_bekeken WHERE user_id = ? AND onderdeel = ?", userID, onderdeel);
    });
    if (gelezen) return buffer.OnthoudOnderdeel(userID, onderdeel, std::move(*gelezen), false);
    if (!gelezen.error().is(FoutSoort::geenRijen)) return gelezen;
    // The first question for a section starts counting now.
    return buffer.OnthoudOnderdeel(userID, onderdeel, opslag.Nu(), true);
}

Uitkomst<std::map<std::string, int64_t>> NieuwSindsBekeken(Store& opslag, int64_t userID,
                                                           const std::vector<int64_t>& teamIDs) {
    const std::string tickets = PROBEER(bekekenOp(opslag, userID, "tickets"));
    const std::string kennis = PROBEER(bekekenOp(opslag, userID, "kennis"));
    const std::string problemen = PROBEER(bekekenOp(opslag, userID, "problemen"));
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::map<std::string, int64_t>> {
        std::string sql =
            std::string("SELECT count(*) FROM tickets WHERE created_at > ? AND verwijderd_op IS NULL AND ") +
            StatusInSql("status", OpenStatussen) + " AND (+toegewezen_id = ? OR +toegewezen_id IS NULL)";
        if (!teamIDs.empty()) {
            sql += " AND (+toegewezen_id = ? OR +team_id IN (";
            for (std::size_t i = 0; i < teamIDs.size(); ++i) sql += i ? ", ?" : "?";
            sql += "))";
        }
        auto st = PROBEER(db.prepare(sql));
        int k = 0;
        st.bind(++k, tickets);
        st.bind(++k, userID);
        if (!teamIDs.empty()) {
            st.bind(++k, userID);
            for (int64_t t : teamIDs) st.bind(++k, t);
        }
        std::map<std::string, int64_t> tellingen;
        PROBEER(st.each([&](const sqlite::Statement& r) { tellingen["tickets"] = r.columnInt(0); }));
        tellingen["kennis"] = PROBEER(db.queryInt("SELECT count(*) FROM knowledge WHERE created_at > ?", kennis));
        tellingen["problemen"] = PROBEER(db.queryInt("SELECT count(*) FROM problems WHERE created_at > ?", problemen));
        return tellingen;
    });
}

void ZetTicketGezien(Store& opslag, int64_t userID, int64_t ticketID) {
    if (userID <= 0 || ticketID <= 0) return;
    opslag.gezien().ZetTicket(userID, ticketID, opslag.Nu());
}

void SchrijfTicketGezien(Store& opslag, int64_t userID, int64_t ticketID) {
    if (userID <= 0 || ticketID <= 0) return;
    const std::string nu = opslag.Nu();
    opslag.Schrijf([&](sqlite::Database& db) {
        LogBijFout(db.run(schrijfTicket, userID, ticketID, nu),
                   "gezien-moment van ticket " + std::to_string(ticketID) + " bewaren");
    });
}

Uitkomst<std::set<int64_t>> NieuweTickets(Store& opslag, int64_t userID) {
    std::set<int64_t> ids;
    if (userID <= 0) return ids;
    const std::string begin = PROBEER(bekekenOp(opslag, userID, "ticket_rood"));
    // Views not written yet count as written: such a moment is later than the stored one.
    const std::map<int64_t, std::string> ongeschreven = opslag.gezien().OngeschrevenTickets(userID);
    // The status and that moment lead idx_tickets_nieuw: only tickets since `begin` are read.
    auto gelezen = opslag.Lees([&](sqlite::Database& db) -> Leeg {
        auto st =
            PROBEER(db.query(std::string("SELECT t.id, coalesce(t.toegewezen_sinds, t.created_at) FROM tickets t "
                                         "LEFT JOIN ticket_gezien g ON g.user_id = ?1 AND g.ticket_id = t.id "
                                         "WHERE t.verwijderd_op IS NULL AND ") +
                                 StatusInSql("t.status", OpenStatussen) +
                                 " AND (+t.toegewezen_id IS NULL OR +t.toegewezen_id = ?1) "
                                 "AND coalesce(t.toegewezen_sinds, t.created_at) >= ?2 "
                                 "AND (g.moment IS NULL OR g.moment < coalesce(t.toegewezen_sinds, t.created_at))",
                             userID, begin));
        return st.each([&](const sqlite::Statement& r) {
            const int64_t id = r.columnInt(0);
            auto gezien = ongeschreven.find(id);
            if (gezien == ongeschreven.end() || gezien->second < r.columnTextView(1)) ids.insert(id);
        });
    });
    PROBEER(std::move(gelezen));
    return ids;
}

}  // namespace orvanta::store
