// Ticket lists: the one query builder behind every list, its sort orders and
// search, and two small dashboard figures.
#include <variant>

#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/tickets.h"
#include "store/tickets_intern.h"
#include "text/text.h"

namespace orvanta::store {

namespace chr = std::chrono;

namespace {

using Waarde = std::variant<int64_t, std::string>;

struct Voorwaarde {
    std::string sql;
    std::vector<Waarde> waarden;
};

constexpr const char* LikeDrie = "(t.onderwerp LIKE ? OR t.nummer LIKE ? OR t.beschrijving LIKE ?)";

Voorwaarde likeOp(std::string_view woord) {
    const std::string patroon = "%" + std::string(woord) + "%";
    return {LikeDrie, {patroon, patroon, patroon}};
}

Uitkomst<std::vector<Ticket>> voerUit(sqlite::Database& db, const std::vector<Voorwaarde>& voorwaarden,
                                      const std::string& volgorde, bool alles) {
    std::string waar;
    for (std::size_t i = 0; i < voorwaarden.size(); ++i) waar += (i ? " AND " : "") + voorwaarden[i].sql;
    std::string sql;
    if (alles) {
        sql = std::string(TicketSelect) + " WHERE " + waar + " ORDER BY " + volgorde;
    } else {
        // The 300 ids first, sorting only the sort keys; then the whole rows of
        // just those. Sorting whole rows (with every join made) of all matching
        // tickets costs many times more.
        sql = std::string(TicketSelect) +
              " WHERE t.id IN (SELECT t.id FROM tickets t LEFT JOIN users u ON u.id = t.toegewezen_id WHERE " + waar +
              " ORDER BY " + volgorde + " LIMIT 300) ORDER BY " + volgorde;
    }
    auto st = PROBEER(db.prepare(sql));
    int k = 0;
    for (const auto& v : voorwaarden) {
        for (const auto& w : v.waarden) std::visit([&](const auto& x) { st.bind(++k, x); }, w);
    }
    std::vector<Ticket> lijst;
    if (!alles) lijst.reserve(300);  // a Ticket is large: no moves while the list grows
    PROBEER(st.each([&](const sqlite::Statement& r) { lijst.push_back(scanTicket(r)); }));
    return lijst;
}

}  // namespace

std::string volgordeSQL(std::string_view v) {
    const auto dubbele = v.find(':');
    const std::string_view sleutel = v.substr(0, dubbele);
    const std::string_view richting = dubbele == std::string_view::npos ? std::string_view() : v.substr(dubbele + 1);
    std::string expressie;
    if (sleutel == "binnen") {
        expressie = "t.created_at";
    } else if (sleutel == "nummer") {
        expressie = "t.nummer";
    } else if (sleutel == "onderwerp") {
        expressie = "lower(t.onderwerp)";
    } else if (sleutel == "prioriteit") {
        expressie = "t.prioriteit";
    } else if (sleutel == "status") {
        expressie =
            "CASE t.status WHEN 'nieuw' THEN 1 WHEN 'in_behandeling' THEN 2 WHEN 'wacht' THEN 3 "
            "WHEN 'opgelost' THEN 4 ELSE 5 END";
    } else if (sleutel == "eigenaar") {
        expressie = "lower(coalesce(u.naam, '~'))";
    } else if (sleutel == "klaar") {
        expressie = "coalesce(t.oplossing_vervalt_op, '9999')";
    } else {
        return "t.prioriteit ASC, t.created_at ASC";
    }
    return expressie + (richting == "af" ? " DESC" : " ASC") + ", t.created_at DESC";
}

std::string ftsZoekopdracht(std::string_view tekst) {
    std::string query;
    for (std::string_view woord : woordenVan(tekst)) {
        std::string stuk = "\"";
        for (char c : woord) {
            stuk += c;
            if (c == '"') stuk += '"';
        }
        stuk += "\"*";
        query += (query.empty() ? "" : " ") + stuk;
    }
    return query;
}

Uitkomst<std::vector<Ticket>> Lijst(Store& opslag, const Filter& f) {
    std::vector<Voorwaarde> v;
    v.push_back({"1 = 1", {}});
    v.push_back({"t.verwijderd_op IS NULL", {}});
    if (f.Status.empty()) {
        // Every status but gesloten, named one by one: the same rows (the column's
        // check allows only five), but a form the status index can serve.
        v.push_back({"t.status IN ('nieuw','in_behandeling','wacht','opgelost')", {}});
    } else if (f.Status == "open") {
        v.push_back({"t.status IN ('nieuw','in_behandeling','wacht')", {}});
    } else if (f.Status == "lopend") {
        v.push_back({"t.status IN ('nieuw','in_behandeling')", {}});
    } else {
        v.push_back({"t.status = ?", {f.Status}});
    }
    if (f.Toegewezen >= 1) v.push_back({"t.toegewezen_id = ?", {f.Toegewezen}});
    if (f.Prioriteit >= 1) v.push_back({"t.prioriteit = ?", {f.Prioriteit}});
    if (f.ZonderEigenaar) v.push_back({"coalesce(t.toegewezen_id, 0) = 0", {}});
    const Moment nu = opslag.NuMoment();
    if (f.OverDeadline) {
        v.push_back(
            {"t.status IN ('nieuw','in_behandeling') AND coalesce(t.oplossing_vervalt_op, '') <> '' AND "
             "t.oplossing_vervalt_op < ?",
             {TijdTekst(nu)}});
    }
    if (f.OuderDan > 0) v.push_back({"t.created_at < ?", {TijdTekst(nu - chr::hours{24} * f.OuderDan)}});
    if (!f.Kanaal.empty()) v.push_back({"t.kanaal = ?", {f.Kanaal}});
    if (!f.Soort.empty()) v.push_back({"t.soort = ?", {f.Soort}});
    if (!f.Van.empty()) v.push_back({"t.created_at >= ?", {f.Van}});
    if (!f.Tot.empty()) v.push_back({"t.created_at <= ?", {f.Tot}});
    if (!f.TeamIDs.empty()) {
        Voorwaarde teams{"t.team_id IN (", {}};
        for (std::size_t i = 0; i < f.TeamIDs.size(); ++i) {
            teams.sql += i ? ", ?" : "?";
            teams.waarden.emplace_back(f.TeamIDs[i]);
        }
        teams.sql += ")";
        v.push_back(std::move(teams));
    }

    const std::string zoek = trimSpatie(f.Zoek);
    const bool fts = text::Length(zoek) >= 2;
    if (!zoek.empty()) {
        // The tickets still in work are few beside the finished ones; with such a
        // status the index on status leads and the matches are only probed ("+"
        // keeps the planner from looking up every match by id instead).
        const bool weinig = f.Status != "gesloten" && f.Status != "opgelost";
        v.push_back(fts ? Voorwaarde{std::string(weinig ? "+" : "") +
                                         "t.id IN (SELECT rowid FROM ticket_zoek WHERE ticket_zoek MATCH ?)",
                                     {ftsZoekopdracht(zoek)}}
                        : likeOp(zoek));
    }
    const std::string volgorde = volgordeSQL(f.Volgorde);

    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Ticket>> {
        auto lijst = voerUit(db, v, volgorde, f.Alles);
        if (!lijst && fts) {
            // A query the full-text index refuses falls back to a plain search for the whole text.
            v.back() = likeOp(zoek);
            lijst = voerUit(db, v, volgorde, f.Alles);
        }
        if (!lijst || !fts || !lijst->empty()) return lijst;

        // Nothing found as word beginnings: every word as a part of a word.
        v.pop_back();
        for (std::string_view woord : woordenVan(zoek)) v.push_back(likeOp(woord));
        auto perWoord = voerUit(db, v, volgorde, f.Alles);
        if (!perWoord) return std::vector<Ticket>{};
        return perWoord;
    });
}

Uitkomst<std::map<std::string, int64_t>> TelStatussen(Store& opslag) {
    // Counting reads every ticket row (the trash mark is in no index).
    const std::uint64_t versie = opslag.TicketVersie();
    if (auto bewaard = opslag.statusTelling.kijk(versie, "")) return *bewaard;
    auto geteld = opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::map<std::string, int64_t>> {
        auto st = PROBEER(db.query("SELECT status, count(*) FROM tickets WHERE verwijderd_op IS NULL GROUP BY status"));
        std::map<std::string, int64_t> tellingen;
        PROBEER(st.each([&](const sqlite::Statement& r) { tellingen[r.columnText(0)] = r.columnInt(1); }));
        return tellingen;
    });
    if (geteld) opslag.statusTelling.bewaar(versie, "", *geteld);
    return geteld;
}

std::pair<double, double> Gemiddelden(Store& opslag) {
    const std::string sinds = TijdTekst(opslag.NuMoment() - chr::hours{24 * 90});
    return opslag.Lees([&](sqlite::Database& db) -> std::pair<double, double> {
        auto gemiddelde = [&](std::string_view sql) {
            auto st = db.queryOne(sql, sinds);
            return st ? st->columnDouble(0) : 0.0;
        };
        const double oplossing = gemiddelde(
            "SELECT coalesce(avg(max(0.0, (julianday(opgelost_op) - julianday(created_at)) * 24.0 - "
            "coalesce(wacht_seconden, 0) / 3600.0)), 0) FROM tickets "
            "WHERE verwijderd_op IS NULL AND coalesce(opgelost_op, '') <> '' AND opgelost_op > ?");
        // The first answer is looked up per ticket of the period through the comments' ticket
        // index; tickets without one give NULL, which avg leaves out. Listing every status lets
        // the (status, created_at) index find the period's tickets.
        const double antwoord = gemiddelde(
            "SELECT coalesce(avg((julianday(eerste) - julianday(created_at)) * 24.0), 0) FROM "
            "(SELECT t.created_at, (SELECT min(c.created_at) FROM comments c JOIN users u ON u.id = c.user_id "
            "WHERE c.ticket_id = t.id AND c.intern = 0 AND u.rol IN ('agent','beheerder')) AS eerste "
            "FROM tickets t WHERE t.status IN ('nieuw','in_behandeling','wacht','opgelost','gesloten') "
            "AND t.created_at > ? AND t.verwijderd_op IS NULL)");
        return {antwoord, oplossing};
    });
}

}  // namespace orvanta::store
