// The trash: tickets that can still come back, and wiping them for good.
#include <time.h>

#include <filesystem>

#include "net/outside.h"
#include "store/event.h"
#include "store/gebruikers_intern.h"
#include "store/kalender.h"
#include "store/lezen_intern.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/tickets_intern.h"

namespace orvanta::store {

namespace {

// The history kind that marks a trashed ticket whose caller goes with its last ticket.
constexpr const char* MelderOpruimen = "melder_opruimen";

Uitkomst<std::set<int64_t>> idSet(sqlite::Database& db, const std::string& sql) {
    const auto ids = PROBEER(alleRijen(db, sql, eersteGetal));
    return std::set<int64_t>(ids.begin(), ids.end());
}

// Whether the number names one folder inside "uploads": no separator, not "." or "..".
bool gewoneMapnaam(std::string_view nummer) {
    return !nummer.empty() && nummer != "." && nummer != ".." && nummer.find('/') == std::string_view::npos &&
           nummer.find('\\') == std::string_view::npos;
}

}  // namespace

Leeg ZetTicketVerwijderd(Store& opslag, int64_t id, int64_t /*actor*/) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("UPDATE tickets SET verwijderd_op = ? WHERE id = ?", nu, id));
        logEvent(db, id, "verwijderd", CodeRegel({"prullenbak", {}}));
        return {};
    });
}

Leeg HerstelTicket(Store& opslag, int64_t id, int64_t /*actor*/) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("UPDATE tickets SET verwijderd_op = NULL WHERE id = ?", id));
        // Back in use: its caller is no longer to be removed with it.
        PROBEER(db.run("DELETE FROM events WHERE ticket_id = ? AND soort = ?", id, MelderOpruimen));
        logEvent(db, id, "hersteld", CodeRegel({"uit_prullenbak", {}}));
        return {};
    });
}

Uitkomst<std::vector<Ticket>> LijstVerwijderd(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Ticket>> {
        auto st = PROBEER(db.query(std::string(TicketSelect) +
                                   " WHERE t.verwijderd_op IS NOT NULL ORDER BY t.verwijderd_op DESC LIMIT 200"));
        std::vector<Ticket> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) { lijst.push_back(scanTicket(r)); }));
        return lijst;
    });
}

Uitkomst<int64_t> AantalVerwijderd(Store& opslag) {
    return opslag.Lees([](sqlite::Database& db) {
        return db.queryInt("SELECT count(*) FROM tickets WHERE verwijderd_op IS NOT NULL");
    });
}

Uitkomst<PrullenbakTelling> NaarPrullenbak(Store& opslag, const std::vector<int64_t>& ids, bool meldersOpruimen,
                                           int64_t* verplaatst) {
    PrullenbakTelling telling;
    if (ids.empty()) return telling;
    // One moment for the whole call, by which its tickets are found again.
    const std::string m = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<PrullenbakTelling> {
        for (std::size_t begin = 0; begin < ids.size(); begin += 500) {
            const std::size_t eind = std::min(ids.size(), begin + 500);
            std::string sql = "UPDATE tickets SET verwijderd_op = ? WHERE verwijderd_op IS NULL AND id IN (";
            for (std::size_t i = begin; i < eind; ++i) sql += i > begin ? ", ?" : "?";
            sql += ")";
            auto st = db.prepare(sql);
            Leeg r = st ? Leeg{} : Leeg(std::unexpect, st.error());
            if (st) {
                int k = 0;
                st->bind(++k, m);
                for (std::size_t i = begin; i < eind; ++i) st->bind(++k, ids[i]);
                r = st->run();
            }
            if (!r) {
                if (verplaatst) *verplaatst = telling.Verplaatst;
                return fout(std::move(r).error());
            }
            telling.Verplaatst += db.changes();
        }
        if (!meldersOpruimen || telling.Verplaatst == 0) return telling;

        // Callers left with only trashed tickets are not deleted now: the tickets
        // may come back. Their tickets of this call are marked, and the account
        // goes when its last ticket is wiped (WisTicket).
        const std::string weg =
            std::string("SELECT u.id FROM users u WHERE ") + Verwijderbaar +
            " AND EXISTS (SELECT 1 FROM tickets t WHERE t.melder_id = u.id AND t.verwijderd_op = ?1) "
            "AND NOT EXISTS (SELECT 1 FROM tickets t WHERE t.melder_id = u.id AND t.verwijderd_op IS NULL)";
        auto markeer = db.run(
            "INSERT INTO events (soort, ticket_id, tekst) SELECT ?2, t.id, ?3 FROM tickets t "
            "WHERE t.verwijderd_op = ?1 AND t.melder_id IN (" +
                weg + ")",
            m, MelderOpruimen, CodeRegel({"melder_opruimen", {}}));
        if (!markeer) {
            if (verplaatst) *verplaatst = telling.Verplaatst;
            return fout(std::move(markeer).error());
        }
        telling.Verwijderd = db.queryInt("SELECT count(*) FROM (" + weg + ")", m).value_or(0);
        telling.Behouden = db.queryInt(
                                 "SELECT count(DISTINCT t.melder_id) FROM tickets t JOIN users u ON u.id = t.melder_id "
                                 "WHERE t.verwijderd_op = ?1 AND u.rol = 'melder' AND t.melder_id NOT IN (" +
                                     weg + ")",
                                 m)
                               .value_or(0);
        return telling;
    });
}

Uitkomst<std::set<int64_t>> MeldersZonderTickets(Store& opslag) {
    return opslag.Lees([](sqlite::Database& db) {
        return idSet(db, std::string("SELECT u.id FROM users u WHERE ") + MelderZonderTickets);
    });
}

Uitkomst<std::set<int64_t>> GebruikersUitEntra(Store& opslag) {
    return opslag.Lees(
        [](sqlite::Database& db) { return idSet(db, "SELECT id FROM users WHERE coalesce(bron, '') = 'entra'"); });
}

Leeg WisTicket(Store& opslag, int64_t id, std::string_view nummer) {
    // The rows go first, in one transaction; the files only when they are gone,
    // so no surviving row ever points at a removed file.
    auto rijen = opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        const auto rij = PROBEER(rijOfNiets(
            db,
            "SELECT coalesce(melder_id, 0), EXISTS (SELECT 1 FROM events e WHERE "
            "e.ticket_id = t.id AND e.soort = ?) FROM tickets t WHERE t.id = ?",
            [](const sqlite::Statement& r) {
                return std::pair{r.columnInt(0), r.columnInt(1) == 1};
            },
            MelderOpruimen, id));
        const auto [melder, opruimen] = rij.value_or(std::pair{int64_t{0}, false});
        PROBEER(db.run("DELETE FROM ticket_tekst WHERE ticket_id = ?", id));
        PROBEER(db.run("DELETE FROM ai_drafts WHERE ticket_id = ?", id));
        PROBEER(db.run("DELETE FROM tickets WHERE id = ?", id));
        if (opruimen && melder > 0) {
            PROBEER(db.run(std::string("DELETE FROM users WHERE id IN (SELECT u.id FROM users u WHERE u.id = ? AND ") +
                               Verwijderbaar + " AND NOT EXISTS (SELECT 1 FROM tickets t WHERE t.melder_id = u.id))",
                           melder));
        }
        return {};
    });
    if (!rijen) return rijen;
    if (gewoneMapnaam(nummer)) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(opslag.Data()) / "uploads" / std::string(nummer), ec);
    }
    return {};
}

namespace {

// Wipes the tickets the query names (id, number); returns how many went. A ticket that
// fails to go is logged and left for the next run; the others still go.
Uitkomst<int64_t> wisUit(Store& s, const std::string& sql, const std::optional<std::string>& grens) {
    // Read beside the writer: a run with nothing to wipe takes no write lock.
    const auto weg = PROBEER(s.Lees([&](sqlite::Database& db) {
        const auto lees = [](const sqlite::Statement& r) { return std::pair{r.columnInt(0), r.columnText(1)}; };
        return grens ? alleRijen(db, sql, lees, *grens) : alleRijen(db, sql, lees);
    }));
    int64_t gewist = 0;
    for (const auto& [id, nummer] : weg) {
        auto gewiste = store::WisTicket(s, id, nummer);
        LogBijFout(gewiste, "ticket " + nummer + " uit de prullenbak wissen");
        if (gewiste) ++gewist;
    }
    return gewist;
}

}  // namespace

Uitkomst<int64_t> LeegPrullenbak(Store& opslag) {
    const int64_t dagen = opslag.Getal(inst::PrullenbakLegenDagen);
    if (dagen <= 0) return int64_t{0};
    // Whole calendar days back on the desk's local calendar.
    const std::string grens = TijdTekst(DagenTerug(opslag.NuMoment(), dagen, Tijdzone(opslag)));
    // At most 500 a day; the rest waits for the next run.
    return wisUit(opslag,
                  "SELECT id, coalesce(nummer, '') FROM tickets WHERE verwijderd_op IS NOT NULL AND verwijderd_op < ? "
                  "LIMIT 500",
                  grens);
}

Uitkomst<int64_t> LeegPrullenbakHelemaal(Store& opslag) {
    PROBEER(net::WaitAllowed(net::Wait::diskJob, "prullenbak legen"));
    return wisUit(opslag, "SELECT id, coalesce(nummer, '') FROM tickets WHERE verwijderd_op IS NOT NULL", std::nullopt);
}

}  // namespace orvanta::store
