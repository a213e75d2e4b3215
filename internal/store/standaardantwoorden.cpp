// Canned answers that agents drop into a reply.
#include <string>

#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/teksten.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

constexpr std::size_t maxTitel = 80;
constexpr std::size_t maxTekst = 5000;

// Turns "a\r\nb" into "a\nb". A \r without a \n after it stays, also at the end of the text, where
// the length test prevents a read past it.
std::string zonderCR(std::string_view s) {
    std::string uit;
    uit.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        uit += s[i];
    }
    return uit;
}

}  // namespace

Uitkomst<std::vector<StandaardAntwoord>> StandaardAntwoorden(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<StandaardAntwoord>> {
        // NOCASE ignores case for ASCII letters only; the id gives equal titles a fixed order.
        auto st =
            PROBEER(db.query("SELECT id, titel, tekst FROM standaard_antwoorden ORDER BY titel COLLATE NOCASE, id"));
        std::vector<StandaardAntwoord> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2)});
        }));
        return lijst;
    });
}

// Returns the id of the row written: a new one when id is 0 or less, otherwise the one given. Text
// that is too long is shortened without an error.
Uitkomst<int64_t> BewaarStandaardAntwoord(Store& opslag, int64_t id, std::string_view titel, std::string_view tekst) {
    std::string t = trimSpatie(titel);
    std::string inhoud = trimSpatie(zonderCR(tekst));
    if (t.empty() || inhoud.empty()) return fout("een naam en een tekst zijn verplicht", FoutSoort::ongeldig);
    // Cut by characters, never inside one; the cut is not trimmed again.
    t = text::Truncate(t, maxTitel);
    inhoud = text::Truncate(inhoud, maxTekst);
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        if (id <= 0) {
            PROBEER(db.run("INSERT INTO standaard_antwoorden (titel, tekst) VALUES (?, ?)", t, inhoud));
            // Read inside the same use of the write connection, before another insert can change
            // it.
            return db.lastInsertId();
        }
        // SQLite counts matched rows even when the values stay the same, so saving an unchanged
        // answer is not taken for a missing one.
        PROBEER(db.run("UPDATE standaard_antwoorden SET titel = ?, tekst = ?, updated_at = ? WHERE id = ?", t, inhoud,
                       opslag.Nu(), id));
        // An answer deleted meanwhile must not look saved.
        if (db.changes() == 0) return fout("antwoord " + std::to_string(id) + " bestaat niet", FoutSoort::geenRijen);
        return id;
    });
}

// Unlike an update, deleting an id that is already gone succeeds.
Leeg WisStandaardAntwoord(Store& opslag, int64_t id) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM standaard_antwoorden WHERE id = ?", id); });
}

}  // namespace orvanta::store
