// Seen markers: when a user last opened a section of the menu, and when an
// agent last opened a ticket.
#include "store/store.h"
#include "store/tickets.h"

namespace orvanta::store {

namespace {

// Neither resolved nor closed. The status column allows five values, so this
// list is the same set as NOT IN ('opgelost','gesloten'), but it lets the
// (status, created_at) index answer instead of a scan of every ticket. The
// queries below write +toegewezen_id so that the planner does not take the
// assignee index instead: most tickets of a desk are unassigned old ones.
constexpr const char* nogOpen = "status IN ('nieuw','in_behandeling','wacht')";

}  // namespace

void ZetBekeken(Store& opslag, int64_t userID, std::string_view onderdeel) {
    const std::string nu = opslag.Nu();
    opslag.Schrijf([&](sqlite::Database& db) {
        LogBijFout(db.run("INSERT INTO user_bekeken (user_id, onderdeel, moment) VALUES (?, ?, ?) "
                          "ON CONFLICT(user_id, onderdeel) DO UPDATE SET moment = excluded.moment",
                          userID, onderdeel, nu),
                   "bekeken-moment van " + std::string(onderdeel) + " bewaren");
    });
}

std::string bekekenOp(Store& opslag, int64_t userID, std::string_view onderdeel) {
    auto lees = [&] {
        return opslag.Schrijf([&](sqlite::Database& db) {
            return db.queryText("SELECT moment FROM user_bekeken WHERE user_id = ? AND onderdeel = ?", userID,
                                onderdeel);
        });
    };
    if (auto m = lees()) return *m;
    // The first question for a section starts counting now.
    ZetBekeken(opslag, userID, onderdeel);
    return lees().value_or("");
}

std::map<std::string, int64_t> NieuwSindsBekeken(Store& opslag, int64_t userID, const std::vector<int64_t>& teamIDs) {
    std::map<std::string, int64_t> tellingen{{"tickets", 0}, {"kennis", 0}, {"problemen", 0}};
    const std::string tickets = bekekenOp(opslag, userID, "tickets");
    const std::string kennis = bekekenOp(opslag, userID, "kennis");
    const std::string problemen = bekekenOp(opslag, userID, "problemen");
    opslag.Lees([&](sqlite::Database& db) {
        std::string sql =
            std::string("SELECT count(*) FROM tickets WHERE created_at > ? AND verwijderd_op IS NULL AND ") + nogOpen +
            " AND (+toegewezen_id = ? OR +toegewezen_id IS NULL)";
        if (!teamIDs.empty()) {
            sql += " AND (+toegewezen_id = ? OR +team_id IN (";
            for (std::size_t i = 0; i < teamIDs.size(); ++i) sql += i ? ", ?" : "?";
            sql += "))";
        }
        if (auto st = db.prepare(sql)) {
            int k = 0;
            st->bind(++k, tickets);
            st->bind(++k, userID);
            if (!teamIDs.empty()) {
                st->bind(++k, userID);
                for (int64_t t : teamIDs) st->bind(++k, t);
            }
            if (auto rij = st->step(); rij && *rij) tellingen["tickets"] = st->columnInt(0);
        }
        tellingen["kennis"] = db.queryInt("SELECT count(*) FROM knowledge WHERE created_at > ?", kennis).value_or(0);
        tellingen["problemen"] =
            db.queryInt("SELECT count(*) FROM problems WHERE created_at > ?", problemen).value_or(0);
    });
    return tellingen;
}

void ZetTicketGezien(Store& opslag, int64_t userID, int64_t ticketID) {
    if (userID <= 0 || ticketID <= 0) return;
    const std::string nu = opslag.Nu();
    opslag.Schrijf([&](sqlite::Database& db) {
        LogBijFout(db.run("INSERT INTO ticket_gezien (user_id, ticket_id, moment) VALUES (?, ?, ?) "
                          "ON CONFLICT(user_id, ticket_id) DO UPDATE SET moment = excluded.moment",
                          userID, ticketID, nu),
                   "gezien-moment van ticket " + std::to_string(ticketID) + " bewaren");
    });
}

std::set<int64_t> NieuweTickets(Store& opslag, int64_t userID) {
    std::set<int64_t> ids;
    if (userID <= 0) return ids;
    const std::string begin = bekekenOp(opslag, userID, "ticket_rood");
    opslag.Lees([&](sqlite::Database& db) {
        auto st = db.query(
            std::string("SELECT t.id FROM tickets t LEFT JOIN ticket_gezien g ON g.user_id = ?1 AND g.ticket_id = t.id "
                        "WHERE t.verwijderd_op IS NULL AND t.") +
                nogOpen +
                " "
                "AND (+t.toegewezen_id IS NULL OR +t.toegewezen_id = ?1) "
                "AND coalesce(t.toegewezen_sinds, t.created_at) >= ?2 "
                "AND (g.moment IS NULL OR g.moment < coalesce(t.toegewezen_sinds, t.created_at))",
            userID, begin);
        if (!st) return;
        LogBijFout(st->each([&](const sqlite::Statement& r) { ids.insert(r.columnInt(0)); }), "nieuwe tickets lezen");
    });
    return ids;
}

}  // namespace orvanta::store
