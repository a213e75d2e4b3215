// Categories and locations: the two reference lists and their manual order.
#include <algorithm>
#include <string>

#include "store/categorie.h"
#include "store/categorieen.h"
#include "store/lezen_intern.h"
#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

namespace {

// Shared by the lists and by Verplaats, so an entry moves relative to the order in which the full
// list shows it. While every volgorde is 0 the name decides; once numbered, the number does. The
// id settles equal names, which keeps the order stable between reads. The leading space lets it be
// appended straight to a statement.
constexpr const char* weergaveVolgorde = " ORDER BY volgorde, lower(naam), id";

// The order here is not the order shown: seeding stores no position, so these sort by name until
// the first move.
constexpr std::string_view standaardCategorieen[] = {
    "Hardware", "Software",           "Netwerk & internet",      "Account & toegang",
    "E-mail",   "Telefoon & printen", "Werkplek & faciliteiten", "Beveiliging",
    "Overig"};

// Only the two fixed table names ever reach the SQL text.
std::optional<std::string_view> ordenbareTabel(std::string_view tabel) {
    // A table name cannot be a bound parameter, so the answer is the constant itself and not the
    // caller's text.
    if (tabel == TabelCategorieen) return TabelCategorieen;
    if (tabel == TabelLocaties) return TabelLocaties;
    return std::nullopt;
}

// The position for a new entry: 0 while the list was never reordered, else
// after the last numbered entry.
std::int64_t achteraan(sqlite::Database& db, std::string_view tabel) {
    std::int64_t hoogste = db.queryInt("SELECT coalesce(max(volgorde), 0) FROM " + std::string(tabel)).value_or(0);
    // With 10 as the highest number a new entry gets 11. With only zeros it gets 0 too, and so
    // sorts in by name instead of landing after the rest.
    return hoogste == 0 ? 0 : hoogste + 1;
}

// Reads a whole list; a failed query or step gives its error and no list.
template <class T, class Lees>
Uitkomst<std::vector<T>> referentieLijst(sqlite::Database& db, const std::string& sql, Lees lees) {
    auto st = PROBEER(db.query(sql));
    std::vector<T> uit;
    // `lees` turns one row into one T and reads columns by index, so each caller's lambda must
    // follow the column order of its own SELECT.
    PROBEER(st.each([&](const sqlite::Statement& r) { uit.push_back(lees(r)); }));
    return uit;
}

}  // namespace

Uitkomst<std::vector<Categorie>> LijstCategorieen(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        return referentieLijst<Categorie>(
            db, std::string("SELECT id, naam, soort FROM categories WHERE actief = 1") + weergaveVolgorde,
            [](const sqlite::Statement& r) {
                // Actief is set to true without reading it, because the WHERE clause admits active
                // rows only.
                return Categorie{true, r.columnInt(0), r.columnText(1), r.columnText(2)};
            });
    });
}

Uitkomst<std::vector<Locatie>> LijstLocaties(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        return referentieLijst<Locatie>(
            db, std::string("SELECT id, naam FROM locations WHERE actief = 1") + weergaveVolgorde,
            [](const sqlite::Statement& r) {
                return Locatie{true, r.columnInt(0), r.columnText(1)};
            });
    });
}

Uitkomst<std::vector<Categorie>> LijstAlleCategorieen(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        return referentieLijst<Categorie>(
            db, std::string("SELECT id, naam, coalesce(actief, 1) FROM categories") + weergaveVolgorde,
            [](const sqlite::Statement& r) {
                // A null `actief` counts as active. Soort is not selected here and stays empty, so
                // use LijstCategorieen when it is needed.
                return Categorie{r.columnInt(2) == 1, r.columnInt(0), r.columnText(1), ""};
            });
    });
}

Uitkomst<std::vector<Locatie>> LijstAlleLocaties(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        return referentieLijst<Locatie>(
            db, std::string("SELECT id, naam, coalesce(actief, 1) FROM locations") + weergaveVolgorde,
            [](const sqlite::Statement& r) {
                return Locatie{r.columnInt(2) == 1, r.columnInt(0), r.columnText(1)};
            });
    });
}

Leeg MaakCategorie(Store& opslag, std::string_view naam) {
    std::string schoon = trimSpatie(naam);
    // A blank name is a success that writes nothing; the caller gets no sign that no category was
    // added.
    if (schoon.empty()) return {};
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("INSERT INTO categories (naam, volgorde) VALUES (?, ?)", schoon, achteraan(db, TabelCategorieen));
    });
}

Uitkomst<std::int64_t> MaakLocatie(Store& opslag, std::string_view naam) {
    std::string schoon = trimSpatie(naam);
    // A blank name adds nothing and answers 0 in place of an id.
    if (schoon.empty()) return 0;
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<std::int64_t> {
        PROBEER(db.run("INSERT INTO locations (naam, volgorde) VALUES (?, ?)", schoon, achteraan(db, TabelLocaties)));
        // The id belongs to the connection's latest insert, so it is read in the same callback,
        // before another insert can replace it.
        return db.lastInsertId();
    });
}

Leeg HernoemCategorie(Store& opslag, std::int64_t id, std::string_view naam) {
    std::string schoon = trimSpatie(naam);
    // A blank name leaves the old one standing and still reports success. A rename leaves volgorde
    // alone, so in a list that was never reordered the entry moves to its new alphabetical place.
    if (schoon.empty()) return {};
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE categories SET naam = ? WHERE id = ?", schoon, id); });
}

Leeg HernoemLocatie(Store& opslag, std::int64_t id, std::string_view naam) {
    std::string schoon = trimSpatie(naam);
    if (schoon.empty()) return {};
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE locations SET naam = ? WHERE id = ?", schoon, id); });
}

// An inactive category keeps its row and its position: it drops out of LijstCategorieen but stays
// in LijstAlleCategorieen, and returns to the same place when switched on again.
Leeg ZetCategorieActief(Store& opslag, std::int64_t id, bool actief) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE categories SET actief = ? WHERE id = ?", actief, id); });
}

Leeg ZetLocatieActief(Store& opslag, std::int64_t id, bool actief) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE locations SET actief = ? WHERE id = ?", actief, id); });
}

// Leaves a gap in a numbered list. That does not disturb the sorting, and the next successful
// Verplaats closes it.
Leeg VerwijderCategorie(Store& opslag, std::int64_t id) {
    return opslag.Schrijf([&](sqlite::Database& db) { return db.run("DELETE FROM categories WHERE id = ?", id); });
}

Leeg VerwijderLocatie(Store& opslag, std::int64_t id) {
    return opslag.Schrijf([&](sqlite::Database& db) { return db.run("DELETE FROM locations WHERE id = ?", id); });
}

Leeg Verplaats(Store& opslag, std::string_view tabelNaam, std::int64_t id, bool omhoog) {
    auto tabel = ordenbareTabel(tabelNaam);
    if (!tabel) return {};
    // Read and renumber under one hold of the write connection, so an entry
    // added meanwhile cannot end up with a clashing position.
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        std::vector<std::int64_t> ids;
        {
            // Inactive entries are read too, so one place is counted in the full list, not in the
            // list of active entries. The inner block ends this SELECT before the updates on the
            // same table begin.
            auto st = PROBEER(db.query("SELECT id FROM " + std::string(*tabel) + weergaveVolgorde));
            PROBEER(st.each([&](const sqlite::Statement& r) { ids.push_back(r.columnInt(0)); }));
        }
        auto plek = std::find(ids.begin(), ids.end(), id);
        if (plek == ids.end()) return {};
        std::size_t i = static_cast<std::size_t>(plek - ids.begin());
        // The first entry cannot go up nor the last one down. Returning before the renumbering
        // keeps a list that was never reordered at all zeros, and thus alphabetical.
        if (omhoog ? i == 0 : i + 1 >= ids.size()) return {};
        // With ids 7, 3, 9, moving 9 up gives i = 2 and swaps it with index 1: 7, 9, 3, stored
        // below as positions 1, 2, 3.
        std::swap(ids[i], ids[omhoog ? i - 1 : i + 1]);
        auto st = PROBEER(db.prepare("UPDATE " + std::string(*tabel) + " SET volgorde = ? WHERE id = ?"));
        // Every row is written, not just the swapped pair: in a list of zeros, exchanging two
        // positions would change nothing. Numbering starts at 1 because achteraan takes a highest
        // value of 0 to mean never reordered.
        for (std::size_t n = 0; n < ids.size(); ++n) {
            // The statement is prepared once and must be reset before it takes the next pair of
            // values.
            st.reset().bindAll(static_cast<std::int64_t>(n + 1), ids[n]);
            PROBEER(st.run());
        }
        return {};
    });
}

namespace {

// Works on a given connection so that ImporteerLocaties can call it inside its transaction.
// Inactive locations match as well, since `actief` is not tested.
Uitkomst<std::optional<std::int64_t>> locatieMetNaam(sqlite::Database& db, std::string_view naam) {
    return rijOfNiets(db, "SELECT id FROM locations WHERE lower(naam) = lower(?) LIMIT 1", eersteGetal, naam);
}

}  // namespace

Uitkomst<std::optional<std::int64_t>> LocatieOpNaam(Store& opslag, std::string_view naam) {
    std::string schoon = trimSpatie(naam);
    if (schoon.empty()) return std::nullopt;
    return opslag.Lees([&](sqlite::Database& db) { return locatieMetNaam(db, schoon); });
}

Uitkomst<std::pair<int, int>> ImporteerLocaties(Store& opslag, const std::vector<std::string>& namen) {
    // All or nothing: a failure part-way adds none of the names.
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<std::pair<int, int>> {
        int toegevoegd = 0;
        int bestond = 0;
        for (const auto& ruw : namen) {
            std::string naam = trimSpatie(ruw);
            // Blank names count as neither added nor present, so the two counts can total less
            // than the number of names given.
            if (naam.empty()) continue;
            // The lookup sees rows inserted earlier in this transaction, so a name repeated in the
            // input is added once and then counted as present: "Kantoor A", "kantoor a" gives 1
            // and 1.
            if (PROBEER(locatieMetNaam(db, naam))) {
                ++bestond;
                continue;
            }
            // Imported locations take position 0, before any numbered entry.
            PROBEER(db.run("INSERT INTO locations (naam) VALUES (?)", naam));
            ++toegevoegd;
        }
        return std::pair{toegevoegd, bestond};
    });
}

Leeg zaaiCategorieen(sqlite::Database& db) {
    std::int64_t aantal = PROBEER(db.queryInt("SELECT count(*) FROM categories"));
    // Any remaining row, even an inactive one, stops the seeding, so defaults that a user deleted
    // do not come back while the table holds something.
    if (aantal > 0) return {};
    for (auto naam : standaardCategorieen) PROBEER(db.run("INSERT INTO categories (naam) VALUES (?)", naam));
    return {};
}

}  // namespace orvanta::store
