/*
 * Keeps the knowledge sources and their text chunks in the tables sources and chunks. A source is
 * registered first, its chunks are then replaced as a whole after each reading, and its status
 * follows: "klaar" or "leeg" after a replacement, "fout" when marked as failed. Work that spans
 * several statements runs in one transaction, so chunks and status change together. The kind of
 * network is written once and kept by every later write here.
 */
#include "store/kennisbronnen.h"

#include "store/store.h"

namespace orvanta::store {

Uitkomst<int64_t> BronVoorLocatie(Store& opslag, std::string_view type, std::string_view locatie,
                                  const std::optional<std::string>& gebruiker,
                                  const std::optional<std::string>& geheim) {
    // Lookup and insert belong together: apart, two callers could both miss the location and each
    // add it.
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        auto bestaand = db.queryInt("SELECT id FROM sources WHERE pad_of_url = ? ORDER BY id LIMIT 1", locatie);
        if (bestaand) return *bestaand;
        // Only "no rows" may lead to the insert. Going on after another read error could add a
        // second source for a location that exists.
        if (!bestaand.error().is(FoutSoort::geenRijen)) return fout(bestaand.error());
        PROBEER(db.run("INSERT INTO sources (type, pad_of_url, gebruiker, geheim, status) VALUES (?, ?, ?, ?, 'bezig')",
                       type, locatie, gebruiker, geheim));
        return db.lastInsertId();
    });
}

Uitkomst<int64_t> VoegKennisbronToe(Store& opslag, std::string_view type, std::string_view locatie,
                                    const std::optional<std::string>& gebruiker,
                                    const std::optional<std::string>& geheim) {
    // The location is not looked up first, so one location can get several rows. That is why
    // lookups elsewhere settle on the lowest id.
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        PROBEER(db.run("INSERT INTO sources (type, pad_of_url, gebruiker, geheim) VALUES (?, ?, ?, ?)", type, locatie,
                       gebruiker, geheim));
        return db.lastInsertId();
    });
}

Uitkomst<Kennisbron> HaalKennisbron(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<Kennisbron> {
        auto r = PROBEER(db.queryOne(
            "SELECT type, pad_of_url, coalesce(gebruiker, ''), coalesce(geheim, '') FROM sources WHERE id = ?", id));
        return Kennisbron{r.columnText(0), r.columnText(1), r.columnText(2), r.columnText(3)};
    });
}

Uitkomst<std::string> KennisbronGeheim(Store& opslag, std::string_view locatie) {
    return opslag.Lees([&](sqlite::Database& db) {
        return db.queryText("SELECT coalesce(geheim, '') FROM sources WHERE pad_of_url = ?", locatie);
    });
}

Uitkomst<std::vector<std::string>> BronBrokken(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<std::string>> {
        std::vector<std::string> teksten;
        auto q = PROBEER(db.query("SELECT tekst FROM chunks WHERE source_id = ? ORDER BY volgorde", id));
        PROBEER(q.each([&](const sqlite::Statement& rij) { teksten.push_back(rij.columnText(0)); }));
        return teksten;
    });
}

namespace {
// These words are stored in the netwerk column and compared again in BronNetwerk. Changing kIntern
// would make rows already stored as "intern" read as not internal.
constexpr std::string_view kIntern = "intern", kOpenbaar = "openbaar";
}  // namespace

Uitkomst<std::optional<bool>> BronNetwerk(Store& opslag, std::string_view locatie) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::optional<bool>> {
        // The lowest id, as BronVoorLocatie finds the source again.
        auto soort = db.queryText(
            "SELECT coalesce(netwerk, '') FROM sources WHERE pad_of_url = ? ORDER BY id LIMIT 1", locatie);
        if (!soort && soort.error().is(FoutSoort::geenRijen)) return std::nullopt;
        if (!soort) return fout(soort.error());
        // The source exists but its netwerk is still NULL, which coalesce turned into "". Callers
        // get the same answer as for an unknown location.
        if (soort->empty()) return std::nullopt;
        return *soort == kIntern;
    });
}

Leeg HoudBronNetwerk(Store& opslag, std::string_view locatie, bool intern) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // coalesce lets the first value win: NULL with true becomes "intern", and a later call
        // with false leaves "intern" in place. For an unknown location the subquery yields NULL,
        // which matches no row, so the call succeeds without writing.
        return db.run(
            "UPDATE sources SET netwerk = coalesce(netwerk, ?) "
            "WHERE id = (SELECT id FROM sources WHERE pad_of_url = ? ORDER BY id LIMIT 1)",
            intern ? kIntern : kOpenbaar, locatie);
    });
}

Leeg VervangBrokken(Store& opslag, int64_t id, const std::vector<std::string>& brokken, std::string_view model,
                    std::optional<bool> intern) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // The old chunks go before the new ones come, as volgorde starts again at 0 each time.
        // BronBrokken sorts on that number, so the order of `brokken` is the reading order. If an
        // insert fails, the transaction keeps the old chunks.
        PROBEER(db.run("DELETE FROM chunks WHERE source_id = ?", id));
        for (size_t i = 0; i < brokken.size(); ++i)
            PROBEER(db.run("INSERT INTO chunks (source_id, volgorde, tekst, model) VALUES (?, ?, ?, ?)", id,
                           static_cast<int64_t>(i), brokken[i], model));
        // Without a known network this stays empty and is bound as NULL; coalesce(netwerk, NULL)
        // then leaves the column as it is.
        const std::optional<std::string_view> netwerk =
            intern ? std::optional(*intern ? kIntern : kOpenbaar) : std::nullopt;
        return db.run(
            "UPDATE sources SET status = ?, laatste_index_op = ?, foutmelding = NULL, "
            "netwerk = coalesce(netwerk, ?) WHERE id = ?",
            brokken.empty() ? "leeg" : "klaar", opslag.Nu(), netwerk, id);
    });
}

Leeg VerwijderKennisbron(Store& opslag, int64_t id) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("DELETE FROM chunks WHERE source_id = ?", id));
        PROBEER(db.run("DELETE FROM sources WHERE id = ?", id));
        // changes() counts only the latest statement, so the delete from sources must come
        // directly before it. With the two deletes swapped, a source without chunks would be
        // reported as not found.
        if (db.changes() == 0) return fout("bron niet gevonden", FoutSoort::geenRijen);
        return {};
    });
}

Leeg MarkeerBronFout(Store& opslag, int64_t id, std::string_view reden) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // The network kind is left alone too, and the message stays until VervangBrokken sets
        // foutmelding back to NULL.
        return db.run("UPDATE sources SET status = 'fout', laatste_index_op = ?, foutmelding = ? WHERE id = ?",
                      opslag.Nu(), reden, id);
    });
}

}  // namespace orvanta::store
