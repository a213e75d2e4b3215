// Knowledge articles, their files awaiting approval, and proposed changes.
#include "store/kennis.h"
#include "store/lezen_intern.h"
#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

namespace {

// Starts after the SELECT keyword, which HaalKennis puts in front. scanArtikel reads these columns
// by position, so their order must match it. An article without a category gives 0 and an empty
// name.
constexpr const char* ArtikelKolommen =
    "k.id, k.titel, k.inhoud, coalesce(k.categorie_id, 0), coalesce(c.naam, ''), k.gepubliceerd, k.created_at, "
    "k.updated_at FROM knowledge k LEFT JOIN categories c ON c.id = k.categorie_id";

// Also reads the rows of LijstKennis, which spells out its own column list; a column added or
// moved here must change in both queries.
Kennisartikel scanArtikel(const sqlite::Statement& r) {
    return {r.columnInt(0),  r.columnText(1),     r.columnText(2), r.columnInt(3),
            r.columnText(4), r.columnInt(5) == 1, r.columnText(6), r.columnText(7)};
}

// The left joins keep a file in the result when its uploader or article no longer exists; those
// fields then come back as 0 or empty. scanKennisBestand reads the columns by position.
constexpr const char* BestandKolommen =
    "SELECT b.id, b.knowledge_id, b.naam, b.soort, b.bestand, b.bytes, b.status, coalesce(b.ingediend_door, 0), "
    "coalesce(b.ingediend_op, ''), coalesce(u.naam, ''), coalesce(k.titel, ''), coalesce(b.reden, '') "
    "FROM knowledge_bestanden b LEFT JOIN users u ON u.id = b.ingediend_door "
    "LEFT JOIN knowledge k ON k.id = b.knowledge_id";

KennisBestand scanKennisBestand(const sqlite::Statement& r) {
    return {r.columnInt(0),  r.columnInt(1), r.columnText(2), r.columnText(3), r.columnText(4),  r.columnInt(5),
            r.columnText(6), r.columnInt(7), r.columnText(8), r.columnText(9), r.columnText(10), r.columnText(11)};
}

// Carries two titles: w.titel is the proposed one, and k.titel at the end is the article's present
// one, so that an approver can compare them.
constexpr const char* WijzigingKolommen =
    "SELECT w.id, w.knowledge_id, w.titel, w.inhoud, coalesce(w.categorie_id, 0), w.gepubliceerd = 1, "
    "coalesce(w.door, 0), coalesce(u.naam, ''), w.op, coalesce(k.titel, '') "
    "FROM knowledge_wijzigingen w LEFT JOIN users u ON u.id = w.door LEFT JOIN knowledge k ON k.id = w.knowledge_id";

KennisWijziging scanKennisWijziging(const sqlite::Statement& r) {
    return {r.columnInt(0),      r.columnInt(1), r.columnText(2), r.columnText(3), r.columnInt(4),
            r.columnInt(5) == 1, r.columnInt(6), r.columnText(7), r.columnText(8), r.columnText(9)};
}

}  // namespace

// Returns at most 100 articles, latest change first, with the content cut to its first 240
// characters. Saving that content back would shorten the article; HaalKennis gives the full text.
Uitkomst<std::vector<Kennisartikel>> LijstKennis(Store& opslag, std::string_view zoek) {
    const std::string z = trimSpatie(zoek);
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Kennisartikel>> {
        std::string sql = std::string(
            "SELECT k.id, k.titel, substr(k.inhoud, 1, 240), coalesce(k.categorie_id, 0), "
            "coalesce(c.naam, ''), k.gepubliceerd, k.created_at, k.updated_at "
            "FROM knowledge k LEFT JOIN categories c ON c.id = k.categorie_id");
        // The search runs over the full content, so a match may lie beyond the excerpt returned.
        // Both conditions use ?1, so one bind serves them.
        if (!z.empty()) sql += " WHERE k.titel LIKE ?1 OR k.inhoud LIKE ?1";
        sql += " ORDER BY k.updated_at DESC LIMIT 100";
        auto st = PROBEER(db.prepare(sql));
        if (!z.empty()) st.bind(1, "%" + z + "%");
        std::vector<Kennisartikel> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) { lijst.push_back(scanArtikel(r)); }));
        return lijst;
    });
}

Uitkomst<Kennisartikel> HaalKennis(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<Kennisartikel> {
        auto st = PROBEER(db.queryOne(std::string("SELECT ") + ArtikelKolommen + " WHERE k.id = ?", id));
        return scanArtikel(st);
    });
}

// Id 0 inserts and returns the new id; another id updates that article and returns it unchanged.
// An insert uses the same moment for created_at and updated_at, while an update leaves created_at
// alone. The title is trimmed, the content is stored as given.
Uitkomst<int64_t> BewaarKennis(Store& opslag, int64_t id, std::string_view titel, std::string_view inhoud,
                               int64_t categorieID, bool gepubliceerd) {
    const std::string t = trimSpatie(titel);
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        // Parameters 1 to 5 mean the same in both statements, so the binds below are shared. ?6
        // exists just in the UPDATE and is therefore bound only when there is an id.
        auto st = PROBEER(db.prepare(
            id == 0 ? "INSERT INTO knowledge (titel, inhoud, categorie_id, gepubliceerd, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?5)"
                    : "UPDATE knowledge SET titel = ?1, inhoud = ?2, categorie_id = ?3, gepubliceerd = ?4, "
                      "updated_at = ?5 WHERE id = ?6"));
        st.bind(1, t).bind(2, inhoud).bind(4, gepubliceerd);
        if (categorieID > 0) {
            st.bind(3, categorieID);
        } else {
            // No category is stored as NULL, which the queries above turn back into 0.
            st.bind(3, sqlite::Null{});
        }
        st.bind(5, nu);
        if (id != 0) st.bind(6, id);
        PROBEER(st.run());
        if (id == 0) return db.lastInsertId();
        // An article deleted meanwhile: the edit would be lost while the screen reports success.
        if (db.changes() == 0)
            return fout("kennisartikel " + std::to_string(id) + " bestaat niet", FoutSoort::geenRijen);
        return id;
    });
}

Uitkomst<int64_t> VoegKennisBestand(Store& opslag, int64_t knowledgeID, int64_t door, std::string_view naam,
                                    std::string_view soort, std::string_view bestand, int64_t bytes,
                                    std::string_view status) {
    // Anything but the two verdicts becomes "wacht": a status such as "klaar" puts the file in the
    // approval queue instead of leaving it in a state that no query here looks for.
    const std::string_view s = status == "goedgekeurd" || status == "afgekeurd" ? status : "wacht";
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        PROBEER(
            db.run("INSERT INTO knowledge_bestanden (knowledge_id, naam, soort, bytes, bestand, status, "
                   "ingediend_door, ingediend_op) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   knowledgeID, naam, soort, bytes, bestand, s, door, nu));
        return db.lastInsertId();
    });
}

// Includes waiting and rejected files along with the approved ones, newest first.
Uitkomst<std::vector<KennisBestand>> KennisBestandenVan(Store& opslag, int64_t knowledgeID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db, std::string(BestandKolommen) + " WHERE b.knowledge_id = ? ORDER BY b.id DESC",
                         scanKennisBestand, knowledgeID);
    });
}

Uitkomst<KennisBestand> HaalKennisBestand(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<KennisBestand> {
        auto st = PROBEER(db.queryOne(std::string(BestandKolommen) + " WHERE b.id = ?", id));
        return scanKennisBestand(st);
    });
}

// Shows the newest 50. TelWachtendeKennis has no such limit: with 60 files waiting it gives 60
// while this list holds 50.
Uitkomst<std::vector<KennisBestand>> WachtendeKennisBestanden(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db, std::string(BestandKolommen) + " WHERE b.status = 'wacht' ORDER BY b.id DESC LIMIT 50",
                         scanKennisBestand);
    });
}

Uitkomst<int64_t> TelWachtendeKennis(Store& opslag) {
    return opslag.Lees([](sqlite::Database& db) {
        return db.queryInt("SELECT count(*) FROM knowledge_bestanden WHERE status = 'wacht'");
    });
}

// The row stays, with the verdict, the reviewer, the time and the reason. The id alone selects it,
// so judging a file again replaces the earlier verdict.
Leeg KeurKennisBestand(Store& opslag, int64_t id, int64_t beoordelaar, bool goed, std::string_view reden) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "UPDATE knowledge_bestanden SET status = ?, beoordeeld_door = ?, beoordeeld_op = ?, reden = ? "
            "WHERE id = ?",
            goed ? "goedgekeurd" : "afgekeurd", beoordelaar, nu, reden, id);
    });
}

Leeg VerwijderKennisBestand(Store& opslag, int64_t id) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM knowledge_bestanden WHERE id = ?", id); });
}

Leeg BewaarKennisWijziging(Store& opslag, int64_t knowledgeID, int64_t door, std::string_view titel,
                           std::string_view inhoud, int64_t categorieID, bool gepubliceerd) {
    const std::string nu = opslag.Nu();
    // One pending proposal per article and proposer: the latest replaces that person's
    // earlier one, in one transaction so that two at once cannot both stay. Another
    // person's proposal is left alone; the approver sees both.
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // Limited to "wacht" and to this proposer. The INSERT below names no status and so depends
        // on the column's default, which has to be "wacht" for the queries on waiting proposals to
        // find the new row.
        PROBEER(db.run("DELETE FROM knowledge_wijzigingen WHERE knowledge_id = ? AND door = ? AND status = 'wacht'",
                       knowledgeID, door));
        // A category of 0 is stored as it is here; BewaarKennis turns it into NULL when the
        // proposal is approved.
        return db.run(
            "INSERT INTO knowledge_wijzigingen (knowledge_id, titel, inhoud, categorie_id, gepubliceerd, "
            "door, op) VALUES (?, ?, ?, ?, ?, ?, ?)",
            knowledgeID, titel, inhoud, categorieID, gepubliceerd, door, nu);
    });
}

Uitkomst<KennisWijziging> HaalKennisWijziging(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<KennisWijziging> {
        auto st = PROBEER(db.queryOne(std::string(WijzigingKolommen) + " WHERE w.id = ?", id));
        return scanKennisWijziging(st);
    });
}

Uitkomst<std::vector<KennisWijziging>> WachtendeKennisWijzigingen(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db, std::string(WijzigingKolommen) + " WHERE w.status = 'wacht' ORDER BY w.id DESC LIMIT 50",
                         scanKennisWijziging);
    });
}

// Without a waiting proposal the result is an empty optional, not an error. When several people
// have one for the same article, the one saved last is returned.
Uitkomst<std::optional<KennisWijziging>> WachtendeKennisWijzigingVoor(Store& opslag, int64_t knowledgeID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return rijOfNiets(db,
                          std::string(WijzigingKolommen) +
                              " WHERE w.knowledge_id = ? AND w.status = 'wacht' ORDER BY w.id DESC LIMIT 1",
                          scanKennisWijziging, knowledgeID);
    });
}

Uitkomst<int64_t> TelWachtendeKennisWijzigingen(Store& opslag) {
    return opslag.Lees([](sqlite::Database& db) {
        return db.queryInt("SELECT count(*) FROM knowledge_wijzigingen WHERE status = 'wacht'");
    });
}

namespace {
// Shared by KeurKennisWijziging, which reports it, and IsLaterGewijzigd, which recognises it, so
// the wording cannot drift apart.
constexpr std::string_view kLaterGewijzigd = "het artikel is gewijzigd na dit voorstel";
}

// The kind alone is too broad, as bestaatAl can stand for other conflicts. Comparing the end of
// the text still matches when something has been put in front of it.
bool IsLaterGewijzigd(const Fout& f) {
    return f.is(FoutSoort::bestaatAl) && f.tekst().ends_with(kLaterGewijzigd);
}

// Approval copies the proposal into the article and then deletes the proposal; rejection just
// deletes it. One transaction holds both steps, so the article cannot change while its proposal
// stays behind. BewaarKennis starts its own write on the same store inside it, so the store has to
// accept that nesting.
Leeg KeurKennisWijziging(Store& opslag, int64_t id, int64_t /*beoordelaar*/, bool goed, bool ookNaWijziging) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        auto st = PROBEER(db.queryOne(std::string(WijzigingKolommen) + " WHERE w.id = ?", id));
        const KennisWijziging voorstel = scanKennisWijziging(st);
        if (goed) {
            // A direct change saved since the proposal was made would be lost without a word.
            const std::string bijgewerkt =
                PROBEER(db.queryText("SELECT updated_at FROM knowledge WHERE id = ?", voorstel.KnowledgeID));
            // Timestamps of the fixed form 2026-03-02T09:00:00.000Z sort as text in time order. A
            // proposal of 09:00 is refused when the article was updated at 09:05, and also at
            // exactly 09:00, since the order is then unknown. The refusal returns before the
            // DELETE, so the proposal keeps waiting and can be approved again with ookNaWijziging.
            if (!ookNaWijziging && bijgewerkt >= voorstel.Op)
                return fout(std::string(kLaterGewijzigd), FoutSoort::bestaatAl);
            // This sets updated_at to the moment of approval. Another person's older proposal for
            // the same article will then be refused as outdated unless ookNaWijziging is given.
            PROBEER(BewaarKennis(opslag, voorstel.KnowledgeID, voorstel.Titel, voorstel.Inhoud, voorstel.CategorieID,
                                 voorstel.Gepubliceerd));
        }
        // Reached for both verdicts, so no judged proposal remains in the table.
        return db.run("DELETE FROM knowledge_wijzigingen WHERE id = ?", id);
    });
}

}  // namespace orvanta::store
